// The --cache file: each web address checked, with its outcome and when it was
// checked, so that a later run need not ask again for a link found recently.
//
// The file is text a person can read: a header line, then one line per address,
// its fields separated by tabs:
//   checked (seconds since 1970)  state  HTTP status  bytes read  final address ("-": none) address
// Only found results are ever reused; broken and unverified ones are kept for
// people to read and are checked again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "CheckOutcome.h"
#include "LinkVerdict.h"
#include "SafeWrite.h"

class TResultCache {
 public:
  // The longest line read; a longer one makes the file unusable. Far beyond
  // any address written, and a bound on what a hostile file costs.
  static constexpr std::size_t kMaxLine = 1024 * 1024;

  // warn receives one line for people when the file exists but cannot be
  // used; the cache is then empty. A missing file is an empty cache. Only a
  // regular file is read: a FIFO, device or directory is told and left alone.
  void Load(const std::string& fileName, const std::function<void(const std::string&)>& warn);
  // A found result for address checked less than maxAgeSeconds before now.
  std::optional<TCheckOutcome> FreshFound(const std::string& address, std::int64_t now,
                                          std::int64_t maxAgeSeconds) const;
  // Keeps what a check found now.
  void Record(const std::string& address, const TCheckOutcome& outcome, TLinkState state,
              std::int64_t now);
  // Leaves out entries no later run would reuse: those as old as maxAgeSeconds.
  void Expire(std::int64_t now, std::int64_t maxAgeSeconds);
  // Writes the whole cache as SafeWriteFile writes (a reader sees the old
  // file or the new one), never over a file the guard protects. Returns why
  // it failed, or "".
  std::string Save(const std::string& fileName, const TWriteGuard& guard) const;
  std::size_t Size() const { return entries_.size(); }
  bool operator==(const TResultCache& other) const { return entries_ == other.entries_; }

 private:
  struct TEntry {
    std::int64_t checked = 0;
    TLinkState state = TLinkState::Unverified;  // written as its name
    int status = 0;
    std::uint64_t bytes = 0;
    std::string finalUrl;
    bool operator==(const TEntry&) const = default;
  };
  // Takes line lineNo (from 1, the header) of a file; returns why it is not
  // one, or "".
  std::string takeLine(const std::string& line, long long lineNo);
  std::unordered_map<std::string, TEntry> entries_;
};
