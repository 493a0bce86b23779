#include "AsciiText.h"

std::string UpperCase(std::string text) {
  for (char& c : text) c = UpperChar(c);
  return text;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  return true;
}

std::size_t FindIgnoringCase(std::string_view text, std::string_view upperWord) {
  if (upperWord.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + upperWord.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < upperWord.size() && UpperChar(text[i + k]) == upperWord[k]) ++k;
    if (k == upperWord.size()) return i;
  }
  return std::string_view::npos;
}
