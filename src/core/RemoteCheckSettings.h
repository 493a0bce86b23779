// How the remote check treats the hosts it asks: time-outs, how many requests
// run at once, how long it waits before asking a failing server again, and what
// every request carries.
#pragma once

#include <string>
#include <vector>

#include "CheckOutcome.h"

struct TRemoteCheckSettings {
  int connectTimeoutMs = 10000;
  int requestTimeoutMs = 30000;  // a whole request, so that a silent server cannot hold a pass
  int maxParallel = 16;          // requests under way at once
  int hostJobs = 4;              // of them to one host (name and port)
  int retryWaitMs = 1000;        // before asking again after a 5xx answer that names no wait
  int maxRetries = 1;            // further requests for a link whose server asked to be asked again
  int maxRedirects = 10;         // redirects followed for one link
  std::string userAgent{};       // empty: the check's own (the rules')
  std::vector<std::string> headers{};  // "Name: value", sent with every request
  bool insecure = false;               // TLS certificates not verified
  TAcceptedStatuses accepted{};        // statuses taken as found, judged when a link settles
};
