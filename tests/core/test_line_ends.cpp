// Lines and columns: LF, CR LF and a lone CR each end a line, a byte order mark
// is no column, and both rule sets give a link the same line and column
// however the page's bytes arrive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LineEnds.h"
#include "LinkRules.h"
#include "Streams.h"
#include "WebLinkRules.h"
#include "twWebView.h"

namespace {

const std::string kData = SITELARK_TEST_DATA;

// ---- The helper ----

struct TCountCase {
  const char* name;
  std::string bytes;
  std::int64_t lines;
  std::ptrdiff_t lastEnd;  // -1: none
};

TEST(LineEnds, CountsEachEndOnceHoweverTheBytesAreSplit) {
  const TCountCase cases[] = {
      {"none", "abc", 0, -1},
      {"empty", "", 0, -1},
      {"LF", "a\nb", 1, 2},
      {"CR LF is one end", "a\r\nb", 1, 3},
      {"a lone CR", "a\rb", 1, 2},
      {"CR CR LF", "\r\r\n", 2, 3},
      {"LF CR", "\n\r", 2, 2},
      {"LF LF", "\n\n", 2, 2},
      {"CR at the end", "ab\r", 1, 3},
      {"every kind", "a\nb\r\nc\rd\n\re", 5, 10},
  };
  for (const TCountCase& c : cases) {
    SCOPED_TRACE(c.name);
    const char* b = c.bytes.data();
    const char* e = b + c.bytes.size();
    std::int64_t lines = 0;
    bool afterCr = false;
    const char* last = CountLineEnds(b, e, lines, afterCr);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(last ? last - b : -1, c.lastEnd);
    EXPECT_EQ(afterCr, !c.bytes.empty() && c.bytes.back() == '\r');
    // Two ranges in a row, split anywhere (between a CR and its LF too), count
    // the same ends and find the same last one.
    for (std::size_t at = 0; at <= c.bytes.size(); ++at) {
      SCOPED_TRACE(at);
      std::int64_t split = 0;
      bool carry = false;
      const char* first = CountLineEnds(b, b + at, split, carry);
      const char* second = CountLineEnds(b + at, e, split, carry);
      EXPECT_EQ(split, c.lines);
      const char* both = second ? second : first;
      EXPECT_EQ(both ? both - b : -1, c.lastEnd);
    }
  }
}

TEST(LineEnds, FoldingLeavesOneLineFeedPerEndHoweverTheBytesAreSplit) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "abc"},   {"a\r\nb", "a\nb"}, {"a\rb", "a\nb"},     {"\r\r\n\n", "\n\n\n"},
      {"\n\r", "\n\n"}, {"x\r", "x\n"},     {"\r\n\r\n", "\n\n"}, {"a\nb\r\nc\rd", "a\nb\nc\nd"},
  };
  for (const auto& [bytes, folded] : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    for (std::size_t at = 0; at <= bytes.size(); ++at) {
      std::string first = bytes.substr(0, at), second = bytes.substr(at);
      bool afterCr = false;
      first.resize(FoldLineEnds(first.data(), first.size(), afterCr));
      second.resize(FoldLineEnds(second.data(), second.size(), afterCr));
      EXPECT_EQ(first + second, folded) << "split at " << at;
    }
  }
}

TEST(LineEnds, OnlyTheUtf8ByteOrderMarkIsOne) {
  EXPECT_EQ(Utf8BomLength("\xEF\xBB\xBF<a>", 6), 3u);
  EXPECT_EQ(Utf8BomLength("\xEF\xBB\xBF", 3), 3u);
  EXPECT_EQ(Utf8BomLength("\xEF\xBB", 2), 0u);
  EXPECT_EQ(Utf8BomLength("\xFF\xFE<", 3), 0u);
  EXPECT_EQ(Utf8BomLength("<a>\xEF\xBB\xBF", 6), 0u);
}

// ---- Both rule sets ----

// Hands out at most chunk bytes a read, as a pipe or a slow disk may.
class TChunkStream : public TStream {
 public:
  TChunkStream(std::string text, std::size_t chunk) : text_(std::move(text)), chunk_(chunk) {}
  std::size_t Read(void* buffer, std::size_t count) override {
    const std::size_t n = std::min({count, chunk_, text_.size() - pos_});
    std::memcpy(buffer, text_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  std::int64_t SeekRelative(std::int64_t offset) override {
    return static_cast<std::int64_t>(
        pos_ = static_cast<std::size_t>(static_cast<std::int64_t>(pos_) + offset));
  }

 private:
  std::string text_;
  std::size_t chunk_, pos_ = 0;
};

// Where each "href=" begins, counted here by the rule itself, byte by byte.
std::vector<std::string> expectedPositions(const std::string& page) {
  std::vector<std::string> out;
  std::size_t i = page.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  std::int64_t line = 1, column = 1;
  for (; i < page.size(); ++i) {
    if (page.compare(i, 5, "href=") == 0)
      out.push_back(std::to_string(line) + ":" + std::to_string(column));
    if (page[i] == '\r' || page[i] == '\n') {
      if (page[i] == '\r' && i + 1 < page.size() && page[i + 1] == '\n') ++i;
      ++line, column = 1;
    } else {
      ++column;
    }
  }
  return out;
}

std::vector<std::string> positionsBy(std::unique_ptr<TLinkRules> rules, const std::string& page,
                                     std::size_t chunk) {
  TWebView view;
  view.SetLinkRules(std::move(rules));
  view.SetRootPage(kData + "/web/site/index.html");
  TTreeNode* top = view.Items().GetFirstNode();
  const int before = top->Count();
  TChunkStream stream(page, chunk);
  EXPECT_EQ(view.LinkRules().ReadLinks(view, top, stream), "");
  std::vector<std::string> out;
  for (int i = before; i < top->Count(); ++i)
    out.push_back(std::to_string(top->Item(i)->SourceLine()) + ":" +
                  std::to_string(top->Item(i)->SourceColumn()));
  return out;
}

void expectBothRuleSets(const std::string& page, const std::vector<std::string>& expected) {
  for (const std::size_t chunk :
       {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::string::npos}) {
    SCOPED_TRACE("bytes a read: " + std::to_string(chunk));
    EXPECT_EQ(positionsBy(MakeWebLinkRules(), page, chunk), expected) << "web rules";
    EXPECT_EQ(positionsBy(MakeClassicLinkRules(), page, chunk), expected) << "classic rules";
  }
}

TEST(LinesAndColumns, BothRuleSetsCountTheSame) {
  struct TCase {
    const char* name;
    std::string page;
    std::vector<std::string> where;  // line:column of each link
  };
  const TCase cases[] = {
      {"LF", "<p>\n  <a href=a>\n<a href=b>", {"2:6", "3:4"}},
      {"CR LF", "<p>\r\n  <a href=a>\r\n<a href=b>", {"2:6", "3:4"}},
      {"lone CR", "<p>\r  <a href=a>\r<a href=b>", {"2:6", "3:4"}},
      {"CR CR LF: two ends", "<p>\r\r\n<a href=a>", {"3:4"}},
      {"LF CR: two ends", "<p>\n\r<a href=a>", {"3:4"}},
      {"mixed", "\r\n\n\r<p>\r<a\r\nhref=a><a\rhref=b><a\nhref=c>", {"6:1", "7:1", "8:1"}},
      {"ends inside a tag", "<a\r\n\r title=\"x\ry\"\r\n href=a>", {"5:2"}},
      {"ends inside a comment", "<!--\r\r\n\n-->\r<a href=a>", {"5:4"}},
      {"a byte order mark is no column", "\xEF\xBB\xBF<a href=a>", {"1:4"}},
      {"and stays out of later lines", "\xEF\xBB\xBF<p>\r<a href=a>", {"2:4"}},
      {"UTF-8 counts in bytes", "<p title=\"\xC3\xA9\xE2\x82\xAC\"><a href=a>", {"1:21"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(expectedPositions(c.page), c.where) << "the table's own count";
    expectBothRuleSets(c.page, c.where);
  }
}

// The classic tokenizer reads 4 KB at a time; a tag longer than that is read
// across refills, one of which ends wherever the buffer ends, between a CR and
// its LF for one of these pads. The web tokenizer reads 64 KB blocks, which
// end between them past the run of ">" (text to both rule sets).
TEST(LinesAndColumns, ALineEndSplitByARefillCountsOnce) {
  std::string longLines;
  for (int i = 0; i < 60; ++i) longLines += std::string(98, 'y') + "\r\n";
  std::vector<std::string> pages;
  for (std::size_t pad = 0; pad < 100; ++pad)
    pages.push_back("<p>\n<p title=\"" + std::string(pad, 'x') + longLines +
                    "\">\r\n<a href=a>\r<a href=b>");
  for (std::size_t run = 65530; run < 65540; ++run)
    pages.push_back(std::string(run, '>') + "\r\n<a href=a>\r<a href=b>");
  for (const std::string& page : pages) {
    SCOPED_TRACE(page.size());
    const std::vector<std::string> expected = expectedPositions(page);
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(positionsBy(MakeWebLinkRules(), page, std::string::npos), expected) << "web";
    EXPECT_EQ(positionsBy(MakeClassicLinkRules(), page, std::string::npos), expected) << "classic";
  }
}

}  // namespace
