// Which links the command line checks at all and which pages it reads, from
// --exclude, --include and --exclude-path.
#pragma once

#include <regex>
#include <string>
#include <vector>

class TLinkFilter {
 public:
  // Expressions in ECMAScript syntax; each must already be known to compile.
  TLinkFilter(const std::vector<std::string>& excludes, const std::vector<std::string>& includes,
              const std::vector<std::string>& excludedPaths);

  // A link is left out when an --exclude expression matches the link as written
  // or its target, or when --include expressions were given and none matches
  // either. A match is anywhere in the text, as grep finds one.
  bool Excludes(const std::string& link, const std::string& target) const;
  // A page is not read when an --exclude-path expression matches its name as
  // the report shows it or its absolute name.
  bool ExcludesPage(const std::string& shownName, const std::string& absoluteName) const;
  bool Empty() const { return excludes_.empty() && includes_.empty() && paths_.empty(); }

 private:
  std::vector<std::regex> excludes_;
  std::vector<std::regex> includes_;
  std::vector<std::regex> paths_;
};
