// The HTML tokenizer.
//
// Coding rules for the buffer positions (every function here keeps them):
//  1. FBufStart <= FTokenStart <= FSourcePtr <= FScanLimit <= FDataEnd <= FBufLimit,
//     and FScanLimit < FBufLimit: the end marker always has a byte of its own.
//  2. FBufStart..FScanLimit is the valid source. The byte at FScanLimit reads NUL
//     (the end marker) and FHeldChar keeps the byte that belongs there; the bytes
//     after it up to FDataEnd were read but are held back for the next refill.
//  3. No scanning loop checks bounds: each stops at NUL, and only SkipWhiteSpace
//     and ScanTagBody refill when they meet it. A NUL before FScanLimit is a NUL
//     in the page and ends the source for good.
//  4. Between tokens, a full buffer's valid source ends just after a line feed,
//     or failing that just after a ">": no text run, number or entity holds
//     either byte, so only a tag-like token can run into the marker.
//  5. A tag-like body lies at FTokenStart..FTextEnd, copied down over its opening
//     as the scan goes; FTextEnd <= FSourcePtr. The first refill inside it keeps
//     the whole body ahead of the unread bytes, so a body that fits the buffer
//     stays whole wherever it starts; a later refill keeps at most MaxKeptBody
//     bytes. Either defers the cut of rule 4 to the body's ">", which is itself
//     a place to cut.
//  6. TokenString reads only FTokenStart..FTextEnd or FTokenStart..FSourcePtr.
//  7. Nothing is allocated per token; a string is built only by TokenString
//     (TokenView lends the same bytes without a copy).
#include "Newparse.h"

#include <algorithm>
#include <cstring>

#include "Exceptions.h"
#include "LineEnds.h"
#include "UiHooks.h"

namespace {

// A body longer than the buffer keeps at most this many of its first bytes, so
// every further refill inside it still scans at least half a buffer further.
constexpr std::size_t kMaxKeptBody = ParseBufferSize / 2;

// The last byte a full buffer may keep in its valid source (offset
// ParseBufferSize - 2); the byte after it is the end marker's own.
constexpr std::ptrdiff_t kLastCutOffset = ParseBufferSize - 2;

enum : std::uint8_t {
  ccTextStart = 1,    // ! ( ) * , A-Z _ a-z
  ccTextMore = 2,     // space ! ( ) * 0-9 A-Z _ a-z
  ccWord = 4,         // 0-9 A-Z _ a-z: may follow an apostrophe or hyphen in a run
  ccNumberStart = 8,  // - 0-9
  ccNumberMore = 16,  // + - . 0-9 E e
  ccEntity = 32,      // # 0-9 A-Z a-z
};

struct TCharClasses {
  std::uint8_t of[256] = {};
  constexpr TCharClasses() {
    for (int c = '0'; c <= '9'; ++c)
      of[c] = ccTextMore | ccWord | ccNumberStart | ccNumberMore | ccEntity;
    for (int c = 'A'; c <= 'Z'; ++c) of[c] = ccTextStart | ccTextMore | ccWord | ccEntity;
    for (int c = 'a'; c <= 'z'; ++c) of[c] = ccTextStart | ccTextMore | ccWord | ccEntity;
    for (unsigned char c : {'!', '(', ')', '*'}) of[c] = ccTextStart | ccTextMore;
    of[static_cast<unsigned char>('_')] = ccTextStart | ccTextMore | ccWord;
    of[static_cast<unsigned char>(',')] = ccTextStart;  // starts a run, never continues one
    of[static_cast<unsigned char>(' ')] = ccTextMore;
    of[static_cast<unsigned char>('-')] = ccNumberStart | ccNumberMore;
    of[static_cast<unsigned char>('+')] = ccNumberMore;
    of[static_cast<unsigned char>('.')] = ccNumberMore;
    of[static_cast<unsigned char>('E')] |= ccNumberMore;
    of[static_cast<unsigned char>('e')] |= ccNumberMore;
    of[static_cast<unsigned char>('#')] = ccEntity;
  }
};
constexpr TCharClasses kClasses;

inline bool is(unsigned char c, std::uint8_t cls) { return (kClasses.of[c] & cls) != 0; }

}  // namespace

// ---- TCustomParser ----

TCustomParser::TCustomParser(TStream& stream) : FSourceStream(&stream) { allocateBuffer(); }

TCustomParser::TCustomParser(std::string text)
    : TCustomParser(std::make_unique<TStringStream>(std::move(text))) {}

TCustomParser::TCustomParser(std::unique_ptr<TStream> owned)
    : FSourceStream(owned.get()), fOwnedStream_(std::move(owned)) {
  allocateBuffer();
}

void TCustomParser::allocateBuffer() {
  // Zeroed, so that no byte the tokenizer ever looks at is indeterminate.
  fBuffer_ = std::make_unique<unsigned char[]>(ParseBufferSize);
  FBufStart = fBuffer_.get();
  FBufLimit = FBufStart + ParseBufferSize;
  FDataEnd = FSourcePtr = FScanLimit = FTokenStart = FBufStart;
}

TCustomParser::~TCustomParser() {
  // Hand the stream back at the current token's first byte.
  try {
    FSourceStream->SeekRelative((FTokenStart - FDataEnd) - FTokenBehind);
  } catch (const EStreamError&) {
    // A destructor cannot raise; the stream's position is then undefined.
  }
}

TTokenKind TCustomParser::NextToken() { return SingleCharToken(); }

std::string TCustomParser::TokenString() const {
  const unsigned char* end = FToken == tokString ? FTextEnd : FSourcePtr;
  return std::string(reinterpret_cast<const char*>(FTokenStart), end - FTokenStart);
}

void TCustomParser::RaiseError(const std::string& message) {
  throw EParserError(message + " on line " + std::to_string(FLineNo));
}

unsigned char* TCustomParser::FindCut(unsigned char* from) const {
  unsigned char* low = std::max(from, FBufStart + 1);
  unsigned char* high = FBufStart + kLastCutOffset;
  if (low > high) return nullptr;
  std::size_t length = high - low + 1;
  if (void* lf = memrchr(low, '\n', length)) return static_cast<unsigned char*>(lf) + 1;
  if (void* gt = memrchr(low, '>', length)) return static_cast<unsigned char*>(gt) + 1;
  return nullptr;
}

void TCustomParser::SetScanLimit(unsigned char* limit) {
  *FScanLimit = FHeldChar;
  FScanLimit = limit;
  FHeldChar = *limit;
  *limit = 0;
}

void TCustomParser::FillBuffer(bool bodyOpen) {
  // A NUL in the page, or a read that failed before, ends the source for good.
  if (FSourcePtr != FScanLimit || fSourceFailed_) return;
  *FScanLimit = FHeldChar;
  FCutPending = false;

  std::size_t keep = 0;
  if (bodyOpen) {
    // A body still under a buffer's length at its first refill stays whole; at
    // most ParseBufferSize - 2 bytes, so the refill still reads a byte.
    std::size_t body = FTextEnd - FTokenStart;
    keep = FBodyRefilled ? std::min(body, kMaxKeptBody) : body;
    if (keep < body) FBodyCut = true;
    FBodyRefilled = true;
    FTokenBehind += (FSourcePtr - FTokenStart) - static_cast<std::ptrdiff_t>(keep);
    std::memmove(FBufStart, FTokenStart, keep);
    FTextEnd = FBufStart + keep;
  }
  std::size_t unread = FDataEnd - FSourcePtr;
  std::memmove(FBufStart + keep, FSourcePtr, unread);
  FTokenStart = FBufStart;
  FSourcePtr = FBufStart + keep;
  FDataEnd = FSourcePtr + unread;

  const bool firstRead = FReadTotal == 0;
  try {
    // A stream may deliver less than asked; only a read of nothing ends it.
    while (FDataEnd < FBufLimit) {
      std::size_t count = FSourceStream->Read(FDataEnd, FBufLimit - FDataEnd);
      if (count == 0) break;
      FDataEnd += count;
      FReadTotal += static_cast<std::int64_t>(count);
    }
  } catch (const EStreamError& e) {
    // The source ends after the bytes already read; nothing is read again.
    fSourceFailed_ = true;
    fSourceError_ = e.Message();
    FScanLimit = FDataEnd;
    FHeldChar = *FScanLimit;
    *FScanLimit = 0;
    ShowErrorMessageBox("Error", "FSourcePtr^ = " + std::string(1, static_cast<char>(*FSourcePtr)));
    return;
  }

  if (firstRead) {
    // A byte order mark is neither a token nor a column.
    const std::size_t bom = Utf8BomLength(FSourcePtr, FDataEnd - FSourcePtr);
    FTokenStart = FSourcePtr += bom;
    FLineStartAt = static_cast<std::int64_t>(bom);
  }
  FScanLimit = FDataEnd;
  if (FDataEnd == FBufLimit) {
    if (bodyOpen) {
      // The body's own ">" will be the cut (ScanTagBody makes it).
      FScanLimit = FBufLimit - 1;
      FCutPending = true;
    } else if (unsigned char* cut = FindCut(FSourcePtr)) {
      FScanLimit = cut;
    } else {
      // Leave an empty valid source behind, so that any further call meets
      // the same error rather than unmarked bytes.
      FScanLimit = FSourcePtr;
      FHeldChar = *FScanLimit;
      *FScanLimit = 0;
      RaiseError("Line too long");
    }
  }
  FHeldChar = *FScanLimit;
  *FScanLimit = 0;
}

void TCustomParser::SkipWhiteSpace() {
  FTokenBehind = 0;
  FLineNo += FPendingLines;
  FPendingLines = 0;
  unsigned char* p = FSourcePtr;
  unsigned char* from = p;
  bool lineEnd = false;  // the run since from holds a CR or LF
  for (;;) {
    unsigned char c = *p;
    if (c > ' ') break;
    if (c == '\n' || c == '\r') {
      lineEnd = true;
    } else if (c == 0) {
      // Counted before the refill moves the bytes; an error it raises names
      // this line.
      if (lineEnd) CountLines(from, p, FLineNo);
      lineEnd = false;
      FSourcePtr = p;
      FillBuffer();
      p = from = FSourcePtr;
      if (*p == 0) break;
      continue;
    }
    ++p;
  }
  if (lineEnd) CountLines(from, p, FLineNo);
  FSourcePtr = p;
  FTokenColumn = OffsetOf(p) - FLineStartAt + 1;
}

void TCustomParser::CountLines(const unsigned char* from, const unsigned char* to,
                               std::int64_t& lines) {
  bool afterCr = OffsetOf(from) == fCrEndAt_;
  const auto* begin = reinterpret_cast<const char*>(from);
  if (const char* last = CountLineEnds(begin, begin + (to - from), lines, afterCr))
    FLineStartAt = OffsetOf(from) + (last - begin);
  if (afterCr) fCrEndAt_ = OffsetOf(to);
}

// ---- TTextParser ----

TTokenKind TTextParser::NextToken() {
  SkipWhiteSpace();
  FTokenStart = FSourcePtr;
  return ScanTextToken();
}

TTokenKind TTextParser::ScanTextToken() {
  unsigned char* p = FSourcePtr;
  unsigned char c = *p;
  if (is(c, ccTextStart)) {
    ++p;
    for (;;) {
      while (is(*p, ccTextMore)) ++p;
      // "don't", "well-known": an apostrophe or hyphen joins two words. The
      // byte after it is in bounds: it is at most the end marker.
      if ((*p == '\'' || *p == '-') && is(p[1], ccWord)) {
        p += 2;
        continue;
      }
      break;
    }
    FSourcePtr = p;
    return FToken = tokText;
  }
  if (is(c, ccNumberStart)) {
    ++p;
    while (is(*p, ccNumberMore)) ++p;
    FSourcePtr = p;
    return FToken = tokNumber;
  }
  return SingleCharToken();
}

// ---- THtmlParser ----

TTokenKind THtmlParser::NextToken() {
  SkipWhiteSpace();
  unsigned char* p = FSourcePtr;
  FTokenStart = p;
  switch (*p) {
    case '&':
      ++p;
      while (is(*p, ccEntity)) ++p;
      if (*p == ';') {
        FSourcePtr = p + 1;
        return FToken = tokEntity;
      }
      FSourcePtr = p;  // "&" and its run, without a ";"
      return FToken = '&';

    case '<':
      FTextEnd = p;  // the body is copied down to the "<"
      ++p;
      switch (*p) {
        case '!':
          ++p;
          if (p[0] == '-') {
            if (p[1] == '-') {
              FSourcePtr = p + 2;
              fBodyLead_ = 4;
              ScanTagBody(tokComment);
              return FToken;
            }
            ++p;  // "<!-": the token takes the one hyphen
          }
          FSourcePtr = p;
          return FToken = '!';
        case '#':
          FSourcePtr = p + 1;
          fBodyLead_ = 2;
          ScanTagBody(tokDirective);
          return FToken;
        case '/':
          FSourcePtr = p + 1;
          fBodyLead_ = 2;
          ScanTagBody(tokEndTag);
          return FToken;
        default:
          FSourcePtr = p;
          fBodyLead_ = 1;
          ScanTagBody(tokTag);
          return FToken;
      }

    default:
      return ScanTextToken();
  }
}

void THtmlParser::ScanTagBody(TTokenKind kind) {
  FBodyCut = false;
  FBodyRefilled = false;
  for (;;) {
    unsigned char* from = FSourcePtr;
    auto* end = reinterpret_cast<unsigned char*>(strchrnul(reinterpret_cast<char*>(from), '>'));
    // Line feeds inside the body count from the next token on; this token
    // keeps the line it starts on.
    CountLines(from, end, FPendingLines);
    if (!FBodyCut) {
      std::size_t count = end - from;
      if (FTextEnd != from) std::memmove(FTextEnd, from, count);
      FTextEnd += count;
    }
    if (*end == '>') {
      FSourcePtr = end + 1;
      if (FCutPending) {
        FCutPending = false;
        SetScanLimit(FindCut(end));  // never null: the ">" at end qualifies
      }
      break;
    }
    FSourcePtr = end;
    FillBuffer(true);
    if (*FSourcePtr == 0) break;
  }
  FToken = kind;
}

std::string THtmlParser::TokenString() const { return std::string(TokenView()); }

THtmlParser::TSourcePosition THtmlParser::PositionInToken(std::size_t offset) const {
  const std::string_view body = TokenView();
  offset = std::min(offset, body.size());
  std::int64_t lines = 0;
  bool afterCr = false;  // the body follows its opening, which ends in no CR
  const char* last = CountLineEnds(body.data(), body.data() + offset, lines, afterCr);
  if (!last) return {FLineNo, FTokenColumn + fBodyLead_ + static_cast<std::int64_t>(offset)};
  return {FLineNo + lines, static_cast<std::int64_t>(body.data() + offset - last) + 1};
}

std::string_view THtmlParser::TokenView() const {
  const unsigned char* end = FSourcePtr;
  switch (FToken) {
    case tokString:
    case tokComment:
    case tokTag:
    case tokEndTag:
    case tokDirective:
      end = FTextEnd;
      break;
    default:
      break;
  }
  return std::string_view(reinterpret_cast<const char*>(FTokenStart),
                          static_cast<std::size_t>(end - FTokenStart));
}
