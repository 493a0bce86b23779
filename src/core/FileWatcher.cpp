// The file watcher: inotify for every directory it can follow that way,
// snapshots compared every few hundred milliseconds for the rest, one wait
// over both, woken at once by Interrupt through an eventfd.
#include "FileWatcher.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <system_error>

#include "FileWatcherParts.h"

using TWhat = TFileChange::TWhat;

TWhat MergeChange(TWhat earlier, TWhat later) {
  if (later == TWhat::Removed) return TWhat::Removed;
  // Created then written is new to the reader; anything else it knew before.
  return earlier == TWhat::Created ? TWhat::Created : TWhat::Changed;
}

void TChangeSet::Add(const std::string& path, TWhat what) {
  ++added_;
  auto [it, inserted] = changes_.try_emplace(path, what);
  if (!inserted) it->second = MergeChange(it->second, what);
}

std::vector<TFileChange> TChangeSet::Take() {
  std::vector<TFileChange> batch;
  batch.reserve(changes_.size());
  for (auto& [path, what] : changes_) batch.push_back(TFileChange{path, what});
  changes_.clear();
  return batch;
}

namespace {

using TClock = std::chrono::steady_clock;

// A batch that keeps growing is handed over after this long, so that a
// generator rewriting thousands of pages is answered piece by piece.
constexpr auto kLongestGather = std::chrono::milliseconds(2000);

constexpr std::uint32_t kWatchMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                                     IN_DELETE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                     IN_ONLYDIR;

std::string withoutTrailingSlash(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

bool isDirectory(const std::string& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The names dir lists, or nothing when it cannot be listed.
std::optional<std::set<std::string>> listNames(const std::string& dir) {
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return std::nullopt;
  std::set<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.insert(entry->d_name);
  }
  ::closedir(listing);
  return names;
}

int millisecondsUntil(TClock::time_point when) {
  const auto left = when - TClock::now();
  if (left <= TClock::duration::zero()) return 0;
  // Rounded up: a wait never ends just before its time and spins.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

class TDirWatcher final : public TFileWatcher {
 public:
  // useInotify false: polling alone. watchLimit < 0: the system's limit.
  TDirWatcher(bool useInotify, int watchLimit, int pollMs)
      : watchLimit_(watchLimit), pollMs_(std::max(pollMs, 1)) {
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    if (useInotify) {
      inotifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      if (inotifyFd_ < 0)
        notice_ = std::string("inotify unavailable (") + std::strerror(errno) +
                  "): following changes by polling";
    }
  }
  ~TDirWatcher() override {
    if (inotifyFd_ >= 0) ::close(inotifyFd_);
    ::close(wakeFd_);
  }
  TDirWatcher(const TDirWatcher&) = delete;
  TDirWatcher& operator=(const TDirWatcher&) = delete;

  bool Watch(const std::string& dirAsked) override {
    const std::string dir = withoutTrailingSlash(dirAsked);
    if (inotifyDirs_.count(dir) != 0 || polledDirs_.count(dir) != 0 || missingDirs_.count(dir) != 0)
      return true;
    return isDirectory(dir) && follow(dir, false);
  }

  void Unwatch(const std::string& dirAsked) override {
    const std::string dir = withoutTrailingSlash(dirAsked);
    if (auto it = inotifyDirs_.find(dir); it != inotifyDirs_.end()) {
      dropWatch(dir, it->second.wd);
      inotifyDirs_.erase(it);
    }
    polledDirs_.erase(dir);
    missingDirs_.erase(dir);
  }

  std::vector<TFileChange> WaitForBatch(int timeoutMs, int quietMs) override {
    std::optional<TClock::time_point> deadline;
    if (timeoutMs >= 0) deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    while (pending_.Empty()) {
      if (!waitOnce(deadline)) return {};
      if (pending_.Empty() && deadline && TClock::now() >= *deadline) return {};
    }
    const auto quiet = std::chrono::milliseconds(std::max(quietMs, 0));
    const auto gatherEnd = TClock::now() + kLongestGather;
    auto quietEnd = quietAfterChange(quiet);
    for (;;) {
      const auto now = TClock::now();
      if (now >= quietEnd || now >= gatherEnd) break;
      const std::size_t before = pending_.Added();
      // Interrupted: what was gathered waits for the next call.
      if (!waitOnce(std::min(quietEnd, gatherEnd))) return {};
      if (pending_.Added() != before) quietEnd = quietAfterChange(quiet);
    }
    return pending_.Take();
  }

  void Interrupt() noexcept override {
    const std::uint64_t one = 1;
    const ssize_t written = ::write(wakeFd_, &one, sizeof one);  // async-signal-safe
    (void)written;  // a full counter is still a wake-up
  }

  std::string Notice() const override { return notice_; }

 private:
  struct TInotifyDir {
    int wd = -1;
    std::set<std::string> names;  // what it lists, to report when it goes
  };

  // Starts following dir, reporting its entries as created when it came
  // (back) while followed.
  bool follow(const std::string& dir, bool reportEntries) {
    if (inotifyFd_ >= 0 && !limitReached_) {
      const int wd = addWatch(dir);
      if (wd >= 0) {
        auto names = listNames(dir);
        if (!names) {
          dropWatch(dir, wd);
          return false;
        }
        if (reportEntries)
          for (const auto& name : *names) pending_.Add(EntryPath(dir, name), TWhat::Created);
        inotifyDirs_[dir] = TInotifyDir{wd, std::move(*names)};
        return true;
      }
      if (errno != ENOSPC) return false;
      limitReached_ = true;
      notice_ =
          "inotify watch limit reached (fs.inotify.max_user_watches): following changes by polling";
    }
    if (!listNames(dir)) return false;
    TDirSnapshot snapshot = SnapshotDir(dir);
    if (reportEntries) CompareSnapshots(dir, {}, snapshot, pending_);
    if (polledDirs_.empty() && missingDirs_.empty()) nextTick_ = TClock::now() + pollMs();
    polledDirs_[dir] = std::move(snapshot);
    return true;
  }

  int addWatch(const std::string& dir) {
    if (watchLimit_ >= 0 && dirsOfWd_.size() >= static_cast<std::size_t>(watchLimit_)) {
      errno = ENOSPC;
      return -1;
    }
    const int wd = ::inotify_add_watch(inotifyFd_, dir.c_str(), kWatchMask);
    // Two names of one directory share its watch.
    if (wd >= 0) dirsOfWd_[wd].push_back(dir);
    return wd;
  }

  void dropWatch(const std::string& dir, int wd) {
    auto it = dirsOfWd_.find(wd);
    if (it == dirsOfWd_.end()) return;
    std::erase(it->second, dir);
    if (it->second.empty()) {
      ::inotify_rm_watch(inotifyFd_, wd);
      dirsOfWd_.erase(it);
    }
  }

  // When a batch whose last change came just now is complete: after quiet,
  // and, while directories are polled, not before their next look found
  // nothing more (what a save by rename does between two looks is one batch).
  TClock::time_point quietAfterChange(std::chrono::milliseconds quiet) const {
    const auto end = TClock::now() + quiet;
    return polledDirs_.empty() ? end : std::max(end, nextTick_);
  }

  std::chrono::milliseconds pollMs() const { return std::chrono::milliseconds(pollMs_); }
  bool ticking() const { return !polledDirs_.empty() || !missingDirs_.empty(); }

  // Waits until deadline (none: without end) for inotify's events or the next
  // look at the polled directories, and takes what came. False when
  // interrupted.
  bool waitOnce(std::optional<TClock::time_point> deadline) {
    std::optional<TClock::time_point> until = deadline;
    if (ticking()) until = until ? std::min(*until, nextTick_) : nextTick_;
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {inotifyFd_, POLLIN, 0}};
    const int ready = ::poll(fds, inotifyFd_ >= 0 ? 2 : 1, until ? millisecondsUntil(*until) : -1);
    if (ready < 0 && errno != EINTR)
      throw std::system_error(errno, std::generic_category(), "poll");
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      const ssize_t got = ::read(wakeFd_, &count, sizeof count);
      (void)got;
      return false;
    }
    if (ready > 0 && inotifyFd_ >= 0 && fds[1].revents != 0) readEvents();
    if (ticking() && TClock::now() >= nextTick_) {
      lookForMissing();
      for (auto& [dir, snapshot] : polledDirs_) {
        TDirSnapshot now = SnapshotDir(dir);
        CompareSnapshots(dir, snapshot, now, pending_);
        snapshot = std::move(now);
      }
      nextTick_ = TClock::now() + pollMs();
    }
    return true;
  }

  void readEvents() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t got = ::read(inotifyFd_, buffer, sizeof buffer);
      if (got <= 0) return;  // EAGAIN: all read
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        takeEvent(*event);
      }
    }
  }

  void takeEvent(const inotify_event& event) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
      relistAll();
      return;
    }
    auto it = dirsOfWd_.find(event.wd);
    if (it == dirsOfWd_.end()) return;  // a watch already dropped
    const std::vector<std::string> dirs = it->second;
    if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0) {
      for (const auto& dir : dirs) gone(dir);
      return;
    }
    if (event.len == 0) return;  // the directory itself, as a chmod of it
    const std::string name = event.name;
    TWhat what = TWhat::Changed;
    if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) what = TWhat::Created;
    if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0) what = TWhat::Removed;
    for (const auto& dir : dirs) {
      auto& names = inotifyDirs_[dir].names;
      if (what == TWhat::Created) names.insert(name);
      if (what == TWhat::Removed) names.erase(name);
      pending_.Add(EntryPath(dir, name), what);
    }
  }

  // The kernel dropped events: every entry is reported, as changed, and what
  // went meanwhile as removed.
  void relistAll() {
    std::vector<std::string> dirs;
    for (const auto& [dir, watched] : inotifyDirs_) dirs.push_back(dir);
    for (const auto& dir : dirs) {
      auto names = listNames(dir);
      if (!names) {
        gone(dir);
        continue;
      }
      auto& known = inotifyDirs_[dir].names;
      for (const auto& name : known)
        if (names->count(name) == 0) pending_.Add(EntryPath(dir, name), TWhat::Removed);
      for (const auto& name : *names) pending_.Add(EntryPath(dir, name), TWhat::Changed);
      known = std::move(*names);
    }
  }

  // A followed directory was removed or renamed: its entries are removed, and
  // the name is looked at each tick until a directory is there again.
  void gone(const std::string& dir) {
    auto it = inotifyDirs_.find(dir);
    if (it == inotifyDirs_.end()) return;
    for (const auto& name : it->second.names) pending_.Add(EntryPath(dir, name), TWhat::Removed);
    dropWatch(dir, it->second.wd);
    inotifyDirs_.erase(it);
    if (!ticking()) nextTick_ = TClock::now() + pollMs();
    missingDirs_.insert(dir);
  }

  void lookForMissing() {
    for (auto it = missingDirs_.begin(); it != missingDirs_.end();) {
      const std::string dir = *it;
      if (!isDirectory(dir)) {
        ++it;
        continue;
      }
      it = missingDirs_.erase(it);
      if (!follow(dir, true)) missingDirs_.insert(dir);
    }
  }

  int wakeFd_ = -1;
  int inotifyFd_ = -1;
  int watchLimit_;
  int pollMs_;
  bool limitReached_ = false;
  std::string notice_;
  std::map<std::string, TInotifyDir> inotifyDirs_;
  std::map<int, std::vector<std::string>> dirsOfWd_;
  std::map<std::string, TDirSnapshot> polledDirs_;
  std::set<std::string> missingDirs_;
  TClock::time_point nextTick_{};
  TChangeSet pending_;
};

}  // namespace

std::unique_ptr<TFileWatcher> MakeFileWatcherWithLimit(int watchLimit, int pollMs) {
  return std::make_unique<TDirWatcher>(true, watchLimit, pollMs);
}

std::unique_ptr<TFileWatcher> MakeFileWatcher() { return MakeFileWatcherWithLimit(-1); }

std::unique_ptr<TFileWatcher> MakePollingWatcher(int intervalMs) {
  return std::make_unique<TDirWatcher>(false, -1, intervalMs);
}
