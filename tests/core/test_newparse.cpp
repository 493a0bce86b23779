/*
 * Checks how THtmlParser and TTextParser split a stream into tokens, count lines, refill their
 * buffer, cope with failing reads and hand the stream back. Table-driven cases pass through
 * Tokenize, which walks the source once in large reads and once byte by byte and expects equal
 * outcomes. Walk turns one pass into an Outcome holding the tokens and a parser error, so whole
 * results can be compared and printed. Tests about failures and positions build their own streams
 * and parsers instead, because they need to look at the stream during or after the parser's life.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "Newparse.h"
#include "Streams.h"
#include "UiHooks.h"

namespace {

// One token as a value: expected tokens are written by hand, actual ones are filled by Walk, and
// the defaulted comparison covers kind, text and line together.
struct Tok {
  TTokenKind kind;
  std::string text;
  std::int64_t line = 1;
  bool operator==(const Tok&) const = default;
};

// Names a kind for failure output. Single-character tokens use the character code as their kind
// and print as a number, so an unprintable byte stays readable: 0xE9 gives "char 233".
std::string KindName(TTokenKind kind) {
  switch (kind) {
    case tokEOF:
      return "tokEOF";
    case tokText:
      return "tokText";
    case tokString:
      return "tokString";
    case tokNumber:
      return "tokNumber";
    case tokComment:
      return "tokComment";
    case tokTag:
      return "tokTag";
    case tokEndTag:
      return "tokEndTag";
    case tokDirective:
      return "tokDirective";
    case tokEntity:
      return "tokEntity";
    default:
      return "char " + std::to_string(kind);
  }
}

// Keeps failure output short for texts of thousands of bytes. Up to 40 bytes pass unchanged; a run
// of 4095 prints its first 20 bytes, the size and its last 10. Comparisons still use the full
// text.
std::string Shorten(const std::string& text) {
  if (text.size() <= 40) return text;
  return text.substr(0, 20) + "...(" + std::to_string(text.size()) + " bytes)..." +
         text.substr(text.size() - 10);
}

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the same
// namespace as Tok.
void PrintTo(const Tok& t, std::ostream* os) {
  *os << "{" << KindName(t.kind) << " \"" << Shorten(t.text) << "\" line " << t.line << "}";
}

// Hands out its text one byte per read, the least a stream may deliver.
class OneByteStream : public TStream {
 public:
  explicit OneByteStream(std::string text) : inner_(std::move(text)) {}
  std::size_t Read(void* buffer, std::size_t count) override {
    // A request for zero bytes still reads zero; any larger request is cut to one.
    return inner_.Read(buffer, std::min<std::size_t>(count, 1));
  }
  // Forwarded so that the position the tokenizer seeks to on its way out is that of the inner
  // stream.
  std::int64_t SeekRelative(std::int64_t offset) override { return inner_.SeekRelative(offset); }

 private:
  TStringStream inner_;
};

// Delivers up to chunk bytes per read, and fails once failAt bytes are out.
class FailingStream : public TStream {
 public:
  // A failAt beyond the end of the text means no failure: Read then returns 0 at the end like an
  // ordinary stream.
  FailingStream(std::string text, std::size_t chunk, std::size_t failAt)
      : text_(std::move(text)), chunk_(chunk), failAt_(failAt) {}
  std::size_t Read(void* buffer, std::size_t count) override {
    // Counts reads made after the exception, which the failure test expects to be none.
    if (failed_) ++readsAfterFailure;
    // Tested before the subtraction below, which is unsigned and would wrap if pos_ were past
    // failAt_.
    if (pos_ >= failAt_) {
      failed_ = true;
      throw EStreamError("Stream read error");
    }
    // The smallest limit wins. With chunk 1000 and failAt 2500, large requests deliver 1000, 1000
    // and 500 bytes, and the next read throws.
    std::size_t n = std::min({count, chunk_, failAt_ - pos_, text_.size() - pos_});
    std::memcpy(buffer, text_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  // A negative offset works through unsigned wrap-around. Seeking back leaves failed_ set, so a
  // read after it would still be counted.
  std::int64_t SeekRelative(std::int64_t offset) override { return pos_ += offset; }
  int readsAfterFailure = 0;

 private:
  std::string text_;
  std::size_t chunk_, failAt_, pos_ = 0;
  bool failed_ = false;
};

// Records the messages a refill failure shows, instead of writing them out.
class MessageBoxCapture {
 public:
  MessageBoxCapture() {
    // The hook holds a pointer to this object, so the object has to stay where it is while the
    // hook is installed.
    InstallMessageBoxHook([this](const std::string& caption, const std::string& text) {
      messages.push_back(caption + "|" + text);
    });
  }
  // Takes the hook away before messages is destroyed; otherwise a later message would be written
  // into a dead object.
  ~MessageBoxCapture() { InstallMessageBoxHook(nullptr); }
  std::vector<std::string> messages;
};

// Result of one walk. Tokens read before an error are kept beside its message, so a test can pin
// down both how far the parser came and why it stopped.
struct Outcome {
  std::vector<Tok> tokens;  // up to, not including, tokEOF
  std::string error;        // message of an EParserError, if one was raised
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << o.tokens.size() << " tokens";
  // Inserting the line break returns the stream itself, whose address is what the token printer
  // wants.
  for (const Tok& t : o.tokens) PrintTo(t, &(*os << "\n  "));
  if (!o.error.empty()) *os << "\n  error: " << o.error;
}

// Walks a tokenizer to its end the way the page scan does.
template <class Parser>
Outcome Walk(TStream& stream) {
  // Declared outside the try block so that tokens gathered before an exception are still returned.
  Outcome out;
  try {
    // The constructor already scans the first token and can throw for it, hence its place inside
    // the try. Leaving the block also destroys the parser, which hands the stream back before Walk
    // returns.
    Parser p(stream);
    while (p.Token() != tokEOF) {
      std::string text = p.TokenString();
      EXPECT_EQ(text, p.TokenString()) << "TokenString must be repeatable";
      // Kind, text and line describe the current token, so they are taken before NextToken moves
      // on.
      out.tokens.push_back({p.Token(), text, p.LineNo()});
      p.NextToken();
    }
    EXPECT_EQ(p.TokenString(), "");
    // Asking again at the end must give tokEOF once more, not read on or fail.
    EXPECT_EQ(p.NextToken(), tokEOF) << "tokEOF must stay";
  } catch (const EParserError& e) {
    // Just parser errors become part of the outcome; an exception of another type escapes and
    // fails the test.
    out.error = e.what();
  }
  return out;
}

// Tokens of source, checked to be the same when the stream hands out one byte
// per read as when it hands out everything at once.
template <class Parser = THtmlParser>
Outcome Tokenize(const std::string& source) {
  // Each walk moves its stream, so the two passes get separate streams over the same source.
  TStringStream whole(source);
  OneByteStream bytes(source);
  Outcome out = Walk<Parser>(whole);
  EXPECT_EQ(Walk<Parser>(bytes), out) << "one byte per read gave other tokens";
  return out;
}

Tok T(TTokenKind kind, std::string text, int line = 1) { return {kind, std::move(text), line}; }
// The cast through unsigned char keeps kinds of high bytes positive where char is signed: byte
// 0xE9 becomes 233, not -23.
Tok C(char c, int line = 1) {
  return {static_cast<TTokenKind>(static_cast<unsigned char>(c)), std::string(1, c), line};
}
std::string Rep(char c, std::size_t n) { return std::string(n, c); }

// A case that must tokenize without an error; CheckCases expects the error to be empty.
// BoundaryCase is the variant that can expect one.
struct TokenCase {
  std::string name;
  std::string source;
  std::vector<Tok> tokens;
};

void CheckCases(const std::vector<TokenCase>& cases) {
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out = Tokenize(c.source);
    EXPECT_EQ(out.tokens, c.tokens);
    EXPECT_EQ(out.error, "");
  }
}

// Spells out the token rules by example. White space between tokens is dropped, but a text run
// keeps a trailing space: "x = -1.5e+3; 12px" gives "x ", "=", the number with sign and exponent,
// ";", then "12" and "px". Tag and comment texts leave out their delimiters, so "<!-- hi -->"
// yields " hi --", as the comment ends at ">" alone. "<!" and an unfinished entity have a
// character as kind but a longer text, which is why they are written with T, not C.
TEST(HtmlParserTokens, KindsAndTexts) {
  CheckCases({
      {"empty source", "", {}},
      {"white space only", " \t\r\n ", {}},
      {"comma starts a run",
       "Hello world, this is",
       {T(tokText, "Hello world"), T(tokText, ", this is")}},
      {"doctype",
       "<!DOCTYPE html>\n<html>",
       {T('!', "<!"), T(tokText, "DOCTYPE html"), C('>'), T(tokTag, "html", 2)}},
      {"comment ends at its first >",
       "<!-- a > b -->",
       {T(tokComment, " a "), T(tokText, "b "), T(tokNumber, "--"), C('>')}},
      {"comment keeps its closing hyphens", "<!-- hi -->", {T(tokComment, " hi --")}},
      {"<!- with one hyphen", "<!-x", {T('!', "<!-"), T(tokText, "x")}},
      {"entities",
       "&nbsp x &amp; AT&T; &;",
       {T('&', "&nbsp"), T(tokText, "x "), T(tokEntity, "&amp;"), T(tokText, "AT"),
        T(tokEntity, "&T;"), T(tokEntity, "&;")}},
      {"numeric entity", "&#160;&#x", {T(tokEntity, "&#160;"), T('&', "&#x")}},
      {"< and a space open a tag",
       "a < b > c",
       {T(tokText, "a "), T(tokTag, " b "), T(tokText, "c")}},
      {"empty tag", "<>", {T(tokTag, "")}},
      {"end tag", "</a >", {T(tokEndTag, "a ")}},
      {"directive", "<#include x>", {T(tokDirective, "include x")}},
      {"tag keeps quotes, case and a > stops it inside quotes",
       "<A HREF=\"x>y\">",
       {T(tokTag, "A HREF=\"x"), T(tokText, "y"), C('"'), C('>')}},
      {"tag over two lines", "<a\nhref=x>", {T(tokTag, "a\nhref=x")}},
      {"apostrophes",
       "don't rock 'n' roll",
       {T(tokText, "don't rock 'n"), C('\''), T(tokText, "roll")}},
      {"hyphens",
       "well-known a - b",
       {T(tokText, "well-known a "), T(tokNumber, "-"), T(tokText, "b")}},
      {"numbers",
       "x = -1.5e+3; 12px",
       {T(tokText, "x "), C('='), T(tokNumber, "-1.5e+3"), C(';'), T(tokNumber, "12"),
        T(tokText, "px")}},
      {"a tab ends a run", "x\t y", {T(tokText, "x"), T(tokText, "y")}},
      {"high bytes are single characters", "caf\xE9", {T(tokText, "caf"), T(0xE9, "\xE9")}},
      {"unclosed tag at the end", "<a href=x", {T(tokTag, "a href=x")}},
      {"< alone at the end", "<", {T(tokTag, "")}},
      {"unclosed comment at the end", "<!-- x", {T(tokComment, " x")}},
      {"<! at the end", "<!", {T('!', "<!")}},
      {"& alone", "& x", {T('&', "&"), T(tokText, "x")}},
  });
}

TEST(HtmlParserTokens, LineNumbers) {
  CheckCases({
      {"carriage return and line feed", "a\r\nb", {T(tokText, "a", 1), T(tokText, "b", 2)}},
      {"carriage return alone", "a\rb", {T(tokText, "a", 1), T(tokText, "b", 2)}},
      {"CR CR LF: two ends", "a\r\r\nb", {T(tokText, "a", 1), T(tokText, "b", 3)}},
      {"LF CR: two ends", "a\n\rb", {T(tokText, "a", 1), T(tokText, "b", 3)}},
      {"carriage returns inside a tag",
       "<a\rb\r\nc>d",
       {T(tokTag, "a\rb\r\nc"), T(tokText, "d", 3)}},
      {"a byte order mark is no token", "\xEF\xBB\xBF<a>\rb", {T(tokTag, "a"), T(tokText, "b", 2)}},
      {"only at the start",
       "a\xEF\xBB\xBF",
       {T(tokText, "a"), T(0xEF, "\xEF"), T(0xBB, "\xBB"), T(0xBF, "\xBF")}},
      {"line feeds inside a tag count from the next token on",
       "\n\n<a\nhref=x>\nc",
       {T(tokTag, "a\nhref=x", 3), T(tokText, "c", 5)}},
      {"and inside a comment", "<!--\n\n-->x", {T(tokComment, "\n\n--"), T(tokText, "x", 3)}},
  });
}

TEST(HtmlParserTokens, NulEndsTheSource) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes after an embedded NUL in the std::string; a plain literal would
  // be cut there and the cases would test nothing.
  CheckCases({
      {"in text", "ab\0cd"s, {T(tokText, "ab")}},
      {"first byte", "\0<a>"s, {}},
      {"inside a tag", "<a\0b>"s, {T(tokTag, "a")}},
      {"after a multi-line tag start", "<a\n\0b>"s, {T(tokTag, "a\n")}},
      {"inside an entity", "&am\0p;"s, {T('&', "&am")}},
      // Nothing after the NUL is scanned, so a long line there is never refused.
      {"before a line too long", "a\0\n"s + Rep('y', 9000), {T(tokText, "a")}},
  });
}

// For this parser "<" and "&" are ordinary single characters: "&amp; 1.5" gives "&", "amp", ";"
// and the number.
TEST(TextParserTokens, KnowsNoTags) {
  for (auto& [source, expected] : std::vector<std::pair<std::string, std::vector<Tok>>>{
           {"<a href=x>", {C('<'), T(tokText, "a href"), C('='), T(tokText, "x"), C('>')}},
           {"&amp; 1.5", {C('&'), T(tokText, "amp"), C(';'), T(tokNumber, "1.5")}},
           {"a\nb", {T(tokText, "a", 1), T(tokText, "b", 2)}},
       }) {
    SCOPED_TRACE(source);
    EXPECT_EQ(Tokenize<TTextParser>(source).tokens, expected);
  }
}

// ---- Buffer boundaries ----

const std::string TooLong = "Line too long on line 1";

struct BoundaryCase {
  std::string name;
  std::string source;
  Outcome expected;
};

// A source of 4095 bytes fits without a cut. A longer one is cut after a line feed or ">" found at
// offsets 1 to 4094. So 4094 letters and a line feed pass, with the feed at offset 4094, while one
// letter more puts it at 4095 and the line is refused. Tokens ahead of a refused line are still
// delivered: "x>" and 5000 letters give "x" and ">" before the error.
TEST(HtmlParserBuffer, LineFeedAndGreaterThanCuts) {
  const BoundaryCase cases[] = {
      {"4095 bytes without a line feed are read whole",
       Rep('a', 4095),
       {{T(tokText, Rep('a', 4095))}, ""}},
      {"4096 bytes without line feed or >", Rep('a', 4096), {{}, TooLong}},
      {"a first line of 4094 bytes is accepted",
       Rep('a', 4094) + "\nb",
       {{T(tokText, Rep('a', 4094)), T(tokText, "b", 2)}, ""}},
      {"a first line of 4095 bytes is refused, its line feed last in the source",
       Rep('a', 4095) + "\n",
       {{}, TooLong}},
      {"a line feed at offset 0 is not looked at", "\n" + Rep('a', 4095), {{}, TooLong}},
      {"a > at offset 4094 cuts the line",
       "<" + Rep('a', 4093) + ">" + Rep('b', 10),
       {{T(tokTag, Rep('a', 4093)), T(tokText, Rep('b', 10))}, ""}},
      {"a > at offset 4095 is past the cut", "<" + Rep('a', 4094) + ">b", {{}, TooLong}},
      {"a > cut, then a rest too long",
       "x>" + Rep('y', 5000),
       {{T(tokText, "x"), C('>')}, TooLong}},
      {"too long on a later line",
       "a\n\n" + Rep('y', 5000),
       {{T(tokText, "a")}, "Line too long on line 3"}},
  };
  for (const BoundaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Tokenize(c.source), c.expected);
  }
}

// A constructor that throws gets no destructor call, so the constructor itself has to return the
// stream to where it began.
TEST(HtmlParserBuffer, LineTooLongLeavesTheConstructorWithTheStreamHandedBack) {
  TStringStream stream(Rep('a', 5000));
  EXPECT_THROW(
      {
        try {
          THtmlParser p(stream);
        } catch (const EParserError& e) {
          EXPECT_STREQ(e.what(), "Line too long on line 1");
          // Rethrown because EXPECT_THROW has to see the exception; the inner catch exists to
          // check the message.
          throw;
        }
      },
      EParserError);
  // A relative seek of zero reports the position without changing it.
  EXPECT_EQ(stream.SeekRelative(0), 0);
}

TEST(HtmlParserBuffer, MinifiedPageIsCutAfterItsTags) {
  // One line of about 60 kB: every refill ends just after a ">".
  std::string page;
  Outcome expected;
  for (int i = 0; i < 1500; ++i) {
    std::string target = "href=\"p" + std::to_string(i) + ".html\"";
    page += "<a " + target + ">Page " + std::to_string(i) + "</a>";
    expected.tokens.push_back(T(tokTag, "a " + target));
    expected.tokens.push_back(T(tokText, "Page " + std::to_string(i)));
    expected.tokens.push_back(T(tokEndTag, "a"));
  }
  EXPECT_EQ(Tokenize(page), expected);
}

// A tag holding a line feed that runs past the valid source: wherever the cut
// falls in it, it continues after the refill and ends at its first ">", also
// when that ">" is the first byte after the refill, and the tokens after it
// come out as usual. Fill 4091 with no rest puts the tag's line feed at the
// last offset the cut looks at, and its ">" right after it.
TEST(HtmlParserBuffer, TagWithLineFeedsRunsAcrossARefill) {
  for (std::string rest : {"", "href=x", "\nhref=x\n"}) {
    // The line feed after the run sits at offset fill and the one inside the tag at fill + 3. At
    // 4094 the first is at the last offset accepted; a longer run would be refused as a line too
    // long.
    for (std::size_t fill = 4084; fill <= 4094; ++fill) {
      SCOPED_TRACE("fill " + std::to_string(fill) + ", rest \"" + rest + "\"");
      std::string source = Rep('f', fill) + "\n<a\n" + rest + "> tail\n";
      // Every line feed counts, those inside the tag too.
      const int tailLine = 3 + static_cast<int>(std::count(rest.begin(), rest.end(), '\n'));
      Outcome expected{
          {T(tokText, Rep('f', fill)), T(tokTag, "a\n" + rest, 2), T(tokText, "tail", tailLine)},
          ""};
      for (int line = tailLine + 1; line < 2000; ++line) {  // the refill inside the tag fills it
        source += "line\n";
        // Each following line is expected with its own number, so a line lost, repeated or
        // miscounted around the refill shows up.
        expected.tokens.push_back(T(tokText, "line", line));
      }
      EXPECT_EQ(Tokenize(source), expected);
    }
  }
}

TEST(HtmlParserBuffer, OverLongBodyKeepsItsFirstBytes) {
  // Scanned to its ">" over several refills; the text keeps what fits.
  std::string body = "a\nhref=\"x\"\n" + Rep('h', 9000);
  std::string source = "<" + body + "> tail\nnext";
  // The tag's text stops at half of ParseBufferSize, yet the rest of the body must be consumed up
  // to its ">", or it would turn up as extra tokens before "tail".
  Outcome expected{{T(tokTag, body.substr(0, ParseBufferSize / 2)), T(tokText, "tail", 3),
                    T(tokText, "next", 4)},
                   ""};
  EXPECT_EQ(Tokenize(source), expected);

  // A comment spanning many lines, much longer than the buffer.
  std::string lines;
  for (int i = 0; i < 1000; ++i) lines += "comment line\n";
  Outcome comment = Tokenize("<!--" + lines + "-->\n<p>");
  // Stops the test here on a wrong count, since the next two checks index into the vector.
  ASSERT_EQ(comment.tokens.size(), 2u);
  EXPECT_EQ(comment.tokens[0], T(tokComment, lines.substr(0, ParseBufferSize / 2)));
  EXPECT_EQ(comment.tokens[1], T(tokTag, "p", 1002));
}

// A tag of up to a buffer's length is kept whole wherever it starts: after a
// long line its text runs across the refill, and an href late in it is kept.
TEST(HtmlParserBuffer, LongTagAfterALongLineKeepsItsWholeText) {
  for (std::size_t lineLength : {0, 1001, 2047, 3000, 4000}) {
    for (std::size_t tagLength : {2100, 3635, 4000}) {
      SCOPED_TRACE(std::to_string(lineLength) + " then " + std::to_string(tagLength));
      const std::string href = "href=\"late.htm\"";
      // The loop below pads the body so that, with a space and the href, it is exactly tagLength
      // bytes: for 2100 it stops at 2084 and 16 more follow. A line feed goes in at each multiple
      // of 60 to give the buffer places to be cut.
      std::string body = "a";
      while (body.size() + href.size() + 1 < tagLength) body += (body.size() % 60 ? 'x' : '\n');
      body += ' ' + href;
      const std::string line = Rep('f', lineLength);
      const int tagLine = lineLength ? 2 : 1;
      std::vector<Tok> tokens;
      if (lineLength) tokens.push_back(T(tokText, line));
      tokens.push_back(T(tokTag, body, tagLine));
      const auto feeds = static_cast<int>(std::count(body.begin(), body.end(), '\n'));
      tokens.push_back(T(tokText, "tail", tagLine + feeds + 1));
      Outcome out = Tokenize((lineLength ? line + "\n" : "") + "<" + body + ">\ntail");
      EXPECT_EQ(out.tokens, tokens);
    }
  }
}

// Line feeds counted past 2^31 do not wrap: a stream of blank lines made on
// the fly, then a tag.
class BlankLines : public TStream {
 public:
  explicit BlankLines(std::int64_t lines) : left_(lines) {}
  std::size_t Read(void* buffer, std::size_t count) override {
    if (left_ > 0) {
      // The minimum is taken in 64 bits, because the lines left can exceed what a 32-bit type
      // holds; the result is at most count and so fits.
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left_, count));
      std::memset(buffer, '\n', n);
      left_ -= n;
      return n;
    }
    // Once the tag has been handed out this is 0, which a reader takes as the end of the source.
    const std::size_t n = std::min(count, tail_.size() - done_);
    std::memcpy(buffer, tail_.data() + done_, n);
    done_ += n;
    return n;
  }
  // Generated bytes are not kept and cannot be gone back to, so the tokenizer's seek at its end
  // does nothing here.
  std::int64_t SeekRelative(std::int64_t) override { return 0; }

 private:
  std::int64_t left_;
  std::string tail_ = "<a href=x>";
  std::size_t done_ = 0;
};

TEST(HtmlParserTokens, LineNumbersPastTwoToTheThirtyOne) {
  const std::int64_t lines = (std::int64_t{1} << 31) + 5;
  BlankLines stream(lines);
  // The constructor runs through all the blank lines to reach its first token; about 2 GiB pass by
  // without being stored.
  THtmlParser p(stream);
  EXPECT_EQ(p.Token(), tokTag);
  EXPECT_EQ(p.LineNo(), lines + 1);
}

// ---- Stream failures ----

struct FailureCase {
  std::string name;
  std::string source;
  std::size_t chunk;
  // Number of bytes delivered before the read that throws; 0 makes the first read fail.
  std::size_t failAt;
  std::string shownByte;  // the byte the message box names
};

TEST(HtmlParserStream, FailedReadEndsTheSource) {
  std::string lines;
  for (int i = 0; i < 1000; ++i) lines += "<p>line " + std::to_string(i) + "\n";
  // Start of the second buffer: the byte after the last line feed at which the first fill may be
  // cut.
  std::size_t firstCut = lines.rfind('\n', ParseBufferSize - 2) + 1;
  // The tag opens at offset 4091 and its ">" is at 4100. Failing after 4100 bytes therefore
  // delivers "href=x" but not the ">", leaving the tag unclosed.
  std::string tagAcross = Rep('f', 4090) + "\n<a\nhref=x>" + lines;
  const FailureCase cases[] = {
      {"first read", lines, 100, 0, std::string(1, '\0')},
      {"first refill, after some reads", lines, 1000, 2500, "<"},
      {"second refill", lines, 1000, 6000, std::string(1, lines[firstCut])},
      {"inside a tag body", tagAcross, 512, 4100, "h"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    MessageBoxCapture box;
    FailingStream stream(c.source, c.chunk, c.failAt);
    Outcome out = Walk<THtmlParser>(stream);
    // A failed read must give the same tokens as a source that simply ends after failAt bytes.
    TStringStream truncated(c.source.substr(0, c.failAt));
    EXPECT_EQ(out, Walk<THtmlParser>(truncated));
    EXPECT_EQ(box.messages, std::vector<std::string>{"Error|FSourcePtr^ = " + c.shownByte});
    EXPECT_EQ(stream.readsAfterFailure, 0);
    // The reason stays, so that the page scan can tell the page was cut short.
    FailingStream again(c.source, c.chunk, c.failAt);
    // Walk has destroyed its parser, so the stored reason is read from a second one, on a new
    // stream since the first is used up.
    THtmlParser p(again);
    while (p.Token() != tokEOF) p.NextToken();
    EXPECT_EQ(p.SourceError(), "Stream read error");
  }
}

TEST(HtmlParserStream, FailureWithoutHookGoesToStandardError) {
  FailingStream stream("<a>", 10, 0);
  testing::internal::CaptureStderr();
  { THtmlParser p(stream); }
  // The message contains a NUL, so its length of 23 is given explicitly; without it the expected
  // string would end after 21 characters.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("Error: FSourcePtr^ = \0\n", 23));
}

// ---- The stream handed back ----

struct SeekCase {
  std::string name;
  std::string source;
  int advance;            // NextToken calls after the constructor
  std::int64_t position;  // where the stream stands after the tokenizer is gone
};

// The position is that of the token's first byte, with the "<" of a tag included and white space
// before it skipped: "  <a href=x>" gives 2. Filler lines are 20 bytes long, so 150 steps lead to
// 3000. A tag longer than the buffer must still lead back to its start at 4091, although its first
// bytes were read long before.
TEST(HtmlParserStream, DestructorHandsBackTheStreamAtTheCurrentToken) {
  std::string filler;
  for (int i = 0; i < 100; ++i) filler += "some text on a line\n";  // 2000 bytes a copy
  std::string longTag = Rep('f', 4090) + "\n<a\n" + Rep('h', 6000) + ">x";
  const SeekCase cases[] = {
      {"first token", "  <a href=x> text", 0, 2},
      {"later token", "ab <c>", 1, 3},
      {"end of source", "ab", 1, 2},
      {"in the second buffer", filler + filler + filler + "word", 150, 3000},
      {"after the end of a long source", filler + filler + filler, 300, 6000},
      {"tag run across refills", longTag, 1, 4091},
      {"token after that tag", longTag, 2, static_cast<std::int64_t>(longTag.size()) - 1},
  };
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(c.name);
    TStringStream stream(c.source);
    {
      // The inner block ends the parser's life before the position is checked, because it is the
      // destructor that seeks.
      THtmlParser p(stream);
      for (int i = 0; i < c.advance; ++i) p.NextToken();
    }
    EXPECT_EQ(stream.SeekRelative(0), c.position);
  }
}

// A file stream reads ahead in blocks larger than the buffer; the tokenizer
// must still hand it back exactly at the current token.
TEST(HtmlParserStream, FileStreamIsHandedBackAtTheCurrentToken) {
  std::string source;
  // Counting from 10000 keeps the numbers at five digits, so each line has 16 bytes and token n
  // starts at n * 16.
  for (int i = 0; i < 5000; ++i) source += "line " + std::to_string(10000 + i) + " text\n";
  const std::size_t lineSize = 16;
  ASSERT_EQ(source.size(), 5000 * lineSize);
  // The process id keeps test processes running side by side from sharing a file.
  std::filesystem::path file = std::filesystem::temp_directory_path() /
                               ("sitelark-newparse-" + std::to_string(::getpid()) + ".html");
  // The temporary stream is destroyed at the end of this statement, so the file is written out and
  // closed before it is opened for reading.
  std::ofstream(file, std::ios::binary) << source;
  for (int advance : {0, 1, 300, 4500, 5000}) {
    SCOPED_TRACE(advance);
    TFileStream stream(file.string());
    {
      THtmlParser p(stream);
      for (int i = 0; i < advance; ++i) p.NextToken();
      EXPECT_EQ(p.Token(), advance < 5000 ? tokText : tokEOF);
    }
    // After 300 steps the stream must stand at 4800, and after 5000 at the end of the file, 80000.
    EXPECT_EQ(stream.SeekRelative(0), static_cast<std::int64_t>(advance * lineSize));
    // Zero-filled, with room for ten bytes and a terminator: a read at the end of the file leaves
    // it an empty string.
    char next[11] = {};
    stream.Read(next, 10);
    EXPECT_STREQ(next, advance < 5000 ? ("line " + std::to_string(10000 + advance)).c_str() : "");
  }
  std::filesystem::remove(file);
}

TEST(HtmlParserStream, TextConstructorOwnsItsStream) {
  // The string is a temporary that is gone after this line, so the later calls work from what the
  // parser itself holds.
  THtmlParser p(std::string("<a href=x>"));
  EXPECT_EQ(p.Token(), tokTag);
  EXPECT_EQ(p.TokenString(), "a href=x");
  EXPECT_EQ(p.NextToken(), tokEOF);
}

}  // namespace
