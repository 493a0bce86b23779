// Pages decoded to UTF-8 by the charset their server names: the encoding
// standard's labels, sequences cut wherever the source's reads end, bytes that
// decode to nothing, a byte order mark left to the tokenizer, short seeks
// back, and a large page read in bounded memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CharsetStream.h"
#include "Exceptions.h"
#include "Streams.h"
#include "WebTokenizer.h"

namespace {

// Hands out at most step bytes a read, so that every byte can be a block's
// last; counts what it has handed out.
class TStepStream : public TStream {
 public:
  TStepStream(std::string text, std::size_t step) : text_(std::move(text)), step_(step) {}
  std::size_t Read(void* buffer, std::size_t count) override {
    const std::size_t n = std::min({count, step_, text_.size() - pos_});
    std::memcpy(buffer, text_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  std::int64_t SeekRelative(std::int64_t offset) override {
    pos_ = static_cast<std::size_t>(static_cast<std::int64_t>(pos_) + offset);
    return static_cast<std::int64_t>(pos_);
  }
  std::size_t Position() const { return pos_; }

 private:
  std::string text_;
  std::size_t step_;
  std::size_t pos_ = 0;
};

std::string readAll(TStream& stream, std::size_t block) {
  std::string out;
  std::string buffer(block, '\0');
  while (std::size_t n = stream.Read(buffer.data(), block)) out.append(buffer, 0, n);
  return out;
}

struct TDecodeCase {
  const char* charset;
  std::string bytes;
  std::string utf8;
};

const std::string kFffd = "\xEF\xBF\xBD";

TEST(CharsetStream, DecodesByLabelHoweverTheSourceSplitsItsReads) {
  const TDecodeCase cases[] = {
      {"windows-1252", "caf\xE9 \x80 \x9F", "caf\xC3\xA9 \xE2\x82\xAC \xC5\xB8"},
      // Latin-1 and US-ASCII are read as windows-1252, as browsers read them.
      {"iso-8859-1", "\x80\xE9", "\xE2\x82\xAC\xC3\xA9"},
      {"US-ASCII", "\x93q\x94", "\xE2\x80\x9Cq\xE2\x80\x9D"},
      {" Latin1 ", "\xE9", "\xC3\xA9"},
      {"\"cp1252\"", "\xE9", "\xC3\xA9"},
      // The five bytes the code page leaves out are C1 controls, not errors.
      {"windows-1252", "\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
      {"iso-8859-2", "\xB1", "\xC4\x85"},
      {"iso-8859-15", "\xA4", "\xE2\x82\xAC"},
      {"iso-8859-9", "\xFD", "\xC4\xB1"},  // windows-1254, a superset
      {"windows-1251", "\xCF\xF0\xE8", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"koi8-r", "\xF0\xD2\xC9", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"koi8-u", "\xA4", "\xD1\x94"},
      {"shift_jis", "\x82\xA0/\x83\x5C", "\xE3\x81\x82/\xE3\x82\xBD"},
      {"sjis", "\x82\xA0", "\xE3\x81\x82"},
      {"euc-jp", "\xA4\xA2x", "\xE3\x81\x82x"},
      {"iso-2022-jp", "a\x1B$B$\"\x1B(Bb",
       "a\xE3\x81\x82"
       "b"},
      {"gb2312", "\xC4\xE3", "\xE4\xBD\xA0"},
      {"gbk", "\xC4\xE3", "\xE4\xBD\xA0"},
      {"gb18030", "\x81\x30\x81\x30\xC4\xE3", "\xC2\x80\xE4\xBD\xA0"},
      {"big5", "\xA4\xA4", "\xE4\xB8\xAD"},
      {"euc-kr", "\xB0\xA1", "\xEA\xB0\x80"},
      {"utf-16le", std::string("a\0\xE9\0", 4), "a\xC3\xA9"},
      {"utf-16", std::string("a\0\x3D\xD8\x00\xDE", 6), "a\xF0\x9F\x98\x80"},
      {"utf-16be", std::string("\0a\0\xE9", 4), "a\xC3\xA9"},
      // Bytes that decode to nothing: one U+FFFD each, and on.
      {"windows-1253",
       "a\xAA"
       "b",
       "a" + kFffd + "b"},
      {"shift_jis",
       "a\xA0"
       "b",
       "a" + kFffd + "b"},
      {"euc-jp", "ok\xA4", "ok" + kFffd},  // cut short by the end
      {"utf-16le",
       std::string("\x00\xD8"
                   "a\0",
                   4),
       kFffd + "a"},                                      // a lone surrogate
      {"utf-16le", std::string("a\0b", 3), "a" + kFffd},  // an odd byte at the end
      {"windows-1252", "", ""},
      {"windows-1252", "x", "x"},
  };
  for (const TDecodeCase& c : cases) {
    for (const std::size_t step : {1, 2, 3, 5, 4096}) {
      SCOPED_TRACE(std::string(c.charset) + " in reads of " + std::to_string(step));
      TStepStream source(c.bytes, step);
      const std::unique_ptr<TStream> decoded = DecodingStream(source, c.charset);
      ASSERT_NE(decoded, nullptr);
      EXPECT_EQ(readAll(*decoded, step == 1 ? 1 : 4096), c.utf8);
    }
  }
}

TEST(CharsetStream, NoStreamWhenNoneIsNeededOrTheLabelIsUnknown) {
  // UTF-8 needs none; a label not known is not guessed at.
  for (const char* charset :
       {"", "utf-8", "UTF8", "unicode-1-1-utf-8", "x-unknown", "iso-2022-kr", "utf-7", "latin"}) {
    SCOPED_TRACE(charset);
    TStepStream source("caf\xE9", 4096);
    EXPECT_EQ(DecodingStream(source, charset), nullptr);
    EXPECT_EQ(source.Position(), 0u);
  }
  // A byte order mark decides over the label: the tokenizer reads the page
  // itself, from its first byte, however the source hands the mark out.
  const TDecodeCase marked[] = {
      {"windows-1252",
       "\xEF\xBB\xBF"
       "caf\xC3\xA9",
       ""},
      {"utf-16be",
       std::string("\xFF\xFE"
                   "a\0",
                   4),
       ""},
      {"utf-16le", std::string("\xFE\xFF\0a", 4), ""},
      {"shift_jis", "\xEF\xBB\xBF", ""},
  };
  for (const TDecodeCase& c : marked) {
    for (const std::size_t step : {1, 2, 4096}) {
      SCOPED_TRACE(std::string(c.charset) + " in reads of " + std::to_string(step));
      TStepStream source(c.bytes, step);
      EXPECT_EQ(DecodingStream(source, c.charset), nullptr);
      EXPECT_EQ(readAll(source, 4096), c.bytes);
    }
  }
}

TEST(CharsetStream, SeeksBackWithinWhatWasLastHandedOut) {
  // A page of letters beyond ASCII, each two bytes decoded.
  std::string page;
  for (int i = 0; i < 100000; ++i) page += static_cast<char>(0xE0 + i % 26);
  std::string expected;
  for (int i = 0; i < 100000; ++i)
    expected += std::string("\xC3") + static_cast<char>(0xA0 + i % 26);
  TStepStream source(page, 1000);
  const std::unique_ptr<TStream> decoded = DecodingStream(source, "iso-8859-1");
  ASSERT_NE(decoded, nullptr);

  // The page read's peek: a block read, and back to the start.
  char block[4096];
  ASSERT_EQ(decoded->Read(block, sizeof block), sizeof block);
  EXPECT_EQ(decoded->SeekRelative(-4096), 0);
  EXPECT_EQ(decoded->SeekRelative(0), 0);
  // Reads that end in the middle of a decoded letter, a few bytes back, and
  // on; now and then a whole block back and read again, wherever the
  // decoder's own blocks begin and end.
  std::string got;
  char small[7];
  for (int i = 1; got.size() < 150000; ++i) {
    const std::size_t n = decoded->Read(small, sizeof small);
    ASSERT_EQ(n, sizeof small);
    got.append(small, n);
    if (i % 3 == 0) {
      EXPECT_EQ(decoded->SeekRelative(-3), static_cast<std::int64_t>(got.size() - 3));
      got.resize(got.size() - 3);
    }
    if (i % 701 == 0) {
      std::size_t back = std::min<std::size_t>(got.size(), 8192);
      ASSERT_EQ(decoded->SeekRelative(-static_cast<std::int64_t>(back)),
                static_cast<std::int64_t>(got.size() - back));
      std::string again(back, '\0');
      ASSERT_EQ(decoded->Read(again.data(), back), back);
      ASSERT_EQ(again, got.substr(got.size() - back)) << got.size();
    }
  }
  EXPECT_EQ(got, expected.substr(0, got.size()));
  // Ahead: decoded and passed over; back further than a block.
  const std::size_t at = got.size() + 10000;
  EXPECT_EQ(decoded->SeekRelative(10000), static_cast<std::int64_t>(at));
  ASSERT_EQ(decoded->Read(block, sizeof block), sizeof block);
  EXPECT_EQ(decoded->SeekRelative(-8192), static_cast<std::int64_t>(at - 4096));
  EXPECT_EQ(readAll(*decoded, 4096), expected.substr(at - 4096));
  // Far behind what is kept: an error, not a wrong position.
  EXPECT_THROW(decoded->SeekRelative(-static_cast<std::int64_t>(expected.size())), EStreamError);
}

TEST(CharsetStream, TheTokenizerReadsDecodedLinks) {
  struct THrefs : TWebTokenSink {
    void Tag(const TWebTag& tag) override {
      for (const TWebAttribute& a : tag.attributes)
        if (NameIs(a.name, "href")) values.emplace_back(a.value);
    }
    std::vector<std::string> values;
  };
  // Shift_JIS, whose second bytes may be ASCII ("\x5C" is a backslash), in
  // reads of one byte: the tokenizer sees UTF-8 only.
  TStepStream source("<p>\x83\x5C</p><a href=\"\x83\x5C.html\">x</a><a href='\x82\xA0&amp;b'>", 1);
  const std::unique_ptr<TStream> decoded = DecodingStream(source, "Shift_JIS");
  ASSERT_NE(decoded, nullptr);
  THrefs hrefs;
  TWebTokenizer(hrefs).Read(*decoded);
  EXPECT_EQ(hrefs.values, (std::vector<std::string>{"\xE3\x82\xBD.html", "\xE3\x81\x82&b"}));
}

// Bytes made as they are read: no copy of the page anywhere.
class TLargePage : public TStream {
 public:
  explicit TLargePage(std::size_t size) : size_(size) {}
  std::size_t Read(void* buffer, std::size_t count) override {
    const std::size_t n = std::min(count, size_ - pos_);
    auto* b = static_cast<char*>(buffer);
    for (std::size_t i = 0; i < n; ++i) b[i] = kPattern[(pos_ + i) % 5];
    pos_ += n;
    return n;
  }
  std::int64_t SeekRelative(std::int64_t offset) override {
    pos_ = static_cast<std::size_t>(static_cast<std::int64_t>(pos_) + offset);
    return static_cast<std::int64_t>(pos_);
  }
  std::size_t Position() const { return pos_; }
  static constexpr char kPattern[] = "caf\xE9 ";

 private:
  std::size_t size_;
  std::size_t pos_ = 0;
};

TEST(CharsetStream, ALargePageIsDecodedAsItIsRead) {
  constexpr std::size_t kSize = 5 * 3355443;  // 16 MiB of whole patterns
  TLargePage source(kSize);
  const std::unique_ptr<TStream> decoded = DecodingStream(source, "windows-1252");
  ASSERT_NE(decoded, nullptr);
  char block[4096];
  std::size_t delivered = 0;
  std::size_t aheadMost = 0;
  const std::string decodedPattern = "caf\xC3\xA9 ";
  while (std::size_t n = decoded->Read(block, sizeof block)) {
    for (std::size_t i = 0; i < n; ++i)
      ASSERT_EQ(block[i], decodedPattern[(delivered + i) % 6]) << delivered + i;
    delivered += n;
    // Five bytes of the page give six decoded.
    aheadMost = std::max(aheadMost, source.Position() - delivered * 5 / 6);
  }
  EXPECT_EQ(delivered, kSize / 5 * 6);
  EXPECT_LE(aheadMost, 256u * 1024);
  // Nor is the decoded page kept whole behind the reader.
  EXPECT_THROW(decoded->SeekRelative(-1024 * 1024), EStreamError);
}

}  // namespace
