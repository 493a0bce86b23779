// Which links the command line checks at all and which pages it reads, from
// --exclude, --include and --exclude-path.
#pragma once

#include <memory>
#include <string>
#include <vector>

// Why pattern is not an expression the filter takes (RE2 syntax), or "" when
// it is one.
std::string FilterPatternError(const std::string& pattern);

class TLinkFilter {
 public:
  // Expressions in RE2 syntax, matched against the bytes of a name; each must
  // already be known to compile (FilterPatternError).
  TLinkFilter(const std::vector<std::string>& excludes, const std::vector<std::string>& includes,
              const std::vector<std::string>& excludedPaths);
  ~TLinkFilter();

  // A link is left out when an --exclude expression matches the link as written
  // or its target, or when --include expressions were given and none matches
  // either. A match is anywhere in the text, as grep finds one.
  bool Excludes(const std::string& link, const std::string& target) const;
  // A page is not read when an --exclude-path expression matches its name as
  // the report shows it or its absolute name.
  bool ExcludesPage(const std::string& shownName, const std::string& absoluteName) const;
  bool Empty() const;

 private:
  // The expressions compiled by RE2, which matches in time linear in the text
  // and without recursion, so that no link, however long, exhausts the stack.
  struct TCompiled;
  std::unique_ptr<TCompiled> compiled_;
};
