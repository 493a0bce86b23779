#include "ResultCache.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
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

// A field that would break the line it stands in is never written.
bool fitsOneField(const std::string& text) {
  return !text.empty() && text.find_first_of("\t\r\n") == std::string::npos;
}

}  // namespace

void TResultCache::Load(const std::string& fileName,
                        const std::function<void(const std::string&)>& warn) {
  entries_.clear();
  std::ifstream in(fileName, std::ios::binary);
  if (!in) {
    if (errno != ENOENT)
      warn("cannot read the cache " + fileName + ": " + std::strerror(errno) +
           "; every web link is checked");
    return;
  }
  const auto unusable = [&](long long lineNo, const std::string& why) {
    entries_.clear();
    warn("the cache " + fileName + " is not usable (line " + std::to_string(lineNo) + ": " + why +
         "); every web link is checked and the file is written anew");
  };
  std::string line;
  if (!std::getline(in, line) || line != kHeader) {
    unusable(1, "not a sitelark-cli cache");
    return;
  }
  long long lineNo = 1;
  while (std::getline(in, line)) {
    ++lineNo;
    const std::vector<std::string> f = splitTabs(line);
    TEntry e;
    if (f.size() != 6) return unusable(lineNo, "6 fields wanted");
    if (!parseNumber(f[0], e.checked) || !parseNumber(f[2], e.status) ||
        !parseNumber(f[3], e.bytes))
      return unusable(lineNo, "not a number");
    const std::optional<TLinkState> state = LinkStateByName(f[1]);
    if (!state || *state == TLinkState::Unchecked) return unusable(lineNo, "unknown state");
    if (f[4].empty() || f[5].empty()) return unusable(lineNo, "empty address");
    e.state = *state;
    e.finalUrl = f[4] == "-" ? "" : f[4];
    entries_[f[5]] = std::move(e);
  }
  if (in.bad()) unusable(lineNo, std::strerror(errno));
}

std::optional<TCheckOutcome> TResultCache::FreshFound(const std::string& address, std::int64_t now,
                                                      std::int64_t maxAgeSeconds) const {
  const auto it = entries_.find(address);
  if (it == entries_.end() || it->second.state != TLinkState::Found) return std::nullopt;
  const std::int64_t age = now - it->second.checked;
  // A time ahead of the clock is not trusted to be recent.
  if (age < 0 || age >= maxAgeSeconds) return std::nullopt;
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
    const std::int64_t age = now - entry.second.checked;
    return age < 0 || age >= maxAgeSeconds;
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
