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
  if (upperWord.empty()) return 0;
  if (upperWord.size() > text.size()) return std::string_view::npos;
  // Most bytes are told apart by the first letter alone, in either case.
  const char first = upperWord[0];
  const char lower = first >= 'A' && first <= 'Z' ? static_cast<char>(first - 'A' + 'a') : first;
  const std::size_t last = text.size() - upperWord.size();
  for (std::size_t i = 0; i <= last; ++i) {
    if (text[i] != first && text[i] != lower) continue;
    std::size_t k = 1;
    while (k < upperWord.size() && UpperChar(text[i + k]) == upperWord[k]) ++k;
    if (k == upperWord.size()) return i;
  }
  return std::string_view::npos;
}
