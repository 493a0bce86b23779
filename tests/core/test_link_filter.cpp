// The link filter on its own: texts of any length are matched
// in time linear in their length and without recursion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LinkFilter.h"

namespace {

TEST(LinkFilter, MatchesTextsOfAnyLength) {
  struct Case {
    std::size_t length;  // of the text, "http://example.com/" and a run of "a"
    std::string pattern;
    bool matches;
  };
  const Case cases[] = {
      {30000, "example\\.com/.*", true},
      {1 << 20, "example\\.com/.*", true},
      {1 << 20, "example\\.com/.*z$", false},
      {1 << 20, "^http://example\\.com/(a|aa)*$", true},
      {1 << 20, "(a|aa)*b", false},
      {1 << 20, "(a*)*$", true},
      {1 << 20, "^(a+)+x", false},
  };
  const std::string start = "http://example.com/";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " " + c.pattern);
    ASSERT_EQ(FilterPatternError(c.pattern), "");
    const std::string text = start + std::string(c.length - start.size(), 'a');
    const TLinkFilter exclude({c.pattern}, {}, {});
    EXPECT_EQ(exclude.Excludes(text, ""), c.matches);
    EXPECT_EQ(exclude.Excludes("x", text), c.matches);  // the target is matched too
    const TLinkFilter include({}, {c.pattern}, {});
    EXPECT_EQ(include.Excludes(text, ""), !c.matches);
    const TLinkFilter paths({}, {}, {c.pattern});
    EXPECT_EQ(paths.ExcludesPage(text), c.matches);
  }
}

// Which of --exclude and --include decides, and RE2's flags.
TEST(LinkFilter, IncludeWinsOverExcludeAndFlagsAreTaken) {
  struct Case {
    std::vector<std::string> excludes, includes;
    std::string link, target;
    bool excluded;
  };
  const Case cases[] = {
      {{}, {}, "a.htm", "a.htm", false},
      {{"a\\.htm"}, {}, "a.htm", "a.htm", true},
      {{"b"}, {}, "a.htm", "a.htm", false},
      // The target counts as much as the link as written.
      {{"^docs/"}, {}, "a.htm", "docs/a.htm", true},
      // Include alone: only what it matches.
      {{}, {"^a"}, "a.htm", "a.htm", false},
      {{}, {"^a"}, "b.htm", "b.htm", true},
      // Include is the exception to exclude: what both match is kept.
      {{"example\\.org"}, {"example\\.org/docs/"}, "https://example.org/docs/x", "", false},
      {{"example\\.org"}, {"example\\.org/docs/"}, "https://example.org/blog/x", "", true},
      // With both, a link neither matches is kept: the includes only except.
      {{"example\\.org"}, {"example\\.org/docs/"}, "https://other.net/", "", false},
      // RE2's flags.
      {{"(?i)README"}, {}, "docs/readme.htm", "", true},
      {{"README"}, {}, "docs/readme.htm", "", false},
      {{"(?i:A)\\.htm"}, {}, "a.htm", "", true},
      {{"(?m)^b$"}, {}, "a\nb", "", true},
      {{"(?s)a.b"}, {}, "a\nb", "", true},
      {{"a.b"}, {}, "a\nb", "", false},
      {{"(?U)a+"}, {}, "aaa", "", true},
  };
  for (const Case& c : cases) {
    const std::string shown = c.link + " " + c.target;
    for (const std::string& p : c.excludes) ASSERT_EQ(FilterPatternError(p), "") << p;
    for (const std::string& p : c.includes) ASSERT_EQ(FilterPatternError(p), "") << p;
    const TLinkFilter filter(c.excludes, c.includes, {});
    EXPECT_EQ(filter.Excludes(c.link, c.target), c.excluded) << shown;
  }
}

TEST(LinkFilter, TellsWhyAPatternIsRefused) {
  const std::pair<std::string, std::string> cases[] = {
      {"(", "missing ): ("},
      {"[a", "missing ]: [a"},
      {"a(?=b)", "invalid perl operator: (?="},
      {"a(?<!b)", "invalid perl operator: (?<"},
      {"(a)\\1", "invalid escape sequence: \\1"},
      {"a**", "bad repetition operator: **"},
      {"", ""},
      {"a{2,3}", ""},
  };
  for (const auto& [pattern, error] : cases)
    EXPECT_EQ(FilterPatternError(pattern), error) << pattern;
}

}  // namespace
