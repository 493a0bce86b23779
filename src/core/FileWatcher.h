// Follows directories on disk and hands their changes over in batches: the
// live map re-reads only what a save touched. Linux inotify where it can, a
// polling fallback where the watch limit is reached.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct TFileChange {
  enum class TWhat { Changed, Created, Removed };
  std::string path;  // absolute: the watched directory and the entry's name
  TWhat what = TWhat::Changed;
};

class TFileWatcher {
 public:
  virtual ~TFileWatcher() = default;
  // Follows the entries of dir (absolute; not its subdirectories). False when
  // dir cannot be followed at all.
  virtual bool Watch(const std::string& dir) = 0;
  virtual void Unwatch(const std::string& dir) = 0;
  // Waits up to timeoutMs (< 0: without end) for a change, then gathers
  // changes until quietMs pass without one: an editor's save by rename is one
  // batch. Each path comes once, with its last change. Empty after a time-out
  // or an Interrupt.
  virtual std::vector<TFileChange> WaitForBatch(int timeoutMs, int quietMs = 50) = 0;
  // Ends a wait at once; safe from another thread and from a signal handler.
  virtual void Interrupt() = 0;
  // Why changes are followed by polling, for the user ("" with inotify).
  virtual std::string Notice() const = 0;
};

// inotify, or polling when inotify cannot follow every directory asked.
std::unique_ptr<TFileWatcher> MakeFileWatcher();
// The polling watcher alone (tests, and systems without inotify).
std::unique_ptr<TFileWatcher> MakePollingWatcher(int intervalMs = 200);
