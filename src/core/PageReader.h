// Reads pages (ReadPageLinks) on a worker thread, in the order asked, so that
// the tree's thread only applies what was read. One worker for now; the
// results are taken back by ticket, in any order the taker likes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "PageLinks.h"

class TPageReader {
 public:
  // The rules must outlive the reader, or Cancel must have been called first.
  explicit TPageReader(const TLinkRules& rules) : rules_(rules) {}
  ~TPageReader();
  TPageReader(const TPageReader&) = delete;
  TPageReader& operator=(const TPageReader&) = delete;

  // Queues a read; the ticket takes its result.
  std::uint64_t Submit(TPageRequest request);
  // The result of a submitted read, waiting for it when it is not in yet.
  TPageLinks Take(std::uint64_t ticket);
  // Whether the read of ticket is over (its result waits, or it was dropped).
  bool Ready(std::uint64_t ticket);
  // Drops every queued read and every result, after the read in hand ends.
  void Cancel();

 private:
  void run();

  const TLinkRules& rules_;
  std::mutex mutex_;
  std::condition_variable wake_;  // work queued, or stop
  std::condition_variable done_;  // a result is in, or the read in hand ended
  std::deque<std::pair<std::uint64_t, TPageRequest>> queue_;
  std::unordered_map<std::uint64_t, TPageLinks> results_;
  std::uint64_t next_ = 0;
  std::uint64_t reading_ = 0;    // the ticket in hand, 0 when none
  std::uint64_t dropBelow_ = 0;  // results of lower tickets are not kept
  bool stop_ = false;
  std::thread worker_;
};
