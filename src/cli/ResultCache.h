// The --cache file: each web address checked, with its outcome and when it was
// checked, so that a later run need not ask again for a link found recently.
//
// The file is text a person can read: a header line, then one line per address,
// its fields separated by tabs:
//   checked (seconds since 1970)  state  HTTP status  bytes read  final address ("-": none) address
// Only found results are ever reused; broken and unverified ones are kept for
// people to read and are checked again.
//
// A cache of a million lines is loaded as one block of the file's bytes and a
// hash index of line offsets into it: no allocation per line, each line taken
// apart only when its address is asked for. Lines recorded later go to a
// second block; a line replaced drops out of the index, one expired is marked
// there, and the save writes the lines the index keeps.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CheckOutcome.h"
#include "LinkVerdict.h"
#include "SafeWrite.h"

class TResultCache {
 public:
  // The longest line read; a longer one makes the file unusable. Far beyond
  // any address written, and a bound on what a hostile file costs.
  static constexpr std::size_t kMaxLine = 1024 * 1024;
  // The largest file read (the index holds 32-bit offsets): some 30 million
  // addresses, far beyond any site.
  static constexpr std::size_t kMaxFile = std::size_t{3} << 30;

  TResultCache() = default;
  TResultCache(TResultCache&&) = default;
  TResultCache& operator=(TResultCache&&) = default;

  // warn receives one line for people when the file exists but cannot be
  // used; the cache is then empty. A missing file is an empty cache. Only a
  // regular file is read: a FIFO, device or directory is told and left alone.
  void Load(const std::string& fileName, const std::function<void(const std::string&)>& warn);
  // A found result for address checked less than maxAgeSeconds before now;
  // its cachedSeconds says how long ago.
  std::optional<TCheckOutcome> FreshFound(std::string_view address, std::int64_t now,
                                          std::int64_t maxAgeSeconds) const;
  // Keeps what a check found now.
  void Record(std::string_view address, const TCheckOutcome& outcome, TLinkState state,
              std::int64_t now);
  // Leaves out entries no later run would reuse: those as old as maxAgeSeconds.
  void Expire(std::int64_t now, std::int64_t maxAgeSeconds);
  // Writes the whole cache, sorted by address, as SafeWriteFile writes (a
  // reader sees the old file or the new one), never over a file the guard
  // protects, a piece at a time. Returns why it failed, or "".
  std::string Save(const std::string& fileName, const TWriteGuard& guard) const;
  std::size_t Size() const { return live_; }
  // The same addresses with the same results, however the lines were spelt.
  bool operator==(const TResultCache& other) const;

 private:
  // A line is named by its offset: below loadedSize_ in loaded_, else in
  // added_ (offset - loadedSize_).
  using TRef = std::uint32_t;
  struct TSlot {
    TRef line = 0;          // offset + 1; 0: an empty slot
    std::uint32_t tag = 0;  // bits of the address's hash; the lowest: left out
  };
  static constexpr std::uint32_t kLeftOut = 1;
  std::string_view lineAt(TRef ref) const;
  // The slot of address (of hash): the one that names it, else the empty one
  // it would take.
  std::size_t slotOf(std::string_view address, std::size_t hash) const;
  // Names line ref as address's (of hash); a line it replaces drops out.
  void index(std::string_view address, TRef ref, std::size_t hash);
  void growIndex();
  // The lines kept, in the order a save writes them.
  std::vector<TRef> sortedLines() const;
  // Checks every whole line of loaded_[from, to); returns why one is not a
  // line of a cache, or "". lineNo counts the lines taken.
  std::string takeLines(std::size_t from, std::size_t to, long long& lineNo);
  void clear();

  std::unique_ptr<char[]> loaded_;  // the file's bytes
  std::size_t loadedSize_ = 0;
  std::size_t loadedCapacity_ = 0;
  std::string added_;         // lines recorded in this run, each ending in a line feed
  std::vector<TSlot> slots_;  // open addressing, linear probing; a power of two
  std::size_t used_ = 0;      // slots taken
  std::size_t live_ = 0;      // lines kept
  bool loadedSorted_ = true;  // the file's addresses ascend (as a save writes them)
  std::size_t previousAddress_ = 0, previousLength_ = 0;  // while loading
};
