/*
 * Hands page reads to worker threads and holds the results by ticket until they are taken or
 * dropped. Submit queues a request, run reads it with the mutex released, and Take waits for the
 * outcome. One mutex guards the queue, the results and the counters.
 */
#include "PageReader.h"

TPageReader::~TPageReader() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  // A worker sees stop_ only between reads, so the join lasts as long as the read in hand.
  for (std::thread& worker : workers_) worker.join();
}

std::uint64_t TPageReader::Submit(TPageRequest request) {
  std::lock_guard lock(mutex_);
  if (workers_.empty())
    for (int i = 0; i < workerCount_; ++i) workers_.emplace_back([this] { run(); });
  const std::uint64_t ticket = ++next_;
  queue_.emplace_back(ticket, std::move(request));
  wake_.notify_one();
  return ticket;
}

TPageLinks TPageReader::Take(std::uint64_t ticket) {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return results_.count(ticket) != 0 || ticket < dropBelow_; });
  const auto found = results_.find(ticket);
  if (found == results_.end()) return {};
  TPageLinks result = std::move(found->second);
  // A ticket is good for one Take: with its result gone, a second would wait again.
  results_.erase(found);
  return result;
}

bool TPageReader::Ready(std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  return results_.count(ticket) != 0 || ticket < dropBelow_;
}

void TPageReader::Cancel() {
  std::unique_lock lock(mutex_);
  queue_.clear();
  // After tickets 1 to 5 this becomes 6: run discards a late result for 5, while ticket 6,
  // submitted after Cancel, is kept.
  dropBelow_ = next_ + 1;
  // The reads in hand use the rules: they end before the rules may change.
  done_.wait(lock, [&] { return reading_ == 0; });
  results_.clear();
}

void TPageReader::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    auto [ticket, request] = std::move(queue_.front());
    queue_.pop_front();
    ++reading_;
    lock.unlock();
    TPageLinks result;
    try {
      result = ReadPageLinks(rules_, request);
    } catch (...) {
      // Out of memory, most likely: it travels on from the apply step.
      result = TPageLinks();
      result.file = request.file;
      result.failure = std::current_exception();
    }
    lock.lock();
    --reading_;
    if (ticket >= dropBelow_) results_.emplace(ticket, std::move(result));
    // Take and Cancel wait for different conditions, so waking just one waiter could miss the
    // right one.
    done_.notify_all();
  }
}
