// Directory snapshots for the polling watcher: what a directory lists and,
// for each entry, what a write, a rename over it or a chmod changes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "FileWatcherParts.h"

namespace {

std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

std::string EntryPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

TDirSnapshot SnapshotDir(const std::string& dir) {
  TDirSnapshot snapshot;
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return snapshot;
  const int dirFd = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat st {};
    // A symlinked page changes when what it points to does; a dangling link
    // is still an entry.
    if (::fstatat(dirFd, entry->d_name, &st, 0) != 0 &&
        ::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;  // gone between the listing and the look
    snapshot[entry->d_name] =
        TEntryStamp{st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
  }
  ::closedir(listing);
  return snapshot;
}

void CompareSnapshots(const std::string& dir, const TDirSnapshot& before, const TDirSnapshot& after,
                      TChangeSet& changes) {
  auto old = before.begin();
  auto now = after.begin();
  // Both are in name order: one pass over the two.
  while (old != before.end() || now != after.end()) {
    if (now == after.end() || (old != before.end() && old->first < now->first)) {
      changes.Add(EntryPath(dir, old->first), TFileChange::TWhat::Removed);
      ++old;
    } else if (old == before.end() || now->first < old->first) {
      changes.Add(EntryPath(dir, now->first), TFileChange::TWhat::Created);
      ++now;
    } else {
      if (!(old->second == now->second))
        changes.Add(EntryPath(dir, now->first), TFileChange::TWhat::Changed);
      ++old;
      ++now;
    }
  }
}
