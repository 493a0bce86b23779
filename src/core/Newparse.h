// The HTML tokenizer: splits a page's bytes into tags, end tags, comments,
// directives, entities, text runs, numbers and single characters, reading the
// source through one fixed buffer, so a page of any size takes constant memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Streams.h"

// Size of every tokenizer's buffer. A line (or a run up to a ">") must fit in it.
inline constexpr int ParseBufferSize = 4096;

// Kind of the current token: one of the codes below, or the code (33 to 255) of
// a single character.
using TTokenKind = std::uint8_t;

inline constexpr TTokenKind tokEOF = 0;     // end of the source, or a NUL byte in it
inline constexpr TTokenKind tokText = 1;    // text run
inline constexpr TTokenKind tokString = 2;  // reserved: never produced
inline constexpr TTokenKind tokNumber = 4;
inline constexpr TTokenKind tokComment = 6;     // <!-- ... >
inline constexpr TTokenKind tokTag = 7;         // < ... >
inline constexpr TTokenKind tokEndTag = 8;      // </ ... >
inline constexpr TTokenKind tokDirective = 13;  // <# ... >
inline constexpr TTokenKind tokEntity = 14;     // &name;

// The buffered source: refill, white space, line counting, errors, single
// characters and token text. Not used by itself; see TTextParser and THtmlParser.
//
// A tokenizer holds its first token once constructed. Only the constructor of
// the class being created reads it, so that it follows that class's rules.
class TCustomParser {
 public:
  virtual ~TCustomParser();
  TCustomParser(const TCustomParser&) = delete;
  TCustomParser& operator=(const TCustomParser&) = delete;

  // Moves to the next token and returns its kind. After the end, tokEOF again.
  virtual TTokenKind NextToken();
  // A copy of the current token's text (a tag-like token gives its body).
  virtual std::string TokenString() const;
  // Raises EParserError with "<message> on line <n>".
  [[noreturn]] virtual void RaiseError(const std::string& message);

  TTokenKind Token() const { return FToken; }
  // The line of the current token's first byte: 1 plus every line end before
  // it (LineEnds.h), those inside tags and comments included.
  std::int64_t LineNo() const { return FLineNo; }
  // The column of the current token's first byte: 1 plus the bytes between it
  // and the line end before it (or the byte order mark that opens the page).
  std::int64_t TokenColumn() const { return FTokenColumn; }
  // Why the source stopped before its end ("" when it did not): a read failed.
  const std::string& SourceError() const { return fSourceError_; }

 protected:
  // The stream is not owned; it must outlive the tokenizer. Neither constructor
  // reads a token: the most derived constructor calls ReadFirstToken.
  explicit TCustomParser(TStream& stream);
  explicit TCustomParser(std::string text);

  // Tag passed by a derived class to its base's constructor, so that only the
  // most derived constructor reads the first token.
  struct TDeferFirstToken {};

  void ReadFirstToken() { NextToken(); }

  // Refill, called when a scan meets NUL at FSourcePtr. bodyOpen: a tag-like
  // token is open (body FTokenStart..FTextEnd) and keeps its bytes.
  void FillBuffer(bool bodyOpen = false);
  void SkipWhiteSpace();
  // The single-character step: the byte at FSourcePtr is the token.
  TTokenKind SingleCharToken() {
    FToken = *FSourcePtr;
    if (FToken != 0) ++FSourcePtr;
    return FToken;
  }
  // Ends the valid source after the last line feed, or failing that the last
  // ">", between from and the last byte a full buffer may keep in its scan.
  // Returns null when there is neither.
  unsigned char* FindCut(unsigned char* from) const;
  // Moves the end marker to limit.
  void SetScanLimit(unsigned char* limit);
  // Adds the line ends in [from, to) to lines and moves FLineStartAt past the
  // last. Ranges are counted in source order; one that starts where the last
  // ended in CR takes a LF at its start as that CR's.
  void CountLines(const unsigned char* from, const unsigned char* to, std::int64_t& lines);
  // Offset in the source of a byte at p in the unread part of the buffer.
  std::int64_t OffsetOf(const unsigned char* p) const {
    return FReadTotal - static_cast<std::int64_t>(FDataEnd - p);
  }

  TStream* FSourceStream;
  unsigned char* FBufStart = nullptr;
  unsigned char* FDataEnd = nullptr;
  unsigned char* FBufLimit = nullptr;
  unsigned char* FSourcePtr = nullptr;
  unsigned char* FScanLimit = nullptr;
  unsigned char* FTokenStart = nullptr;
  unsigned char* FTextEnd = nullptr;
  std::int64_t FLineNo = 1;
  std::int64_t FTokenColumn = 1;
  std::int64_t FPendingLines = 0;  // line feeds inside the current token, counted at the next
  std::int64_t FReadTotal = 0;     // bytes read from the stream so far
  std::int64_t FLineStartAt = 0;   // offset in the source of the current line's first byte
  unsigned char FHeldChar = 0;
  TTokenKind FToken = tokEOF;

  // Bookkeeping for a tag-like token that runs across a refill.
  bool FCutPending = false;       // full buffer read inside a tag body: cut at its ">"
  bool FBodyCut = false;          // the body was cut to what fits; the rest is skipped
  bool FBodyRefilled = false;     // a refill has already met the current body
  std::int64_t FTokenBehind = 0;  // the current token's bytes no longer in the buffer

 private:
  explicit TCustomParser(std::unique_ptr<TStream> owned);
  void allocateBuffer();

  std::unique_ptr<unsigned char[]> fBuffer_;  // FBufStart..FBufLimit
  std::unique_ptr<TStream> fOwnedStream_;     // the stream made over a text
  bool fSourceFailed_ = false;                // a read failed: nothing more is read
  std::int64_t fCrEndAt_ = -1;                // offset just past the last CR counted
  std::string fSourceError_;
};

// Adds text runs (tokText) and numbers (tokNumber).
class TTextParser : public TCustomParser {
 public:
  explicit TTextParser(TStream& stream) : TCustomParser(stream) { ReadFirstToken(); }
  explicit TTextParser(std::string text) : TCustomParser(std::move(text)) { ReadFirstToken(); }

  TTokenKind NextToken() override;

 protected:
  TTextParser(TStream& stream, TDeferFirstToken) : TCustomParser(stream) {}
  TTextParser(std::string text, TDeferFirstToken) : TCustomParser(std::move(text)) {}

  // Step 2 of NextToken: the token at FSourcePtr, white space already skipped.
  TTokenKind ScanTextToken();
};

// Adds entities, start and end tags, comments, directives and the "<!" token.
// The page scan creates one over a page's file stream and walks it to tokEOF.
class THtmlParser : public TTextParser {
 public:
  explicit THtmlParser(TStream& stream) : TTextParser(stream, TDeferFirstToken{}) {
    ReadFirstToken();
  }
  explicit THtmlParser(std::string text) : TTextParser(std::move(text), TDeferFirstToken{}) {
    ReadFirstToken();
  }

  TTokenKind NextToken() override;
  std::string TokenString() const override;
  // The text of TokenString without a copy: valid until the next NextToken.
  std::string_view TokenView() const;

  struct TSourcePosition {
    std::int64_t line;
    std::int64_t column;
  };
  // Where the byte at offset in TokenView stands in the source, for a tag-like
  // token (its body follows its opening, "<", "</", "<!--" or "<#"). An offset
  // past a body cut short is taken as its end.
  TSourcePosition PositionInToken(std::size_t offset) const;

 protected:
  THtmlParser(TStream& stream, TDeferFirstToken d) : TTextParser(stream, d) {}
  THtmlParser(std::string text, TDeferFirstToken d) : TTextParser(std::move(text), d) {}

  // Scans a tag-like body up to its first ">" and ends the token with kind.
  void ScanTagBody(TTokenKind kind);

 private:
  std::uint8_t fBodyLead_ = 0;  // bytes of the current tag-like token's opening
};
