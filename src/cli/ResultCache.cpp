#include "ResultCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr std::string_view kHeader = "# sitelark-cli cache of checked web links, version 1";
constexpr std::size_t kBlock = 64 * 1024;

template <typename T>
bool parseNumber(std::string_view text, T& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return !text.empty() && ec == std::errc() && ptr == end;
}

// The fields of one line, views into it.
struct TFields {
  std::int64_t checked = 0;
  TLinkState state = TLinkState::Unverified;
  int status = 0;
  std::uint64_t bytes = 0;
  std::string_view finalUrl;  // "-": none
  std::string_view address;
  bool operator==(const TFields&) const = default;
};

// Takes a line apart; returns why it is not a line of a cache, or "".
const char* parseLine(std::string_view line, TFields& f) {
  std::string_view parts[6];
  std::size_t count = 0;
  for (std::size_t from = 0;;) {
    const std::size_t tab = line.find('\t', from);
    if (count == 6) return "6 fields wanted";
    parts[count++] = line.substr(from, tab == std::string_view::npos ? tab : tab - from);
    if (tab == std::string_view::npos) break;
    from = tab + 1;
  }
  if (count != 6) return "6 fields wanted";
  if (!parseNumber(parts[0], f.checked) || !parseNumber(parts[2], f.status) ||
      !parseNumber(parts[3], f.bytes))
    return "not a number";
  const std::optional<TLinkState> state = LinkStateByName(parts[1]);
  if (!state || *state == TLinkState::Unchecked) return "unknown state";
  if (parts[4].empty() || parts[5].empty()) return "empty address";
  f.state = *state;
  f.finalUrl = parts[4];
  f.address = parts[5];
  return "";
}

// The address of a line known to be one: its last field.
std::string_view addressOf(std::string_view line) { return line.substr(line.rfind('\t') + 1); }

// now - checked, or nothing when a time read from the file is so far off that
// the difference does not fit.
std::optional<std::int64_t> ageOf(std::int64_t now, std::int64_t checked) {
  std::int64_t age = 0;
  if (__builtin_sub_overflow(now, checked, &age)) return std::nullopt;
  return age;
}

// Whether an entry may be reused: a time ahead of the clock, or one too far
// off to count with, is not trusted to be recent.
bool isFresh(std::int64_t now, std::int64_t checked, std::int64_t maxAgeSeconds) {
  const std::optional<std::int64_t> age = ageOf(now, checked);
  return age && *age >= 0 && *age < maxAgeSeconds;
}

// A field that would break the line it stands in is never written.
bool fitsOneField(std::string_view text) {
  return !text.empty() && text.find_first_of("\t\r\n") == std::string_view::npos;
}

std::size_t hashOf(std::string_view address) { return std::hash<std::string_view>{}(address); }

// The bits of a hash a slot keeps, so that most probes need not read a line.
std::uint32_t tagOf(std::size_t hash) { return static_cast<std::uint32_t>(hash >> 32) & ~1u; }

}  // namespace

void TResultCache::clear() { *this = TResultCache(); }

std::string_view TResultCache::lineAt(TRef ref) const {
  const char* begin = nullptr;
  const char* end = nullptr;
  if (ref < loadedSize_) {
    begin = loaded_.get() + ref;
    end = loaded_.get() + loadedSize_;
  } else {
    begin = added_.data() + (ref - loadedSize_);
    end = added_.data() + added_.size();
  }
  const void* feed = std::memchr(begin, '\n', static_cast<std::size_t>(end - begin));
  return {begin, feed ? static_cast<const char*>(feed) : end};
}

std::size_t TResultCache::slotOf(std::string_view address, std::size_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint32_t tag = tagOf(hash);
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const TSlot& slot = slots_[at];
    if (slot.line == 0 ||
        ((slot.tag & ~kLeftOut) == tag && addressOf(lineAt(slot.line - 1)) == address))
      return at;
  }
}

void TResultCache::growIndex() {
  std::vector<TSlot> old(std::max<std::size_t>(16, slots_.size() * 2));
  old.swap(slots_);
  used_ = 0;
  for (const TSlot& slot : old) {
    if (slot.line == 0 || (slot.tag & kLeftOut) != 0) continue;
    const std::string_view address = addressOf(lineAt(slot.line - 1));
    slots_[slotOf(address, hashOf(address))] = slot;
    ++used_;
  }
}

void TResultCache::index(std::string_view address, TRef ref, std::size_t hash) {
  if ((used_ + 1) * 4 > slots_.size() * 3) growIndex();
  TSlot& slot = slots_[slotOf(address, hash)];
  if (slot.line == 0)
    ++used_;
  else if ((slot.tag & kLeftOut) == 0)
    --live_;  // a later line for the same address wins
  slot = {ref + 1, tagOf(hash)};
  ++live_;
}

void TResultCache::Load(const std::string& fileName,
                        const std::function<void(const std::string&)>& warn) {
  clear();
  const auto unreadable = [&](const std::string& why) {
    warn("cannot read the cache " + fileName + ": " + why + "; every web link is checked");
  };
  // Without O_NONBLOCK a FIFO would hold the run until someone writes to it.
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) unreadable(std::strerror(errno));
    return;
  }
  struct TCloser {
    int fd;
    ~TCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return unreadable(std::strerror(errno));
  if (const std::string kind = FileKindTrouble(st.st_mode); !kind.empty()) return unreadable(kind);

  long long lineNo = 0;  // lines taken
  const auto unusable = [&](const std::string& why) {
    clear();
    warn("the cache " + fileName + " is not usable (line " + std::to_string(lineNo + 1) + ": " +
         why + "); every web link is checked and the file is written anew");
  };
  // The whole file in one block, read 64 KiB at a time so that each line is
  // checked as it comes: a file without line feeds costs no more than its
  // first kMaxLine bytes. Pages of the block not read into take no memory.
  loadedCapacity_ =
      std::min(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)), kMaxFile) + kBlock;
  loaded_.reset(new (std::nothrow) char[loadedCapacity_]);
  if (!loaded_) return unusable("too large to hold");
  std::size_t lineStart = 0;  // of the line not yet whole
  for (;;) {
    if (loadedSize_ == loadedCapacity_) {  // the file grew while read
      if (loadedCapacity_ >= kMaxFile) return unusable("the file is larger than 3 GiB");
      const std::size_t bigger = std::min(loadedCapacity_ * 2, kMaxFile + kBlock);
      std::unique_ptr<char[]> more(new (std::nothrow) char[bigger]);
      if (!more) return unusable("too large to hold");
      std::memcpy(more.get(), loaded_.get(), loadedSize_);
      loaded_ = std::move(more);
      loadedCapacity_ = bigger;
    }
    const ssize_t n =
        ::read(fd, loaded_.get() + loadedSize_, std::min(kBlock, loadedCapacity_ - loadedSize_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unusable(std::strerror(errno));
    if (n == 0) break;
    loadedSize_ += static_cast<std::size_t>(n);
    // Only the new bytes can end a line.
    const char* const base = loaded_.get();
    for (std::size_t at = loadedSize_ - static_cast<std::size_t>(n); at < loadedSize_;) {
      const void* feed = std::memchr(base + at, '\n', loadedSize_ - at);
      if (!feed) break;
      const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(feed) - base);
      if (const std::string why = takeLines(lineStart, end, lineNo); !why.empty())
        return unusable(why);
      lineStart = at = end + 1;
    }
    if (loadedSize_ - lineStart > kMaxLine)
      return unusable("longer than " + std::to_string(kMaxLine) + " bytes");
    if (loadedSize_ > kMaxFile) return unusable("the file is larger than 3 GiB");
  }
  // The last line needs no line feed; a file without a line is no cache.
  if (lineStart < loadedSize_ || lineNo == 0)
    if (const std::string why = takeLines(lineStart, loadedSize_, lineNo); !why.empty())
      return unusable(why);

  // The index, sized once for every line (a later one for an address wins).
  std::size_t size = 16;
  while (size * 3 < static_cast<std::size_t>(lineNo) * 4) size *= 2;
  slots_.assign(size, TSlot{});
  // A few lines at a time: their slots are fetched into the cache while the
  // lines before them are indexed.
  constexpr int kAhead = 16;
  std::size_t starts[kAhead], hashes[kAhead];
  std::string_view addresses[kAhead];
  for (std::size_t at = std::min(kHeader.size() + 1, loadedSize_); at < loadedSize_;) {
    int count = 0;
    for (; count < kAhead && at < loadedSize_; ++count) {
      const std::string_view line = lineAt(static_cast<TRef>(at));
      starts[count] = at;
      addresses[count] = addressOf(line);
      hashes[count] = hashOf(addresses[count]);
      __builtin_prefetch(&slots_[hashes[count] & (slots_.size() - 1)]);
      at += line.size() + 1;
    }
    for (int k = 0; k < count; ++k) index(addresses[k], static_cast<TRef>(starts[k]), hashes[k]);
  }
}

std::string TResultCache::takeLines(std::size_t from, std::size_t to, long long& lineNo) {
  const std::string_view line(loaded_.get() + from, to - from);
  if (line.size() > kMaxLine) return "longer than " + std::to_string(kMaxLine) + " bytes";
  if (lineNo == 0) {
    if (line != kHeader) return "not a sitelark-cli cache";
    ++lineNo;
    return "";
  }
  TFields f;
  if (const char* why = parseLine(line, f); *why) return why;
  const std::string_view previous(loaded_.get() + previousAddress_, previousLength_);
  if (lineNo > 1 && f.address < previous) loadedSorted_ = false;
  previousAddress_ = static_cast<std::size_t>(f.address.data() - loaded_.get());
  previousLength_ = f.address.size();
  ++lineNo;
  return "";
}

std::optional<TCheckOutcome> TResultCache::FreshFound(std::string_view address, std::int64_t now,
                                                      std::int64_t maxAgeSeconds) const {
  if (slots_.empty()) return std::nullopt;
  const TSlot& slot = slots_[slotOf(address, hashOf(address))];
  if (slot.line == 0 || (slot.tag & kLeftOut) != 0) return std::nullopt;
  TFields f;
  if (*parseLine(lineAt(slot.line - 1), f) || f.state != TLinkState::Found ||
      !isFresh(now, f.checked, maxAgeSeconds))
    return std::nullopt;
  TCheckOutcome outcome;
  outcome.status = f.status;
  outcome.bytes = static_cast<std::size_t>(f.bytes);
  outcome.finalUrl = f.finalUrl == "-" ? "" : std::string(f.finalUrl);
  outcome.cachedSeconds = now - f.checked;  // fresh: no overflow
  return outcome;
}

void TResultCache::Record(std::string_view address, const TCheckOutcome& outcome, TLinkState state,
                          std::int64_t now) {
  if (!fitsOneField(address)) return;
  const std::string_view finalUrl =
      fitsOneField(outcome.finalUrl) ? std::string_view(outcome.finalUrl) : std::string_view("-");
  std::string line = std::to_string(now);
  line += '\t';
  line += LinkStateName(state);
  line += '\t' + std::to_string(outcome.status) + '\t' + std::to_string(outcome.bytes) + '\t';
  line += finalUrl;
  line += '\t';
  line += address;
  line += '\n';
  const std::size_t at = loadedSize_ + added_.size();
  if (at + line.size() >= std::numeric_limits<TRef>::max()) return;  // beyond any real site
  added_ += line;
  index(address, static_cast<TRef>(at), hashOf(address));
}

void TResultCache::Expire(std::int64_t now, std::int64_t maxAgeSeconds) {
  if (slots_.empty()) return;
  // The lines in the order they lie, not the index's: the time is each line's
  // first field, and only a stale line is looked up.
  const auto expireIn = [&](const char* base, std::size_t from, std::size_t size, TRef first) {
    for (std::size_t at = from; at < size;) {
      const char* line = base + at;
      const void* feed = std::memchr(line, '\n', size - at);
      const std::size_t length =
          feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - line) : size - at;
      std::int64_t checked = 0;
      std::from_chars(line, line + length, checked);
      if (!isFresh(now, checked, maxAgeSeconds)) {
        const std::string_view address = addressOf({line, length});
        TSlot& slot = slots_[slotOf(address, hashOf(address))];
        if (slot.line == first + at + 1 && (slot.tag & kLeftOut) == 0) {
          slot.tag |= kLeftOut;
          --live_;
        }
      }
      at += length + 1;
    }
  };
  expireIn(loaded_.get(), std::min(kHeader.size() + 1, loadedSize_), loadedSize_, 0);
  expireIn(added_.data(), 0, added_.size(), static_cast<TRef>(loadedSize_));
}

std::vector<TResultCache::TRef> TResultCache::sortedLines() const {
  const auto byAddress = [this](TRef a, TRef b) {
    return addressOf(lineAt(a)) < addressOf(lineAt(b));
  };
  std::vector<TRef> loaded, added;
  loaded.reserve(live_);
  for (const TSlot& slot : slots_) {
    if (slot.line == 0 || (slot.tag & kLeftOut) != 0) continue;
    (slot.line - 1 < loadedSize_ ? loaded : added).push_back(slot.line - 1);
  }
  std::sort(added.begin(), added.end(), byAddress);
  // A file a save wrote is in order already: its lines keep it, and the few
  // lines a run adds are put in their places.
  if (!loadedSorted_) {
    std::sort(loaded.begin(), loaded.end(), byAddress);
  } else {
    std::sort(loaded.begin(), loaded.end());
    if (added.size() < loaded.size() / 16 + 1) {
      std::vector<TRef> all;
      all.reserve(loaded.size() + added.size());
      auto from = loaded.begin();
      for (const TRef line : added) {
        const auto to = std::upper_bound(from, loaded.end(), line, byAddress);
        all.insert(all.end(), from, to);
        all.push_back(line);
        from = to;
      }
      all.insert(all.end(), from, loaded.end());
      return all;
    }
  }
  std::vector<TRef> all(loaded.size() + added.size());
  std::merge(loaded.begin(), loaded.end(), added.begin(), added.end(), all.begin(), byAddress);
  return all;
}

std::string TResultCache::Save(const std::string& fileName, const TWriteGuard& guard) const {
  const std::vector<TRef> lines = sortedLines();
  std::size_t next = 0;
  return SafeWriteFile(
      fileName,
      [&](std::size_t piece, std::string& buffer) {
        if (piece == 0) {
          next = 0;
          buffer.append(kHeader).push_back('\n');
        } else if (next == lines.size()) {
          return false;
        }
        while (next < lines.size() && buffer.size() < kBlock)
          buffer.append(lineAt(lines[next++])).push_back('\n');
        return true;
      },
      guard);
}

bool TResultCache::operator==(const TResultCache& other) const {
  if (live_ != other.live_) return false;
  for (const TSlot& slot : slots_) {
    if (slot.line == 0 || (slot.tag & kLeftOut) != 0) continue;
    TFields mine, theirs;
    parseLine(lineAt(slot.line - 1), mine);
    if (other.slots_.empty()) return false;
    const TSlot& found = other.slots_[other.slotOf(mine.address, hashOf(mine.address))];
    if (found.line == 0 || (found.tag & kLeftOut) != 0) return false;
    parseLine(other.lineAt(found.line - 1), theirs);
    if (!(mine == theirs)) return false;
  }
  return true;
}
