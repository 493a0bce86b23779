// Character references as the HTML standard decodes them: the full table of
// named references (with the legacy names that need no ";") and numeric
// references with the standard's replacements. Output is UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace HtmlEntities {

// The longest name in the table, ";" included.
inline constexpr std::size_t kMaxNameLength = 32;

struct TNamedMatch {
  std::size_t length = 0;  // bytes of text matched, ";" included; 0 when none
  std::string_view utf8;   // the replacement
};

// The longest name of the table that text (the bytes after "&") begins with,
// as the tokenizer's "consume the most characters that match" needs: "notit;"
// matches "not". Names are case-sensitive.
TNamedMatch LongestNamedMatch(std::string_view text);

// The code point a numeric reference stands for: NUL, surrogates and numbers
// above U+10FFFF give U+FFFD, 0x80 to 0x9F map through the windows-1252 table
// where it has an entry, everything else stands for itself. Callers cap the
// number at 0x110000 while reading digits, so it cannot overflow.
char32_t NumericReference(std::uint32_t number);

// Writes code point c (at most U+10FFFF) in UTF-8 to out; returns its length.
std::size_t EncodeUtf8(char32_t c, char* out);
// Appends code point c in UTF-8.
void AppendUtf8(std::string& out, char32_t c);

}  // namespace HtmlEntities
