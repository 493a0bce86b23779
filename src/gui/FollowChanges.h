// View > Follow Changes: the directories of the pages the tree has read and of
// the files its links name are followed on disk by a TFileWatcher, on a worker
// thread of its own; a batch of changes that names one of those files is told
// on the GUI thread (Changed), for the window to read the site again.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>

class TFileWatcher;
class TWebView;

// What is followed: the directories to watch, and the entries of theirs that
// matter. A missing file under a missing directory is stood for by the first
// missing directory on the way, as an entry of the nearest one that exists.
struct TFollowSet {
  std::set<std::string> dirs;
  std::unordered_set<std::string> paths;
  bool operator==(const TFollowSet&) const = default;
};

// The follow set of the tree as it is now: its root page and every local file
// its links name (read pages, missing targets alike). Runs on the tree's
// thread while no expansion runs (it moves the view's base directory).
TFollowSet FollowSetOf(TWebView& view);

// Now, as the file system stamps files (nanoseconds of the real-time clock).
std::int64_t FileClockNow();
// Whether a file that now names and before does not was written at since or
// later (its modification time): it may have changed between its read and its
// following.
bool NewFilesChangedSince(const TFollowSet& before, const TFollowSet& now, std::int64_t since);

class TFollowChanges : public QObject {
  Q_OBJECT

 public:
  using TMakeWatcher = std::function<std::unique_ptr<TFileWatcher>()>;
  // makeWatcher is called at each Start (the real watcher unless a test says).
  explicit TFollowChanges(QObject* parent = nullptr, TMakeWatcher makeWatcher = {});
  ~TFollowChanges() override;

  // Starts the worker, following the last set given; nothing while running.
  // Without a watcher (the system gives none) it says why and stays stopped.
  void Start();
  // Ends the wait and joins the worker; nothing is followed afterwards.
  void Stop();
  bool Running() const { return worker_.joinable(); }
  // What to follow from now on (kept across Stop and Start).
  void Follow(TFollowSet set);
  const TFollowSet& Followed() const { return set_; }
  // Whether the worker watches dir now, not only was asked to.
  bool Watches(const std::string& dir) const;
  // Whether a change of path is heard now: the worker took a set that names
  // it and watches its directory.
  bool Follows(const std::string& path) const;

 signals:
  // A batch named a file of the follow set.
  void Changed();
  // Why changes are followed by polling: once per watcher, when it says so.
  void NoticeGiven(const QString& notice);

 private:
  void run();

  TMakeWatcher makeWatcher_;
  TFollowSet set_;  // the GUI thread's copy
  std::unique_ptr<TFileWatcher> watcher_;
  std::thread worker_;
  mutable std::mutex mutex_;
  // Under mutex_: the set the worker is to take, the one it took, whether
  // it must end, and the directories it watches.
  std::shared_ptr<const TFollowSet> next_;
  std::shared_ptr<const TFollowSet> taken_;
  bool stop_ = false;
  std::set<std::string> watched_;
};
