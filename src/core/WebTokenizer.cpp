#include "WebTokenizer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "AsciiText.h"
#include "Exceptions.h"
#include "HtmlEntities.h"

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
enum class TWebTokenizer::S : std::uint8_t {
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

constexpr std::string_view Replacement = "\xEF\xBF\xBD";  // U+FFFD

inline bool IsAlpha(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAlnum(char c) { return IsAlpha(c) || IsDigit(c); }
inline int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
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
inline std::uint8_t TagByte(char c) { return kTagBytes[static_cast<unsigned char>(c)]; }

// Moves q up to the first byte of a class in stop (or end); returns the
// classes of the bytes passed over.
inline std::uint8_t ScanTo(const char*& q, const char* end, std::uint8_t stop) {
  std::uint8_t seen = 0;
  for (; q < end; ++q) {
    const std::uint8_t b = TagByte(*q);
    if (b & stop) break;
    seen |= b;
  }
  return seen;
}

// Prefix test for "<!" openings: case-insensitive for DOCTYPE only.
bool OpensLike(std::string_view seen, std::string_view word, bool anyCase) {
  if (seen.size() > word.size()) return false;
  for (std::size_t i = 0; i < seen.size(); ++i)
    if (anyCase ? LowerChar(seen[i]) != LowerChar(word[i]) : seen[i] != word[i]) return false;
  return true;
}

// Appends a tag or attribute name, lower-cased, NUL as U+FFFD; returns the
// bytes added. The whole run is copied first and fixed in place after.
std::size_t AppendName(std::string& out, const char* p, std::size_t n) {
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
    fixed += out[i] == '\0' ? std::string(Replacement) : std::string(1, out[i]);
  out.replace(at, std::string::npos, fixed);
  return fixed.size();
}

}  // namespace

TWebTokenizer::TWebTokenizer(TWebTokenSink& sink, bool withText)
    : sink_(sink), withText_(withText), state_(S::Data) {
  ref_.reserve(64);
  tagName_.reserve(64);
  attrText_.reserve(1024);
  records_.reserve(32);
  attributes_.reserve(32);
}

void TWebTokenizer::Reset(TWebContent content, std::string_view lastStartTag) {
  switch (content) {
    case TWebContent::Data:
      state_ = S::Data;
      break;
    case TWebContent::Rcdata:
      state_ = S::Rcdata;
      break;
    case TWebContent::Rawtext:
      state_ = S::Rawtext;
      break;
    case TWebContent::ScriptData:
      state_ = S::ScriptData;
      break;
    case TWebContent::Plaintext:
      state_ = S::Plaintext;
      break;
    case TWebContent::Cdata:
      state_ = S::Cdata;
      break;
  }
  lastStartTag_ = lastStartTag;
  foreign_ = false;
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
  Process(scratch_.data(), scratch_.size());
}

void TWebTokenizer::Read(TStream& stream) {
  Reset();
  if (!readBlock_) readBlock_.reset(new char[BlockSize]);
  char* buf = readBlock_.get();
  try {
    // Enough bytes to see a byte order mark, however the stream splits its reads.
    std::size_t size = 0;
    while (size < 3) {
      std::size_t n = stream.Read(buf + size, BlockSize - size);
      if (n == 0) break;
      size += n;
    }
    auto* u = reinterpret_cast<unsigned char*>(buf);
    std::size_t skip = 0;
    if (size >= 2 && u[0] == 0xFF && u[1] == 0xFE) {
      utf16_ = 1, skip = 2;
    } else if (size >= 2 && u[0] == 0xFE && u[1] == 0xFF) {
      utf16_ = 2, skip = 2;
    } else if (size >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) {
      skip = 3;
    }
    while (size > 0) {
      if (utf16_)
        FeedUtf16(u + skip, size - skip);
      else
        Process(buf + skip, size - skip);
      skip = 0;
      size = stream.Read(buf, BlockSize);
    }
  } catch (const EStreamError& e) {
    // The page ends where the stream failed; the caller learns of it.
    failed_ = true;
    failure_ = e.what();
  }
  if (utf16_ && (oddByte_ >= 0 || highSurrogate_)) {
    scratch_.assign(Replacement);
    Process(scratch_.data(), scratch_.size());
  }
  Finish();
}

void TWebTokenizer::FeedUtf16(const unsigned char* p, std::size_t size) {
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
      scratch_ += Replacement;  // a lone high surrogate
      highSurrogate_ = 0;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF)
      highSurrogate_ = unit;
    else if (unit >= 0xDC00 && unit <= 0xDFFF)
      scratch_ += Replacement;
    else
      HtmlEntities::AppendUtf8(scratch_, unit);
  }
  Process(scratch_.data(), scratch_.size());
}

void TWebTokenizer::Process(char* begin, std::size_t size) {
  // Input preprocessing: CR LF and a lone CR both become one LF, even when a
  // block ends between the CR and its LF.
  if (dropLineFeed_ && size > 0 && *begin == '\n') ++begin, --size;
  dropLineFeed_ = false;
  if (char* cr = static_cast<char*>(std::memchr(begin, '\r', size))) {
    char* end = begin + size;
    char* out = cr;
    for (const char* in = cr; in < end; ++in) {
      if (*in != '\r') {
        *out++ = *in;
        continue;
      }
      *out++ = '\n';
      if (in + 1 < end && in[1] == '\n')
        ++in;
      else if (in + 1 == end)
        dropLineFeed_ = true;
    }
    size = out - begin;
  }
  block_ = counted_ = begin;
  Run(begin, begin + size);
  CountLines(begin + size);
  blockOffset_ += static_cast<std::int64_t>(size);
}

void TWebTokenizer::CountLines(const char* upTo) {
  while (const void* lf = std::memchr(counted_, '\n', upTo - counted_)) {
    ++line_;
    counted_ = static_cast<const char*>(lf) + 1;
    lineStart_ = blockOffset_ + (counted_ - block_);
  }
  counted_ = upTo;
}

void TWebTokenizer::Position(const char* p, std::int64_t& line, std::int64_t& column) {
  CountLines(p);
  line = line_;
  column = blockOffset_ + (p - block_) - lineStart_ + 1;
}

void TWebTokenizer::FlushText() {
  if (text_.empty()) return;
  sink_.Text(text_);
  text_.clear();
}

void TWebTokenizer::EmitComment() {
  FlushText();
  if (withText_) sink_.Comment(comment_);
  comment_.clear();
}

void TWebTokenizer::NewTag(bool endTag) {
  endTag_ = endTag;
  selfClosing_ = false;
  tagName_.clear();
  blockTagName_ = {};
  attrText_.clear();
  records_.clear();
  manyNames_.clear();
  attr_ = nullptr;
}

void TWebTokenizer::AddTagName(const char* p, std::size_t n) {
  AppendName(tagName_, p, std::min(n, MaxValueLength - std::min(MaxValueLength, tagName_.size())));
}

void TWebTokenizer::NewAttribute(const char* at) {
  TAttrRecord r{attrText_.size(), 0, 0, 0, 0, 0, false, false, nullptr, nullptr};
  Position(at, r.line, r.column);
  records_.push_back(r);
  attr_ = &records_.back();
}

void TWebTokenizer::AddAttrName(const char* p, std::size_t n) {
  n = std::min(n, MaxValueLength - std::min(MaxValueLength, attr_->nameLen));
  attr_->nameLen += AppendName(attrText_, p, n);
}

void TWebTokenizer::EndAttrName() {
  // On leaving the name: a name the tag already has makes the attribute a
  // duplicate, dropped with its value (the first one wins).
  std::string_view name = NameOf(*attr_);
  std::size_t count = records_.size() - 1;
  constexpr std::size_t LinearLimit = 32;
  if (count < LinearLimit) {
    for (std::size_t i = 0; i < count && !attr_->duplicate; ++i) {
      const TAttrRecord& r = records_[i];
      attr_->duplicate = !r.duplicate && NameOf(r) == name;
    }
  } else {
    // A tag with many attributes: a set keeps the test from growing with the square.
    if (manyNames_.empty())
      for (std::size_t i = 0; i < count; ++i)
        if (!records_[i].duplicate) manyNames_.emplace(NameOf(records_[i]));
    attr_->duplicate = !manyNames_.emplace(name).second;
  }
  if (attr_->duplicate) attrText_.resize(attr_->nameOff);
  attr_->valueOff = attrText_.size();
}

void TWebTokenizer::AddValue(const char* p, std::size_t n) {
  if (attr_->duplicate || attr_->tooLong) return;
  if (attr_->valueLen + n > MaxValueLength) {
    attr_->tooLong = true;
    attrText_.resize(attr_->valueOff);
    attr_->valueLen = 0;
    return;
  }
  attrText_.append(p, n);
  attr_->valueLen += n;
}

void TWebTokenizer::BlockValue(const char* p, std::size_t n) {
  if (attr_->duplicate) return;
  if (n > MaxValueLength) {
    attr_->tooLong = true;
    return;
  }
  attr_->valueAt = p;
  attr_->valueLen = n;
}

void TWebTokenizer::EmitTag() {
  FlushText();
  attributes_.clear();
  for (const TAttrRecord& r : records_) {
    if (r.duplicate) continue;
    attributes_.push_back({NameOf(r), ValueOf(r), r.line, r.column, r.tooLong});
  }
  const std::string_view name = blockTagName_.empty() ? std::string_view(tagName_) : blockTagName_;
  TWebTag tag{name, endTag_, selfClosing_, attributes_};
  sink_.Tag(tag);
  attr_ = nullptr;
  state_ = S::Data;
  if (endTag_ || foreign_ || !contentModelByTag_) return;
  // The elements whose content a tree builder has the tokenizer read as text.
  std::string_view n = name;
  if (NameIs(n, "title") || NameIs(n, "textarea"))
    state_ = S::Rcdata;
  else if (NameIs(n, "style") || NameIs(n, "xmp") || NameIs(n, "iframe") || NameIs(n, "noembed") ||
           NameIs(n, "noframes"))
    state_ = S::Rawtext;
  else if (NameIs(n, "script"))
    state_ = S::ScriptData;
  else if (NameIs(n, "plaintext"))
    state_ = S::Plaintext;
  else
    return;
  lastStartTag_ = n;
}

TWebTokenizer::S TWebTokenizer::ReturnState() const {
  switch (refReturn_) {
    case Ret::Data:
      return S::Data;
    case Ret::Rcdata:
      return S::Rcdata;
    case Ret::AttrDq:
      return S::AttrValueDq;
    case Ret::AttrSq:
      return S::AttrValueSq;
    case Ret::AttrUnq:
      return S::AttrValueUnq;
  }
  return S::Data;
}

void TWebTokenizer::RefOut(std::string_view s) {
  if (refReturn_ == Ret::Data || refReturn_ == Ret::Rcdata)
    AddText(s);
  else
    AddValue(s.data(), s.size());
}

// ref_ holds the letters and digits read after "&" (and a ";" after them);
// next is the character after those, or -1 at the end of input.
void TWebTokenizer::ResolveNamed(int next) {
  HtmlEntities::TNamedMatch m = HtmlEntities::LongestNamedMatch(ref_);
  bool inAttribute = refReturn_ != Ret::Data && refReturn_ != Ret::Rcdata;
  if (m.length > 0 && ref_[m.length - 1] != ';' && inAttribute) {
    // The historical rule: in a value, "&amp=" or "&ampx" stays as written.
    int after = m.length < ref_.size() ? static_cast<unsigned char>(ref_[m.length]) : next;
    if (after == '=' || (after >= 0 && IsAlnum(static_cast<char>(after)))) m.length = 0;
  }
  if (m.length == 0) {
    RefOut("&");
    RefOut(ref_);
  } else {
    RefOut(m.utf8);
    RefOut(std::string_view(ref_).substr(m.length));
  }
  ref_.clear();
  state_ = ReturnState();
}

// The common start tag in one pass, without a state change per character:
// the whole tag in this block, no character reference or NUL in it, no name
// that begins with "=". Anything else returns false before p moves, and the
// state machine reads the tag from its start (it calls NewTag again).
bool TWebTokenizer::FastTag(const char*& from, const char* end) {
  const char* p = from;
  NewTag(false);
  // Line counting goes back too, as the state machine counts to the same places.
  const char* counted = counted_;
  std::int64_t line = line_, lineStart = lineStart_;
  auto fail = [&] {
    counted_ = counted, line_ = line, lineStart_ = lineStart;
    return false;
  };
  const char* q = p;
  bool upper = ScanTo(q, end, kSpace | kNameEnd) & kUpper;
  if (q == end || *q == '\0') return fail();
  if (upper)
    AppendName(tagName_, p, q - p);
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
    upper = ScanTo(q, end, kSpace | kNameEnd | kAttrNameEnd) & kUpper;
    if (q == end || *q == '\0') return fail();
    NewAttribute(p);
    if (upper) {
      AddAttrName(p, q - p);
    } else {  // a lower-case name is handed on from the block, uncopied
      attr_->nameAt = p;
      attr_->nameLen = q - p;
    }
    EndAttrName();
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
      ScanTo(q, end, c == '"' ? kDqEnd : kSqEnd);
      if (q == end || *q != c) return fail();
      BlockValue(p, q - p);
      p = q + 1;
    } else {
      q = p;
      ScanTo(q, end, kUnquotedEnd);
      if (q == end || *q == '&' || *q == '\0') return fail();
      BlockValue(p, q - p);
      p = q;
    }
  }
  from = p + 1;
  EmitTag();
  return true;
}

// The common end tag, "</name>" whole in this block; anything else returns
// false before p moves, for the state machine to read.
bool TWebTokenizer::FastEndTag(const char*& from, const char* end) {
  const char* q = from;
  const bool upper = ScanTo(q, end, kSpace | kNameEnd) & kUpper;
  if (q == end || *q != '>') return false;
  NewTag(true);
  if (upper)
    AppendName(tagName_, from, q - from);
  else
    blockTagName_ = std::string_view(from, q - from);
  from = q + 1;
  EmitTag();
  return true;
}

// Run hands the block to the function of the current state's group; each
// reads while the state stays in its group and returns where it stopped.
void TWebTokenizer::Run(const char* p, const char* end) {
  while (p < end) {
    switch (state_) {
      case S::Data:
        p = dataState(p, end);
        break;
      case S::Rcdata:
      case S::Rawtext:
      case S::ScriptData:
      case S::Plaintext:
        p = textStates(p, end);
        break;
      case S::TagOpen:
      case S::EndTagOpen:
      case S::TagName:
        p = tagOpenStates(p, end);
        break;
      case S::RcdataLt:
      case S::RcdataEndTagOpen:
      case S::RcdataEndTagName:
      case S::RawtextLt:
      case S::RawtextEndTagOpen:
      case S::RawtextEndTagName:
      case S::ScriptLt:
      case S::ScriptEndTagOpen:
      case S::ScriptEndTagName:
      case S::ScriptEscapedEndTagOpen:
      case S::ScriptEscapedEndTagName:
        p = textEndTagStates(p, end);
        break;
      case S::ScriptEscapeStart:
      case S::ScriptEscapeStartDash:
      case S::ScriptEscaped:
      case S::ScriptEscapedDash:
      case S::ScriptEscapedDashDash:
      case S::ScriptEscapedLt:
      case S::ScriptDoubleEscapeStart:
      case S::ScriptDoubleEscaped:
      case S::ScriptDoubleEscapedDash:
      case S::ScriptDoubleEscapedDashDash:
      case S::ScriptDoubleEscapedLt:
      case S::ScriptDoubleEscapeEnd:
        p = scriptEscapeStates(p, end);
        break;
      case S::BeforeAttrName:
      case S::AttrName:
      case S::AfterAttrName:
      case S::BeforeAttrValue:
      case S::AttrValueDq:
      case S::AttrValueSq:
      case S::AttrValueUnq:
      case S::AfterAttrValueQuoted:
      case S::SelfClosingStartTag:
        p = attributeStates(p, end);
        break;
      case S::MarkupDeclarationOpen:
      case S::Cdata:
      case S::CdataBracket:
      case S::CdataEnd:
        p = markupDeclarationStates(p, end);
        break;
      case S::BogusComment:
      case S::CommentStart:
      case S::CommentStartDash:
      case S::Comment:
      case S::CommentEndDash:
      case S::CommentEnd:
      case S::CommentEndBang:
        p = commentStates(p, end);
        break;
      case S::Doctype:
        p = doctypeStates(p, end);
        break;
      case S::CharRef:
      case S::NamedRef:
      case S::NumericRef:
      case S::HexStart:
      case S::DecStart:
      case S::Hex:
      case S::Dec:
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
    state_ = S::TagOpen;
    return lt + 1;
  }
  const char* q = p;
  while (q < end && *q != '<' && *q != '&') ++q;
  AddText(p, q - p);  // NUL in data stays NUL
  p = q;
  if (p == end) return p;
  if (*p++ == '<') {
    state_ = S::TagOpen;
  } else {
    refReturn_ = Ret::Data;
    state_ = S::CharRef;
  }
  return p;
}

// 13.2.5.2 RCDATA state to 13.2.5.5 PLAINTEXT state: the text of the elements
// whose content holds no markup.
const char* TWebTokenizer::textStates(const char* p, const char* end) {
  while (p < end) {
    switch (state_) {
      case S::Rcdata:
      case S::Rawtext:
      case S::ScriptData:
      case S::Plaintext:
        break;
      default:
        return p;
    }
    bool refs = withText_ && state_ == S::Rcdata;
    bool tags = state_ != S::Plaintext;
    if (!withText_) {
      if (!tags) return end;
      const char* lt = static_cast<const char*>(std::memchr(p, '<', end - p));
      if (!lt) return end;
      p = lt;
    }
    const char* q = p;
    while (q < end && !(tags && *q == '<') && !(refs && *q == '&') && *q != '\0') ++q;
    AddText(p, q - p);
    p = q;
    if (p == end) break;
    char c = *p++;
    if (c == '\0') {
      AddText(Replacement);
    } else if (c == '&') {
      refReturn_ = Ret::Rcdata;
      state_ = S::CharRef;
    } else {
      state_ = state_ == S::Rcdata    ? S::RcdataLt
               : state_ == S::Rawtext ? S::RawtextLt
                                      : S::ScriptLt;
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
      case S::TagOpen:
        if (c == '!') {
          ++p;
          md_.clear();
          state_ = S::MarkupDeclarationOpen;
        } else if (c == '/') {
          ++p;
          state_ = S::EndTagOpen;
        } else if (IsAlpha(c)) {
          if (FastTag(p, end)) return p;  // in the data state or a text state
          NewTag(false);
          state_ = S::TagName;
        } else if (c == '?') {
          comment_.clear();
          state_ = S::BogusComment;
        } else {
          AddText("<");
          state_ = S::Data;
        }
        break;
      case S::EndTagOpen:
        if (IsAlpha(c)) {
          if (FastEndTag(p, end)) return p;  // in the data state
          NewTag(true);
          state_ = S::TagName;
        } else if (c == '>') {
          ++p;
          state_ = S::Data;
        } else {
          comment_.clear();
          state_ = S::BogusComment;
        }
        break;
      case S::TagName: {
        const char* q = p;
        while (q < end && !IsAsciiSpace(*q) && *q != '/' && *q != '>') ++q;
        AddTagName(p, q - p);
        p = q;
        if (p == end) break;
        c = *p++;
        if (c == '>')
          EmitTag();
        else
          state_ = c == '/' ? S::SelfClosingStartTag : S::BeforeAttrName;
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
      case S::RcdataLt:
      case S::RawtextLt:
        if (c == '/') {
          ++p;
          tmp_.clear();
          state_ = state_ == S::RcdataLt ? S::RcdataEndTagOpen : S::RawtextEndTagOpen;
        } else {
          AddText("<");
          state_ = state_ == S::RcdataLt ? S::Rcdata : S::Rawtext;
        }
        break;
      case S::ScriptLt:
        if (c == '/') {
          ++p;
          tmp_.clear();
          state_ = S::ScriptEndTagOpen;
        } else if (c == '!') {
          ++p;
          AddText("<!");
          state_ = S::ScriptEscapeStart;
        } else {
          AddText("<");
          state_ = S::ScriptData;
        }
        break;
      case S::RcdataEndTagOpen:
      case S::RawtextEndTagOpen:
      case S::ScriptEndTagOpen:
      case S::ScriptEscapedEndTagOpen: {
        S text = state_ == S::RcdataEndTagOpen    ? S::Rcdata
                 : state_ == S::RawtextEndTagOpen ? S::Rawtext
                 : state_ == S::ScriptEndTagOpen  ? S::ScriptData
                                                  : S::ScriptEscaped;
        if (IsAlpha(c)) {
          NewTag(true);
          state_ = text == S::Rcdata       ? S::RcdataEndTagName
                   : text == S::Rawtext    ? S::RawtextEndTagName
                   : text == S::ScriptData ? S::ScriptEndTagName
                                           : S::ScriptEscapedEndTagName;
        } else {
          AddText("</");
          state_ = text;
        }
        break;
      }
      case S::RcdataEndTagName:
      case S::RawtextEndTagName:
      case S::ScriptEndTagName:
      case S::ScriptEscapedEndTagName: {
        S text = state_ == S::RcdataEndTagName    ? S::Rcdata
                 : state_ == S::RawtextEndTagName ? S::Rawtext
                 : state_ == S::ScriptEndTagName  ? S::ScriptData
                                                  : S::ScriptEscaped;
        // Letters longer than the open element's name cannot end it: they are
        // text, and reading them as text keeps the buffer small.
        if (IsAlpha(c) && tmp_.size() <= lastStartTag_.size()) {
          tmp_ += c;
          tagName_ += LowerChar(c);
          ++p;
        } else if ((IsAsciiSpace(c) || c == '/' || c == '>') && AppropriateEndTag()) {
          ++p;
          if (c == '>')
            EmitTag();
          else
            state_ = c == '/' ? S::SelfClosingStartTag : S::BeforeAttrName;
        } else {
          AddText("</");
          AddText(tmp_);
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
      case S::ScriptEscapeStart:
      case S::ScriptEscapeStartDash:
        if (c == '-') {
          ++p;
          AddText("-");
          state_ =
              state_ == S::ScriptEscapeStart ? S::ScriptEscapeStartDash : S::ScriptEscapedDashDash;
        } else {
          state_ = S::ScriptData;
        }
        break;
      case S::ScriptEscaped:
      case S::ScriptEscapedDash:
      case S::ScriptEscapedDashDash:
        ++p;
        if (c == '-') {
          AddText("-");
          state_ = state_ == S::ScriptEscaped ? S::ScriptEscapedDash : S::ScriptEscapedDashDash;
        } else if (c == '<') {
          state_ = S::ScriptEscapedLt;
        } else if (c == '>' && state_ == S::ScriptEscapedDashDash) {
          AddText(">");
          state_ = S::ScriptData;
        } else {
          if (c == '\0')
            AddText(Replacement);
          else
            AddChar(c);
          state_ = S::ScriptEscaped;
        }
        break;
      case S::ScriptEscapedLt:
        if (c == '/') {
          ++p;
          tmp_.clear();
          state_ = S::ScriptEscapedEndTagOpen;
        } else if (IsAlpha(c)) {
          tmp_.clear();
          AddText("<");
          state_ = S::ScriptDoubleEscapeStart;
        } else {
          AddText("<");
          state_ = S::ScriptEscaped;
        }
        break;
      case S::ScriptDoubleEscapeStart:
      case S::ScriptDoubleEscapeEnd: {
        bool start = state_ == S::ScriptDoubleEscapeStart;
        if (IsAsciiSpace(c) || c == '/' || c == '>') {
          ++p;
          AddChar(c);
          bool script = tmp_ == "script";
          state_ = start == script ? S::ScriptDoubleEscaped : S::ScriptEscaped;
        } else if (IsAlpha(c)) {
          ++p;
          if (tmp_.size() < 8) tmp_ += LowerChar(c);
          AddChar(c);
        } else {
          state_ = start ? S::ScriptEscaped : S::ScriptDoubleEscaped;
        }
        break;
      }
      case S::ScriptDoubleEscaped:
      case S::ScriptDoubleEscapedDash:
      case S::ScriptDoubleEscapedDashDash:
        ++p;
        if (c == '-') {
          AddText("-");
          state_ = state_ == S::ScriptDoubleEscaped ? S::ScriptDoubleEscapedDash
                                                    : S::ScriptDoubleEscapedDashDash;
        } else if (c == '<') {
          AddText("<");
          state_ = S::ScriptDoubleEscapedLt;
        } else if (c == '>' && state_ == S::ScriptDoubleEscapedDashDash) {
          AddText(">");
          state_ = S::ScriptData;
        } else {
          if (c == '\0')
            AddText(Replacement);
          else
            AddChar(c);
          state_ = S::ScriptDoubleEscaped;
        }
        break;
      case S::ScriptDoubleEscapedLt:
        if (c == '/') {
          ++p;
          tmp_.clear();
          AddText("/");
          state_ = S::ScriptDoubleEscapeEnd;
        } else {
          state_ = S::ScriptDoubleEscaped;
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
      case S::BeforeAttrName:
        if (IsAsciiSpace(c)) {
          ++p;
        } else if (c == '/' || c == '>') {
          state_ = S::AfterAttrName;
        } else {
          NewAttribute(p);
          if (c == '=') {  // "=" begins a name here
            AddAttrName(p, 1);
            ++p;
          }
          state_ = S::AttrName;
        }
        break;
      case S::AttrName: {
        const char* q = p;
        while (q < end && !IsAsciiSpace(*q) && *q != '/' && *q != '>' && *q != '=') ++q;
        AddAttrName(p, q - p);
        p = q;
        if (p == end) break;
        EndAttrName();
        if (*p == '=') {
          ++p;
          state_ = S::BeforeAttrValue;
        } else {
          state_ = S::AfterAttrName;
        }
        break;
      }
      case S::AfterAttrName:
        if (IsAsciiSpace(c)) {
          ++p;
        } else if (c == '/') {
          ++p;
          state_ = S::SelfClosingStartTag;
        } else if (c == '=') {
          ++p;
          state_ = S::BeforeAttrValue;
        } else if (c == '>') {
          ++p;
          EmitTag();
        } else {
          NewAttribute(p);
          state_ = S::AttrName;
        }
        break;
      case S::BeforeAttrValue:
        if (IsAsciiSpace(c)) {
          ++p;
        } else if (c == '"') {
          ++p;
          state_ = S::AttrValueDq;
        } else if (c == '\'') {
          ++p;
          state_ = S::AttrValueSq;
        } else if (c == '>') {
          ++p;
          EmitTag();
        } else {
          state_ = S::AttrValueUnq;
        }
        break;
      case S::AttrValueDq:
      case S::AttrValueSq:
      case S::AttrValueUnq: {
        bool unquoted = state_ == S::AttrValueUnq;
        char quote = state_ == S::AttrValueDq ? '"' : '\'';
        const char* q = p;
        if (unquoted)
          while (q < end && !IsAsciiSpace(*q) && *q != '>' && *q != '&' && *q != '\0') ++q;
        else
          while (q < end && *q != quote && *q != '&' && *q != '\0') ++q;
        AddValue(p, q - p);
        p = q;
        if (p == end) break;
        c = *p++;
        if (c == '\0') {
          AddValue(Replacement.data(), Replacement.size());
        } else if (c == '&') {
          refReturn_ = state_ == S::AttrValueDq   ? Ret::AttrDq
                       : state_ == S::AttrValueSq ? Ret::AttrSq
                                                  : Ret::AttrUnq;
          state_ = S::CharRef;
        } else if (!unquoted) {
          state_ = S::AfterAttrValueQuoted;
        } else if (c == '>') {
          EmitTag();
        } else {
          state_ = S::BeforeAttrName;
        }
        break;
      }
      case S::AfterAttrValueQuoted:
        if (IsAsciiSpace(c)) {
          ++p;
          state_ = S::BeforeAttrName;
        } else if (c == '/') {
          ++p;
          state_ = S::SelfClosingStartTag;
        } else if (c == '>') {
          ++p;
          EmitTag();
        } else {
          state_ = S::BeforeAttrName;
        }
        break;
      case S::SelfClosingStartTag:
        if (c == '>') {
          ++p;
          selfClosing_ = true;
          EmitTag();
        } else {
          state_ = S::BeforeAttrName;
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
      case S::MarkupDeclarationOpen:
        md_ += c;
        if (md_ == "--") {
          ++p;
          comment_.clear();
          state_ = S::CommentStart;
        } else if (md_.size() == 7 && OpensLike(md_, "DOCTYPE", true)) {
          ++p;
          state_ = S::Doctype;
        } else if (foreign_ && md_ == "[CDATA[") {
          ++p;
          state_ = S::Cdata;
        } else if (OpensLike(md_, "--", false) || OpensLike(md_, "DOCTYPE", true) ||
                   (foreign_ && OpensLike(md_, "[CDATA[", false))) {
          ++p;
        } else {
          // Not an opening after all: what was read starts a bogus comment,
          // and c is read again inside it.
          md_.pop_back();
          comment_.clear();
          AddComment(md_);
          state_ = S::BogusComment;
        }
        break;
      case S::Cdata: {
        const char* q = p;
        while (q < end && *q != ']') ++q;
        AddText(p, q - p);
        p = q;
        if (p == end) break;
        ++p;
        state_ = S::CdataBracket;
        break;
      }
      case S::CdataBracket:
        if (c == ']') {
          ++p;
          state_ = S::CdataEnd;
        } else {
          AddText("]");
          state_ = S::Cdata;
        }
        break;
      case S::CdataEnd:
        if (c == ']') {
          ++p;
          AddText("]");
        } else if (c == '>') {
          ++p;
          state_ = S::Data;
        } else {
          AddText("]]");
          state_ = S::Cdata;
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
      case S::BogusComment: {
        const char* q = p;
        while (q < end && *q != '>' && *q != '\0') ++q;
        AddComment(p, q - p);
        p = q;
        if (p == end) break;
        if (*p++ == '\0') {
          AddComment(Replacement);
        } else {
          EmitComment();
          state_ = S::Data;
        }
        break;
      }
      case S::CommentStart:
      case S::CommentStartDash:
        if (c == '-' && state_ == S::CommentStart) {
          ++p;
          state_ = S::CommentStartDash;
        } else if (c == '-') {
          ++p;
          state_ = S::CommentEnd;
        } else if (c == '>') {  // <!--> and <!--->
          ++p;
          EmitComment();
          state_ = S::Data;
        } else {
          if (state_ == S::CommentStartDash) AddComment("-");
          state_ = S::Comment;
        }
        break;
      case S::Comment: {
        const char* q = p;
        while (q < end && *q != '-' && *q != '\0') ++q;
        AddComment(p, q - p);
        p = q;
        if (p == end) break;
        if (*p++ == '\0')
          AddComment(Replacement);
        else
          state_ = S::CommentEndDash;
        break;
      }
      case S::CommentEndDash:
        if (c == '-') {
          ++p;
          state_ = S::CommentEnd;
        } else {
          AddComment("-");
          state_ = S::Comment;
        }
        break;
      case S::CommentEnd:
        if (c == '>') {
          ++p;
          EmitComment();
          state_ = S::Data;
        } else if (c == '!') {
          ++p;
          state_ = S::CommentEndBang;
        } else if (c == '-') {
          ++p;
          AddComment("-");
        } else {
          AddComment("--");
          state_ = S::Comment;
        }
        break;
      case S::CommentEndBang:
        if (c == '-') {
          ++p;
          AddComment("--!");
          state_ = S::CommentEndDash;
        } else if (c == '>') {  // --!>
          ++p;
          EmitComment();
          state_ = S::Data;
        } else {
          AddComment("--!");
          state_ = S::Comment;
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
  FlushText();
  state_ = S::Data;
  return gt + 1;
}

// 13.2.5.72 Character reference state to 13.2.5.80 Numeric character
// reference end state. The output goes to the text or the attribute value the
// reference was found in (refReturn_), and the state returns there.
const char* TWebTokenizer::charRefStates(const char* p, const char* end) {
  while (p < end) {
    const char c = *p;
    switch (state_) {
      case S::CharRef:
        if (IsAlnum(c)) {
          ref_.clear();
          state_ = S::NamedRef;
        } else if (c == '#') {
          ++p;
          ref_.assign("#");
          state_ = S::NumericRef;
        } else {
          RefOut("&");
          state_ = ReturnState();
        }
        break;
      case S::NamedRef: {
        // Letters and digits beyond the longest name cannot change the match;
        // they stay in the input, where they are plain text.
        constexpr std::size_t Keep = HtmlEntities::MaxNameLength + 1;
        while (p < end && IsAlnum(*p) && ref_.size() < Keep) ref_ += *p++;
        if (p == end) break;
        if (*p == ';' && ref_.size() < Keep) {
          ref_ += *p++;
          ResolveNamed(-1);  // a match that ends at ";" needs no next character
        } else {
          ResolveNamed(static_cast<unsigned char>(*p));
        }
        break;
      }
      case S::NumericRef:
        number_ = 0;
        if (c == 'x' || c == 'X') {
          ++p;
          ref_ += c;
          state_ = S::HexStart;
        } else {
          state_ = S::DecStart;
        }
        break;
      case S::HexStart:
      case S::DecStart:
        if (state_ == S::HexStart ? HexValue(c) >= 0 : IsDigit(c)) {
          state_ = state_ == S::HexStart ? S::Hex : S::Dec;
        } else {
          RefOut("&");
          RefOut(ref_);
          state_ = ReturnState();
        }
        break;
      case S::Hex:
      case S::Dec: {
        bool hex = state_ == S::Hex;
        int digit;
        while (p < end && (digit = hex ? HexValue(*p) : (IsDigit(*p) ? *p - '0' : -1)) >= 0) {
          number_ = std::min<std::uint32_t>(number_ * (hex ? 16 : 10) + digit, 0x110000);
          ++p;
        }
        if (p == end) break;
        if (*p == ';') ++p;
        char utf8[4];
        RefOut({utf8, HtmlEntities::EncodeUtf8(HtmlEntities::NumericReference(number_), utf8)});
        state_ = ReturnState();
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
      case S::TagOpen:
        AddText("<");
        break;
      case S::EndTagOpen:
        AddText("</");
        break;
      case S::RcdataLt:
      case S::RawtextLt:
      case S::ScriptLt:
      case S::ScriptEscapedLt:
        AddText("<");
        break;
      case S::RcdataEndTagOpen:
      case S::RawtextEndTagOpen:
      case S::ScriptEndTagOpen:
      case S::ScriptEscapedEndTagOpen:
        AddText("</");
        break;
      case S::RcdataEndTagName:
      case S::RawtextEndTagName:
      case S::ScriptEndTagName:
      case S::ScriptEscapedEndTagName:
        AddText("</");
        AddText(tmp_);
        break;
      case S::MarkupDeclarationOpen:
        comment_.clear();
        AddComment(md_);
        EmitComment();
        break;
      case S::BogusComment:
      case S::CommentStart:
      case S::Comment:
      case S::CommentEnd:
      case S::CommentStartDash:
      case S::CommentEndDash:
      case S::CommentEndBang:
        EmitComment();
        break;
      case S::CdataBracket:
        AddText("]");
        break;
      case S::CdataEnd:
        AddText("]]");
        break;
      case S::CharRef:
        RefOut("&");
        state_ = ReturnState();
        continue;
      case S::NamedRef:
        ResolveNamed(-1);
        continue;
      case S::NumericRef:
      case S::HexStart:
      case S::DecStart:
        RefOut("&");
        RefOut(ref_);
        state_ = ReturnState();
        continue;
      case S::Hex:
      case S::Dec: {
        char utf8[4];
        RefOut({utf8, HtmlEntities::EncodeUtf8(HtmlEntities::NumericReference(number_), utf8)});
        state_ = ReturnState();
        continue;
      }
      default:
        break;
    }
    break;
  }
  FlushText();
  state_ = S::Data;
}
