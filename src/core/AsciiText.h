// Case-insensitive tests on single-byte texts: only the ASCII letters are
// upper-cased, the way every keyword test of the site view reads a text.
#pragma once

#include <string>
#include <string_view>

// The byte upper-cased when it is an ASCII letter.
inline char UpperChar(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
// Whether the two texts are equal once their ASCII letters are upper-cased.
bool SameIgnoringCase(std::string_view a, std::string_view b);
// The text with its ASCII letters upper-cased; other bytes unchanged.
std::string UpperCase(std::string text);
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
