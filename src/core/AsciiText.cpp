#include "AsciiText.h"

namespace {
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

std::string UpperCase(std::string text) {
  for (char& c : text) c = upper(c);
  return text;
}

std::size_t FindIgnoringCase(std::string_view text, std::string_view upperWord) {
  if (upperWord.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + upperWord.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < upperWord.size() && upper(text[i + k]) == upperWord[k]) ++k;
    if (k == upperWord.size()) return i;
  }
  return std::string_view::npos;
}
