#include "PageReader.h"

TPageReader::~TPageReader() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

std::uint64_t TPageReader::Submit(TPageRequest request) {
  std::lock_guard lock(mutex_);
  if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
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
  dropBelow_ = next_ + 1;
  // The read in hand uses the rules: it ends before they may change.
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
    reading_ = ticket;
    lock.unlock();
    TPageLinks result = ReadPageLinks(rules_, request);
    lock.lock();
    reading_ = 0;
    if (ticket >= dropBelow_) results_.emplace(ticket, std::move(result));
    done_.notify_all();
  }
}
