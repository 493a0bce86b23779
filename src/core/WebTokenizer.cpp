#include "WebTokenizer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "AsciiText.h"
#include "Exceptions.h"
#include "HtmlEntities.h"
#include "LineEnds.h"

// Rules the state functions keep:
// - Run sees one block, [p, end), and never reads *end. The next block is
//   another buffer (Read refills its block, Feed copies), so a token cut by
//   the block's end waits in state_ and the members (tagName_, attrText_,
//   tmp_, md_, ref_, text_, comment_), never as a pointer into the block.
//   Only FastTag and FastEndTag hand on views of the block, for a tag whole in
//   it, emitted before they return.
// - Each step moves p on or changes state_ (to read the byte again in the new
//   state), so every loop ends.
// - No CR reaches the states: Process has folded CR LF and CR into LF.
// - Lines are counted forward only, up to where Position asks; FastTag puts
//   the count back when it gives up, as the states count that tag again.
// - Text and comments go through AddText and AddComment, which keep nothing
//   without withText_: that lets the text states skip to "<" with memchr.
// - End of input is Finish's alone; a state at the end of a block returns.
// - The common path, data to tag open to FastTag and back, stays free of
//   copies and calls per byte: a byte's class is one lookup in kTagBytes.

// The states of the standard's tokenizer this reader needs. The comment
// less-than-sign states are left out: they only report parse errors, and the
// comment they read is the same without them. A doctype is skipped to its ">",
// where every doctype state ends it.
enum class TWebTokenizer::TS : std::uint8_t {
  Data,
  Rcdata,
  Rawtext,
  ScriptData,
  Plaintext,
  TagOpen,
  EndTagOpen,
  TagName,
  RcdataLt,
  RcdataEndTagOpen,
  RcdataEndTagName,
  RawtextLt,
  RawtextEndTagOpen,
  RawtextEndTagName,
  ScriptLt,
  ScriptEndTagOpen,
  ScriptEndTagName,
  ScriptEscapeStart,
  ScriptEscapeStartDash,
  ScriptEscaped,
  ScriptEscapedDash,
  ScriptEscapedDashDash,
  ScriptEscapedLt,
  ScriptEscapedEndTagOpen,
  ScriptEscapedEndTagName,
  ScriptDoubleEscapeStart,
  ScriptDoubleEscaped,
  ScriptDoubleEscapedDash,
  ScriptDoubleEscapedDashDash,
  ScriptDoubleEscapedLt,
  ScriptDoubleEscapeEnd,
  BeforeAttrName,
  AttrName,
  AfterAttrName,
  BeforeAttrValue,
  AttrValueDq,
  AttrValueSq,
  AttrValueUnq,
  AfterAttrValueQuoted,
  SelfClosingStartTag,
  MarkupDeclarationOpen,
  BogusComment,
  CommentStart,
  CommentStartDash,
  Comment,
  CommentEndDash,
  CommentEnd,
  CommentEndBang,
  Doctype,
  Cdata,
  CdataBracket,
  CdataEnd,
  CharRef,
  NamedRef,
  NumericRef,
  HexStart,
  DecStart,
  Hex,
  Dec,
};

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

inline bool isAlpha(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isAlnum(char c) { return isAlpha(c) || isDigit(c); }
inline int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  c |= 0x20;
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}
// What the fast paths look for in a tag, one table lookup a byte.
enum : std::uint8_t {
  kSpace = 1,        // ends a name or an unquoted value
  kNameEnd = 2,      // "/", ">" and NUL end a tag or attribute name
  kAttrNameEnd = 4,  // "=" ends an attribute name as well
  kUnquotedEnd = 8,  // ">", "&" and NUL end (or stop the fast path in) an unquoted value
  kDqEnd = 16,       // '"', "&" and NUL in a double-quoted value
  kSqEnd = 32,       // "'", "&" and NUL in a single-quoted value
  kUpper = 64,
};
constexpr std::array<std::uint8_t, 256> tagBytes() {
  std::array<std::uint8_t, 256> t{};
  for (unsigned char c : std::string_view(" \n\t\f")) t[c] |= kSpace | kUnquotedEnd;
  for (unsigned char c : std::string_view("/>")) t[c] |= kNameEnd;
  t[0] |= kNameEnd | kUnquotedEnd | kDqEnd | kSqEnd;
  t['='] |= kAttrNameEnd;
  t['>'] |= kUnquotedEnd;
  t['&'] |= kUnquotedEnd | kDqEnd | kSqEnd;
  t['"'] |= kDqEnd;
  t['\''] |= kSqEnd;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kUpper;
  return t;
}
constexpr std::array<std::uint8_t, 256> kTagBytes = tagBytes();
inline std::uint8_t tagByte(char c) { return kTagBytes[static_cast<unsigned char>(c)]; }

// Moves q up to the first byte of a class in stop (or end); returns the
// classes of the bytes passed over.
inline std::uint8_t scanTo(const char*& q, const char* end, std::uint8_t stop) {
  std::uint8_t seen = 0;
  for (; q < end; ++q) {
    const std::uint8_t b = tagByte(*q);
    if (b & stop) break;
    seen |= b;
  }
  return seen;
}

// Prefix test for "<!" openings: case-insensitive for DOCTYPE only.
bool opensLike(std::string_view seen, std::string_view word, bool anyCase) {
  if (seen.size() > word.size()) return false;
  for (std::size_t i = 0; i < seen.size(); ++i)
    if (anyCase ? LowerChar(seen[i]) != LowerChar(word[i]) : seen[i] != word[i]) return false;
  return true;
}

// Appends a tag or attribute name, lower-cased, NUL as U+FFFD; returns the
// bytes added. The whole run is copied first and fixed in place after.
std::size_t appendName(std::string& out, const char* p, std::size_t n) {
  std::size_t at = out.size();
  out.append(p, n);
  bool nul = false;
  for (char* c = out.data() + at; c < out.data() + at + n; ++c) {
    *c = LowerChar(*c);
    nul |= *c == '\0';
  }
  if (!nul) return n;
  std::string fixed;
  for (std::size_t i = at; i < out.size(); ++i)
    fixed += out[i] == '\0' ? std::string(kReplacement) : std::string(1, out[i]);
  out.replace(at, std::string::npos, fixed);
  return fixed.size();
}

}  // namespace

TWebTokenizer::TWebTokenizer(TWebTokenSink& sink, bool withText)
    : sink_(sink), withText_(withText), state_(TS::Data) {
  ref_.reserve(64);
  tagName_.reserve(64);
  attrText_.reserve(1024);
  records_.reserve(32);
  attributes_.reserve(32);
}

void TWebTokenizer::Reset(TWebContent content, std::string_view lastStartTag) {
  switch (content) {
    case TWebContent::Data:
      state_ = TS::Data;
      break;
    case TWebContent::Rcdata:
      state_ = TS::Rcdata;
      break;
    case TWebContent::Rawtext:
      state_ = TS::Rawtext;
      break;
    case TWebContent::ScriptData:
      state_ = TS::ScriptData;
      break;
    case TWebContent::Plaintext:
      state_ = TS::Plaintext;
      break;
    case TWebContent::Cdata:
      state_ = TS::Cdata;
      break;
  }
  lastStartTag_ = lastStartTag;
  foreign_ = false;
  inStyle_ = styleStart_ = false;
  text_.clear();
  comment_.clear();
  blockOffset_ = lineStart_ = 0;
  line_ = 1;
  dropLineFeed_ = false;
  utf16_ = 0;
  oddByte_ = -1;
  highSurrogate_ = 0;
  failed_ = false;
  failure_.clear();
}

void TWebTokenizer::Feed(std::string_view bytes) {
  scratch_.assign(bytes);
  process(scratch_.data(), scratch_.size());
}

void TWebTokenizer::Read(TStream& stream) {
  Reset();
  if (!readBlock_) readBlock_.reset(new char[kBlockSize]);
  char* buf = readBlock_.get();
  try {
    // Enough bytes to see a byte order mark, however the stream splits its reads.
    std::size_t size = 0;
    while (size < 3) {
      std::size_t n = stream.Read(buf + size, kBlockSize - size);
      if (n == 0) break;
      size += n;
    }
    auto* u = reinterpret_cast<unsigned char*>(buf);
    std::size_t skip = 0;
    if (size >= 2 && u[0] == 0xFF && u[1] == 0xFE) {
      utf16_ = 1, skip = 2;
    } else if (size >= 2 && u[0] == 0xFE && u[1] == 0xFF) {
      utf16_ = 2, skip = 2;
    } else {
      skip = Utf8BomLength(u, size);
    }
    while (size > 0) {
      if (utf16_)
        feedUtf16(u + skip, size - skip);
      else
        process(buf + skip, size - skip);
      skip = 0;
      size = stream.Read(buf, kBlockSize);
    }
  } catch (const EStreamError& e) {
    // The page ends where the stream failed; the caller learns of it.
    failed_ = true;
    failure_ = e.what();
  }
  if (utf16_ && (oddByte_ >= 0 || highSurrogate_)) {
    scratch_.assign(kReplacement);
    process(scratch_.data(), scratch_.size());
  }
  Finish();
}

void TWebTokenizer::feedUtf16(const unsigned char* p, std::size_t size) {
  scratch_.clear();
  const unsigned char* end = p + size;
  while (p < end) {
    unsigned unit;
    if (oddByte_ >= 0) {
      unit = utf16_ == 1 ? (static_cast<unsigned>(oddByte_) | (*p << 8))
                         : ((static_cast<unsigned>(oddByte_) << 8) | *p);
      oddByte_ = -1;
      ++p;
    } else if (p + 1 < end) {
      unit = utf16_ == 1 ? (p[0] | (p[1] << 8)) : ((p[0] << 8) | p[1]);
      p += 2;
    } else {
      oddByte_ = *p++;
      break;
    }
    if (highSurrogate_) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        HtmlEntities::AppendUtf8(scratch_,
                                 0x10000 + ((highSurrogate_ - 0xD800) << 10) + (unit - 0xDC00));
        highSurrogate_ = 0;
        continue;
      }
      scratch_ += kReplacement;  // a lone high surrogate
      highSurrogate_ = 0;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF)
      highSurrogate_ = unit;
    else if (unit >= 0xDC00 && unit <= 0xDFFF)
      scratch_ += kReplacement;
    else
      HtmlEntities::AppendUtf8(scratch_, unit);
  }
  process(scratch_.data(), scratch_.size());
}

void TWebTokenizer::process(char* begin, std::size_t size) {
  // Input preprocessing: CR LF and a lone CR both become one LF, even when a
  // block ends between the CR and its LF.
  size = FoldLineEnds(begin, size, dropLineFeed_);
  block_ = counted_ = begin;
  run(begin, begin + size);
  countLines(begin + size);
  blockOffset_ += static_cast<std::int64_t>(size);
}

void TWebTokenizer::countLines(const char* upTo) {
  // Every line end is one LF by now (FoldLineEnds). One sweep counts them all
  // and one search finds the last: a page of line feeds costs no search a line.
  if (const void* last = ::memrchr(counted_, '\n', upTo - counted_)) {
    line_ += std::count(counted_, upTo, '\n');
    lineStart_ = blockOffset_ + (static_cast<const char*>(last) + 1 - block_);
  }
  counted_ = upTo;
}

void TWebTokenizer::position(const char* p, std::int64_t& line, std::int64_t& column) {
  countLines(p);
  line = line_;
  column = blockOffset_ + (p - block_) - lineStart_ + 1;
}

void TWebTokenizer::flushText() {
  if (inStyle_) {
    inStyle_ = styleStart_ = false;
    if (!text_.empty()) sink_.StyleText(text_, styleLine_, styleColumn_);
    if (!withText_) text_.clear();
  }
  if (text_.empty()) return;
  sink_.Text(text_);
  text_.clear();
}

void TWebTokenizer::emitComment() {
  flushText();
  if (withText_) sink_.Comment(comment_);
  comment_.clear();
}

void TWebTokenizer::newTag(bool endTag) {
  endTag_ = endTag;
  selfClosing_ = false;
  tagName_.clear();
  blockTagName_ = {};
  attrText_.clear();
  records_.clear();
  manyNames_.clear();
  attr_ = nullptr;
}

void TWebTokenizer::addTagName(const char* p, std::size_t n) {
  appendName(tagName_, p,
             std::min(n, kMaxValueLength - std::min(kMaxValueLength, tagName_.size())));
}

void TWebTokenizer::newAttribute(const char* at) {
  TAttrRecord r{attrText_.size(), 0, 0, 0, 0, 0, false, false, nullptr, nullptr};
  position(at, r.line, r.column);
  records_.push_back(r);
  attr_ = &records_.back();
}

void TWebTokenizer::addAttrName(const char* p, std::size_t n) {
  n = std::min(n, kMaxValueLength - std::min(kMaxValueLength, attr_->nameLen));
  attr_->nameLen += appendName(attrText_, p, n);
}

void TWebTokenizer::endAttrName() {
  // On leaving the name: a name the tag already has makes the attribute a
  // duplicate, dropped with its value (the first one wins).
  std::string_view name = nameOf(*attr_);
  std::size_t count = records_.size() - 1;
  constexpr std::size_t kLinearLimit = 32;
  if (count < kLinearLimit) {
    for (std::size_t i = 0; i < count && !attr_->duplicate; ++i) {
      const TAttrRecord& r = records_[i];
      attr_->duplicate = !r.duplicate && nameOf(r) == name;
    }
  } else {
    // A tag with many attributes: a set keeps the test from growing with the square.
    if (manyNames_.empty())
      for (std::size_t i = 0; i < count; ++i)
        if (!records_[i].duplicate) manyNames_.emplace(nameOf(records_[i]));
    attr_->duplicate = !manyNames_.emplace(name).second;
  }
  if (attr_->duplicate) attrText_.resize(attr_->nameOff);
  attr_->valueOff = attrText_.size();
}

void TWebTokenizer::addValue(const char* p, std::size_t n) {
  if (attr_->duplicate || attr_->tooLong) return;
  if (attr_->valueLen + n > kMaxValueLength) {
    attr_->tooLong = true;
    attrText_.resize(attr_->valueOff);
    attr_->valueLen = 0;
    return;
  }
  attrText_.append(p, n);
  attr_->valueLen += n;
}

void TWebTokenizer::blockValue(const char* p, std::size_t n) {
  if (attr_->duplicate) return;
  if (n > kMaxValueLength) {
    attr_->tooLong = true;
    return;
  }
  attr_->valueAt = p;
  attr_->valueLen = n;
}

void TWebTokenizer::emitTag() {
  flushText();
  attributes_.clear();
  for (const TAttrRecord& r : records_) {
    if (r.duplicate) continue;
    attributes_.push_back({nameOf(r), valueOf(r), r.line, r.column, r.tooLong});
  }
  const std::string_view name = blockTagName_.empty() ? std::string_view(tagName_) : blockTagName_;
  TWebTag tag{name, endTag_, selfClosing_, attributes_};
  sink_.Tag(tag);
  attr_ = nullptr;
  state_ = TS::Data;
  if (endTag_ || foreign_ || !contentModelByTag_) return;
  // The elements whose content a tree builder has the tokenizer read as text.
  std::string_view n = name;
  if (NameIs(n, "title") || NameIs(n, "textarea"))
    state_ = TS::Rcdata;
  else if (NameIs(n, "style") || NameIs(n, "xmp") || NameIs(n, "iframe") || NameIs(n, "noembed") ||
           NameIs(n, "noframes")) {
    state_ = TS::Rawtext;
    inStyle_ = styleStart_ = styleText_ && NameIs(n, "style");
  } else if (NameIs(n, "script"))
    state_ = TS::ScriptData;
  else if (NameIs(n, "plaintext"))
    state_ = TS::Plaintext;
  else
    return;
  lastStartTag_ = n;
}

TWebTokenizer::TS TWebTokenizer::returnState() const {
  switch (refReturn_) {
    case TRet::Data:
      return TS::Data;
    case TRet::Rcdata:
      return TS::Rcdata;
    case TRet::AttrDq:
      return TS::AttrValueDq;
    case TRet::AttrSq:
      return TS::AttrValueSq;
    case TRet::AttrUnq:
      return TS::AttrValueUnq;
  }
  return TS::Data;
}

void TWebTokenizer::refOut(std::string_view s) {
  if (refReturn_ == TRet::Data || refReturn_ == TRet::Rcdata)
    addText(s);
  else
    addValue(s.data(), s.size());
}

// ref_ holds the letters and digits read after "&" (and a ";" after them);
// next is the character after those, or -1 at the end of input.
void TWebTokenizer::resolveNamed(int next) {
  HtmlEntities::TNamedMatch m = HtmlEntities::LongestNamedMatch(ref_);
  bool inAttribute = refReturn_ != TRet::Data && refReturn_ != TRet::Rcdata;
  if (m.length > 0 && ref_[m.length - 1] != ';' && inAttribute) {
    // The historical rule: in a value, "&amp=" or "&ampx" stays as written.
    int after = m.length < ref_.size() ? static_cast<unsigned char>(ref_[m.length]) : next;
    if (after == '=' || (after >= 0 && isAlnum(static_cast<char>(after)))) m.length = 0;
  }
  if (m.length == 0) {
    refOut("&");
    refOut(ref_);
  } else {
    refOut(m.utf8);
    refOut(std::string_view(ref_).substr(m.length));
  }
  ref_.clear();
  state_ = returnState();
}

// The common start tag in one pass, without a state change per character:
// the whole tag in this block, no character reference or NUL in it, no name
// that begins with "=". Anything else returns false before p moves, and the
// state machine reads the tag from its start (it calls NewTag again).
bool TWebTokenizer::fastTag(const char*& from, const char* end) {
  const char* p = from;
  newTag(false);
  // Line counting goes back too, as the state machine counts to the same places.
  const char* counted = counted_;
  std::int64_t line = line_, lineStart = lineStart_;
  auto fail = [&] {
    counted_ = counted, line_ = line, lineStart_ = lineStart;
    return false;
  };
  const char* q = p;
  bool upper = scanTo(q, end, kSpace | kNameEnd) & kUpper;
  if (q == end || *q == '\0') return fail();
  if (upper)
    appendName(tagName_, p, q - p);
  else
    blockTagName_ = std::string_view(p, q - p);
  p = q;
  for (;;) {
    while (p < end && IsAsciiSpace(*p)) ++p;
    if (p == end) return fail();
    char c = *p;
    if (c == '>') break;
    if (c == '/') {
      if (p + 1 == end) return fail();
      if (p[1] == '>') {
        selfClosing_ = true;
        ++p;
        break;
      }
      ++p;
      continue;
    }
    if (c == '=' || c == '\0') return fail();
    q = p;
    upper = scanTo(q, end, kSpace | kNameEnd | kAttrNameEnd) & kUpper;
    if (q == end || *q == '\0') return fail();
    newAttribute(p);
    if (upper) {
      addAttrName(p, q - p);
    } else {  // a lower-case name is handed on from the block, uncopied
      attr_->nameAt = p;
      attr_->nameLen = q - p;
    }
    endAttrName();
    p = q;
    while (p < end && IsAsciiSpace(*p)) ++p;
    if (p == end) return fail();
    if (*p != '=') continue;
    ++p;
    while (p < end && IsAsciiSpace(*p)) ++p;
    if (p == end) return fail();
    c = *p;
    if (c == '>') break;
    if (c == '"' || c == '\'') {
      q = ++p;
      scanTo(q, end, c == '"' ? kDqEnd : kSqEnd);
      if (q == end || *q != c) return fail();
      blockValue(p, q - p);
      p = q + 1;
    } else {
      q = p;
      scanTo(q, end, kUnquotedEnd);
      if (q == end || *q == '&' || *q == '\0') return fail();
      blockValue(p, q - p);
      p = q;
    }
  }
  from = p + 1;
  emitTag();
  return true;
}

// The common end tag, "</name>" whole in this block; anything else returns
// false before p moves, for the state machine to read.
bool TWebTokenizer::fastEndTag(const char*& from, const char* end) {
  const char* q = from;
  const bool upper = scanTo(q, end, kSpace | kNameEnd) & kUpper;
  if (q == end || *q != '>') return false;
  newTag(true);
  if (upper)
    appendName(tagName_, from, q - from);
  else
    blockTagName_ = std::string_view(from, q - from);
  from = q + 1;
  emitTag();
  return true;
}

// Run hands the block to the function of the current state's group; each
// reads while the state stays in its group and returns where it stopped.
void TWebTokenizer::run(const char* p, const char* end) {
  while (p < end) {
    switch (state_) {
      case TS::Data:
        p = dataState(p, end);
        break;
      case TS::Rcdata:
      case TS::Rawtext:
      case TS::ScriptData:
      case TS::Plaintext:
        p = textStates(p, end);
        break;
      case TS::TagOpen:
      case TS::EndTagOpen:
      case TS::TagName:
        p = tagOpenStates(p, end);
        break;
      case TS::RcdataLt:
      case TS::RcdataEndTagOpen:
      case TS::RcdataEndTagName:
      case TS::RawtextLt:
      case TS::RawtextEndTagOpen:
      case TS::RawtextEndTagName:
      case TS::ScriptLt:
      case TS::ScriptEndTagOpen:
      case TS::ScriptEndTagName:
      case TS::ScriptEscapedEndTagOpen:
      case TS::ScriptEscapedEndTagName:
        p = textEndTagStates(p, end);
        break;
      case TS::ScriptEscapeStart:
      case TS::ScriptEscapeStartDash:
      case TS::ScriptEscaped:
      case TS::ScriptEscapedDash:
      case TS::ScriptEscapedDashDash:
      case TS::ScriptEscapedLt:
      case TS::ScriptDoubleEscapeStart:
      case TS::ScriptDoubleEscaped:
      case TS::ScriptDoubleEscapedDash:
      case TS::ScriptDoubleEscapedDashDash:
      case TS::ScriptDoubleEscapedLt:
      case TS::ScriptDoubleEscapeEnd:
        p = scriptEscapeStates(p, end);
        break;
      case TS::BeforeAttrName:
      case TS::AttrName:
      case TS::AfterAttrName:
      case TS::BeforeAttrValue:
      case TS::AttrValueDq:
      case TS::AttrValueSq:
      case TS::AttrValueUnq:
      case TS::AfterAttrValueQuoted:
      case TS::SelfClosingStartTag:
        p = attributeStates(p, end);
        break;
      case TS::MarkupDeclarationOpen:
      case TS::Cdata:
      case TS::CdataBracket:
      case TS::CdataEnd:
        p = markupDeclarationStates(p, end);
        break;
      case TS::BogusComment:
      case TS::CommentStart:
      case TS::CommentStartDash:
      case TS::Comment:
      case TS::CommentEndDash:
      case TS::CommentEnd:
      case TS::CommentEndBang:
        p = commentStates(p, end);
        break;
      case TS::Doctype:
        p = doctypeStates(p, end);
        break;
      case TS::CharRef:
      case TS::NamedRef:
      case TS::NumericRef:
      case TS::HexStart:
      case TS::DecStart:
      case TS::Hex:
      case TS::Dec:
        p = charRefStates(p, end);
        break;
    }
  }
}

// 13.2.5.1 Data state.
const char* TWebTokenizer::dataState(const char* p, const char* end) {
  if (!withText_) {
    const char* lt = static_cast<const char*>(std::memchr(p, '<', end - p));
    if (!lt) return end;
    state_ = TS::TagOpen;
    return lt + 1;
  }
  const char* q = p;
  while (q < end && *q != '<' && *q != '&') ++q;
  addText(p, q - p);  // NUL in data stays NUL
  p = q;
  if (p == end) return p;
  if (*p++ == '<') {
    state_ = TS::TagOpen;
  } else {
    refReturn_ = TRet::Data;
    state_ = TS::CharRef;
  }
  return p;
}

// 13.2.5.2 RCDATA state to 13.2.5.5 PLAINTEXT state: the text of the elements
// whose content holds no markup.
const char* TWebTokenizer::textStates(const char* p, const char* end) {
  while (p < end) {
    switch (state_) {
      case TS::Rcdata:
      case TS::Rawtext:
      case TS::ScriptData:
      case TS::Plaintext:
        break;
      default:
        return p;
    }
    if (styleStart_) {
      position(p, styleLine_, styleColumn_);
      styleStart_ = false;
    }
    bool refs = withText_ && state_ == TS::Rcdata;
    bool tags = state_ != TS::Plaintext;
    if (!withText_ && !inStyle_) {
      if (!tags) return end;
      const char* lt = static_cast<const char*>(std::memchr(p, '<', end - p));
      if (!lt) return end;
      p = lt;
    }
    const char* q = p;
    while (q < end && !(tags && *q == '<') && !(refs && *q == '&') && *q != '\0') ++q;
    addText(p, q - p);
    p = q;
    if (p == end) break;
    char c = *p++;
    if (c == '\0') {
      addText(kReplacement);
    } else if (c == '&') {
      refReturn_ = TRet::Rcdata;
      state_ = TS::CharRef;
    } else {
      state_ = state_ == TS::Rcdata    ? TS::RcdataLt
               : state_ == TS::Rawtext ? TS::RawtextLt
                                       : TS::ScriptLt;
    }
  }
  return p;
}

// 13.2.5.6 Tag open state to 13.2.5.8 Tag name state. A start or end tag
// whole in the block goes through FastTag or FastEndTag instead.
const char* TWebTokenizer::tagOpenStates(const char* p, const char* end) {
  while (p < end) {
    char c = *p;
    switch (state_) {
      case TS::TagOpen:
        if (c == '!') {
          ++p;
          md_.clear();
          state_ = TS::MarkupDeclarationOpen;
        } else if (c == '/') {
          ++p;
          state_ = TS::EndTagOpen;
        } else if (isAlpha(c)) {
          if (fastTag(p, end)) return p;  // in the data state or a text state
          newTag(false);
          state_ = TS::TagName;
        } else if (c == '?') {
          comment_.clear();
          state_ = TS::BogusComment;
        } else {
          addText("<");
          state_ = TS::Data;
        }
        break;
      case TS::EndTagOpen:
        if (isAlpha(c)) {
          if (fastEndTag(p, end)) return p;  // in the data state
          newTag(true);
          state_ = TS::TagName;
        } else if (c == '>') {
          ++p;
          state_ = TS::Data;
        } else {
          comment_.clear();
          state_ = TS::BogusComment;
        }
        break;
      case TS::TagName: {
        const char* q = p;
        while (q < end && !IsAsciiSpace(*q) && *q != '/' && *q != '>') ++q;
        addTagName(p, q - p);
        p = q;
        if (p == end) break;
        c = *p++;
        if (c == '>')
          emitTag();
        else
          state_ = c == '/' ? TS::SelfClosingStartTag : TS::BeforeAttrName;
        break;
      }
      default:
        return p;
    }
  }
  return p;
}

// 13.2.5.9 RCDATA less-than sign state to 13.2.5.17 Script data end tag name
// state, with 13.2.5.24 and 13.2.5.25 (the escaped script's end tag open and
// end tag name): "</" and a name in text, an end tag only when it closes the
// element the text is in.
const char* TWebTokenizer::textEndTagStates(const char* p, const char* end) {
  while (p < end) {
    const char c = *p;
    switch (state_) {
      case TS::RcdataLt:
      case TS::RawtextLt:
        if (c == '/') {
          ++p;
          tmp_.clear();
          state_ = state_ == TS::RcdataLt ? TS::RcdataEndTagOpen : TS::RawtextEndTagOpen;
        } else {
          addText("<");
          state_ = state_ == TS::RcdataLt ? TS::Rcdata : TS::Rawtext;
        }
        break;
      case TS::ScriptLt:
        if (c == '/') {
          ++p;
          tmp_.clear();
          state_ = TS::ScriptEndTagOpen;
        } else if (c == '!') {
          ++p;
          addText("<!");
          state_ = TS::ScriptEscapeStart;
        } else {
          addText("<");
          state_ = TS::ScriptData;
        }
        break;
      case TS::RcdataEndTagOpen:
      case TS::RawtextEndTagOpen:
      case TS::ScriptEndTagOpen:
      case TS::ScriptEscapedEndTagOpen: {
        TS text = state_ == TS::RcdataEndTagOpen    ? TS::Rcdata
                  : state_ == TS::RawtextEndTagOpen ? TS::Rawtext
                  : state_ == TS::ScriptEndTagOpen  ? TS::ScriptData
                                                    : TS::ScriptEscaped;
        if (isAlpha(c)) {
          newTag(true);
          state_ = text == TS::Rcdata       ? TS::RcdataEndTagName
                   : text == TS::Rawtext    ? TS::RawtextEndTagName
                   : text == TS::ScriptData ? TS::ScriptEndTagName
                                            : TS::ScriptEscapedEndTagName;
        } else {
          addText("</");
          state_ = text;
        }
        break;
      }
      case TS::RcdataEndTagName:
      case TS::RawtextEndTagName:
      case TS::ScriptEndTagName:
      case TS::ScriptEscapedEndTagName: {
        TS text = state_ == TS::RcdataEndTagName    ? TS::Rcdata
                  : state_ == TS::RawtextEndTagName ? TS::Rawtext
                  : state_ == TS::ScriptEndTagName  ? TS::ScriptData
                                                    : TS::ScriptEscaped;
        // Letters longer than the open element's name cannot end it: they are
        // text, and reading them as text keeps the buffer small.
        if (isAlpha(c) && tmp_.size() <= lastStartTag_.size()) {
          tmp_ += c;
          tagName_ += LowerChar(c);
          ++p;
        } else if ((IsAsciiSpace(c) || c == '/' || c == '>') && appropriateEndTag()) {
          ++p;
          if (c == '>')
            emitTag();
          else
            state_ = c == '/' ? TS::SelfClosingStartTag : TS::BeforeAttrName;
        } else {
          addText("</");
          addText(tmp_);
          state_ = text;
        }
        break;
      }
      default:
        return p;
    }
  }
  return p;
}

// 13.2.5.18 Script data escape start state to 13.2.5.31 Script data double
// escape end state, but for 13.2.5.24 and 13.2.5.25: "<!--" in a script and
// the "<script" inside it, all of it text.
const char* TWebTokenizer::scriptEscapeStates(const char* p, const char* end) {
  while (p < end) {
    const char c = *p;
    switch (state_) {
      case TS::ScriptEscapeStart:
      case TS::ScriptEscapeStartDash:
        if (c == '-') {
          ++p;
          addText("-");
          state_ = state_ == TS::ScriptEscapeStart ? TS::ScriptEscapeStartDash
                                                   : TS::ScriptEscapedDashDash;
        } else {
          state_ = TS::ScriptData;
        }
        break;
      case TS::ScriptEscaped:
      case TS::ScriptEscapedDash:
      case TS::ScriptEscapedDashDash:
        ++p;
        if (c == '-') {
          addText("-");
          state_ = state_ == TS::ScriptEscaped ? TS::ScriptEscapedDash : TS::ScriptEscapedDashDash;
        } else if (c == '<') {
          state_ = TS::ScriptEscapedLt;
        } else if (c == '>' && state_ == TS::ScriptEscapedDashDash) {
          addText(">");
          state_ = TS::ScriptData;
        } else {
          if (c == '\0')
            addText(kReplacement);
          else
            addChar(c);
          state_ = TS::ScriptEscaped;
        }
        break;
      case TS::ScriptEscapedLt:
        if (c == '/') {
          ++p;
          tmp_.clear();
          state_ = TS::ScriptEscapedEndTagOpen;
        } else if (isAlpha(c)) {
          tmp_.clear();
          addText("<");
          state_ = TS::ScriptDoubleEscapeStart;
        } else {
          addText("<");
          state_ = TS::ScriptEscaped;
        }
        break;
      case TS::ScriptDoubleEscapeStart:
      case TS::ScriptDoubleEscapeEnd: {
        bool start = state_ == TS::ScriptDoubleEscapeStart;
        if (IsAsciiSpace(c) || c == '/' || c == '>') {
          ++p;
          addChar(c);
          bool script = tmp_ == "script";
          state_ = start == script ? TS::ScriptDoubleEscaped : TS::ScriptEscaped;
        } else if (isAlpha(c)) {
          ++p;
          if (tmp_.size() < 8) tmp_ += LowerChar(c);
          addChar(c);
        } else {
          state_ = start ? TS::ScriptEscaped : TS::ScriptDoubleEscaped;
        }
        break;
      }
      case TS::ScriptDoubleEscaped:
      case TS::ScriptDoubleEscapedDash:
      case TS::ScriptDoubleEscapedDashDash:
        ++p;
        if (c == '-') {
          addText("-");
          state_ = state_ == TS::ScriptDoubleEscaped ? TS::ScriptDoubleEscapedDash
                                                     : TS::ScriptDoubleEscapedDashDash;
        } else if (c == '<') {
          addText("<");
          state_ = TS::ScriptDoubleEscapedLt;
        } else if (c == '>' && state_ == TS::ScriptDoubleEscapedDashDash) {
          addText(">");
          state_ = TS::ScriptData;
        } else {
          if (c == '\0')
            addText(kReplacement);
          else
            addChar(c);
          state_ = TS::ScriptDoubleEscaped;
        }
        break;
      case TS::ScriptDoubleEscapedLt:
        if (c == '/') {
          ++p;
          tmp_.clear();
          addText("/");
          state_ = TS::ScriptDoubleEscapeEnd;
        } else {
          state_ = TS::ScriptDoubleEscaped;
        }
        break;
      default:
        return p;
    }
  }
  return p;
}

// 13.2.5.32 Before attribute name state to 13.2.5.40 Self-closing start tag
// state.
const char* TWebTokenizer::attributeStates(const char* p, const char* end) {
  while (p < end) {
    char c = *p;
    switch (state_) {
      case TS::BeforeAttrName:
        if (IsAsciiSpace(c)) {
          ++p;
        } else if (c == '/' || c == '>') {
          state_ = TS::AfterAttrName;
        } else {
          newAttribute(p);
          if (c == '=') {  // "=" begins a name here
            addAttrName(p, 1);
            ++p;
          }
          state_ = TS::AttrName;
        }
        break;
      case TS::AttrName: {
        const char* q = p;
        while (q < end && !IsAsciiSpace(*q) && *q != '/' && *q != '>' && *q != '=') ++q;
        addAttrName(p, q - p);
        p = q;
        if (p == end) break;
        endAttrName();
        if (*p == '=') {
          ++p;
          state_ = TS::BeforeAttrValue;
        } else {
          state_ = TS::AfterAttrName;
        }
        break;
      }
      case TS::AfterAttrName:
        if (IsAsciiSpace(c)) {
          ++p;
        } else if (c == '/') {
          ++p;
          state_ = TS::SelfClosingStartTag;
        } else if (c == '=') {
          ++p;
          state_ = TS::BeforeAttrValue;
        } else if (c == '>') {
          ++p;
          emitTag();
        } else {
          newAttribute(p);
          state_ = TS::AttrName;
        }
        break;
      case TS::BeforeAttrValue:
        if (IsAsciiSpace(c)) {
          ++p;
        } else if (c == '"') {
          ++p;
          state_ = TS::AttrValueDq;
        } else if (c == '\'') {
          ++p;
          state_ = TS::AttrValueSq;
        } else if (c == '>') {
          ++p;
          emitTag();
        } else {
          state_ = TS::AttrValueUnq;
        }
        break;
      case TS::AttrValueDq:
      case TS::AttrValueSq:
      case TS::AttrValueUnq: {
        bool unquoted = state_ == TS::AttrValueUnq;
        char quote = state_ == TS::AttrValueDq ? '"' : '\'';
        const char* q = p;
        if (unquoted)
          while (q < end && !IsAsciiSpace(*q) && *q != '>' && *q != '&' && *q != '\0') ++q;
        else
          while (q < end && *q != quote && *q != '&' && *q != '\0') ++q;
        addValue(p, q - p);
        p = q;
        if (p == end) break;
        c = *p++;
        if (c == '\0') {
          addValue(kReplacement.data(), kReplacement.size());
        } else if (c == '&') {
          refReturn_ = state_ == TS::AttrValueDq   ? TRet::AttrDq
                       : state_ == TS::AttrValueSq ? TRet::AttrSq
                                                   : TRet::AttrUnq;
          state_ = TS::CharRef;
        } else if (!unquoted) {
          state_ = TS::AfterAttrValueQuoted;
        } else if (c == '>') {
          emitTag();
        } else {
          state_ = TS::BeforeAttrName;
        }
        break;
      }
      case TS::AfterAttrValueQuoted:
        if (IsAsciiSpace(c)) {
          ++p;
          state_ = TS::BeforeAttrName;
        } else if (c == '/') {
          ++p;
          state_ = TS::SelfClosingStartTag;
        } else if (c == '>') {
          ++p;
          emitTag();
        } else {
          state_ = TS::BeforeAttrName;
        }
        break;
      case TS::SelfClosingStartTag:
        if (c == '>') {
          ++p;
          selfClosing_ = true;
          emitTag();
        } else {
          state_ = TS::BeforeAttrName;
        }
        break;
      default:
        return p;
    }
  }
  return p;
}

// 13.2.5.42 Markup declaration open state, and 13.2.5.69 CDATA section state
// to 13.2.5.71 CDATA section end state. What follows "<!" is kept in md_ while
// it may still open a comment, a doctype or (in svg and math) CDATA.
const char* TWebTokenizer::markupDeclarationStates(const char* p, const char* end) {
  while (p < end) {
    const char c = *p;
    switch (state_) {
      case TS::MarkupDeclarationOpen:
        md_ += c;
        if (md_ == "--") {
          ++p;
          comment_.clear();
          state_ = TS::CommentStart;
        } else if (md_.size() == 7 && opensLike(md_, "DOCTYPE", true)) {
          ++p;
          state_ = TS::Doctype;
        } else if (foreign_ && md_ == "[CDATA[") {
          ++p;
          state_ = TS::Cdata;
        } else if (opensLike(md_, "--", false) || opensLike(md_, "DOCTYPE", true) ||
                   (foreign_ && opensLike(md_, "[CDATA[", false))) {
          ++p;
        } else {
          // Not an opening after all: what was read starts a bogus comment,
          // and c is read again inside it.
          md_.pop_back();
          comment_.clear();
          addComment(md_);
          state_ = TS::BogusComment;
        }
        break;
      case TS::Cdata: {
        const char* q = p;
        while (q < end && *q != ']') ++q;
        addText(p, q - p);
        p = q;
        if (p == end) break;
        ++p;
        state_ = TS::CdataBracket;
        break;
      }
      case TS::CdataBracket:
        if (c == ']') {
          ++p;
          state_ = TS::CdataEnd;
        } else {
          addText("]");
          state_ = TS::Cdata;
        }
        break;
      case TS::CdataEnd:
        if (c == ']') {
          ++p;
          addText("]");
        } else if (c == '>') {
          ++p;
          state_ = TS::Data;
        } else {
          addText("]]");
          state_ = TS::Cdata;
        }
        break;
      default:
        return p;
    }
  }
  return p;
}

// 13.2.5.41 Bogus comment state, and 13.2.5.43 Comment start state to
// 13.2.5.52 Comment end bang state (the comment less-than sign states left
// out, see S).
const char* TWebTokenizer::commentStates(const char* p, const char* end) {
  while (p < end) {
    const char c = *p;
    switch (state_) {
      case TS::BogusComment: {
        const char* q = p;
        while (q < end && *q != '>' && *q != '\0') ++q;
        addComment(p, q - p);
        p = q;
        if (p == end) break;
        if (*p++ == '\0') {
          addComment(kReplacement);
        } else {
          emitComment();
          state_ = TS::Data;
        }
        break;
      }
      case TS::CommentStart:
      case TS::CommentStartDash:
        if (c == '-' && state_ == TS::CommentStart) {
          ++p;
          state_ = TS::CommentStartDash;
        } else if (c == '-') {
          ++p;
          state_ = TS::CommentEnd;
        } else if (c == '>') {  // <!--> and <!--->
          ++p;
          emitComment();
          state_ = TS::Data;
        } else {
          if (state_ == TS::CommentStartDash) addComment("-");
          state_ = TS::Comment;
        }
        break;
      case TS::Comment: {
        const char* q = p;
        while (q < end && *q != '-' && *q != '\0') ++q;
        addComment(p, q - p);
        p = q;
        if (p == end) break;
        if (*p++ == '\0')
          addComment(kReplacement);
        else
          state_ = TS::CommentEndDash;
        break;
      }
      case TS::CommentEndDash:
        if (c == '-') {
          ++p;
          state_ = TS::CommentEnd;
        } else {
          addComment("-");
          state_ = TS::Comment;
        }
        break;
      case TS::CommentEnd:
        if (c == '>') {
          ++p;
          emitComment();
          state_ = TS::Data;
        } else if (c == '!') {
          ++p;
          state_ = TS::CommentEndBang;
        } else if (c == '-') {
          ++p;
          addComment("-");
        } else {
          addComment("--");
          state_ = TS::Comment;
        }
        break;
      case TS::CommentEndBang:
        if (c == '-') {
          ++p;
          addComment("--!");
          state_ = TS::CommentEndDash;
        } else if (c == '>') {  // --!>
          ++p;
          emitComment();
          state_ = TS::Data;
        } else {
          addComment("--!");
          state_ = TS::Comment;
        }
        break;
      default:
        return p;
    }
  }
  return p;
}

// 13.2.5.53 DOCTYPE state to 13.2.5.68 Bogus DOCTYPE state, as one: no token
// is wanted from a doctype, and every one of those states ends it at ">".
const char* TWebTokenizer::doctypeStates(const char* p, const char* end) {
  const char* gt = static_cast<const char*>(std::memchr(p, '>', end - p));
  if (!gt) return end;
  flushText();
  state_ = TS::Data;
  return gt + 1;
}

// 13.2.5.72 Character reference state to 13.2.5.80 Numeric character
// reference end state. The output goes to the text or the attribute value the
// reference was found in (refReturn_), and the state returns there.
const char* TWebTokenizer::charRefStates(const char* p, const char* end) {
  while (p < end) {
    const char c = *p;
    switch (state_) {
      case TS::CharRef:
        if (isAlnum(c)) {
          ref_.clear();
          state_ = TS::NamedRef;
        } else if (c == '#') {
          ++p;
          ref_.assign("#");
          state_ = TS::NumericRef;
        } else {
          refOut("&");
          state_ = returnState();
        }
        break;
      case TS::NamedRef: {
        // Letters and digits beyond the longest name cannot change the match;
        // they stay in the input, where they are plain text.
        constexpr std::size_t kKeep = HtmlEntities::kMaxNameLength + 1;
        while (p < end && isAlnum(*p) && ref_.size() < kKeep) ref_ += *p++;
        if (p == end) break;
        if (*p == ';' && ref_.size() < kKeep) {
          ref_ += *p++;
          resolveNamed(-1);  // a match that ends at ";" needs no next character
        } else {
          resolveNamed(static_cast<unsigned char>(*p));
        }
        break;
      }
      case TS::NumericRef:
        number_ = 0;
        if (c == 'x' || c == 'X') {
          ++p;
          ref_ += c;
          state_ = TS::HexStart;
        } else {
          state_ = TS::DecStart;
        }
        break;
      case TS::HexStart:
      case TS::DecStart:
        if (state_ == TS::HexStart ? hexValue(c) >= 0 : isDigit(c)) {
          state_ = state_ == TS::HexStart ? TS::Hex : TS::Dec;
        } else {
          refOut("&");
          refOut(ref_);
          state_ = returnState();
        }
        break;
      case TS::Hex:
      case TS::Dec: {
        bool hex = state_ == TS::Hex;
        int digit;
        while (p < end && (digit = hex ? hexValue(*p) : (isDigit(*p) ? *p - '0' : -1)) >= 0) {
          number_ = std::min<std::uint32_t>(number_ * (hex ? 16 : 10) + digit, 0x110000);
          ++p;
        }
        if (p == end) break;
        if (*p == ';') ++p;
        char utf8[4];
        refOut({utf8, HtmlEntities::EncodeUtf8(HtmlEntities::NumericReference(number_), utf8)});
        state_ = returnState();
        break;
      }
      default:
        return p;
    }
  }
  return p;
}

void TWebTokenizer::Finish() {
  // End of input in each state, as the standard has it: an open tag is
  // dropped, an open comment is emitted, pending text is flushed.
  for (;;) {
    switch (state_) {
      case TS::TagOpen:
        addText("<");
        break;
      case TS::EndTagOpen:
        addText("</");
        break;
      case TS::RcdataLt:
      case TS::RawtextLt:
      case TS::ScriptLt:
      case TS::ScriptEscapedLt:
        addText("<");
        break;
      case TS::RcdataEndTagOpen:
      case TS::RawtextEndTagOpen:
      case TS::ScriptEndTagOpen:
      case TS::ScriptEscapedEndTagOpen:
        addText("</");
        break;
      case TS::RcdataEndTagName:
      case TS::RawtextEndTagName:
      case TS::ScriptEndTagName:
      case TS::ScriptEscapedEndTagName:
        addText("</");
        addText(tmp_);
        break;
      case TS::MarkupDeclarationOpen:
        comment_.clear();
        addComment(md_);
        emitComment();
        break;
      case TS::BogusComment:
      case TS::CommentStart:
      case TS::Comment:
      case TS::CommentEnd:
      case TS::CommentStartDash:
      case TS::CommentEndDash:
      case TS::CommentEndBang:
        emitComment();
        break;
      case TS::CdataBracket:
        addText("]");
        break;
      case TS::CdataEnd:
        addText("]]");
        break;
      case TS::CharRef:
        refOut("&");
        state_ = returnState();
        continue;
      case TS::NamedRef:
        resolveNamed(-1);
        continue;
      case TS::NumericRef:
      case TS::HexStart:
      case TS::DecStart:
        refOut("&");
        refOut(ref_);
        state_ = returnState();
        continue;
      case TS::Hex:
      case TS::Dec: {
        char utf8[4];
        refOut({utf8, HtmlEntities::EncodeUtf8(HtmlEntities::NumericReference(number_), utf8)});
        state_ = returnState();
        continue;
      }
      default:
        break;
    }
    break;
  }
  flushText();
  state_ = TS::Data;
}
