#include "ResultCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

const char* const kHeader = "# sitelark-cli cache of checked web links, version 1";

template <typename T>
bool parseNumber(const std::string& text, T& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return !text.empty() && ec == std::errc() && ptr == end;
}

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
    fields.push_back(line.substr(from, tab - from));
  fields.push_back(line.substr(from));
  return fields;
}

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
bool fitsOneField(const std::string& text) {
  return !text.empty() && text.find_first_of("\t\r\n") == std::string::npos;
}

}  // namespace

void TResultCache::Load(const std::string& fileName,
                        const std::function<void(const std::string&)>& warn) {
  entries_.clear();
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
    entries_.clear();
    warn("the cache " + fileName + " is not usable (line " + std::to_string(lineNo + 1) + ": " +
         why + "); every web link is checked and the file is written anew");
  };
  // Read in blocks, a line at a time: a file without line feeds costs no
  // more memory than its first kMaxLine bytes.
  std::string line;
  std::vector<char> block(64 * 1024);
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unusable(std::strerror(errno));
    if (n == 0) break;
    const char* at = block.data();
    const char* const end = at + n;
    while (at < end) {
      const char* feed = static_cast<const char*>(std::memchr(at, '\n', end - at));
      const char* stop = feed ? feed : end;
      if (line.size() + static_cast<std::size_t>(stop - at) > kMaxLine)
        return unusable("longer than " + std::to_string(kMaxLine) + " bytes");
      line.append(at, stop);
      if (!feed) break;
      at = feed + 1;
      if (const std::string why = takeLine(line, lineNo + 1); !why.empty()) return unusable(why);
      ++lineNo;
      line.clear();
    }
  }
  // The last line needs no line feed; a file without a line is no cache.
  if (!line.empty() || lineNo == 0) {
    if (const std::string why = takeLine(line, lineNo + 1); !why.empty()) return unusable(why);
  }
}

std::string TResultCache::takeLine(const std::string& line, long long lineNo) {
  if (lineNo == 1) return line == kHeader ? "" : "not a sitelark-cli cache";
  const std::vector<std::string> f = splitTabs(line);
  TEntry e;
  if (f.size() != 6) return "6 fields wanted";
  if (!parseNumber(f[0], e.checked) || !parseNumber(f[2], e.status) || !parseNumber(f[3], e.bytes))
    return "not a number";
  const std::optional<TLinkState> state = LinkStateByName(f[1]);
  if (!state || *state == TLinkState::Unchecked) return "unknown state";
  if (f[4].empty() || f[5].empty()) return "empty address";
  e.state = *state;
  e.finalUrl = f[4] == "-" ? "" : f[4];
  entries_[f[5]] = std::move(e);
  return "";
}

std::optional<TCheckOutcome> TResultCache::FreshFound(const std::string& address, std::int64_t now,
                                                      std::int64_t maxAgeSeconds) const {
  const auto it = entries_.find(address);
  if (it == entries_.end() || it->second.state != TLinkState::Found) return std::nullopt;
  if (!isFresh(now, it->second.checked, maxAgeSeconds)) return std::nullopt;
  TCheckOutcome outcome;
  outcome.status = it->second.status;
  outcome.bytes = static_cast<std::size_t>(it->second.bytes);
  outcome.finalUrl = it->second.finalUrl;
  return outcome;
}

void TResultCache::Record(const std::string& address, const TCheckOutcome& outcome,
                          TLinkState state, std::int64_t now) {
  if (!fitsOneField(address)) return;
  TEntry e;
  e.checked = now;
  e.state = state;
  e.status = outcome.status;
  e.bytes = outcome.bytes;
  e.finalUrl = fitsOneField(outcome.finalUrl) ? outcome.finalUrl : "";
  entries_[address] = std::move(e);
}

void TResultCache::Expire(std::int64_t now, std::int64_t maxAgeSeconds) {
  std::erase_if(entries_, [&](const auto& entry) {
    return !isFresh(now, entry.second.checked, maxAgeSeconds);
  });
}

std::string TResultCache::Save(const std::string& fileName, const TWriteGuard& guard) const {
  // Sorted, so that two runs over the same links write the same file.
  std::vector<const std::pair<const std::string, TEntry>*> sorted;
  for (const auto& entry : entries_) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
  std::ostringstream text;
  text << kHeader << '\n';
  for (const auto* entry : sorted) {
    const TEntry& e = entry->second;
    text << e.checked << '\t' << LinkStateName(e.state) << '\t' << e.status << '\t' << e.bytes
         << '\t' << (e.finalUrl.empty() ? "-" : e.finalUrl) << '\t' << entry->first << '\n';
  }
  return SafeWriteFile(fileName, text.str(), guard);
}
