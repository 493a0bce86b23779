/*
 * Turns a page's bytes from a named charset into UTF-8 while they are being read. The factory
 * cleans the label, looks up its iconv name and peeks at the first bytes for a byte order mark;
 * when it finds work to do, it hands those bytes and an open converter to a pull-driven stream. A
 * read or forward seek there drains the decoded text and refills it, one source block at a time,
 * once it runs out. Input not yet decoded waits at the front of one buffer, while decoded text
 * stays in another so that short seeks back succeed.
 */
#include "CharsetStream.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "Exceptions.h"

namespace {

// The encoding standard's labels and the iconv name each decodes by; "" for
// UTF-8, which needs none.
struct TCharsetLabel {
  // Compared byte for byte with the cleaned label, so an entry must be in lower case to match at
  // all.
  std::string_view label;
  // The stream's constructor also tests this spelling: a "UTF-16" prefix sets the error step to
  // two bytes, and exactly "WINDOWS-1252" turns on the C1 handling. Another alias for the same
  // code page would change how errors decode.
  const char* iconvName;
};

// Several labels deliberately name a wider code page than they say: iso-8859-9 decodes as
// WINDOWS-1254, gb2312 as GBK, shift_jis as CP932.
constexpr TCharsetLabel kLabels[] = {
    {"unicode-1-1-utf-8", ""},
    {"unicode11utf8", ""},
    {"unicode20utf8", ""},
    {"utf-8", ""},
    {"utf8", ""},
    {"x-unicode20utf8", ""},
    {"866", "IBM866"},
    {"cp866", "IBM866"},
    {"csibm866", "IBM866"},
    {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"},
    {"iso-8859-2", "ISO-8859-2"},
    {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"},
    {"iso88592", "ISO-8859-2"},
    {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"},
    {"l2", "ISO-8859-2"},
    {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"},
    {"iso-8859-3", "ISO-8859-3"},
    {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"},
    {"iso88593", "ISO-8859-3"},
    {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"},
    {"l3", "ISO-8859-3"},
    {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"},
    {"iso-8859-4", "ISO-8859-4"},
    {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"},
    {"iso88594", "ISO-8859-4"},
    {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"},
    {"l4", "ISO-8859-4"},
    {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"},
    {"cyrillic", "ISO-8859-5"},
    {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"},
    {"iso8859-5", "ISO-8859-5"},
    {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"},
    {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"},
    {"asmo-708", "ISO-8859-6"},
    {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"},
    {"csisolatinarabic", "ISO-8859-6"},
    {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-6-e", "ISO-8859-6"},
    {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"},
    {"iso8859-6", "ISO-8859-6"},
    {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"},
    {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"},
    {"ecma-118", "ISO-8859-7"},
    {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"},
    {"greek8", "ISO-8859-7"},
    {"iso-8859-7", "ISO-8859-7"},
    {"iso-ir-126", "ISO-8859-7"},
    {"iso8859-7", "ISO-8859-7"},
    {"iso88597", "ISO-8859-7"},
    {"iso_8859-7", "ISO-8859-7"},
    {"iso_8859-7:1987", "ISO-8859-7"},
    {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"},
    {"csisolatinhebrew", "ISO-8859-8"},
    {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-8-e", "ISO-8859-8"},
    {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"},
    {"iso88598", "ISO-8859-8"},
    {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"},
    {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8"},
    {"iso-8859-8-i", "ISO-8859-8"},
    {"logical", "ISO-8859-8"},
    {"csisolatin6", "ISO-8859-10"},
    {"iso-8859-10", "ISO-8859-10"},
    {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"},
    {"iso885910", "ISO-8859-10"},
    {"l6", "ISO-8859-10"},
    {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"},
    {"iso8859-13", "ISO-8859-13"},
    {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"},
    {"iso8859-14", "ISO-8859-14"},
    {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"},
    {"iso-8859-15", "ISO-8859-15"},
    {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"},
    {"iso_8859-15", "ISO-8859-15"},
    {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"},
    {"koi", "KOI8-R"},
    {"koi8", "KOI8-R"},
    {"koi8-r", "KOI8-R"},
    {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"},
    {"koi8-u", "KOI8-U"},
    {"csmacintosh", "MACINTOSH"},
    {"mac", "MACINTOSH"},
    {"macintosh", "MACINTOSH"},
    {"x-mac-roman", "MACINTOSH"},
    {"dos-874", "CP874"},
    {"iso-8859-11", "CP874"},
    {"iso8859-11", "CP874"},
    {"iso885911", "CP874"},
    {"tis-620", "CP874"},
    {"windows-874", "CP874"},
    {"cp1250", "WINDOWS-1250"},
    {"windows-1250", "WINDOWS-1250"},
    {"x-cp1250", "WINDOWS-1250"},
    {"cp1251", "WINDOWS-1251"},
    {"windows-1251", "WINDOWS-1251"},
    {"x-cp1251", "WINDOWS-1251"},
    // As browsers do: Latin-1 and US-ASCII pages are read as windows-1252.
    {"ansi_x3.4-1968", "WINDOWS-1252"},
    {"ascii", "WINDOWS-1252"},
    {"cp1252", "WINDOWS-1252"},
    {"cp819", "WINDOWS-1252"},
    {"csisolatin1", "WINDOWS-1252"},
    {"ibm819", "WINDOWS-1252"},
    {"iso-8859-1", "WINDOWS-1252"},
    {"iso-ir-100", "WINDOWS-1252"},
    {"iso8859-1", "WINDOWS-1252"},
    {"iso88591", "WINDOWS-1252"},
    {"iso_8859-1", "WINDOWS-1252"},
    {"iso_8859-1:1987", "WINDOWS-1252"},
    {"l1", "WINDOWS-1252"},
    {"latin1", "WINDOWS-1252"},
    {"us-ascii", "WINDOWS-1252"},
    {"windows-1252", "WINDOWS-1252"},
    {"x-cp1252", "WINDOWS-1252"},
    {"cp1253", "WINDOWS-1253"},
    {"windows-1253", "WINDOWS-1253"},
    {"x-cp1253", "WINDOWS-1253"},
    {"cp1254", "WINDOWS-1254"},
    {"csisolatin5", "WINDOWS-1254"},
    {"iso-8859-9", "WINDOWS-1254"},
    {"iso-ir-148", "WINDOWS-1254"},
    {"iso8859-9", "WINDOWS-1254"},
    {"iso88599", "WINDOWS-1254"},
    {"iso_8859-9", "WINDOWS-1254"},
    {"iso_8859-9:1989", "WINDOWS-1254"},
    {"l5", "WINDOWS-1254"},
    {"latin5", "WINDOWS-1254"},
    {"windows-1254", "WINDOWS-1254"},
    {"x-cp1254", "WINDOWS-1254"},
    {"cp1255", "WINDOWS-1255"},
    {"windows-1255", "WINDOWS-1255"},
    {"x-cp1255", "WINDOWS-1255"},
    {"cp1256", "WINDOWS-1256"},
    {"windows-1256", "WINDOWS-1256"},
    {"x-cp1256", "WINDOWS-1256"},
    {"cp1257", "WINDOWS-1257"},
    {"windows-1257", "WINDOWS-1257"},
    {"x-cp1257", "WINDOWS-1257"},
    {"cp1258", "WINDOWS-1258"},
    {"windows-1258", "WINDOWS-1258"},
    {"x-cp1258", "WINDOWS-1258"},
    {"x-mac-cyrillic", "MAC-CYRILLIC"},
    {"x-mac-ukrainian", "MAC-CYRILLIC"},
    {"chinese", "GBK"},
    {"csgb2312", "GBK"},
    {"csiso58gb231280", "GBK"},
    {"gb2312", "GBK"},
    {"gb_2312", "GBK"},
    {"gb_2312-80", "GBK"},
    {"gbk", "GBK"},
    {"iso-ir-58", "GBK"},
    {"x-gbk", "GBK"},
    {"gb18030", "GB18030"},
    {"big5", "BIG5-HKSCS"},
    {"big5-hkscs", "BIG5-HKSCS"},
    {"cn-big5", "BIG5-HKSCS"},
    {"csbig5", "BIG5-HKSCS"},
    {"x-x-big5", "BIG5-HKSCS"},
    {"cseucpkdfmtjapanese", "EUC-JP"},
    {"euc-jp", "EUC-JP"},
    {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "CP932"},
    {"ms932", "CP932"},
    {"ms_kanji", "CP932"},
    {"shift-jis", "CP932"},
    {"shift_jis", "CP932"},
    {"sjis", "CP932"},
    {"windows-31j", "CP932"},
    {"x-sjis", "CP932"},
    {"cseuckr", "CP949"},
    {"csksc56011987", "CP949"},
    {"euc-kr", "CP949"},
    {"iso-ir-149", "CP949"},
    {"korean", "CP949"},
    {"ks_c_5601-1987", "CP949"},
    {"ks_c_5601-1989", "CP949"},
    {"ksc5601", "CP949"},
    {"ksc_5601", "CP949"},
    {"windows-949", "CP949"},
    {"unicodefffe", "UTF-16BE"},
    {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"},
    {"iso-10646-ucs-2", "UTF-16LE"},
    {"ucs-2", "UTF-16LE"},
    {"unicode", "UTF-16LE"},
    {"unicodefeff", "UTF-16LE"},
    {"utf-16", "UTF-16LE"},
    {"utf-16le", "UTF-16LE"},
};

// The label as the standard compares it: without surrounding blanks (and
// quotes a header may keep), in lower case.
std::string cleanLabel(const std::string& charset) {
  std::string_view s = charset;
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  // The size test keeps a lone quote from counting as both ends. One matching pair comes off, so
  // "UTF-8" in quotes ends up as utf-8.
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
    s = s.substr(1, s.size() - 2);
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// U+FFFD in UTF-8, which takes three bytes.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Decodes blocks of source as they are asked for. What was handed out last
// stays at hand (kKeptBehind bytes at least), for the short seeks back of a
// reader that looks ahead.
class TDecodingStream : public TStream {
 public:
  // Takes over the converter, but only refers to source, which must outlive this stream. The bytes
  // in head were already read from source; placed first in in_ and counted in held_, they are
  // decoded ahead of the next block.
  TDecodingStream(TStream& source, iconv_t converter, std::string_view iconvName, std::string head)
      : source_(source),
        converter_(converter),
        unit_(iconvName.substr(0, 6) == "UTF-16" ? 2 : 1),
        windows1252_(iconvName == "WINDOWS-1252"),
        in_(kBlockSize) {
    std::memcpy(in_.data(), head.data(), head.size());
    held_ = head.size();
  }
  ~TDecodingStream() override { iconv_close(converter_); }
  // A copy would close the same converter twice.
  TDecodingStream(const TDecodingStream&) = delete;
  TDecodingStream& operator=(const TDecodingStream&) = delete;

  // Gives fewer bytes than asked for only when the decoded text has ended, since it refills as
  // often as needed. Zero for a non-zero count therefore means the end.
  std::size_t Read(void* buffer, std::size_t count) override {
    std::size_t delivered = 0;
    while (delivered < count) {
      if (readPos_ == out_.size() && !fill()) break;
      const std::size_t n = std::min(count - delivered, out_.size() - readPos_);
      std::memcpy(static_cast<char*>(buffer) + delivered, out_.data() + readPos_, n);
      readPos_ += n;
      delivered += n;
    }
    return delivered;
  }

  // Offsets and the returned position count decoded UTF-8 bytes, not bytes of source. Going back
  // moves only within out_; a step past its first byte throws before anything has changed.
  std::int64_t SeekRelative(std::int64_t offset) override {
    if (offset < 0) {
      if (static_cast<std::uint64_t>(-offset) > readPos_)
        throw EStreamError("Stream seek error: before the decoded text kept");
      readPos_ -= static_cast<std::size_t>(-offset);
    }
    while (offset > 0) {  // ahead: decoded and passed over
      // A seek past the end stops there without an error; the returned position shows how far it
      // got.
      if (readPos_ == out_.size() && !fill()) break;
      const std::size_t n = std::min(static_cast<std::size_t>(offset), out_.size() - readPos_);
      readPos_ += n;
      offset -= static_cast<std::int64_t>(n);
    }
    return static_cast<std::int64_t>(base_ + readPos_);
  }

 private:
  static constexpr std::size_t kBlockSize = 64 * 1024;
  static constexpr std::size_t kKeptBehind = 64 * 1024;

  // Decodes what source gives next onto out_; false at its end, once all is out.
  bool fill() {
    // Done before the size is noted, because the loop below recognises new text by out_ having
    // grown.
    dropBehind();
    const std::size_t before = out_.size();
    // A block may yield no text, for instance when it holds just the start of a multi-byte
    // character, so reading goes on until something comes out or the end is reached.
    while (out_.size() == before) {
      if (ended_) return false;
      // New bytes land behind those held over. Room must remain in in_, as a request for zero
      // bytes would return 0 and pass for the end of source.
      const std::size_t n = source_.Read(in_.data() + held_, in_.size() - held_);
      if (n == 0) sourceEnded_ = true;
      held_ += n;
      convert();
    }
    return true;
  }

  // Drops what lies further behind the reader than a seek back may go.
  void dropBehind() {
    // Waiting for twice the kept length means each erase drops more than it has to move. With
    // readPos_ at 200000, drop is 134464: 65536 bytes stay behind the reader and base_ grows by
    // 134464, so base_ + readPos_ is unchanged.
    if (readPos_ <= 2 * kKeptBehind) return;
    const std::size_t drop = readPos_ - kKeptBehind;
    out_.erase(0, drop);
    readPos_ -= drop;
    base_ += drop;
  }

  void append(std::string_view bytes) { out_.append(bytes); }

  // Converts the bytes held; a sequence cut at the block's end is kept for
  // the next block, one at the source's end is replaced.
  void convert() {
    char* in = in_.data();
    std::size_t inLeft = held_;
    while (inLeft > 0) {
      const std::size_t used = out_.size();
      // Generous room for the output: 65536 bytes held give 262160. Should it still not do, E2BIG
      // brings the loop round again with fresh room for what is left.
      out_.resize(used + inLeft * 4 + 16);
      char* out = out_.data() + used;
      std::size_t outLeft = out_.size() - used;
      const std::size_t ret = iconv(converter_, &in, &inLeft, &out, &outLeft);
      // errno is taken at once, before another call can overwrite it.
      const int error = ret == static_cast<std::size_t>(-1) ? errno : 0;
      // Cuts off the room iconv left unused, so that out_ holds decoded text only.
      out_.resize(out_.size() - outLeft);
      if (error == 0 || error == E2BIG) continue;
      if (error == EINVAL && !sourceEnded_) break;  // the rest comes with the next block
      // On EILSEQ iconv leaves in at the offending byte, so *in is the one to judge.
      if (error == EILSEQ && windows1252_ && isC1Gap(static_cast<unsigned char>(*in))) {
        // Bytes the code page leaves out are the C1 controls, as browsers read them.
        append({"\xC2", 1});
        // U+0080 to U+00BF are C2 followed by the code's own byte in UTF-8, so 0x81 becomes C2 81.
        append({in, 1});
        ++in, --inLeft;
        continue;
      }
      append(kReplacement);
      if (error == EINVAL) {
        inLeft = 0;  // a sequence the source's end cut short is one error
        break;
      }
      // Steps over one unit and tries again from there. In UTF-16 that is two bytes, as a single
      // one would leave every later unit misaligned.
      const std::size_t skip = std::min(unit_, inLeft);
      in += skip, inLeft -= skip;
    }
    // Moves a cut sequence to the front, where the next read completes it: a two-byte character
    // split between blocks leaves held_ at 1. The ranges may overlap, hence memmove.
    std::memmove(in_.data(), in, inLeft);
    held_ = inLeft;
    if (sourceEnded_) {
      // Back to the initial shift state, for the encodings that have one.
      char tail[16];
      char* out = tail;
      std::size_t outLeft = sizeof tail;
      // With no input given, iconv writes whatever is needed to finish; this has to come after the
      // last real bytes.
      iconv(converter_, nullptr, nullptr, &out, &outLeft);
      append({tail, sizeof tail - outLeft});
      held_ = 0;
      // Set only after the tail is appended. If this round produced text, fill still reports it
      // and returns false on the next call.
      ended_ = true;
    }
  }

  // The five byte values windows-1252 assigns no character.
  static bool isC1Gap(unsigned char c) {
    return c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
  }

  TStream& source_;
  iconv_t converter_;
  const std::size_t unit_;  // bytes an undecodable unit takes: 2 in UTF-16
  const bool windows1252_;
  std::vector<char> in_;  // read from source, not yet decoded
  // Bytes waiting at the front of in_.
  std::size_t held_ = 0;
  std::string out_;          // decoded: what lies behind the reader, and ahead of it
  std::size_t readPos_ = 0;  // the reader's place in out_
  std::uint64_t base_ = 0;   // the position of out_'s first byte
  // source has returned 0, so an incomplete sequence can no longer be completed.
  bool sourceEnded_ = false;
  // The converter is flushed too, and out_ will not grow again.
  bool ended_ = false;
};

}  // namespace

// On success source has already moved on and will run ahead of the decoded text, so the caller
// should read through the returned stream alone.
std::unique_ptr<TStream> DecodingStream(TStream& source, const std::string& charset) {
  const std::string label = cleanLabel(charset);
  const TCharsetLabel* found = nullptr;
  for (const TCharsetLabel& l : kLabels)
    if (l.label == label) found = &l;
  // An empty or unknown charset finds no entry, and UTF-8 finds an empty name; both leave before
  // source is touched.
  if (!found || !*found->iconvName) return nullptr;
  // A byte order mark decides over the label; the tokenizer reads those itself.
  std::string head(3, '\0');
  std::size_t got = 0;
  try {
    // A read may give less than asked for, so it repeats until three bytes are in or source ends.
    // A shorter page is fine.
    while (got < head.size()) {
      const std::size_t n = source.Read(head.data() + got, head.size() - got);
      if (n == 0) break;
      got += n;
    }
  } catch (const EStreamError&) {
    // got counts only the reads that succeeded, which is exactly how far source has to go back.
    source.SeekRelative(-static_cast<std::int64_t>(got));
    return nullptr;  // the reader meets the same failure and tells it
  }
  head.resize(got);
  const std::string_view h = head;
  // The marks of UTF-8, UTF-16LE and UTF-16BE. On a head shorter than the mark, substr yields what
  // there is and the comparison fails.
  if (h.substr(0, 3) == "\xEF\xBB\xBF" || h.substr(0, 2) == "\xFF\xFE" ||
      h.substr(0, 2) == "\xFE\xFF") {
    source.SeekRelative(-static_cast<std::int64_t>(got));
    return nullptr;
  }
  const iconv_t converter = iconv_open("UTF-8", found->iconvName);
  // iconv_open reports a conversion it does not offer as -1, not null. The page is then left
  // undecoded, with source back at its start position.
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    source.SeekRelative(-static_cast<std::int64_t>(got));
    return nullptr;
  }
  // The bytes looked at are the decoder's first: source need not go back.
  return std::make_unique<TDecodingStream>(source, converter, found->iconvName, std::move(head));
}
