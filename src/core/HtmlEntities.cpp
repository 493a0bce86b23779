/*
 * Decodes character references in two separate ways, a table search for names and range rules for
 * numbers, and encodes code points as UTF-8. No call leaves state behind, so order is free. A
 * named match carries finished UTF-8, while a numeric result still needs EncodeUtf8 or AppendUtf8.
 */
#include "HtmlEntities.h"

#include <algorithm>
#include <iterator>

namespace HtmlEntities {
namespace {

struct TEntry {
  std::string_view name;
  std::string_view utf8;
};

// Entries must stay sorted by name in byte order, or the binary search misses names.
constexpr TEntry kTable[] = {
#include "HtmlEntitiesTable.inc"
};

bool before(const TEntry& e, std::string_view name) { return e.name < name; }

// The standard's replacements for numeric references 0x80 to 0x9F; 0 where the
// number stands for itself.
constexpr char16_t kC1Replacements[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88-8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98-9F
};

}  // namespace

TNamedMatch LongestNamedMatch(std::string_view text) {
  // References are rare next to the rest of a page: a binary search per
  // candidate length, longest first, costs little.
  for (std::size_t length = std::min(text.size(), kMaxNameLength); length > 0; --length) {
    std::string_view name = text.substr(0, length);
    // Finds the first entry not less than name, which may be a different one, hence the equality
    // test.
    const TEntry* it = std::lower_bound(std::begin(kTable), std::end(kTable), name, before);
    if (it != std::end(kTable) && it->name == name) return {length, it->utf8};
  }
  return {};
}

char32_t NumericReference(std::uint32_t number) {
  if (number == 0 || number > 0x10FFFF || (number >= 0xD800 && number <= 0xDFFF)) return 0xFFFD;
  // 0x80 becomes 0x20AC, while 0x81 has a 0 entry and stays 0x81.
  if (number >= 0x80 && number <= 0x9F && kC1Replacements[number - 0x80] != 0)
    return kC1Replacements[number - 0x80];
  return number;
}

// The caller provides room for up to four bytes; no terminating NUL is written.
std::size_t EncodeUtf8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  // U+20AC gives E2 82 AC.
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

void AppendUtf8(std::string& out, char32_t c) {
  char buf[4];
  // The bytes of buf are read only after EncodeUtf8 has filled it, whichever argument is evaluated
  // first.
  out.append(buf, EncodeUtf8(c, buf));
}

}  // namespace HtmlEntities
