#include "RobotsTxt.h"

#include <cstddef>

namespace {

// What a crawler must read of a robots.txt is 500 KiB; more is not read, so a
// hostile file costs a bounded parse.
constexpr std::size_t kMaxRobotsBytes = 512 * 1024;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The product name a user-agent value starts with ("sitelark" of
// "Sitelark/1.0 (+https://...)"): letters, "_" and "-".
std::string_view productOf(std::string_view value) {
  std::size_t n = 0;
  while (n < value.size() &&
         ((value[n] >= 'a' && value[n] <= 'z') || (value[n] >= 'A' && value[n] <= 'Z') ||
          value[n] == '_' || value[n] == '-'))
    ++n;
  return value.substr(0, n);
}

enum TKey { kyOther, kyUserAgent, kyAllow, kyDisallow, kySitemap };

// The key of a line, with the misspellings crawlers are known to take.
TKey keyOf(std::string_view key) {
  for (std::string_view k : {"user-agent", "useragent", "user agent"})
    if (equalsIgnoringCase(key, k)) return kyUserAgent;
  if (equalsIgnoringCase(key, "allow")) return kyAllow;
  for (std::string_view k :
       {"disallow", "dissallow", "dissalow", "disalow", "diasllow", "disallaw"})
    if (equalsIgnoringCase(key, k)) return kyDisallow;
  if (equalsIgnoringCase(key, "sitemap") || equalsIgnoringCase(key, "site-map")) return kySitemap;
  return kyOther;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

void appendEscaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// A path or a rule's pattern in the one form both are compared in: an escape
// of an unreserved character decoded, every other escape in upper case, bytes
// beyond ASCII, controls and spaces escaped. A path's "*" and "$" are escaped
// too, so that only a pattern's own "*" and closing "$" are special and a
// pattern's "%2A" matches a "*" in the path.
std::string normalized(std::string_view text, bool pattern) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      const auto value =
          static_cast<unsigned char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      if (isUnreserved(value))
        out += static_cast<char>(value);
      else
        appendEscaped(out, value);
      i += 2;
    } else if (c <= 0x20 || c >= 0x7F) {
      appendEscaped(out, c);
    } else if (c == '*' && !pattern) {
      appendEscaped(out, c);
    } else if (c == '$' && !(pattern && i + 1 == text.size())) {
      appendEscaped(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Whether pattern ("*" any run of bytes, a closing "$" the path's end)
// matches path from its start. With "*" the only wildcard, taking each literal
// piece at its first place after the one before is never wrong, so the match
// is a few searches: no backtracking, whatever the number of "*".
bool matches(std::string_view pattern, std::string_view path) {
  const bool anchored = !pattern.empty() && pattern.back() == '$';
  if (anchored) pattern.remove_suffix(1);
  std::size_t star = pattern.find('*');
  if (star == std::string_view::npos)
    return anchored ? path == pattern : path.substr(0, pattern.size()) == pattern;
  if (path.substr(0, star) != pattern.substr(0, star)) return false;
  std::size_t pos = star;
  pattern.remove_prefix(star + 1);
  while ((star = pattern.find('*')) != std::string_view::npos) {
    const std::string_view piece = pattern.substr(0, star);
    pattern.remove_prefix(star + 1);
    if (piece.empty()) continue;
    const std::size_t at = path.find(piece, pos);
    if (at == std::string_view::npos) return false;
    pos = at + piece.size();
  }
  if (!anchored) return pattern.empty() || path.find(pattern, pos) != std::string_view::npos;
  return path.size() - pos >= pattern.size() &&
         path.substr(path.size() - pattern.size()) == pattern;
}

}  // namespace

TRobotsTxt TRobotsTxt::Parse(std::string_view text, std::string_view productToken) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (text.size() > kMaxRobotsBytes) {
    // Up to the last whole line: a rule cut short could allow more than it says.
    std::size_t end = text.find_last_of("\r\n", kMaxRobotsBytes - 1);
    text = text.substr(0, end == std::string_view::npos ? 0 : end);
  }
  const std::string_view product = productOf(productToken);

  TRobotsTxt out;
  std::vector<TRule> specific;
  std::vector<TRule> global;
  bool seenSpecific = false;
  // The group the lines stand in: for us, for every crawler, or for neither.
  bool inSpecific = false;
  bool inGlobal = false;
  bool inRules = false;  // a rule was read since the last user-agent line
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);

    line = line.substr(0, line.find('#'));
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view value = trim(line.substr(colon + 1));
    const TKey key = keyOf(trim(line.substr(0, colon)));
    switch (key) {
      case kyUserAgent: {
        if (inRules) inSpecific = inGlobal = inRules = false;  // a new group
        if (!value.empty() && value[0] == '*' && (value.size() == 1 || isSpace(value[1]))) {
          inGlobal = true;
        } else {
          const std::string_view agent = productOf(value);
          if (!product.empty() && equalsIgnoringCase(agent, product))
            inSpecific = seenSpecific = true;
        }
        break;
      }
      case kyAllow:
      case kyDisallow: {
        inRules = true;
        if (value.empty()) break;  // "Disallow:" with nothing: no rule
        const TRule rule{normalized(value, true), key == kyAllow};
        if (inSpecific) specific.push_back(rule);
        if (inGlobal) global.push_back(rule);
        break;
      }
      case kySitemap:
        if (!value.empty()) out.sitemaps_.emplace_back(value);
        break;
      case kyOther:
        break;
    }
  }
  out.rules_ = seenSpecific ? std::move(specific) : std::move(global);
  return out;
}

TRobotsTxt TRobotsTxt::DisallowAll() {
  TRobotsTxt out;
  out.rules_.push_back({"/", false});
  return out;
}

bool TRobotsTxt::Allows(std::string_view pathAndQuery) const {
  if (pathAndQuery.empty()) pathAndQuery = "/";
  if (pathAndQuery.substr(0, pathAndQuery.find('?')) == "/robots.txt") return true;
  if (rules_.empty()) return true;
  const std::string path = normalized(pathAndQuery, false);
  // The most specific rule decides: the longest pattern that matches.
  std::ptrdiff_t allow = -1;
  std::ptrdiff_t disallow = -1;
  for (const TRule& rule : rules_) {
    auto& best = rule.allow ? allow : disallow;
    const auto length = static_cast<std::ptrdiff_t>(rule.pattern.size());
    if (length > best && matches(rule.pattern, path)) best = length;
  }
  return disallow <= allow;
}
