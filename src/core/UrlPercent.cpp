#include "UrlPercent.h"

namespace {
bool in(unsigned char b, std::string_view extra) {
  return b < 0x20 || b >= 0x7F || extra.find(static_cast<char>(b)) != std::string_view::npos;
}
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool InC0ControlSet(unsigned char b) { return in(b, ""); }
bool InFragmentSet(unsigned char b) { return in(b, " \"<>`"); }
bool InQuerySet(unsigned char b) { return in(b, " \"#<>"); }
bool InSpecialQuerySet(unsigned char b) { return in(b, " \"#<>'"); }
// Node's URL, like browsers today, leaves ^ unescaped in paths.
bool InPathSet(unsigned char b) { return in(b, " \"#<>?`{}"); }
bool InUserinfoSet(unsigned char b) { return in(b, " \"#<>?`{}/:;=@[\\]^|"); }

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
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}
