// The pages of a site served over HTTP kept between runs of --cache FILE, so
// that a page the server says is unchanged (304) is not read again: per
// address its validators, what its fetch gave and its links.
//
// They go to a file of their own beside the cache, named by PageStoreFileOf:
// the cache's loader takes a line it does not know for a damaged file (and
// would drop every result), and one page's links may pass the longest line
// it reads. So a cache file stays what it was for every build, and a cache
// without pages is a cache with an empty store.
//
// The file is text: a header line, then one record per page, sorted by
// address. A record is a page line, then a line per link, then a line per id:
//   P  seen  address  status  flags  etag  last-modified  final address
//      content type  charset  base ("-": none, else "+" and the text)  read error
//      links  ids
//   L  line  column  flags  text
//   I  id
// (a page's flags: 1 read as a style sheet, 2 NUL bytes, 4 UTF-16, 8 past the
// size cap; a link's: 1 names a style sheet, 2 too long to keep), fields
// separated by tabs, text fields escaped (\\ \t \n \r and \xHH for
// every other control byte), so that any byte of a link survives. seen is
// when a run last asked for the page or read it (seconds since 1970). A
// record that does not parse is dropped, the records after it stand.
//
// The file is held as one block of its bytes with an index of records by
// address: a record is taken apart only when its page is asked for, straight
// into the value returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "SafeWrite.h"
#include "ServedPage.h"

// The file that keeps the pages of the cache cacheFile: cacheFile + ".pages".
std::string PageStoreFileOf(const std::string& cacheFile);

class TPageFile final : public TPageStore {
 public:
  // The longest line read or written: a longer one drops its record.
  static constexpr std::size_t kMaxLine = 1024 * 1024;
  // The largest file read.
  static constexpr std::size_t kMaxFile = std::size_t{4} << 30;
  // How long a page no run asked for stays in the file.
  static constexpr std::int64_t kKeepUnseenSeconds = 90 * 86400;

  // now: this run's time (seconds since 1970), the seen time of the pages it
  // asks for or reads.
  explicit TPageFile(std::int64_t now);

  // Reads the pages fileName keeps, in place of any held. Returns one line for
  // people when the file exists but cannot be used (the store is then empty),
  // else "": a missing file is an empty store. Only a regular file is read.
  // Not while another call runs.
  std::string Load(const std::string& fileName);
  // Writes every page held, but those no run has asked for in
  // kKeepUnseenSeconds, as SafeWriteFile writes (never over a file the guard
  // protects), a piece at a time. Writes nothing when there is no page and no
  // file. Returns why it failed, or "". A Find or Keep meanwhile waits.
  std::string Save(const std::string& fileName, const TWriteGuard& guard) const;

  std::optional<TStoredPage> Find(const std::string& address) const override;
  // Keeps the page when facts.scanned, it has a validator and every line fits
  // kMaxLine; otherwise only drops what was kept for the address (a page gone,
  // no longer HTML or without validators). A 304 needs no Keep: its Find
  // marked the page seen.
  void Keep(const std::string& address, const TServedFacts& facts,
            const TPageLinks& links) override;

  std::size_t Size() const;

 private:
  struct TEntry {
    std::string_view record;                   // its lines, each ending in a line feed
    std::shared_ptr<const std::string> owner;  // holds record for a page kept in this run
    std::size_t afterSeen = 0;                 // where the page line goes on after seen
    mutable std::int64_t seen = 0;
  };

  std::int64_t now_;
  std::unique_ptr<char[]> loaded_;  // the file's bytes
  std::size_t loadedSize_ = 0;
  mutable std::mutex mutex_;  // guards pages_ and the entries' seen
  std::unordered_map<std::string, TEntry> pages_;
};
