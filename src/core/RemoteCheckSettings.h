// How the remote check treats the hosts it asks: time-outs, how many requests
// run at once, and how long it waits before asking a failing server again.
#pragma once

struct TRemoteCheckSettings {
  int connectTimeoutMs = 10000;
  int requestTimeoutMs = 30000;  // a whole request, so that a silent server cannot hold a pass
  int maxParallel = 16;          // requests under way at once
  int hostJobs = 4;              // of them to one host (name and port)
  int retryWaitMs = 1000;        // before asking again after a 5xx answer that names no wait
};
