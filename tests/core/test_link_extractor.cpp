/*
 * Feeds small pages through TLinkExtractor and compares the links, anchors, positions and errors
 * it reports with the expected ones. Extract hangs callbacks on a new extractor, runs it over a
 * ChunkStream and gathers what they receive in a Page. The LinkRules suite reads its table of
 * pages three times, with large, one-byte and seven-byte reads, because a result must not depend
 * on where a read ends. Two tests drive an extractor of their own, one to see the template flag
 * and one to read two pages in turn. LooksLikeHtml is tested apart, on plain strings without a
 * stream.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Exceptions.h"
#include "LinkExtractor.h"
#include "Streams.h"

namespace {

// Hands out at most chunk bytes per read, and fails once failAt bytes are out.
class ChunkStream : public TStream {
 public:
  // With failAt left at npos the position does not get there, so the stream ends normally instead
  // of throwing.
  ChunkStream(std::string text, std::size_t chunk, std::size_t failAt = std::string::npos)
      : text_(std::move(text)), chunk_(chunk), failAt_(failAt) {}
  // Returns 0 once the text is used up, which is how the reader learns of the end. The bytes
  // before failAt are handed out first, and the throw comes on the read after them.
  std::size_t Read(void* buffer, std::size_t count) override {
    if (pos_ >= failAt_) throw EStreamError("Stream read error");
    // The check above must come first: past failAt_ the unsigned subtraction would wrap to a huge
    // number and no longer limit the read.
    std::size_t n = std::min({count, chunk_, failAt_ - pos_, text_.size() - pos_});
    std::memcpy(buffer, text_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  // A negative offset moves back, since the unsigned addition wraps round to the smaller position.
  // The new position is returned.
  std::int64_t SeekRelative(std::int64_t offset) override { return pos_ += offset; }

 private:
  std::string text_;
  std::size_t chunk_, failAt_, pos_ = 0;
};

// What one Extract call saw. One OnLink call adds to links, where and tooLong together, so the
// same index means the same link in these three; anchors has its own order.
struct Page {
  std::vector<std::string> links;  // "element attribute value"
  std::vector<std::string> where;  // "line:column"
  std::vector<std::string> anchors;
  std::vector<bool> tooLong;
  bool failed = false;
  std::string failure;
};

// Reads the whole page with a new extractor, so no state passes between calls. A read error does
// not leave as an exception but comes back in failed and failure, along with the links found
// before it.
Page Extract(const std::string& html, std::size_t chunk = 1 << 20,
             std::size_t failAt = std::string::npos) {
  Page page;
  TLinkExtractor x;
  // Both callbacks must be set before Read, which calls them as it goes. They copy the text into
  // strings, so the Page stays valid after the extractor and its buffers are gone.
  x.OnLink = [&](const TLinkExtractor::TLink& l) {
    page.links.push_back(std::string(l.element) + " " + std::string(l.attribute) + " " +
                         std::string(l.value));
    page.where.push_back(std::to_string(l.line) + ":" + std::to_string(l.column));
    page.tooLong.push_back(l.tooLong);
  };
  x.OnAnchor = [&](std::string_view id) { page.anchors.emplace_back(id); };
  ChunkStream stream(html, chunk, failAt);
  x.Read(stream);
  page.failed = x.ReadFailed();
  page.failure = x.FailureMessage();
  return page;
}

using Links = std::vector<std::string>;

// The html is a C string, so a row here cannot hold a NUL byte; the test for NUL builds a
// std::string with an explicit length instead.
struct Case {
  const char* html;
  Links links;
};

// GoogleTest finds this by argument-dependent lookup and prints the page in a failure message,
// where it would otherwise dump the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.html; }

class LinkRules : public testing::TestWithParam<Case> {};

TEST_P(LinkRules, ReportsTheLinksABrowserSees) {
  const Case& c = GetParam();
  EXPECT_EQ(Extract(c.html).links, c.links);
  // However the stream splits the page, the links are the same.
  EXPECT_EQ(Extract(c.html, 1).links, c.links);
  // One byte a read puts a boundary between every two bytes; seven also leaves short runs whole,
  // so both the resuming and the scanning paths meet the same page.
  EXPECT_EQ(Extract(c.html, 7).links, c.links);
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, LinkRules,
    testing::Values(
        // Quoting, white space around "=", case, duplicates.
        Case{"<a href=\"d q\">", {"a href d q"}}, Case{"<a href='s q'>", {"a href s q"}},
        Case{"<a href=un/quoted>", {"a href un/quoted"}},
        Case{"<A HREF = \n 'x.html' >", {"a href x.html"}},
        Case{"<a href=first href=second HREF=third>", {"a href first"}},
        Case{"<a href=\" padded \">", {"a href  padded "}}, Case{"<a href>", {"a href "}},
        Case{"<a/href=x>", {"a href x"}},
        Case{"<a id=x<a href=y>", {"a href y"}},  // "<a" is part of the value of id
        Case{"<a href=x/>", {"a href x/"}},
        // Every element and attribute that links.
        Case{"<area href=a><link href=b><base href=c>",
             {"area href a", "link href b", "base href c"}},
        Case{"<img src=1><script src=2></script><iframe src=3></iframe><frame src=4>"
             "<embed src=5><source src=6><track src=7><audio src=8><video src=9 poster=10>",
             {"img src 1", "script src 2", "iframe src 3", "frame src 4", "embed src 5",
              "source src 6", "track src 7", "audio src 8", "video src 9", "video poster 10"}},
        Case{"<object data=o><blockquote cite=b><q cite=q><ins cite=i><del cite=d>",
             {"object data o", "blockquote cite b", "q cite q", "ins cite i", "del cite d"}},
        Case{"<input src=a><input src=b type=IMAGE><input type=image src=c>",
             {"input src b", "input src c"}},
        Case{"<div href=x src=y><p cite=z><span data=w><img href=v>", {}},
        // srcset: every candidate, descriptors and commas as the standard splits them.
        Case{"<img srcset=\"a.png 1x, b.png 2x,c.png\">",
             {"img srcset a.png", "img srcset b.png", "img srcset c.png"}},
        Case{"<source srcset=\" ,a,,, b.png (x, y) 100w , data:x,y 2x\">",
             {"source srcset a", "source srcset b.png", "source srcset data:x,y"}},
        Case{"<img srcset=''>", {}},
        // Meta refresh: the URL part only.
        Case{"<meta http-equiv=refresh content=\"5; url=next.html\">", {"meta content next.html"}},
        Case{"<meta content=\"0;URL = 'q.html'x\" http-equiv=Refresh>", {"meta content q.html"}},
        Case{"<meta http-equiv=refresh content=\"3,other.html\">", {"meta content other.html"}},
        Case{"<meta http-equiv=refresh content=\"1; urx.html\">", {"meta content urx.html"}},
        Case{"<meta http-equiv=refresh content=\".5 url=\"\"\">", {"meta content "}},
        Case{"<meta http-equiv=refresh content=\"5\"><meta http-equiv=refresh content=\"x\">"
             "<meta http-equiv=refresh content=\"5x; url=y\"><meta content=\"0;url=z\">",
             {}},
        // Character references, with the historical rule in values.
        // (values checked with html5lib)
        Case{"<a href=\"a&amp;b&lt;&#x41;&#66;&copy;&notin;&notit;\">",
             {"a href a&b<AB\xC2\xA9\xE2\x88\x89&notit;"}},
        Case{"<a href=\"?a=1&copy=2&ampx&amp;&amp=\">", {"a href ?a=1&copy=2&ampx&&amp="}},
        Case{"<a href=&#0;&#128;&#xD800;&#x110000;&#65>",
             {"a href \xEF\xBF\xBD\xE2\x82\xAC\xEF\xBF\xBD\xEF\xBF\xBD"
              "A"}},
        Case{"<a href=\"&unknown;&#;&#x;&\">", {"a href &unknown;&#;&#x;&"}},
        // What is not markup.
        Case{"<script>document.write('<a href=s>')</script><a href=after>", {"a href after"}},
        Case{"<script><!--<script></script><a href=in></script>--></script><a href=out>",
             {"a href out"}},
        Case{"<style>a[href=x]{} <a href=s></style><title><a href=t></title>"
             "<textarea><a href=u></textarea><xmp><a href=v></xmp><iframe><a href=w></iframe>"
             "<noembed><a href=x></noembed><noframes><a href=y></noframes><a href=ok>",
             {"a href ok"}},
        Case{"<title>x</titlex><a href=in></title ><a href=out>", {"a href out"}},
        Case{"<plaintext></plaintext><a href=x>", {}},
        Case{"<!-- <a href=c> --><!--><a href=a><!---><a href=b><!-- --!><a href=c2>",
             {"a href a", "a href b", "a href c2"}},
        Case{"<!-- -- > <a href=in> --><a href=out>", {"a href out"}},
        Case{"<!DOCTYPE html PUBLIC \"<a href=x>\"><a href=y>", {"a href y"}},
        Case{"<![CDATA[<a href=x]]><a href=y>", {"a href y"}},
        Case{"<? <a href=x ?><a href=y>", {"a href y"}},
        Case{"</a href=x><a href=y>", {"a href y"}}, Case{"<a href=\"unterminated>", {}},
        Case{"<a href=x", {}},
        // Inline SVG: href and xlink:href on any element; no raw text there.
        Case{"<svg><style><a href=s></style><![CDATA[<a href=c>]]></svg><a href=h>",
             {"a href s", "a href h"}},
        Case{"<svg><foreignObject><img src=f><script><a href=s></script></foreignObject>"
             "<a href=g></svg>",
             {"img src f", "a href g"}},
        Case{"<svg><g><p><script src=x></script><a href=y xlink:href=z>",
             {"script src x", "a href y"}},
        Case{"<math><a href=m xlink:href=n></math>", {}}),
    [](const testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

// The last use element stands after the svg has closed, and there its href is no link; the same
// element inside the svg is one.
TEST(LinkExtractor, SvgLinksCarryTheirSvgElement) {
  EXPECT_EQ(Extract("<svg><a href=s1><use xlink:href='#i'/><image href=i.png /></svg><use href=no>")
                .links,
            (Links{"a href s1", "use xlink:href #i", "image href i.png"}));
}

// A name counts on an a element but not on a p, and an empty id gives no anchor. An element with
// both an id and a name reports both, here i and then j.
TEST(LinkExtractor, ReportsIdsAndAnchorNames) {
  Page p = Extract(
      "<h1 id=top>x</h1><a name=n1 href=x><p name=no><div id=''>"
      "<svg><circle id=c /></svg><a id=i name=j>");
  EXPECT_EQ(p.anchors, (Links{"top", "n1", "c", "i", "j"}));
}

// A template's content is not the document: a browser cannot scroll to an id
// in it. Each row's anchors are the ids html5lib's tree holds outside every
// HTML template element.
TEST(LinkExtractor, IdsInATemplateAreNoAnchors) {
  // In the first row the template's own id counts, as only its content is cut off. In the second,
  // the first end tag closes just the inner template, so b is still inside. In the row expecting b
  // and c, the span leaves the svg but stays in the outer template, hiding a; the next template
  // end tag closes that outer one, so b is already outside.
  const struct {
    const char* html;
    Links anchors;
  } rows[] = {
      {"<template id=t><p id=in></p></template><p id=out>", {"t", "out"}},
      {"<template><template><span id=a></span></template><span id=b></span></template>"
       "<span id=c>",
       {"c"}},
      {"</template><span id=a>", {"a"}},  // a stray end tag closes nothing
      // In svg, a template is an svg element like any other.
      {"<svg><template><circle id=c /></template></svg><span id=d>", {"c", "d"}},
      {"<svg><foreignObject><template><span id=a></span></template><span id=b></span>"
       "</foreignObject></svg>",
       {"b"}},
      // The template's end tag closes the foreign content inside it.
      {"<template><svg><circle id=a></template><span id=b>", {"b"}},
      {"<template><a name=n></a></template><a name=m>", {"m"}},
      // An HTML tag breaks out of the svg, not out of the template around it.
      {"<template><svg><template><span id=a></template></svg><span id=b></template><span id=c>",
       {"b", "c"}},
      {"<template><svg><p id=a></p></svg><span id=b></span></template><span id=c>", {"c"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.html);
    EXPECT_EQ(Extract(row.html).anchors, row.anchors);
  }
}

// Links in a template are still reported, a base element's too, but carry inTemplate so that the
// receiver can tell them apart. The flag must drop again at the end tag, as d shows.
TEST(LinkExtractor, ATemplatesLinksAreLinksAndSaySo) {
  std::vector<std::pair<std::string, bool>> seen;
  TLinkExtractor x;
  x.OnLink = [&](const TLinkExtractor::TLink& l) { seen.emplace_back(l.value, l.inTemplate); };
  ChunkStream stream("<a href=a><template><a href=b><base href=c></template><img src=d>", 1 << 20,
                     std::string::npos);
  x.Read(stream);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                      {"a", false}, {"b", true}, {"c", true}, {"d", false}}));
}

// The length 14 counts the NUL; without it the string would stop at "a". The expected literal is
// split because a b right after \xBD would be read as another hex digit.
TEST(LinkExtractor, ANulInAValueBecomesTheReplacementCharacter) {
  EXPECT_EQ(Extract(std::string("<a href=\"a\0b\">", 14)).links, (Links{"a href a\xEF\xBF\xBD"
                                                                        "b"}));
}

TEST(LinkExtractor, LinesAndColumnsAreWhereTheAttributeNameBegins) {
  Page p = Extract("<p>\n  <a\n\n href=x\n   src=y><img\r\nsrc=z><img\rsrc=w>\n<a   href=v>");
  EXPECT_EQ(p.links, (Links{"a href x", "img src z", "img src w", "a href v"}));
  // CR LF is one line end; a lone CR ends a line too, as the standard reads it.
  EXPECT_EQ(p.where, (Links{"4:2", "6:1", "7:1", "8:6"}));
  EXPECT_EQ(Extract("\xEF\xBB\xBF<a href=x>").where, (Links{"1:4"}));
  // A line feed inside a quoted value moves the attributes after it.
  EXPECT_EQ(Extract("<img alt=\"a\nbc\" src=u><a title='\n' href=v>").where, (Links{"2:5", "3:3"}));
}

// The oversized value still yields a link, with an empty value and tooLong set, so the receiver
// knows that something was there. Its bytes must still be counted, or the column of the href
// behind it would be wrong.
TEST(LinkExtractor, AMegabyteValueIsFlaggedNotKeptAndLaterColumnsStayExact) {
  std::string data(1 << 20, 'A');
  std::string html = "<p>\n<img src=\"data:image/png;base64," + data + "\" alt=x><a href=next>";
  for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{65536 + 3}}) {
    Page p = Extract(html, chunk);
    ASSERT_EQ(p.links, (Links{"img src ", "a href next"}));
    EXPECT_EQ(p.tooLong, (std::vector<bool>{true, false}));
    // Column 1 is the byte after the line feed, so the distance from the line feed is the 1-based
    // column: the src at index 9, with the line feed at index 3, is in column 6.
    std::size_t column = html.find("href") - html.find('\n');
    EXPECT_EQ(p.where, (Links{"2:6", "2:" + std::to_string(column)}));
  }
  // Exactly the limit is kept.
  std::string limit(TWebTokenizer::kMaxValueLength, 'b');
  // The limit is inclusive: a value of exactly kMaxValueLength bytes is kept whole. The 7 below is
  // the length of "a href " in front of it.
  Page p = Extract("<a href='" + limit + "'>");
  ASSERT_EQ(p.links.size(), 1u);
  EXPECT_EQ(p.links[0].size(), 7 + limit.size());
  EXPECT_FALSE(p.tooLong[0]);
}

TEST(LinkExtractor, ReadsUtf16PagesAsUtf8) {
  std::u16string units = u"<a href=\"\u00E9\U0001F600\">";  // é and an emoji
  std::string le = "\xFF\xFE", be = "\xFE\xFF";
  // Writes each 16-bit unit low byte first for one page and high byte first for the other, after
  // the matching byte order mark. The emoji is two units, a surrogate pair, that must come out as
  // one four-byte UTF-8 sequence.
  for (char16_t u : units) {
    le += static_cast<char>(u & 0xFF), le += static_cast<char>(u >> 8);
    be += static_cast<char>(u >> 8), be += static_cast<char>(u & 0xFF);
  }
  for (const std::string& page : {le, be}) {
    // Reads of one and three bytes end inside a unit and between the halves of the pair, so the
    // decoder has to carry both over to the next read.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
      Page p = Extract(page, chunk);
      EXPECT_EQ(p.links, (Links{"a href \xC3\xA9\xF0\x9F\x98\x80"})) << chunk;
    }
  }
}

// The first link takes 12 bytes and the second begins at 100012, so failing at 50000 falls in the
// spaces between them. The second Extract, without a failure, shows that both links can be found.
TEST(LinkExtractor, AReadErrorIsReportedAndTheLinksBeforeItStand) {
  std::string html = "<a href=one>" + std::string(100000, ' ') + "<a href=two>";
  Page p = Extract(html, 4096, 50000);
  EXPECT_TRUE(p.failed);
  EXPECT_EQ(p.failure, "Stream read error");
  EXPECT_EQ(p.links, (Links{"a href one"}));
  Page whole = Extract(html);
  EXPECT_FALSE(whole.failed);
  EXPECT_EQ(whole.links.size(), 2u);
}

// The first page ends inside an open svg, where a style holds markup. Were that state kept, b in
// the second page would be reported; after a fresh start its style is raw text and only c follows.
// The callback stays set for both reads.
TEST(LinkExtractor, ReadsAPageFileAndStartsAfreshOnTheNext) {
  TLinkExtractor x;
  std::vector<std::string> seen;
  x.OnLink = [&](const TLinkExtractor::TLink& l) { seen.emplace_back(l.value); };
  TStringStream first("<svg><a href=a><style>");
  x.Read(first);
  TStringStream second("<style><a href=b></style><a href=c>");
  x.Read(second);
  EXPECT_EQ(seen, (Links{"a", "c"}));
}

// The tag name must end where it seems to: "<html" at the end of the input counts, "<htmlx>" does
// not, and a doctype needs white space before html. White space or a byte order mark may come
// first, other text may not. The UTF-16 rows give their length because they contain NULs.
TEST(LooksLikeHtml, KnowsAnHtmlPageByItsFirstBytes) {
  struct {
    std::string bytes;
    bool html;
  } cases[] = {
      {"<!DOCTYPE html>", true},
      {" \r\n\t<!doctype HTML PUBLIC", true},
      {"\xEF\xBB\xBF<html lang=en>", true},
      {"<HTML>", true},
      {"<html", true},
      {"<!doctype\nhtml>", true},
      {std::string("\xFF\xFE<\0h\0t\0m\0l\0>\0", 14), true},
      {std::string("\xFE\xFF\0<\0!\0d\0o\0c\0t\0y\0p\0e\0 \0h\0t\0m\0l", 30), true},
      {"<htmlx>", false},
      {"<!doctype svg>", false},
      {"<!doctypehtml>", false},
      {"x<html>", false},
      {"<?xml version=\"1.0\"?><html>", false},
      {"body { color: red }", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LooksLikeHtml(c.bytes), c.html) << c.bytes;
}

}  // namespace
