// Case and whitespace on single-byte texts: only the ASCII letters change case
// (the way every keyword test of the site view reads a text), and only ASCII
// whitespace counts as space. One home for these, so that no file keeps a copy.
#pragma once

#include <string>
#include <string_view>

// The byte upper-cased when it is an ASCII letter.
inline char UpperChar(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
// The byte lower-cased when it is an ASCII letter.
inline char LowerChar(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
// ASCII whitespace as HTML and URLs know it: space, tab, LF, FF and CR.
inline bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
// The text without ASCII whitespace at either end.
std::string_view TrimAsciiSpace(std::string_view text);
// Whether the two texts are equal once their ASCII letters are upper-cased.
bool SameIgnoringCase(std::string_view a, std::string_view b);
// The text with its ASCII letters upper-cased; other bytes unchanged.
std::string UpperCase(std::string text);
// The text with its ASCII letters lower-cased; other bytes unchanged.
std::string LowerCase(std::string text);
// Whether text ends with suffix once the ASCII letters of both are upper-cased.
bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix);
// Where the upper-cased text holds word (given in upper case), or npos;
// without building the upper-cased copy.
std::size_t FindIgnoringCase(std::string_view text, std::string_view upperWord);

// The character reference markup gives c, for the characters that open or
// close markup in HTML and XML ("&", "<", ">", the quotes), or null.
inline const char* MarkupReference(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    default:
      return nullptr;
  }
}
