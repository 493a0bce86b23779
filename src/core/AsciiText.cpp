/*
 * Case changes, trimming, comparison and search on text taken byte by byte. TrimAsciiSpace returns
 * a view into the caller's bytes, which must outlive the result.
 */
#include "AsciiText.h"

std::string UpperCase(std::string text) {
  for (char& c : text) c = UpperChar(c);
  return text;
}

std::string LowerCase(std::string text) {
  for (char& c : text) c = LowerChar(c);
  return text;
}

std::string_view TrimAsciiSpace(std::string_view text) {
  while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  // The length test must come first: with a longer suffix the subtraction would wrap round.
  return text.size() >= suffix.size() &&
         SameIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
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
  // Cannot wrap, since a longer word has already returned. The bound is inclusive: 10 bytes and a
  // word of 4 give the starts 0 to 6, so text[i + k] stays inside the text.
  const std::size_t last = text.size() - upperWord.size();
  for (std::size_t i = 0; i <= last; ++i) {
    if (text[i] != first && text[i] != lower) continue;
    std::size_t k = 1;
    while (k < upperWord.size() && UpperChar(text[i + k]) == upperWord[k]) ++k;
    if (k == upperWord.size()) return i;
  }
  return std::string_view::npos;
}
