// Each escaping rule of the reports against a table of inputs: markup, control
// characters, and bytes that are or are not UTF-8 (a page's names are bytes).
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Escape.h"

namespace {

struct Row {
  std::string in;
  std::string out;
};

TEST(Escape, Printable) {
  const Row rows[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string("nul\0", 4), "nul\\x00"},
      {"\x1b[31m\x7f", "\\x1b[31m\\x7f"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},  // UTF-8 stays
      {"\xC2\x85", "\\xc2\\x85"},        // C1 written in UTF-8: both bytes shown
      {"\x85", "\\x85"},                 // C1 as a byte of its own
      {"\xC2\xA0", "\xC2\xA0"},          // no-break space is no control
      {"\xFF\xC0\xAF", "\xFF\xC0\xAF"},  // bytes that are not UTF-8 stay
  };
  for (const Row& r : rows) EXPECT_EQ(Printable(r.in), r.out) << r.in;
}

TEST(Escape, Xml) {
  const Row rows[] = {
      {"", ""},
      {"index.htm", "index.htm"},
      {"a&b<c>\"d'", "a&amp;b&lt;c&gt;&quot;d&apos;"},
      {"tab\tline\n", "tab\\tline\\n"},  // control characters made printable
      {"\x01\x7f", "\\x01\\x7f"},
      {"\x1b\x07", "\\x1b\\x07"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"\xC2\x85", "\\xc2\\x85"},
      {"\x9b", "\\x9b"},
      // Bytes that are not UTF-8 shown as bytes, never raw.
      {"\xFF", "\\xff"},
      {"\xC3", "\\xc3"},                             // cut short
      {"\xC0\xAF", "\\xc0\\xaf"},                    // overlong
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},           // surrogate
      {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // above U+10FFFF
      {"&\xFF<", "&amp;\\xff&lt;"},
      // UTF-8, but no XML character.
      {"a\xEF\xBF\xBE"
       "b",
       "a\\ufffeb"},
      {"a\xEF\xBF\xBF<", "a\\uffff&lt;"},
      // Noncharacters XML takes stay.
      {"\xEF\xBF\xBD\xEF\xB7\x90\xF0\x9F\xBF\xBF", "\xEF\xBF\xBD\xEF\xB7\x90\xF0\x9F\xBF\xBF"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(XmlText(r.in), r.out) << r.in;
    std::string appended = "x";
    AppendXml(appended, r.in);
    EXPECT_EQ(appended, "x" + r.out);
  }
}

TEST(Escape, MarkdownCell) {
  const Row rows[] = {
      {"", ""},
      {"index.htm", "index\\.htm"},
      {"a|b", "a&#124;b"},
      {"<&>", "&lt;&amp;&gt;"},
      {"\\`*_[]()#+-.!{}", "\\\\\\`\\*\\_\\[\\]\\(\\)\\#\\+\\-\\.\\!\\{\\}"},
      {"line\nbreak", "line\\\\nbreak"},  // made printable, then its backslash escaped
      {"\x01", "\\\\x01"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xFF", "\xFF"},  // bytes stay as they are
      {"a:b,c%", "a:b,c%"},
  };
  for (const Row& r : rows) EXPECT_EQ(MarkdownCell(r.in), r.out) << r.in;
}

struct GithubRow {
  std::string in;
  std::string message;
  std::string property;
};

TEST(Escape, GithubWorkflowCommand) {
  const GithubRow rows[] = {
      {"", "", ""},
      {"docs/a.htm", "docs/a.htm", "docs/a.htm"},
      {"100%", "100%25", "100%25"},
      {"a\r\nb", "a%0D%0Ab", "a%0D%0Ab"},
      {"a:b,c", "a:b,c", "a%3Ab%2Cc"},
      {"::error::", "::error::", "%3A%3Aerror%3A%3A"},
      {"%0A", "%250A", "%250A"},  // an escape already written is escaped again
      // Other controls as Printable shows them: ESC, BEL, DEL, C1 alone and in UTF-8.
      {"\t\x01\x7f", "\\t\\x01\\x7f", "\\t\\x01\\x7f"},
      {"\x1b]0;x\x07", "\\x1b]0;x\\x07", "\\x1b]0;x\\x07"},
      {"\x9b\xC2\x85", "\\x9b\\xc2\\x85", "\\x9b\\xc2\\x85"},
      {"a\r\x1b:,", "a%0D\\x1b:,", "a%0D\\x1b%3A%2C"},
      // Bytes that are not UTF-8 and characters that are no controls stay.
      {"caf\xC3\xA9\xFF\xC2\xA0\xEF\xBF\xBF", "caf\xC3\xA9\xFF\xC2\xA0\xEF\xBF\xBF",
       "caf\xC3\xA9\xFF\xC2\xA0\xEF\xBF\xBF"},
  };
  for (const GithubRow& r : rows) {
    EXPECT_EQ(GithubEscape(r.in, false), r.message) << r.in;
    EXPECT_EQ(GithubEscape(r.in, true), r.property) << r.in;
  }
}

struct JsonRow {
  std::string in;
  std::string utf8;  // as UTF-8 would have it
  bool wasUtf8;
  std::string latin1;  // with every byte from 0x7F up as its code point
};

TEST(Escape, JsonString) {
  const JsonRow rows[] = {
      {"", "\"\"", true, "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\"", true, "\"a\\\"b\\\\c\""},
      {"\n\x01\x1f", "\"\\u000a\\u0001\\u001f\"", true, "\"\\u000a\\u0001\\u001f\""},
      {"\x7f", "\"\x7f\"", true, "\"\\u007f\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\"", true, "\"caf\\u00c3\\u00a9\""},
      {"\xFF", "\"\\ufffd\"", false, "\"\\u00ff\""},
      {"\xC0\xAF", "\"\\ufffd\\ufffd\"", false, "\"\\u00c0\\u00af\""},
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\"", false, "\"\\u00ed\\u00a0\\u0080\""},
      // Long enough for the 16-byte search, the special byte past the first block.
      {std::string(20, 'x') + "\"", "\"" + std::string(20, 'x') + "\\\"\"", true,
       "\"" + std::string(20, 'x') + "\\\"\""},
  };
  for (const JsonRow& r : rows) {
    for (const bool latin1 : {false, true}) {
      std::ostringstream text;
      bool utf8 = false;
      {
        TOutputBuffer out(text);
        utf8 = WriteJsonString(out, r.in, latin1);
      }
      EXPECT_EQ(text.str(), latin1 ? r.latin1 : r.utf8) << r.in;
      if (!latin1) {
        EXPECT_EQ(utf8, r.wasUtf8) << r.in;
      }
    }
  }
}

TEST(Escape, CsvField) {
  const Row rows[] = {
      {"", ""},
      {"plain", "plain"},
      {"a,b", "\"a,b\""},
      {"a\"b", "\"a\"\"b\""},
      {"\"\"", "\"\"\"\"\"\""},
      {"a\r\nb", "\"a\r\nb\""},
      {"\t\x01\xFF", "\t\x01\xFF"},  // bytes stay as they are
      {std::string(20, 'x') + ",", "\"" + std::string(20, 'x') + ",\""},
  };
  for (const Row& r : rows) {
    std::ostringstream text;
    {
      TOutputBuffer out(text);
      WriteCsvField(out, r.in);
    }
    EXPECT_EQ(text.str(), r.out) << r.in;
  }
}

}  // namespace
