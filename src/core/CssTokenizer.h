// The URLs a style sheet names, read as CSS Syntax's tokenizer reads the
// sheet: url tokens, url() functions whose argument is a string, and the
// string or url of an @import. Comments, strings and escapes are taken as the
// tokenizer takes them, so a "url(" inside a comment or a string names
// nothing, and an escaped "\75rl(" is a url all the same.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct TCssUrl {
  std::string_view value;  // escapes decoded; valid only during the call
  // Where the token that holds the URL begins ("url(", or the string of an
  // @import): 1-based line, and 1-based byte offset in that line.
  std::int64_t line = 0;
  std::int64_t column = 0;
  bool import = false;  // named by an @import: a sheet of its own
};

class TCssTokenizer {
 public:
  std::function<void(const TCssUrl&)> OnUrl;

  // Reads a whole sheet. The first byte of text is at firstLine, firstColumn
  // (the content of a <style> begins part way along a line of its page). A
  // line ends at LF, CR LF or a lone CR, as the page's lines do.
  void Read(std::string_view text, std::int64_t firstLine = 1, std::int64_t firstColumn = 1);

 private:
  struct TPosition {
    std::int64_t line, column;
  };
  TPosition positionOf(std::size_t at);
  void consumeComments();
  bool consumeString(char quote, std::string& out);
  void consumeEscape(std::string& out);
  void consumeIdent(std::string& out);
  bool consumeUrl(std::string& out);
  void consumeBadUrl();
  void consumeNumber();
  void skipWhitespace();
  bool validEscape(std::size_t at) const;
  bool startsIdent(std::size_t at) const;
  bool startsNumber(std::size_t at) const;
  char at(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }
  bool more(std::size_t i = 0) const { return pos_ + i < text_.size(); }
  void report(const std::string& value, std::size_t start, bool import);

  std::string_view text_;
  std::size_t pos_ = 0;
  // Line counting: lines before counted_ are in line_, the current line began at lineStart_.
  std::size_t counted_ = 0;
  std::size_t lineStart_ = 0;
  std::int64_t line_ = 1;
  std::int64_t firstColumn_ = 1;
  std::string value_, name_;
};
