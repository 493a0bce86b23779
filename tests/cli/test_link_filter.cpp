// The command line's link filter on its own: texts of any length are matched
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
    EXPECT_EQ(paths.ExcludesPage(text, ""), c.matches);
    EXPECT_EQ(paths.ExcludesPage("x", text), c.matches);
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
