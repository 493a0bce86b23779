// The ASCII case and space helpers every rule shares: only ASCII letters change
// case and only ASCII whitespace is space, whatever the bytes around them.
#include <gtest/gtest.h>

#include <string>

#include "AsciiText.h"

namespace {

TEST(AsciiText, CaseChangesOnlyAsciiLetters) {
  const std::string mixed = "aZ09 @[`{\xC3\x89\xE9-";
  EXPECT_EQ(LowerCase(mixed), "az09 @[`{\xC3\x89\xE9-");
  EXPECT_EQ(UpperCase(mixed), "AZ09 @[`{\xC3\x89\xE9-");
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool upper = b >= 'A' && b <= 'Z';
    const bool lower = b >= 'a' && b <= 'z';
    EXPECT_EQ(LowerChar(c), upper ? static_cast<char>(b + 32) : c) << b;
    EXPECT_EQ(UpperChar(c), lower ? static_cast<char>(b - 32) : c) << b;
  }
}

TEST(AsciiText, SpaceIsHtmlWhitespace) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
    EXPECT_EQ(IsAsciiSpace(c), space) << b;  // not \v, not NBSP
  }
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"", ""},           {" \t\n\f\r", ""},          {"\r\n a b \t", "a b"},
      {"\va\v", "\va\v"}, {"\xA0x\xA0", "\xA0x\xA0"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimAsciiSpace(c.text), c.trimmed) << c.text;
}

TEST(AsciiText, ComparisonsIgnoreOnlyTheCaseOfAsciiLetters) {
  struct Case {
    std::string text;
    std::string word;
    bool same;
    bool endsWith;
  };
  const Case cases[] = {
      {"Refresh", "refresh", true, true},
      {"%2E%2e", "%2e%2e", true, true},
      {"page.HTM", ".htm", false, true},
      {"page.html", ".htm", false, false},
      {"htm", ".htm", false, false},
      {"\xC3\x89", "\xC3\xA9", false, false},  // not letters to these rules
      {"[", "{", false, false},                // 0x20 apart, but no letters
      {"", "", true, true},
      {"x", "", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameIgnoringCase(c.text, c.word), c.same) << c.text << " " << c.word;
    EXPECT_EQ(EndsWithIgnoringCase(c.text, c.word), c.endsWith) << c.text << " " << c.word;
  }
}

}  // namespace
