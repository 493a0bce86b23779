// Which links a front end checks at all and which pages it reads: the command
// line's --exclude, --include and --exclude-path, the window's patterns.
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

  // Whether a link is left out. It is matched as written (link) and as where
  // it leads (target): a web link's absolute address, a local link's path
  // relative to the site root, never the absolute name of a file, so that the
  // folder the site lies in decides nothing. A match is anywhere in the text,
  // as grep finds one. An --include that matches keeps the link whatever
  // --exclude says; when --include is given without --exclude, a link none
  // matches is left out.
  bool Excludes(const std::string& link, const std::string& target) const;
  // A page is not read when an --exclude-path expression matches its path
  // relative to the site root.
  bool ExcludesPage(const std::string& sitePath) const;
  bool Empty() const;

 private:
  // The expressions compiled by RE2, which matches in time linear in the text
  // and without recursion, so that no link, however long, exhausts the stack.
  struct TCompiled;
  std::unique_ptr<TCompiled> compiled_;
};
