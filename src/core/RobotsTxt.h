// A site's robots.txt (RFC 9309): which paths a crawler may fetch, and the
// sitemaps it names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class TRobotsTxt {
 public:
  // Every path allowed (no robots.txt, or a 4xx for it).
  TRobotsTxt() = default;
  // The rules of the group for productToken (the user agent's product name,
  // "sitelark"), else of the "*" group; Sitemap lines wherever they stand.
  static TRobotsTxt Parse(std::string_view text, std::string_view productToken);
  // Every path disallowed (robots.txt unreachable: a 5xx or no answer).
  static TRobotsTxt DisallowAll();
  // Whether the path (with its query, percent-encoded as in the URL, "/" at
  // least) may be fetched: the longest matching rule decides, Allow on a tie.
  bool Allows(std::string_view pathAndQuery) const;
  const std::vector<std::string>& Sitemaps() const { return sitemaps_; }

 private:
  struct TRule {
    std::string pattern;  // with "*" and a closing "$"
    bool allow;
  };
  std::vector<TRule> rules_;
  std::vector<std::string> sitemaps_;
};
