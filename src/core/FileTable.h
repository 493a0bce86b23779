// The distinct files a tree's links name, each under a 32-bit id. A site's
// links name the same few tens of thousands of files millions of times over:
// a link is resolved to its id once, and everything asked about it later (what
// the disk holds there, what the rules and the front ends learnt of it) is read
// from a vector by that id, not looked up by its name again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "TextHash.h"

// Names and their indexes, 0, 1, 2... in the order they came: an open
// addressing table of 64-bit slots (a tag of the hash and the index), so that
// a look-up touches one slot and the name it compares, not a chain of nodes.
class TNameIndex {
 public:
  static constexpr std::uint32_t kAbsent = UINT32_MAX;
  std::uint32_t Find(std::string_view name) const;
  // The index of name, added when absent.
  std::uint32_t Add(std::string_view name);
  const std::string& Name(std::uint32_t index) const { return names_[index]; }
  std::uint32_t Size() const { return static_cast<std::uint32_t>(names_.size()); }
  void Clear();

 private:
  // The slot that holds name, or the empty slot where it would go.
  std::size_t slotOf(std::string_view name, std::uint64_t hash) const;
  void grow();

  std::vector<std::string> names_;
  std::vector<std::uint64_t> slots_;  // hash's upper half << 32 | index + 1; 0: empty
};

// What the file system said of a path.
struct TFileFacts {
  int error = 0;  // errno of the failed look-up, 0 when the path names something
  bool directory = false;
  bool regular = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool Exists() const { return error == 0; }
};

class TFileTable {
 public:
  // Not resolved yet, and resolved to no local file: no index of the table.
  static constexpr std::uint32_t kUnknown = UINT32_MAX;
  static constexpr std::uint32_t kNoFile = UINT32_MAX - 1;

  TFileTable();
  ~TFileTable();
  TFileTable(const TFileTable&) = delete;
  TFileTable& operator=(const TFileTable&) = delete;

  // The id of a name (as the file system takes it), made on first sight.
  std::uint32_t IdOf(std::string_view path);
  // The id of a name seen before, kUnknown for one never seen.
  std::uint32_t Find(std::string_view path) const {
    const std::uint32_t id = paths_.Find(path);
    return id == TNameIndex::kAbsent ? kUnknown : id;
  }
  // The name of an id; "" for kNoFile.
  const std::string& Path(std::uint32_t id) const;
  std::uint32_t Count() const { return paths_.Size(); }

  // What the disk holds at the id's path. While the disk holds still (one run
  // of the command line) it is asked once until Clear, and a name its
  // directory's listing lacks is missing without a look-up of its own;
  // otherwise each answer holds until NewEpoch.
  const TFileFacts& Facts(std::uint32_t id);
  // The facts as the disk gives them now, kept for nothing.
  static TFileFacts StatNow(const std::string& path);
  // The facts Facts gave in this epoch, or null when it was not asked.
  const TFileFacts* KnownFacts(std::uint32_t id) const;
  void SetDiskHoldsStill(bool still) { holdsStill_ = still; }
  bool DiskHoldsStill() const { return holdsStill_; }
  // What the disk said of one id may be old: it is asked again.
  void Forget(std::uint32_t id) {
    if (id < factsEpoch_.size()) factsEpoch_[id] = 0;
  }
  // What the disk said may be old from now on (the window, between pages).
  void NewEpoch() { ++epoch_; }
  std::uint32_t Epoch() const { return epoch_; }
  // Forgets every name and answer (a new tree).
  void Clear();

 private:
  struct TListing;
  // The listing of a directory, read once; it lists nothing when it cannot
  // serve (it cannot be read, its names may differ from what a look-up matches).
  const TListing& listingOf(const std::string& dir);
  TFileFacts lookUp(const std::string& path);

  TNameIndex paths_;
  std::vector<TFileFacts> facts_;
  std::vector<std::uint32_t> factsEpoch_;  // epoch_ + 1 when asked in it, 0 never
  std::uint32_t epoch_ = 0;
  bool holdsStill_ = false;
  std::unordered_map<std::string, std::unique_ptr<TListing>, TTextHash, std::equal_to<>> listings_;
};
