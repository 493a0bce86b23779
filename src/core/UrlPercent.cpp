/*
 * A table built at compile time keeps, for each byte value, one bit per escape set, so a
 * membership test is a lookup and a mask. AppendEscaped takes such a test as its predicate and
 * passes the bytes it picks to AppendPercentEncoded. PercentDecode reverses this without the
 * table.
 */
#include "UrlPercent.h"

namespace {

// One bit per set for each byte.
enum : unsigned char {
  kC0 = 1,
  kFragment = 2,
  kQuery = 4,
  kSpecialQuery = 8,
  kPath = 16,
  kUserinfo = 32
};

struct TSetTable {
  unsigned char bits[256] = {};
  constexpr TSetTable() {
    // 0x3F is all six bits, so control bytes and non-ASCII UTF-8 bytes are in each set.
    for (int b = 0; b < 256; ++b)
      if (b < 0x20 || b >= 0x7F) bits[b] = 0x3F;
    Add(" \"<>`", kFragment);
    Add(" \"#<>", kQuery | kSpecialQuery | kPath | kUserinfo);
    Add("'", kSpecialQuery);
    // Node's URL, like browsers today, leaves ^ unescaped in paths.
    Add("?`{}", kPath | kUserinfo);
    Add("/:;=@[\\]^|", kUserinfo);
  }
  // Bits accumulate over calls: "`" gets kFragment first, kPath and kUserinfo later. "%" is never
  // added, so existing escapes pass through AppendEscaped unchanged.
  constexpr void Add(std::string_view bytes, unsigned char set) {
    for (char c : bytes) bits[static_cast<unsigned char>(c)] |= set;
  }
};
constexpr TSetTable kSets;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool InC0ControlSet(unsigned char b) { return kSets.bits[b] & kC0; }
bool InFragmentSet(unsigned char b) { return kSets.bits[b] & kFragment; }
bool InQuerySet(unsigned char b) { return kSets.bits[b] & kQuery; }
bool InSpecialQuerySet(unsigned char b) { return kSets.bits[b] & kSpecialQuery; }
bool InPathSet(unsigned char b) { return kSets.bits[b] & kPath; }
bool InUserinfoSet(unsigned char b) { return kSets.bits[b] & kUserinfo; }

void AppendPercentEncoded(std::string& out, unsigned char b, bool escape) {
  if (!escape) {
    out += static_cast<char>(b);
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

void AppendEscaped(std::string& out, std::string_view bytes, bool (*inSet)(unsigned char)) {
  std::size_t plain = 0;  // start of the bytes not yet appended
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (!inSet(b)) continue;
    out.append(bytes, plain, i - plain);
    AppendPercentEncoded(out, b, true);
    plain = i + 1;
  }
  // After a trailing escaped byte, plain equals bytes.size(), which append accepts as an empty
  // tail.
  out.append(bytes, plain);
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    int high = -1, low = -1;
    if (text[i] == '%' && i + 2 < text.size()) {
      high = hexValue(text[i + 1]);
      low = hexValue(text[i + 2]);
    }
    if (high >= 0 && low >= 0) {
      out += static_cast<char>(high * 16 + low);
      // With the loop's own step this passes both digits, and decoded output is not read again:
      // "%2541" gives "%41", not "A".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}
