// A polling watcher that compares listings of the followed directories: the
// stand-in until the inotify watcher lands, and then its fallback's twin.
// MakeFileWatcher polls too.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "FileWatcher.h"

namespace {

// What a listing says of an entry: a save changes one of these.
using TEntryFacts = std::tuple<std::int64_t, std::int64_t, std::uint64_t, std::int64_t>;
using TListing = std::map<std::string, TEntryFacts>;

// Keys are full paths, ready to go into a batch. A directory that cannot be opened gives an empty
// listing, so one that vanishes reads as the removal of every entry it had.
TListing listDir(const std::string& dir) {
  TListing listing;
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    const std::string path = it->path().string();
    struct stat st {};
    // An entry deleted between the listing and this call is left out, as if already gone.
    if (::lstat(path.c_str(), &st) != 0) continue;
    // Times become one nanosecond count: 5 s and 7 ns give 5000000007. Inode and ctime reveal a
    // file replaced by one of equal size and mtime.
    listing[path] = {
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
        static_cast<std::int64_t>(st.st_size), static_cast<std::uint64_t>(st.st_ino),
        static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
  }
  return listing;
}

// Only the flag and the pipe are made for use across threads; dirs_ has no lock, so Watch, Unwatch
// and WaitForBatch must not overlap.
class TPollingWatcher final : public TFileWatcher {
 public:
  // At least 1 ms: poll takes a negative time as endless and 0 as no wait.
  explicit TPollingWatcher(int intervalMs) : intervalMs_(intervalMs > 0 ? intervalMs : 1) {
    if (::pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
  }
  ~TPollingWatcher() override {
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
  }

  bool Watch(const std::string& dir) override {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // The first listing is the baseline, so entries already there are not reported as Created. A
    // repeated Watch keeps the old baseline, and with it changes not yet scanned.
    if (!dirs_.count(dir)) dirs_[dir] = listDir(dir);
    return true;
  }
  void Unwatch(const std::string& dir) override { dirs_.erase(dir); }

  std::vector<TFileChange> WaitForBatch(int timeoutMs, int quietMs) override {
    using TClock = std::chrono::steady_clock;
    const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    std::map<std::string, TFileChange::TWhat> changes;
    auto lastChange = TClock::now();
    for (;;) {
      if (interrupted_.exchange(false)) return {};
      if (scan(changes)) lastChange = TClock::now();
      const auto now = TClock::now();
      // With quietMs 50 the scans come about 12 ms apart, and each one that finds a change
      // restarts the 50 ms.
      if (!changes.empty() && now - lastChange >= std::chrono::milliseconds(quietMs)) break;
      // The deadline counts only while nothing has changed; a timeoutMs of 0 gives exactly one
      // scan.
      if (changes.empty() && timeoutMs >= 0 && now >= deadline) return {};
      if (!nap(changes.empty() ? intervalMs_ : std::max(1, quietMs / 4))) return {};
    }
    std::vector<TFileChange> batch;
    for (const auto& [path, what] : changes) batch.push_back({path, what});
    return batch;
  }

  void Interrupt() override {
    // Set before the byte is written: a nap that reads the byte first would clear the flag too
    // early, and this request would end a second wait.
    interrupted_ = true;
    if (wake_[1] >= 0) {
      const char byte = 1;
      [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
    }
  }

  std::string Notice() const override { return "changes are followed by polling"; }

 private:
  // Compares each directory with its last listing; true when anything moved.
  bool scan(std::map<std::string, TFileChange::TWhat>& changes) {
    bool any = false;
    for (auto& [dir, before] : dirs_) {
      TListing now = listDir(dir);
      for (const auto& [path, facts] : now) {
        const auto it = before.find(path);
        if (it == before.end()) {
          changes[path] = TFileChange::TWhat::Created;
          any = true;
        } else if (it->second != facts) {
          // A path already in the batch keeps its entry, so a file created and then written stays
          // Created.
          if (!changes.count(path)) changes[path] = TFileChange::TWhat::Changed;
          any = true;
        }
      }
      for (const auto& [path, facts] : before)
        if (!now.count(path)) {
          changes[path] = TFileChange::TWhat::Removed;
          any = true;
        }
      // The new listing becomes the baseline, so the next scan does not report the same change
      // again.
      before = std::move(now);
    }
    return any;
  }

  // Sleeps, woken early by Interrupt; false when interrupted.
  bool nap(int ms) {
    pollfd fd{wake_[0], POLLIN, 0};
    if (wake_[0] >= 0 && ::poll(&fd, 1, ms) > 0) {
      // Room for several bytes, so that repeated Interrupts end one wait together.
      char buf[16];
      [[maybe_unused]] const ssize_t n = ::read(wake_[0], buf, sizeof buf);
      interrupted_ = false;
      return false;
    }
    return !interrupted_.exchange(false);
  }

  int intervalMs_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> interrupted_{false};
  std::map<std::string, TListing> dirs_;
};

}  // namespace

std::unique_ptr<TFileWatcher> MakeFileWatcher() { return std::make_unique<TPollingWatcher>(100); }

std::unique_ptr<TFileWatcher> MakePollingWatcher(int intervalMs) {
  return std::make_unique<TPollingWatcher>(intervalMs);
}
