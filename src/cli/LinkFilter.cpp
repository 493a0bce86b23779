/*
 * Compiles the three pattern lists once, at construction, so that each later query only searches
 * them, stopping at the first match.
 */
#include "LinkFilter.h"

namespace {

std::vector<std::regex> compile(const std::vector<std::string>& patterns) {
  std::vector<std::regex> out;
  out.reserve(patterns.size());
  // A malformed pattern throws std::regex_error here, and so out of the constructor.
  for (const std::string& p : patterns) out.emplace_back(p, std::regex::ECMAScript);
  return out;
}

bool anyMatches(const std::vector<std::regex>& expressions, const std::string& a,
                const std::string& b) {
  // An empty b is skipped: ^$ would match it and so decide for a link whose a is "x.html".
  for (const std::regex& e : expressions)
    if (std::regex_search(a, e) || (!b.empty() && std::regex_search(b, e))) return true;
  return false;
}

}  // namespace

TLinkFilter::TLinkFilter(const std::vector<std::string>& excludes,
                         const std::vector<std::string>& includes,
                         const std::vector<std::string>& excludedPaths)
    : excludes_(compile(excludes)), includes_(compile(includes)), paths_(compile(excludedPaths)) {}

bool TLinkFilter::Excludes(const std::string& link, const std::string& target) const {
  // Tried first, so a link that matches both lists is left out.
  if (anyMatches(excludes_, link, target)) return true;
  return !includes_.empty() && !anyMatches(includes_, link, target);
}

bool TLinkFilter::ExcludesPage(const std::string& shownName,
                               const std::string& absoluteName) const {
  // With no expressions given, no page is excluded.
  return anyMatches(paths_, shownName, absoluteName);
}
