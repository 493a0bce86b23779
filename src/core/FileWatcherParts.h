// The pieces of the file watcher that its units and its tests share: how
// changes to one path add up within a batch, a directory's snapshot for
// polling, and a watcher with a watch limit of its own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FileWatcher.h"

// The change a path has after `earlier` and then `later` within one batch:
// a removal wins, a name removed and made again (a save by rename) is
// Changed, a name created and then written is still Created.
TFileChange::TWhat MergeChange(TFileChange::TWhat earlier, TFileChange::TWhat later);

// One path's last change in a batch, and the batch taken in name order.
class TChangeSet {
 public:
  void Add(const std::string& path, TFileChange::TWhat what);
  bool Empty() const { return changes_.empty(); }
  // How many changes were ever added, merged ones too: a batch stays open
  // while this grows.
  std::size_t Added() const { return added_; }
  std::vector<TFileChange> Take();

 private:
  std::map<std::string, TFileChange::TWhat> changes_;
  std::size_t added_ = 0;
};

// What polling compares of each entry of a directory.
struct TEntryStamp {
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtimeNs = 0;
  std::int64_t ctimeNs = 0;
  bool operator==(const TEntryStamp&) const = default;
};
using TDirSnapshot = std::map<std::string, TEntryStamp>;

// The entries of dir (symlinks followed where they lead somewhere); empty
// when dir cannot be listed, as when it is gone.
TDirSnapshot SnapshotDir(const std::string& dir);
// Adds to changes what turned `before` into `after`, paths under dir.
void CompareSnapshots(const std::string& dir, const TDirSnapshot& before, const TDirSnapshot& after,
                      TChangeSet& changes);
// dir + "/" + name, without doubling the slash of "/".
std::string EntryPath(const std::string& dir, const std::string& name);

// The watcher of MakeFileWatcher, as if the system allowed only watchLimit
// inotify watches (< 0: the system's own limit): the fallback to polling is
// tested without touching the system's settings. pollMs paces the polling
// and the look for a directory that went and may come back.
std::unique_ptr<TFileWatcher> MakeFileWatcherWithLimit(int watchLimit, int pollMs = 200);
