// The web rules on fixture sites: each link of tests/data/web/site/index.html
// shows one rule (extraction, resolution, local targets, fragments, kinds).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "Streams.h"
#include "WebLinkRules.h"
#include "twWebView.h"

namespace fs = std::filesystem;

namespace {

const std::string kData = SITELARK_TEST_DATA;

struct Expected {
  const char* text;  // the link as written, references decoded and trimmed
  TLinkKind kind;
  TLinkState state;
  const char* reason;  // null: none
  bool scanned;        // its page was read (the node shows its links)
};

std::string reasonOf(const TTreeNode* node) {
  return static_cast<const TWebView*>(node->TreeView())->VerdictOf(node).text;
}

TTreeNode* openExpanded(TWebView& view, const std::string& root) {
  view.SetRootPage(root);
  TTreeNode* top = view.Items().GetFirstNode();
  view.Expand(top, false);
  return top;
}

TEST(WebRules, EachLinkOfTheFixtureFollowsItsRule) {
  using K = TLinkKind;
  using S = TLinkState;
  const Expected rows[] = {
      {"style.css", K::Page, S::Found, nullptr, true},  // a sheet, read for its links
      {"refresh-target.html", K::Page, S::Found, nullptr, true},
      {"app.js", K::Page, S::Found, nullptr, false},
      {"my%20page.html", K::Page, S::Found, nullptr, true},
      {"caf%C3%A9.html", K::Page, S::Found, nullptr, true},
      {"a&b.html", K::Page, S::Found, nullptr, true},
      {"A.html", K::Page, S::Found, nullptr, true},
      {"page.html?x=1#top", K::Page, S::Found, nullptr, true},
      {"dir/", K::Page, S::Found, nullptr, true},
      {"dir2/", K::Page, S::Found, nullptr, true},
      {"/abs/x.html", K::Page, S::Found, nullptr, true},
      {"sub/page.html#part", K::Page, S::Found, nullptr, true},
      {"sub/page.html#nope", K::Page, S::Broken, "missing anchor", true},
      {"#there", K::Anchor, S::Found, nullptr, false},
      {"#gone", K::Anchor, S::Broken, "missing anchor", false},
      {"missing.html", K::Page, S::Broken, "not found", false},
      {"../outside/x.html", K::Page, S::Found, nullptr, false},  // checked, not followed
      {"http://example.invalid/news/", K::Web, S::Unchecked, nullptr, false},
      {"mailto:someone@example.invalid", K::Mail, S::Unchecked, nullptr, false},
      {"news:comp.lang.c", K::News, S::Unchecked, nullptr, false},
      {"javascript:alert('http')", K::Other, S::Unchecked, nullptr, false},
      {"tel:+100", K::Other, S::Unchecked, nullptr, false},
      {"img/a.png", K::Page, S::Found, nullptr, false},  // src
      {"img/a.png", K::Page, S::Found, nullptr, false},  // srcset, first candidate
      {"img/missing.png", K::Page, S::Broken, "not found", false},
      {"img/poster.png", K::Page, S::Found, nullptr, false},
      {"sub/page.html", K::Page, S::Found, nullptr, true},   // spaces trimmed
      {"sub\\page.html", K::Page, S::Found, nullptr, true},  // a backslash is a slash
      {"style.css", K::Page, S::Found, nullptr, false},
  };
  TWebView view;
  view.SetLinkRules(MakeWebLinkRules());
  TTreeNode* top = openExpanded(view, kData + "/web/site/index.html");
  ASSERT_EQ(top->Count(), static_cast<int>(std::size(rows)));
  for (int i = 0; i < top->Count(); ++i) {
    const TTreeNode* node = top->Item(i);
    const Expected& row = rows[i];
    SCOPED_TRACE(row.text);
    EXPECT_EQ(node->Text(), row.text);
    EXPECT_EQ(node->Kind(), row.kind);
    EXPECT_EQ(node->State(), row.state);
    EXPECT_EQ(reasonOf(node), row.reason ? row.reason : "");
    // A scanned page holds its own links; a leaf never gets any.
    if (!row.scanned) {
      EXPECT_FALSE(node->HasChildren());
    }
  }
  EXPECT_EQ(view.BrokenCount(), 4);
}

// A fragment names the part a browser scrolls to: an id as written or
// percent-decoded, "top" in any case; a file that is no page has no ids to
// check it against.
TEST(WebRules, FragmentsAreFoundAsABrowserFindsThem) {
  const struct {
    const char* text;
    TLinkState state;
  } rows[] = {
      {"#TOP", TLinkState::Found},           {"#a%20b", TLinkState::Found},
      {"#caf%C3%A9", TLinkState::Found},     {"notes.txt#section-2", TLinkState::Found},
      {"other.html#Top", TLinkState::Found}, {"other.html#a%20b", TLinkState::Broken},
      {"#gone", TLinkState::Broken},
  };
  TWebView view;
  view.SetLinkRules(MakeWebLinkRules());
  TTreeNode* top = openExpanded(view, kData + "/web/fragments/index.html");
  ASSERT_EQ(top->Count(), static_cast<int>(std::size(rows)));
  for (int i = 0; i < top->Count(); ++i) {
    const TTreeNode* node = top->Item(i);
    SCOPED_TRACE(rows[i].text);
    EXPECT_EQ(node->Text(), rows[i].text);
    EXPECT_EQ(node->State(), rows[i].state);
    EXPECT_EQ(reasonOf(node), rows[i].state == TLinkState::Broken ? "missing anchor" : "");
  }
}

// A fragment is found where a reader lands: through redirect stubs (a whole
// meta refresh without delay in a page's first 2 KB, at most 5 of them) and on line ranges
// whose two ends are ids, written alike ("10-12", "L10-L12"; a mixed
// "L10-12" is no range). Without ranges they are missing anchors.
TEST(WebRules, FragmentsFollowRedirectStubsAndLineRanges) {
  constexpr const char* kMissing = "missing anchor";
  const struct {
    const char* text;
    TLinkState state;
    const char* reason;               // with line ranges
    const char* reasonWithoutRanges;  // null: as with them
  } rows[] = {
      {"stub.html#item", TLinkState::Found, "", nullptr},
      {"stub.html#nowhere", TLinkState::Broken, "missing anchor (via redirect page stub.html)",
       nullptr},  // read elsewhere: the second link to a page
      {"sub/stub.html#item", TLinkState::Found, "", nullptr},  // against the stub's URL
      {"chain-5.html#item", TLinkState::Found, "", nullptr},   // 2 stubs
      {"chain-2.html#item", TLinkState::Found, "", nullptr},   // 5 stubs
      {"chain-1.html#item", TLinkState::Broken, "missing anchor (via redirect page chain-1.html)",
       nullptr},  // 6 stubs
      {"cycle-a.html#item", TLinkState::Broken, "missing anchor (via redirect page cycle-a.html)",
       nullptr},
      {"late-refresh.html#item", TLinkState::Broken, kMissing, nullptr},  // refresh past 2 KB
      {"delayed.html#item", TLinkState::Broken, kMissing, nullptr},       // shows itself first
      {"own-id.html#item", TLinkState::Found, "", nullptr},  // its own id, not its refresh's page
      {"source.html#10-12", TLinkState::Found, "line range", kMissing},
      {"source.html#L10-L12", TLinkState::Found, "line range", kMissing},
      {"source.html#10-99", TLinkState::Broken, kMissing, nullptr},
      {"source.html#L10-12", TLinkState::Broken, kMissing, nullptr},
      {"source.html#10-L12", TLinkState::Broken, kMissing, nullptr},
      {"#3-4", TLinkState::Found, "line range", kMissing},
      {"#3-5", TLinkState::Broken, kMissing, nullptr},
  };
  for (const bool ranges : {true, false}) {
    SCOPED_TRACE(ranges ? "line ranges" : "no line ranges");
    TWebRulesOptions options;
    options.lineRanges = ranges;
    TWebView view;
    view.SetLinkRules(MakeWebLinkRules(options));
    TTreeNode* top = openExpanded(view, kData + "/web/stubs/index.html");
    ASSERT_EQ(top->Count(), static_cast<int>(std::size(rows)));
    for (int i = 0; i < top->Count(); ++i) {
      const TTreeNode* node = top->Item(i);
      const auto& row = rows[i];
      SCOPED_TRACE(row.text);
      EXPECT_EQ(node->Text(), row.text);
      const bool changed = !ranges && row.reasonWithoutRanges != nullptr;
      EXPECT_EQ(node->State(), changed ? TLinkState::Broken : row.state);
      EXPECT_EQ(reasonOf(node), changed ? row.reasonWithoutRanges : row.reason);
      EXPECT_EQ(node->ReasonCode(), node->State() == TLinkState::Broken ? TReasonCode::MissingAnchor
                                                                        : TReasonCode::None);
    }
  }
}

TEST(WebRules, ResolvesEachLinkAgainstItsPageOrItsBase) {
  TWebView view;
  view.SetLinkRules(MakeWebLinkRules());
  TTreeNode* top = openExpanded(view, kData + "/web/site/index.html");
  const std::string site = fs::canonical(kData + "/web/site").string();
  auto targetOf = [&](int i) { return view.LinkRules().LocalFileOf(view, top->Item(i)); };
  EXPECT_EQ(targetOf(3), site + "/my page.html");
  EXPECT_EQ(targetOf(4), site + "/caf\xc3\xa9.html");
  EXPECT_EQ(targetOf(8), site + "/dir/index.html");
  EXPECT_EQ(targetOf(9), site + "/dir2/index.htm");
  EXPECT_EQ(targetOf(10), site + "/abs/x.html");
  EXPECT_EQ(top->Item(7)->Target(), "file://" + site + "/page.html?x=1#top");
  // The page in dir/ sets its base to ../sub/: its link names sub/page.html.
  const TTreeNode* dir = top->Item(8);
  ASSERT_EQ(dir->Count(), 1);
  EXPECT_EQ(view.LinkRules().LocalFileOf(view, dir->Item(0)), site + "/sub/page.html");
  // A root-relative link of a page in sub/ is taken from the site root.
  const TTreeNode* sub = top->Item(11);
  ASSERT_EQ(sub->Count(), 2);
  EXPECT_EQ(view.LinkRules().LocalFileOf(view, sub->Item(0)), site + "/abs/x.html");
}

TEST(WebRules, LinesAndColumnsAreWhereTheAttributeBegins) {
  TWebView view;
  view.SetLinkRules(MakeWebLinkRules());
  TTreeNode* top = openExpanded(view, kData + "/web/site/index.html");
  EXPECT_EQ(top->Item(0)->SourceLine(), 3);
  EXPECT_EQ(top->Item(0)->SourceColumn(), 24);  // <link rel="stylesheet" href=...
  EXPECT_EQ(top->Item(3)->SourceLine(), 10);
  EXPECT_EQ(top->Item(3)->SourceColumn(), 4);
}

// Style sheets: url() and @import in <style>, in style attributes and in the
// sheets a page links (<link rel=stylesheet>, @import), which are read for
// their own links, resolved against the sheet. tests/data/web/css/index.html
// links a.css, which imports b.css, which imports sub/c.css, which imports a.css.
TEST(WebRules, StyleSheetsGiveLinksWhereTheirUrlsBegin) {
  using K = TLinkKind;
  using S = TLinkState;
  struct TRow {
    const char* text;
    K kind;
    S state;
    const char* reason;  // null: none
    std::int64_t line, column;
    int children;  // the links its scan gave (-1: not read)
  };
  auto check = [](const TTreeNode* page, const std::vector<TRow>& rows) {
    ASSERT_EQ(page->Count(), static_cast<int>(rows.size())) << page->Text();
    for (int i = 0; i < page->Count(); ++i) {
      const TTreeNode* node = page->Item(i);
      const TRow& row = rows[static_cast<std::size_t>(i)];
      SCOPED_TRACE(page->Text() + " -> " + row.text);
      EXPECT_EQ(node->Text(), row.text);
      EXPECT_EQ(node->Kind(), row.kind);
      EXPECT_EQ(node->State(), row.state);
      EXPECT_EQ(reasonOf(node), row.reason ? row.reason : "");
      EXPECT_EQ(node->SourceLine(), row.line);
      EXPECT_EQ(node->SourceColumn(), row.column);
      if (row.children >= 0) {
        EXPECT_EQ(node->Count(), row.children);
      }
    }
  };
  TWebView view;
  view.SetLinkRules(MakeWebLinkRules());
  TTreeNode* top = openExpanded(view, kData + "/web/css/index.html");
  check(top, {
                 {"a.css", K::Page, S::Found, nullptr, 3, 32, 5},         // rel is a list of tokens
                 {"b.css", K::Page, S::Found, nullptr, 4, 18, 0},         // an icon is no sheet
                 {"b.css", K::Page, S::Found, nullptr, 6, 9, 1},          // @import in <style>
                 {"img/bg 1.png", K::Page, S::Found, nullptr, 7, 17, 0},  // \20 and its space
                 {"#svgfilter", K::Anchor, S::Found, nullptr, 8, 14, 0},
                 {"#nofilter", K::Anchor, S::Broken, "missing anchor", 8, 45, 0},
                 {"data:image/png;base64,AAAA", K::Other, S::Unchecked, nullptr, 9, 18, 0},
                 // A style attribute's urls are where the attribute begins.
                 {"img/missing.png", K::Page, S::Broken, "not found", 12, 19, 0},
                 {"img/bg 1.png", K::Page, S::Found, nullptr, 12, 19, 0},
             });
  TTreeNode* a = top->Item(0);
  view.Expand(a, false);
  check(a, {
               {"b.css", K::Page, S::Found, nullptr, 1, 9, 1},
               {"fonts/missing.woff2", K::Page, S::Broken, "not found", 2, 35, 0},
               {"fonts/x.woff", K::Page, S::Found, nullptr, 2, 77, 0},
               {"img/bg 1.png", K::Page, S::Found, nullptr, 3, 18, 0},
               // The fragment names an element of the page the sheet styles.
               {"#frag", K::Anchor, S::Found, nullptr, 4, 14, 0},
           });
  TTreeNode* b = a->Item(0);
  view.Expand(b, false);
  check(b, {{"sub/c.css", K::Page, S::Found, nullptr, 1, 9, 2}});
  TTreeNode* c = b->Item(0);
  view.Expand(c, false);
  check(c, {
               {"../a.css", K::Page, S::Found, nullptr, 1, 9, 5},
               {"../img/gone.png", K::Page, S::Broken, "not found", 2, 18, 0},
           });
}

TEST(WebRules, AFolderNamedLikeASchemeIsJustAFolder) {
  TWebView view;
  view.SetLinkRules(MakeWebLinkRules());
  TTreeNode* top = openExpanded(view, kData + "/web/http/news/index.html");
  EXPECT_EQ(top->State(), TLinkState::Found);
  ASSERT_EQ(top->Count(), 1);
  EXPECT_EQ(top->Item(0)->Kind(), TLinkKind::Page);
  EXPECT_EQ(top->Item(0)->State(), TLinkState::Found);
}

TEST(WebRules, UnderTheClassicRulesSuchAFolderStopsTheMap) {
  TWebView view;  // classic unless told otherwise
  TTreeNode* top = openExpanded(view, kData + "/web/http/news/index.html");
  // The root's name holds "HTTP" and "NEWS": the classic rules take it for a
  // remote link and never open it.
  EXPECT_EQ(top->Kind(), TLinkKind::News);
  EXPECT_FALSE(top->Expanded());
}

TEST(WebRules, AHugeInlineImageCostsNoLinkOnItsLine) {
  const fs::path dir = fs::temp_directory_path() / ("sitelark-web-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream page(dir / "index.html", std::ios::binary);
    page << "<!doctype html><p><img src=\"data:image/png;base64," << std::string(1 << 20, 'A')
         << "\"><a href=\"next.html\">next</a>\n";
    std::ofstream(dir / "next.html") << "<!doctype html>\n";
  }
  TWebView view;
  view.SetLinkRules(MakeWebLinkRules());
  TTreeNode* top = openExpanded(view, (dir / "index.html").string());
  ASSERT_EQ(top->Count(), 2);
  EXPECT_EQ(top->Item(0)->Kind(), TLinkKind::Other);  // too long to keep: not broken
  EXPECT_NE(top->Item(0)->State(), TLinkState::Broken);
  EXPECT_EQ(top->Item(1)->Text(), "next.html");
  EXPECT_EQ(top->Item(1)->State(), TLinkState::Found);
  EXPECT_EQ(top->Item(1)->SourceLine(), 1);
  fs::remove_all(dir);
}

// A large inline font in a sheet, in <style> or in a linked sheet, costs no
// large node: as an attribute's value, it is flagged and not kept.
TEST(WebRules, AHugeInlineFontInASheetCostsNoLargeNode) {
  const fs::path dir =
      fs::temp_directory_path() / ("sitelark-web-css-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string font = "url(data:font/woff2;base64," + std::string(1 << 20, 'A') + ")";
  {
    std::ofstream(dir / "index.html", std::ios::binary)
        << "<!doctype html><link rel=stylesheet href=big.css><style>@font-face{src:" << font
        << "}</style><a href=\"next.html\">next</a>\n";
    std::ofstream(dir / "big.css", std::ios::binary)
        << "@font-face{src:" << font << "}\nb{background:url(gone.png)}\n";
    std::ofstream(dir / "next.html") << "<!doctype html>\n";
  }
  TWebView view;
  view.SetLinkRules(MakeWebLinkRules());
  TTreeNode* top = openExpanded(view, (dir / "index.html").string());
  ASSERT_EQ(top->Count(), 3);
  TTreeNode* sheet = top->Item(0);
  ASSERT_EQ(sheet->Count(), 2);
  view.Expand(sheet, false);  // its links are judged
  for (const TTreeNode* node : {top->Item(1), sheet->Item(0)}) {
    EXPECT_EQ(node->Text(), "(link longer than 64 KiB)");
    EXPECT_EQ(node->Kind(), TLinkKind::Other);  // too long to keep: not broken
    EXPECT_NE(node->State(), TLinkState::Broken);
  }
  EXPECT_EQ(sheet->Item(1)->Text(), "gone.png");
  EXPECT_EQ(sheet->Item(1)->SourceLine(), 2);
  EXPECT_EQ(sheet->Item(1)->State(), TLinkState::Broken);
  EXPECT_EQ(top->Item(2)->Text(), "next.html");
  EXPECT_EQ(top->Item(2)->State(), TLinkState::Found);
  fs::remove_all(dir);
}

// Line feeds without end in memory, then a tail: a page longer than any line
// number of 32 bits, without a file of gigabytes.
class TLineFeedPage : public TStream {
 public:
  TLineFeedPage(std::int64_t lineFeeds, std::string tail)
      : lineFeeds_(lineFeeds), tail_(std::move(tail)) {}
  std::size_t Read(void* buffer, std::size_t count) override {
    char* out = static_cast<char*>(buffer);
    const std::int64_t size = lineFeeds_ + static_cast<std::int64_t>(tail_.size());
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(count, size - pos_));
    for (std::size_t done = 0; done < n;) {
      std::size_t run;
      if (pos_ < lineFeeds_) {
        run = static_cast<std::size_t>(std::min<std::int64_t>(n - done, lineFeeds_ - pos_));
        std::memset(out + done, '\n', run);
      } else {
        const auto at = static_cast<std::size_t>(pos_ - lineFeeds_);
        run = std::min(n - done, tail_.size() - at);
        std::memcpy(out + done, tail_.data() + at, run);
      }
      done += run;
      pos_ += static_cast<std::int64_t>(run);
    }
    return n;
  }
  std::int64_t SeekRelative(std::int64_t offset) override {
    const std::int64_t size = lineFeeds_ + static_cast<std::int64_t>(tail_.size());
    return pos_ = std::clamp<std::int64_t>(pos_ + offset, 0, size);
  }

 private:
  std::int64_t lineFeeds_;
  std::string tail_;
  std::int64_t pos_ = 0;
};

// A page may run past 2^31 lines; the line of a link past them stays whole,
// from the tokenizer through the node.
TEST(WebRules, ALinkPastTwoToThe31LinesKeepsItsLine) {
  const std::int64_t rows[] = {0, (std::int64_t{1} << 31) + 5};
  for (const std::int64_t lineFeeds : rows) {
    SCOPED_TRACE(lineFeeds);
    TWebView view;
    view.SetLinkRules(MakeWebLinkRules());
    TTreeNode* top = openExpanded(view, kData + "/web/site/index.html");
    const int before = top->Count();
    TLineFeedPage page(lineFeeds, "  <a href=\"next.html\">next</a>");
    EXPECT_EQ(view.LinkRules().ReadLinks(view, top, page), "");
    ASSERT_EQ(top->Count(), before + 1);
    EXPECT_EQ(top->Item(before)->SourceLine(), lineFeeds + 1);
    EXPECT_EQ(top->Item(before)->SourceColumn(), 6);
  }
}

}  // namespace
