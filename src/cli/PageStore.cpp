#include "PageStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {

constexpr std::string_view kHeader =
    "# sitelark-cli pages kept for conditional requests, version 1";
constexpr std::size_t kBlock = 64 * 1024;

// The flags of a page line.
enum : unsigned {
  pfSheet = 1,
  pfNulBytes = 2,
  pfUtf16 = 4,
  pfTooLarge = 8,
  pfBody = 16,  // the answer had a body (a kept page is no empty answer)
  pfAll = 31,
};
// The flags of a link line.
enum : unsigned {
  lfStyleSheet = 1,
  lfTooLong = 2,
  lfAll = 3,
};

constexpr std::size_t kPageFields = 14;

template <typename T>
bool parseNumber(std::string_view text, T& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return !text.empty() && ec == std::errc() && ptr == end;
}

constexpr bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The bytes a field never holds as they are: control bytes and the backslash.
constexpr std::array<bool, 256> kEscaped = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = isControl(static_cast<unsigned char>(c)) || c == '\\';
  return table;
}();

bool escaped(char c) { return kEscaped[static_cast<unsigned char>(c)]; }

// The first byte of text[from, end) that escaped() takes, or end: eight bytes
// at a time, as most texts hold none.
std::size_t nextEscaped(const char* text, std::size_t from, std::size_t end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
  const auto hasZero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  for (; from + 8 <= end; from += 8) {
    std::uint64_t x = 0;
    std::memcpy(&x, text + from, 8);
    // A byte below 0x20, a backslash or a DEL somewhere in the eight.
    if (((x - kOnes * 0x20) & ~x & kHighs) | hasZero(x ^ (kOnes * '\\')) |
        hasZero(x ^ (kOnes * 0x7F)))
      break;
  }
  while (from < end && !escaped(text[from])) ++from;
  return from;
}

// Appends text so that it holds no tab, line end or other control byte.
void escape(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t run = 0;  // the start of the bytes taken as they are
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!kEscaped[c]) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  out.append(text.data() + run, text.size() - run);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads an escaped field into out (when not null); false when it is not one
// escape wrote.
bool unescape(std::string_view field, std::string* out) {
  if (out) out->reserve(out->size() + field.size());
  std::size_t run = 0;  // the start of the bytes taken as they are
  for (std::size_t i = 0;; ++i) {
    i = nextEscaped(field.data(), i, field.size());
    if (i == field.size()) break;
    if (field[i] != '\\' || i + 1 == field.size()) return false;
    if (out) out->append(field.data() + run, i - run);
    char value = 0;
    switch (field[++i]) {
      case '\\':
        value = '\\';
        break;
      case 't':
        value = '\t';
        break;
      case 'n':
        value = '\n';
        break;
      case 'r':
        value = '\r';
        break;
      case 'x': {
        if (field.size() - i < 3) return false;
        const int high = hexValue(field[i + 1]), low = hexValue(field[i + 2]);
        if (high < 0 || low < 0) return false;
        value = static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default:
        return false;
    }
    if (out) *out += value;
    run = i + 1;
  }
  if (out) out->append(field.data() + run, field.size() - run);
  return true;
}

// Splits line at its tabs into exactly count fields; false when it has another
// number of them.
bool split(std::string_view line, std::string_view* fields, std::size_t count) {
  std::size_t n = 0;
  for (std::size_t from = 0;;) {
    const std::size_t tab = line.find('\t', from);
    if (n == count) return false;
    fields[n++] = line.substr(from, tab == std::string_view::npos ? tab : tab - from);
    if (tab == std::string_view::npos) break;
    from = tab + 1;
  }
  return n == count;
}

// A page line taken apart: its fields as written, the numbers read.
struct TPageLine {
  std::string_view f[kPageFields];
  std::int64_t seen = 0;
  int status = 0;
  unsigned flags = 0;
  std::size_t links = 0, ids = 0;
};

// Fields of a page line: 0 "P", 1 seen, 2 address, 3 status, 4 flags, 5 etag,
// 6 last-modified, 7 final address, 8 content type, 9 charset, 10 base,
// 11 read error, 12 links, 13 ids.
bool parsePageLine(std::string_view line, TPageLine& p) {
  if (!split(line, p.f, kPageFields) || p.f[0] != "P") return false;
  if (!parseNumber(p.f[1], p.seen) || !parseNumber(p.f[3], p.status) ||
      !parseNumber(p.f[4], p.flags) || (p.flags & ~pfAll) != 0 || !parseNumber(p.f[12], p.links) ||
      !parseNumber(p.f[13], p.ids))
    return false;
  // Each line takes two bytes at least: a larger count is no file's.
  if (p.links > TPageFile::kMaxFile / 2 || p.ids > TPageFile::kMaxFile / 2) return false;
  if (p.f[2].empty() || (p.f[5].empty() && p.f[6].empty())) return false;  // no validator
  for (const int text : {2, 5, 6, 7, 8, 9, 11})
    if (!unescape(p.f[text], nullptr)) return false;
  const std::string_view base = p.f[10];
  return base == "-" || (!base.empty() && base[0] == '+' && unescape(base.substr(1), nullptr));
}

bool parseLinkLine(std::string_view line, TPageLink* link) {
  std::string_view f[5];
  std::int64_t lineNo = 0, column = 0;
  unsigned flags = 0;
  if (!split(line, f, 5) || f[0] != "L" || !parseNumber(f[1], lineNo) ||
      !parseNumber(f[2], column) || !parseNumber(f[3], flags) || (flags & ~lfAll) != 0)
    return false;
  if (!link) return unescape(f[4], nullptr);
  link->line = lineNo;
  link->column = column;
  link->styleSheet = (flags & lfStyleSheet) != 0;
  link->tooLong = (flags & lfTooLong) != 0;
  return unescape(f[4], &link->text);
}

bool parseIdLine(std::string_view line, std::string* id) {
  return line.size() >= 2 && line.substr(0, 2) == "I\t" && unescape(line.substr(2), id);
}

// The line that starts at text[at]: its end, and where the next one starts;
// whole is false for a last line cut before its line feed.
struct TLine {
  std::string_view text;
  std::size_t next = 0;
  bool whole = false;
};

TLine lineAt(std::string_view text, std::size_t at) {
  const std::size_t feed = text.find('\n', at);
  if (feed == std::string_view::npos) return {text.substr(at), text.size(), false};
  return {text.substr(at, feed - at), feed + 1, true};
}

// Where the escaped field that starts at text[at] and ends its line has its
// line feed, or npos when the line is cut or the field is not one escape
// wrote. Checks a file's links without taking them apart.
std::size_t fieldEnd(std::string_view text, std::size_t at) {
  for (;;) {
    at = nextEscaped(text.data(), at, text.size());
    if (at == text.size()) return std::string_view::npos;
    const char c = text[at];
    if (c == '\n') return at;
    if (c != '\\' || at + 1 == text.size()) return std::string_view::npos;
    const char kind = text[at + 1];
    if (kind == 'x') {
      if (text.size() - at < 4 || hexValue(text[at + 2]) < 0 || hexValue(text[at + 3]) < 0)
        return std::string_view::npos;
      at += 4;
    } else if (kind == '\\' || kind == 't' || kind == 'n' || kind == 'r') {
      at += 2;
    } else {
      return std::string_view::npos;
    }
  }
}

// Where the number that starts at text[at] ends, when a tab follows it; npos
// otherwise.
template <typename T>
std::size_t numberEnd(std::string_view text, std::size_t at, T& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data() + at, end, value);
  if (ec != std::errc() || ptr == end || *ptr != '\t') return std::string_view::npos;
  return static_cast<std::size_t>(ptr - text.data());
}

// Where the line after the link (L) or id (I) line at text[at] starts, or 0
// when it is not a whole line of its kind within kMaxLine.
std::size_t lineEnd(std::string_view text, std::size_t at, char kind) {
  const std::size_t start = at;
  if (text.size() - at < 2 || text[at] != kind || text[at + 1] != '\t') return 0;
  at += 2;
  if (kind == 'L') {
    std::int64_t number = 0;
    unsigned flags = 0;
    for (int k = 0; k < 2; ++k) {
      at = numberEnd(text, at, number);
      if (at == std::string_view::npos) return 0;
      ++at;
    }
    at = numberEnd(text, at, flags);
    if (at == std::string_view::npos || (flags & ~lfAll) != 0) return 0;
    ++at;
  }
  const std::size_t feed = fieldEnd(text, at);
  if (feed == std::string_view::npos || feed - start > TPageFile::kMaxLine) return 0;
  return feed + 1;
}

// A record that starts at text[at] with its page line p: where it ends, or 0
// when a line of it is missing, cut, too long or not the line it must be.
std::size_t recordEnd(std::string_view text, std::size_t at, const TPageLine& p) {
  for (std::size_t k = 0; k < p.links + p.ids; ++k) {
    at = lineEnd(text, at, k < p.links ? 'L' : 'I');
    if (at == 0) return 0;
  }
  return at;
}

// The page a record keeps, for address. A record Load or Keep took always
// parses; nothing when it would not.
std::optional<TStoredPage> pageOf(std::string_view record, const std::string& address) {
  TLine line = lineAt(record, 0);
  TPageLine p;
  if (!parsePageLine(line.text, p)) return std::nullopt;
  TStoredPage page;
  TServedFacts& facts = page.facts;
  facts.address = address;
  facts.outcome.status = p.status;
  facts.scanned = true;
  facts.tooLarge = (p.flags & pfTooLarge) != 0;
  facts.outcome.bytes = (p.flags & pfBody) != 0 ? 1 : 0;
  unescape(p.f[5], &facts.etag);
  unescape(p.f[6], &facts.lastModified);
  unescape(p.f[7], &facts.finalAddress);
  unescape(p.f[8], &facts.contentType);
  unescape(p.f[9], &facts.charset);
  TPageLinks& links = page.links;
  links.file = address;
  links.opened = true;
  links.sheet = (p.flags & pfSheet) != 0;
  links.nulBytes = (p.flags & pfNulBytes) != 0;
  links.utf16 = (p.flags & pfUtf16) != 0;
  if (p.f[10] != "-") unescape(p.f[10].substr(1), &links.base.emplace());
  unescape(p.f[11], &links.readError);
  links.links.resize(p.links);
  links.ids.resize(p.ids);
  for (std::size_t k = 0; k < p.links + p.ids; ++k) {
    line = lineAt(record, line.next);
    if (!(k < p.links ? parseLinkLine(line.text, &links.links[k])
                      : parseIdLine(line.text, &links.ids[k - p.links])))
      return std::nullopt;
  }
  return page;
}

// Ends the line begun at out[from]; false when it passed the longest line.
bool endLine(std::string& out, std::size_t from) {
  out += '\n';
  return out.size() - from <= TPageFile::kMaxLine + 1;
}

}  // namespace

std::string PageStoreFileOf(const std::string& cacheFile) { return cacheFile + ".pages"; }

TPageFile::TPageFile(std::int64_t now) : now_(now) {}

std::size_t TPageFile::Size() const {
  const std::lock_guard lock(mutex_);
  return pages_.size();
}

std::string TPageFile::Load(const std::string& fileName) {
  pages_.clear();
  loaded_.reset();
  loadedSize_ = 0;
  const auto unreadable = [&](const std::string& why) {
    return "cannot read the pages kept in " + fileName + ": " + why + "; every page is read";
  };
  const auto unusable = [&](const std::string& why) {
    loaded_.reset();
    loadedSize_ = 0;
    return "the pages kept in " + fileName + " are not usable (" + why +
           "); every page is read and the file is written anew";
  };
  // Without O_NONBLOCK a FIFO would hold the run until someone writes to it.
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? "" : unreadable(std::strerror(errno));
  struct TCloser {
    int fd;
    ~TCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return unreadable(std::strerror(errno));
  if (const std::string kind = FileKindTrouble(st.st_mode); !kind.empty()) return unreadable(kind);
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFile)
    return unusable("the file is larger than 4 GiB");

  std::size_t capacity = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + kBlock;
  loaded_.reset(new (std::nothrow) char[capacity]);
  if (!loaded_) return unusable("too large to hold");
  for (;;) {
    if (loadedSize_ == capacity) {  // the file grew while read
      if (capacity > kMaxFile) return unusable("the file is larger than 4 GiB");
      const std::size_t bigger = std::min(capacity * 2, kMaxFile + kBlock);
      std::unique_ptr<char[]> more(new (std::nothrow) char[bigger]);
      if (!more) return unusable("too large to hold");
      std::memcpy(more.get(), loaded_.get(), loadedSize_);
      loaded_ = std::move(more);
      capacity = bigger;
    }
    // A piece at a time: pages of the block not read into take no memory.
    const ssize_t n =
        ::read(fd, loaded_.get() + loadedSize_, std::min(16 * kBlock, capacity - loadedSize_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unusable(std::strerror(errno));
    if (n == 0) break;
    const std::size_t before = loadedSize_;
    loadedSize_ += static_cast<std::size_t>(n);
    // Another file is told by its first bytes, not held whole.
    if (before <= kHeader.size() && loadedSize_ > kHeader.size() &&
        std::string_view(loaded_.get(), kHeader.size() + 1) != std::string(kHeader) + '\n')
      break;
  }
  if (loadedSize_ > kMaxFile) return unusable("the file is larger than 4 GiB");
  const std::string_view text(loaded_.get(), loadedSize_);
  const TLine header = lineAt(text, 0);
  if (!header.whole || header.text != kHeader)
    return unusable("not a file of pages kept by sitelark-cli");

  // Records that parse, in the order they lie: a later one for an address wins.
  std::vector<std::pair<std::string, TEntry>> found;
  for (std::size_t at = header.next; at < text.size();) {
    const TLine line = lineAt(text, at);
    TPageLine p;
    if (!line.whole || line.text.size() > kMaxLine || !parsePageLine(line.text, p)) {
      at = line.next;  // a damaged line, or one of a record dropped
      continue;
    }
    const std::size_t end = recordEnd(text, line.next, p);
    if (end == 0) {
      at = line.next;  // the lines after it are taken on their own
      continue;
    }
    TEntry entry;
    entry.record = text.substr(at, end - at);
    entry.afterSeen = 2 + p.f[1].size();
    entry.seen = std::min(p.seen, now_);  // a clock ahead keeps no page for ever
    std::string address;
    unescape(p.f[2], &address);
    found.emplace_back(std::move(address), entry);
    at = end;
  }
  pages_.reserve(found.size());
  for (auto& [address, entry] : found) pages_.insert_or_assign(std::move(address), entry);
  return "";
}

std::optional<TStoredPage> TPageFile::Find(const std::string& address) const {
  std::string_view record;
  std::shared_ptr<const std::string> owner;  // keeps record while a Keep replaces it
  {
    const std::lock_guard lock(mutex_);
    const auto it = pages_.find(address);
    if (it == pages_.end()) return std::nullopt;
    it->second.seen = now_;
    record = it->second.record;
    owner = it->second.owner;
  }
  return pageOf(record, address);
}

void TPageFile::Keep(const std::string& address, const TServedFacts& facts,
                     const TPageLinks& links) {
  auto record = std::make_shared<std::string>();
  std::string& r = *record;
  const bool keepable = facts.scanned && !address.empty() &&
                        (!facts.etag.empty() || !facts.lastModified.empty()) && !links.failure;
  bool fits = keepable;
  if (keepable) {
    r = "P\t" + std::to_string(now_);
    const std::size_t afterSeen = r.size();
    const unsigned flags = (links.sheet ? pfSheet : 0u) | (links.nulBytes ? pfNulBytes : 0u) |
                           (links.utf16 ? pfUtf16 : 0u) | (facts.tooLarge ? pfTooLarge : 0u) |
                           (facts.outcome.bytes > 0 ? pfBody : 0u);
    r += '\t';
    escape(r, address);
    r += '\t' + std::to_string(facts.outcome.status) + '\t' + std::to_string(flags);
    for (const std::string* text : {&facts.etag, &facts.lastModified, &facts.finalAddress,
                                    &facts.contentType, &facts.charset}) {
      r += '\t';
      escape(r, *text);
    }
    r += '\t';
    if (links.base) {
      r += '+';
      escape(r, *links.base);
    } else {
      r += '-';
    }
    r += '\t';
    escape(r, links.readError);
    r += '\t' + std::to_string(links.links.size()) + '\t' + std::to_string(links.ids.size());
    fits = endLine(r, 0);
    for (std::size_t k = 0; fits && k < links.links.size(); ++k) {
      const TPageLink& link = links.links[k];
      const std::size_t from = r.size();
      r += "L\t" + std::to_string(link.line) + '\t' + std::to_string(link.column) + '\t' +
           std::to_string((link.styleSheet ? lfStyleSheet : 0u) | (link.tooLong ? lfTooLong : 0u)) +
           '\t';
      escape(r, link.text);
      fits = endLine(r, from);
    }
    for (std::size_t k = 0; fits && k < links.ids.size(); ++k) {
      const std::size_t from = r.size();
      r += "I\t";
      escape(r, links.ids[k]);
      fits = endLine(r, from);
    }
    if (fits) {
      TEntry entry;
      entry.record = r;
      entry.owner = std::move(record);
      entry.afterSeen = afterSeen;
      entry.seen = now_;
      const std::lock_guard lock(mutex_);
      pages_.insert_or_assign(address, std::move(entry));
      return;
    }
  }
  // What was kept no longer stands for the page.
  const std::lock_guard lock(mutex_);
  pages_.erase(address);
}

std::string TPageFile::Save(const std::string& fileName, const TWriteGuard& guard) const {
  const std::lock_guard lock(mutex_);
  std::vector<const std::pair<const std::string, TEntry>*> kept;
  kept.reserve(pages_.size());
  for (const auto& page : pages_) {
    std::int64_t unseen = 0;
    if (!__builtin_sub_overflow(now_, page.second.seen, &unseen) && unseen < kKeepUnseenSeconds)
      kept.push_back(&page);
  }
  struct stat st {};
  if (kept.empty() && ::lstat(fileName.c_str(), &st) != 0 && errno == ENOENT) return "";
  std::sort(kept.begin(), kept.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  std::size_t next = 0;
  return SafeWriteFile(
      fileName,
      [&](std::size_t piece, std::string& buffer) {
        if (piece == 0) {
          next = 0;
          buffer.append(kHeader).push_back('\n');
        } else if (next == kept.size()) {
          return false;
        }
        for (; next < kept.size() && buffer.size() < kBlock; ++next) {
          const TEntry& entry = kept[next]->second;
          buffer += "P\t";
          buffer += std::to_string(entry.seen);
          buffer += entry.record.substr(entry.afterSeen);
        }
        return true;
      },
      guard);
}
