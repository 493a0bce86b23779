// Reads pages (ReadPageLinks) on a pool of worker threads, taken in the order
// asked, so that the tree's thread only applies what was read. The results
// are taken back by ticket, in any order the taker likes; the taker bounds
// how many reads it keeps asked for, and so the memory they hold.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "PageLinks.h"

class TPageReader {
 public:
  // The rules must outlive the reader, or Cancel must have been called first.
  // The workers start with the first read asked for.
  explicit TPageReader(const TLinkRules& rules, int workers = 1)
      : rules_(rules), workerCount_(workers < 1 ? 1 : workers) {}
  ~TPageReader();
  TPageReader(const TPageReader&) = delete;
  TPageReader& operator=(const TPageReader&) = delete;

  int Workers() const { return workerCount_; }
  // Queues a read; the ticket takes its result.
  std::uint64_t Submit(TPageRequest request);
  // The result of a submitted read, waiting for it when it is not in yet.
  TPageLinks Take(std::uint64_t ticket);
  // Whether the read of ticket is over (its result waits, or it was dropped).
  bool Ready(std::uint64_t ticket);
  // Drops every queued read and every result, after the reads in hand end:
  // nothing of a dropped read is kept once Cancel returns.
  void Cancel();

 private:
  void run();

  const TLinkRules& rules_;
  const int workerCount_;
  std::mutex mutex_;
  std::condition_variable wake_;  // work queued, or stop
  std::condition_variable done_;  // a result is in, or a read in hand ended
  std::deque<std::pair<std::uint64_t, TPageRequest>> queue_;
  std::unordered_map<std::uint64_t, TPageLinks> results_;
  std::uint64_t next_ = 0;
  int reading_ = 0;              // reads in hand
  std::uint64_t dropBelow_ = 0;  // results of lower tickets are not kept
  bool stop_ = false;
  std::vector<std::thread> workers_;
};
