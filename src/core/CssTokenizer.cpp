/*
 * Walks a style sheet once from front to back and hands the URLs it names, from url(...) and from
 * the string of an @import, to OnUrl with their line and column. Read looks at the first
 * characters of each token and passes control to a consume method, which moves pos_ past what it
 * takes. Tokens that name no URL are consumed as well, so that "url(" inside a comment, a string
 * or a longer name is not mistaken for one. The position count moves forward only, which fits the
 * order in which tokens are reported.
 */
#include "CssTokenizer.h"

#include "AsciiText.h"
#include "HtmlEntities.h"

namespace {

// U+FFFD in UTF-8, put in place of NUL bytes and of escapes that name no valid character.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool isNewline(char c) { return c == '\n' || c == '\r' || c == '\f'; }
bool isWhitespace(char c) { return c == ' ' || c == '\t' || isNewline(c); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Setting bit 0x20 maps "A" to "F" onto "a" to "f" and brings no other byte into that range.
bool isHex(char c) { return isDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
// Expects a character that isHex accepts: "B" becomes "b" and gives 1 + 10 = 11.
int hexValue(char c) { return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
bool isNonAscii(char c) { return static_cast<unsigned char>(c) >= 0x80; }
bool isLetter(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool isIdentStart(char c) { return isLetter(c) || c == '_' || isNonAscii(c); }
bool isIdentChar(char c) { return isIdentStart(c) || isDigit(c) || c == '-'; }
// The characters that make a url token bad, besides quotes and "(".
bool isNonPrintable(char c) {
  // Tab, LF, FF and CR are left out because they are white space. NUL is included, so consumeUrl
  // exempts it by hand.
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x08 || u == 0x0B || (u >= 0x0E && u <= 0x1F) || u == 0x7F;
}

}  // namespace

// Starts afresh on each call. The first line and column let a sheet embedded in a page report
// positions of that page.
void TCssTokenizer::Read(std::string_view text, std::int64_t firstLine, std::int64_t firstColumn) {
  text_ = text;
  pos_ = counted_ = lineStart_ = 0;
  line_ = firstLine;
  firstColumn_ = firstColumn;
  // An @import names a sheet by the string or url that follows it, after
  // white space and comments only.
  bool importPending = false;
  while (more()) {
    const char c = text_[pos_];
    if (c == '/' && at(pos_ + 1) == '*') {
      consumeComments();
      continue;
    }
    if (isWhitespace(c)) {
      skipWhitespace();
      continue;
    }
    // Taken and cleared here, after the comment and white space branches have gone round again, so
    // the mark lasts for exactly one token.
    const bool import = importPending;
    importPending = false;
    const std::size_t start = pos_;
    if (c == '"' || c == '\'') {
      ++pos_;
      // The string is consumed in any case, which keeps its contents from being read as tokens; it
      // is reported just after @import.
      if (consumeString(c, value_) && import) report(value_, start, true);
    } else if (c == '@') {
      ++pos_;
      if (startsIdent(pos_)) {
        consumeIdent(name_);
        importPending = SameIgnoringCase(name_, "import");
      }
    } else if (c == '#') {
      // A hash token: "#url(x)" is no url.
      ++pos_;
      if (more() && (isIdentChar(text_[pos_]) || validEscape(pos_))) consumeIdent(name_);
    } else if (startsNumber(pos_)) {
      // A dimension: "1url(x)" is no url either.
      consumeNumber();
      if (startsIdent(pos_)) consumeIdent(name_);
    } else if (startsIdent(pos_)) {
      consumeIdent(name_);
      // The name is already consumed, so the character after it is looked at afresh in the next
      // round.
      if (at(pos_) != '(') continue;
      ++pos_;
      // The arguments of other functions go through the main loop, so the inner url in
      // "image-set(url(a.png))" is found. Escapes are resolved by now: "\75rl(" counts as "url(".
      if (!SameIgnoringCase(name_, "url")) continue;
      // Looks ahead without moving pos_, since the unquoted form skips its white space itself.
      std::size_t q = pos_;
      while (q < text_.size() && isWhitespace(text_[q])) ++q;
      if (q < text_.size() && (text_[q] == '"' || text_[q] == '\'')) {
        // url("x"): a function whose string is the URL.
        pos_ = q + 1;
        // The closing bracket is left for the main loop, which passes it as a delimiter.
        if (consumeString(text_[q], value_)) report(value_, start, import);
      } else if (consumeUrl(value_)) {
        report(value_, start, import);
      }
    } else {
      ++pos_;  // a delimiter or bracket
    }
  }
}

void TCssTokenizer::report(const std::string& value, std::size_t start, bool import) {
  // An empty URL names the sheet or page itself, which no browser fetches for it.
  if (value.empty() || !OnUrl) return;
  const TPosition position = positionOf(start);
  OnUrl(TCssUrl{value, position.line, position.column, import});
}

// Resumes counting where the last call stopped, so at must not lie before an earlier one; the
// whole sheet is then counted at most once.
TCssTokenizer::TPosition TCssTokenizer::positionOf(std::size_t at) {
  for (; counted_ < at; ++counted_) {
    const char c = text_[counted_];
    // CR LF counts once, at its LF, and a lone CR counts by itself. A form feed starts no new line
    // here, although isNewline accepts it.
    if (c == '\n' || (c == '\r' && (counted_ + 1 >= text_.size() || text_[counted_ + 1] != '\n'))) {
      ++line_;
      lineStart_ = counted_ + 1;
      // The starting column applies to the first line alone. With firstColumn 5, offset 3 there is
      // column 8; later lines count from 1.
      firstColumn_ = 1;
    }
  }
  return {line_, static_cast<std::int64_t>(at - lineStart_) + firstColumn_};
}

void TCssTokenizer::consumeComments() {
  const std::size_t end = text_.find("*/", pos_ + 2);
  pos_ = end == std::string_view::npos ? text_.size() : end + 2;
}

void TCssTokenizer::skipWhitespace() {
  while (more() && isWhitespace(text_[pos_])) ++pos_;
}

// A backslash as the very last character is valid too, and consumeEscape turns it into the
// replacement character.
bool TCssTokenizer::validEscape(std::size_t i) const {
  return at(i) == '\\' && i < text_.size() && !(i + 1 < text_.size() && isNewline(text_[i + 1]));
}

bool TCssTokenizer::startsIdent(std::size_t i) const {
  if (i >= text_.size()) return false;
  const char c = text_[i];
  // A hyphen needs a name start, a second hyphen or an escape after it, so "-1" is left to be a
  // number.
  if (c == '-') {
    const char n = at(i + 1);
    return (i + 1 < text_.size() && (isIdentStart(n) || n == '-')) || validEscape(i + 1);
  }
  return isIdentStart(c) || validEscape(i);
}

bool TCssTokenizer::startsNumber(std::size_t i) const {
  char c = at(i);
  if (i >= text_.size()) return false;
  // Steps over the sign, so the range has to be tested again: a lone "+" may end the text.
  if (c == '+' || c == '-') c = at(++i);
  if (i >= text_.size()) return false;
  if (c == '.') return i + 1 < text_.size() && isDigit(text_[i + 1]);
  return isDigit(c);
}

void TCssTokenizer::consumeNumber() {
  if (at(pos_) == '+' || at(pos_) == '-') ++pos_;
  while (more() && isDigit(text_[pos_])) ++pos_;
  if (at(pos_) == '.' && more(1) && isDigit(text_[pos_ + 1])) {
    ++pos_;
    while (more() && isDigit(text_[pos_])) ++pos_;
  }
  // The exponent is taken if a digit follows, with or without a sign: "1e3" is consumed whole,
  // while "1em" keeps "em" as its unit.
  if ((at(pos_) | 0x20) == 'e' && more(1)) {
    std::size_t i = pos_ + 1;
    if (text_[i] == '+' || text_[i] == '-') ++i;
    if (i < text_.size() && isDigit(text_[i])) {
      pos_ = i;
      while (more() && isDigit(text_[pos_])) ++pos_;
    }
  }
}

void TCssTokenizer::consumeIdent(std::string& out) {
  out.clear();
  while (more()) {
    if (isIdentChar(text_[pos_])) {
      out += text_[pos_++];
    } else if (validEscape(pos_)) {
      ++pos_;
      consumeEscape(out);
    } else if (text_[pos_] == '\0') {
      out += kReplacement;
      ++pos_;
    } else {
      break;
    }
  }
}

// After the backslash of a valid escape: up to six hex digits and one white
// space after them, or the character itself.
void TCssTokenizer::consumeEscape(std::string& out) {
  if (!more()) {
    out += kReplacement;
    return;
  }
  // For a character of several bytes this takes the first one; the callers copy the others as
  // ordinary non-ASCII bytes.
  if (!isHex(text_[pos_])) {
    if (text_[pos_] == '\0')
      out += kReplacement;
    else
      out += text_[pos_];
    ++pos_;
    return;
  }
  char32_t value = 0;
  // Six digits give at most 0xFFFFFF, so value cannot overflow before the range test.
  for (int digits = 0; digits < 6 && more() && isHex(text_[pos_]); ++digits)
    value = value * 16 + static_cast<char32_t>(hexValue(text_[pos_++]));
  // This white space ends the number and is swallowed: "\26 B" is "&B", whereas "\26B" is the
  // single character 0x26B.
  if (more() && isWhitespace(text_[pos_])) {
    if (text_[pos_] == '\r' && at(pos_ + 1) == '\n') ++pos_;
    ++pos_;
  }
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
    out += kReplacement;
  else
    HtmlEntities::AppendUtf8(out, value);
}

// After the opening quote. False for a bad string: a newline it may not hold.
bool TCssTokenizer::consumeString(char quote, std::string& out) {
  out.clear();
  while (more()) {
    const char c = text_[pos_];
    if (c == quote) {
      ++pos_;
      return true;
    }
    // The newline is not consumed, so the main loop goes on from it after the broken string.
    if (isNewline(c)) return false;
    if (c == '\\') {
      ++pos_;
      if (!more()) break;
      if (isNewline(text_[pos_])) {  // an escaped newline continues the string
        if (text_[pos_] == '\r' && at(pos_ + 1) == '\n') ++pos_;
        ++pos_;
      } else {
        consumeEscape(out);
      }
      continue;
    }
    if (c == '\0')
      out += kReplacement;
    else
      out += c;
    ++pos_;
  }
  return true;  // the end of the sheet closes it
}

// After "url(" with no quote ahead. False for a bad url, which names nothing.
bool TCssTokenizer::consumeUrl(std::string& out) {
  out.clear();
  skipWhitespace();
  while (more()) {
    const char c = text_[pos_];
    if (c == ')') {
      ++pos_;
      return true;
    }
    // White space may stand before the closing bracket but not within the address: "url( a.png )"
    // is good, "url(a b.png)" is bad.
    if (isWhitespace(c)) {
      skipWhitespace();
      if (!more()) return true;
      if (text_[pos_] == ')') {
        ++pos_;
        return true;
      }
      consumeBadUrl();
      return false;
    }
    if (c == '"' || c == '\'' || c == '(' || (isNonPrintable(c) && c != '\0')) {
      ++pos_;
      consumeBadUrl();
      return false;
    }
    if (c == '\\') {
      if (!validEscape(pos_)) {
        ++pos_;
        consumeBadUrl();
        return false;
      }
      ++pos_;
      consumeEscape(out);
      continue;
    }
    if (c == '\0')
      out += kReplacement;
    else
      out += c;
    ++pos_;
  }
  return true;  // the end of the sheet closes it
}

// Skips to the closing bracket so that the rest of a bad url is not read as new tokens.
void TCssTokenizer::consumeBadUrl() {
  std::string ignored;
  while (more()) {
    if (text_[pos_] == ')') {
      ++pos_;
      return;
    }
    // Consuming the escape whole keeps an escaped ")" from ending the skip.
    if (validEscape(pos_)) {
      ++pos_;
      consumeEscape(ignored);
    } else {
      ++pos_;
    }
  }
}
