// A tokenizer that reads a page as the HTML standard's tokenizer does, for
// what matters to links: start and end tags with their attributes, comments,
// and the text of the raw-text elements, which holds no markup. A forward-only
// scan over large blocks read from the stream; buffers are reused from token
// to token, and no line is too long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Streams.h"

// True when name is the given literal; cheaper than operator== on the short
// names of tags and attributes, as the compiler inlines the fixed-size compare.
template <std::size_t N>
inline bool NameIs(std::string_view name, const char (&literal)[N]) {
  return name.size() == N - 1 && std::memcmp(name.data(), literal, N - 1) == 0;
}

struct TWebAttribute {
  std::string_view name;    // lower-cased
  std::string_view value;   // character references decoded; empty when tooLong
  std::int64_t line = 0;    // where the name begins: 1-based line, and
  std::int64_t column = 0;  // 1-based byte offset in that line
  bool tooLong = false;     // the value was longer than MaxValueLength and is not kept
};

struct TWebTag {
  std::string_view name;  // lower-cased
  bool endTag = false;
  bool selfClosing = false;
  std::span<const TWebAttribute> attributes;  // in source order, duplicates dropped
};

// Receives the tokens. Views are valid only during the call.
class TWebTokenSink {
 public:
  virtual ~TWebTokenSink() = default;
  virtual void Tag(const TWebTag& tag) = 0;
  // Comments and text arrive only when the tokenizer was asked for them.
  virtual void Comment(std::string_view) {}
  virtual void Text(std::string_view) {}
  // The whole text of a <style> element, when the tokenizer was asked for it,
  // with the line and column of its first byte.
  virtual void StyleText(std::string_view /*text*/, std::int64_t /*line*/,
                         std::int64_t /*column*/) {}
};

// The content models the tokenizer can start in (and switches to by itself).
enum class TWebContent { Data, Rcdata, Rawtext, ScriptData, Plaintext, Cdata };

class TWebTokenizer {
 public:
  // Longest attribute value kept; a longer one is flagged, not kept, so a
  // megabyte data: image costs no megabyte of memory. Names are cut to it.
  static constexpr std::size_t kMaxValueLength = 64 * 1024;
  // Bytes asked of the stream per read.
  static constexpr std::size_t kBlockSize = 64 * 1024;

  // withText: also hand out text and comments (the link reader does without,
  // which lets it skip text at memchr speed).
  explicit TWebTokenizer(TWebTokenSink& sink, bool withText = false);

  // Reads the whole stream as one page, from a fresh start. A page that begins
  // with a UTF-16 byte order mark is read as UTF-16 and handed on as UTF-8; a
  // UTF-8 one is skipped. A stream failure (EStreamError) ends the page where
  // it happened; ReadFailed and FailureMessage tell of it.
  void Read(TStream& stream);
  bool ReadFailed() const { return failed_; }
  const std::string& FailureMessage() const { return failure_; }

  // Pieces of Read, for callers that hand in the bytes themselves: Reset, then
  // Feed as often as needed (blocks may split anything), then Finish.
  void Reset(TWebContent content = TWebContent::Data, std::string_view lastStartTag = {});
  void Feed(std::string_view bytes);
  void Finish();

  // After a start tag of title, textarea, style, xmp, iframe, noembed,
  // noframes, script or plaintext the tokenizer moves to that element's
  // content model, as a browser's tree builder has it do. Off for tokenizer
  // tests that expect none of that. On by default.
  void SetContentModelByTag(bool on) { contentModelByTag_ = on; }
  // Set by the sink while the tokens are inside svg or math: there, no tag
  // changes the content model, and <![CDATA[ opens a CDATA section.
  void SetForeignContent(bool on) { foreign_ = on; }
  // Hand out the text of each <style> element (StyleText), whose sheet may
  // name resources; the rest of the text is still skipped.
  void SetStyleText(bool on) { styleText_ = on; }

 private:
  enum class TS : std::uint8_t;
  enum class TRet : std::uint8_t { Data, Rcdata, AttrDq, AttrSq, AttrUnq };
  // An attribute's name and value are kept in attrText_ at their offsets, or,
  // when FastTag found them ready to hand on, seen where they are in the block.
  struct TAttrRecord {
    std::size_t nameOff, nameLen, valueOff, valueLen;
    std::int64_t line, column;
    bool tooLong, duplicate;
    const char* nameAt = nullptr;
    const char* valueAt = nullptr;
  };
  std::string_view nameOf(const TAttrRecord& r) const {
    return {r.nameAt ? r.nameAt : attrText_.data() + r.nameOff, r.nameLen};
  }
  std::string_view valueOf(const TAttrRecord& r) const {
    return {r.valueAt ? r.valueAt : attrText_.data() + r.valueOff, r.valueLen};
  }

  void process(char* begin, std::size_t size);
  void run(const char* p, const char* end);
  // One function per group of the standard's states: each reads from p while
  // the state stays in its group and returns where it stopped (end when the
  // block is used up). Inlined into Run, their one caller, so that a change of
  // state costs what it did when Run was one switch: the path from data to
  // tag open and back, which every tag takes, makes no call.
  [[gnu::always_inline]] inline const char* dataState(const char* p, const char* end);
  [[gnu::always_inline]] inline const char* textStates(const char* p, const char* end);
  [[gnu::always_inline]] inline const char* tagOpenStates(const char* p, const char* end);
  [[gnu::always_inline]] inline const char* textEndTagStates(const char* p, const char* end);
  [[gnu::always_inline]] inline const char* scriptEscapeStates(const char* p, const char* end);
  [[gnu::always_inline]] inline const char* attributeStates(const char* p, const char* end);
  [[gnu::always_inline]] inline const char* markupDeclarationStates(const char* p, const char* end);
  [[gnu::always_inline]] inline const char* commentStates(const char* p, const char* end);
  [[gnu::always_inline]] inline const char* doctypeStates(const char* p, const char* end);
  [[gnu::always_inline]] inline const char* charRefStates(const char* p, const char* end);
  bool fastTag(const char*& p, const char* end);
  bool fastEndTag(const char*& p, const char* end);
  void feedUtf16(const unsigned char* p, std::size_t size);

  // Line and column of p in the current block.
  void position(const char* p, std::int64_t& line, std::int64_t& column);
  void countLines(const char* upTo);

  void addText(const char* p, std::size_t n) {
    if (withText_ || inStyle_) text_.append(p, n);
  }
  void addText(std::string_view s) { addText(s.data(), s.size()); }
  void addChar(char c) {
    if (withText_ || inStyle_) text_ += c;
  }
  void addComment(const char* p, std::size_t n) {
    if (withText_) comment_.append(p, n);
  }
  void addComment(std::string_view s) { addComment(s.data(), s.size()); }
  void flushText();
  void emitComment();

  void newTag(bool endTag);
  void addTagName(const char* p, std::size_t n);
  void newAttribute(const char* at);
  void addAttrName(const char* p, std::size_t n);
  void endAttrName();
  void addValue(const char* p, std::size_t n);
  void blockValue(const char* p, std::size_t n);  // FastTag's whole value, seen in the block
  void emitTag();
  bool appropriateEndTag() const { return !lastStartTag_.empty() && tagName_ == lastStartTag_; }

  // Character references: output goes to the value or the text, by refReturn_.
  void refOut(std::string_view s);
  void resolveNamed(int next);
  TS returnState() const;

  TWebTokenSink& sink_;
  bool withText_;
  bool contentModelByTag_ = true;
  bool foreign_ = false;
  bool styleText_ = false;
  // In a <style>, whose text is kept; its first byte's place is yet to be taken.
  bool inStyle_ = false, styleStart_ = false;
  std::int64_t styleLine_ = 0, styleColumn_ = 0;

  TS state_;
  TRet refReturn_ = TRet::Data;
  std::string ref_;  // a named reference's characters, or "#"/"#x" of a numeric one
  std::uint32_t number_ = 0;
  std::string md_;   // characters after "<!" while they may still open a comment, doctype, CDATA
  std::string tmp_;  // the temporary buffer of the raw-text end tag and script escape states
  std::string lastStartTag_;

  // The tag being read.
  bool endTag_ = false, selfClosing_ = false;
  std::string tagName_;
  std::string_view blockTagName_;  // the name in the block, already lower case (fast paths)
  std::string attrText_;           // names and values of the tag's attributes, one after the other
  std::vector<TAttrRecord> records_;
  std::vector<TWebAttribute> attributes_;
  std::unordered_set<std::string> manyNames_;  // duplicate test on tags with many attributes
  TAttrRecord* attr_ = nullptr;

  std::string text_, comment_;

  // Line counting over the current block; lines and offsets are 64-bit.
  const char* block_ = nullptr;
  const char* counted_ = nullptr;
  std::int64_t blockOffset_ = 0;  // offset of block_ in the page (after line-end folding)
  std::int64_t lineStart_ = 0;    // offset of the current line's first byte
  std::int64_t line_ = 1;
  bool dropLineFeed_ = false;  // the last block ended in CR: a LF next belongs to it

  // Read's buffers, kept from page to page.
  std::unique_ptr<char[]> readBlock_;
  std::string scratch_;
  int utf16_ = 0;  // 0: not UTF-16, 1: little endian, 2: big endian
  int oddByte_ = -1;
  char32_t highSurrogate_ = 0;

  bool failed_ = false;
  std::string failure_;
};
