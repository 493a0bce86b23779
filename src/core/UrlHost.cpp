/*
 * Turns the host text of a URL into its serialized form, or nullopt as soon as a step rejects it.
 * ParseUrlHost picks the route: bracketed text goes to the IPv6 reader, an opaque host is checked
 * and escaped byte by byte, and other text is percent-decoded and mapped to ASCII. The
 * forbidden-byte check runs on that mapped text, so it also sees characters that decoding or
 * mapping produced. Only then does the last label decide between an IPv4 address and a domain. The
 * helpers share no state.
 */
#include "UrlHost.h"

#include <array>
#include <cstdint>
#include <vector>

#include "AsciiText.h"
#include "UrlPercent.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Narrower than the domain check below: an opaque host may hold '%' and the remaining control
// bytes.
bool isForbiddenHostByte(unsigned char b) {
  return b == 0 || b == '\t' || b == '\n' || b == '\r' ||
         std::string_view(" #/:<>?@[\\]^|").find(static_cast<char>(b)) != std::string_view::npos;
}
bool isForbiddenDomainByte(unsigned char b) {
  return isForbiddenHostByte(b) || b < 0x20 || b == '%' || b == 0x7F;
}

// Returns at least one part, even for empty text, so callers may use back() unchecked. Empty
// labels are kept: "a..b" gives "a", "", "b". The parts are views into text and must not outlive
// it.
std::vector<std::string_view> splitDots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// One part of an IPv4 address: decimal, 0x hex or 0 octal. Values beyond 32
// bits are clamped, which is enough to reject them.
std::optional<std::uint64_t> ipv4Number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // A lone "0" is too short for either prefix and stays decimal, while "0x" with nothing after it
  // reads as 0.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = hexValue(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    // Clamping at each digit, not at the end, keeps the product from overflowing however long the
    // part is.
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
  }
  return value;
}

// A domain whose last label is a number is an IPv4 address (or invalid).
bool endsInANumber(std::string_view host) {
  std::vector<std::string_view> parts = splitDots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // The digit test is needed beside ipv4Number: "09" is bad octal and yields no number there, but
  // it must still go to parseIpv4 and fail rather than pass as a domain.
  bool allDigits = !last.empty();
  for (char c : last) allDigits = allDigits && isDigit(c);
  return allDigits || ipv4Number(last).has_value();
}

std::optional<std::string> parseIpv4(std::string_view host) {
  std::vector<std::string_view> parts = splitDots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = ipv4Number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last number fills all the bytes the earlier ones leave: with two parts it must be below
  // 2^24, with four below 2^8. So "127.1" is 127 << 24 plus 1, or 127.0.0.1.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

std::optional<std::string> parseIpv6(std::string_view in) {
  // Starts as zeros; the pieces that "::" stands for are never written and rely on this.
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0, p = 0;
  std::optional<std::size_t> compress;
  auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // compress is the index just after the first zero piece of "::", where the pieces that follow
    // it are stored until they are moved to the end.
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return std::nullopt;
    if (in[p] == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && p < in.size() && hexValue(in[p]) >= 0) {
      value = value * 16 + hexValue(in[p]);
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0 || piece > 6) return std::nullopt;
      // The digits were read as hex, so go back and read them again as decimal.
      p -= length;
      int numbersSeen = 0;
      while (p < in.size()) {
        if (numbersSeen > 0) {
          if (in[p] != '.' || numbersSeen >= 4) return std::nullopt;
          ++p;
        }
        if (!isDigit(at(p))) return std::nullopt;
        int part = -1;
        while (isDigit(at(p))) {
          int digit = in[p] - '0';
          // A digit after a leading 0 is refused, so "01" fails here; -1 means no digit has been
          // read yet.
          if (part == 0) return std::nullopt;
          part = part < 0 ? digit : part * 10 + digit;
          if (part > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + part);
        // Two numbers share a piece: 192.168 becomes 0xC0A8. The index moves on after the second
        // and fourth.
        if (++numbersSeen == 2 || numbersSeen == 4) ++piece;
      }
      if (numbersSeen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      // A single colon must be followed by something, so "1:" fails, while the second colon of
      // "1::" is handled at the top of the loop.
      if (++p == in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces after "::" to the end, last one first, and swaps zeros into the gap. For
    // "::1", compress is 1 and piece is 2, so one swap takes the 1 from index 1 to index 7.
    std::size_t swaps = piece - *compress;
    for (piece = 7; piece != 0 && swaps > 0; --piece, --swaps)
      std::swap(address[piece], address[*compress + swaps - 1]);
  } else if (piece != 8) {
    return std::nullopt;
  }

  // Serialize, writing the first longest run of two or more zero pieces as "::".
  std::size_t bestStart = 8, bestLength = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    // The strict comparison keeps the first of equally long runs, and the starting length of 1
    // rules out a single zero.
    if (j - i > bestLength) {
      bestStart = i;
      bestLength = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == bestStart) {
      // A piece before the run has already written one colon, so only a run at the start needs
      // both.
      out += i == 0 ? "::" : ":";
      i += bestLength - 1;
      continue;
    }
    std::string digits;
    for (unsigned v = address[i]; digits.empty() || v != 0; v >>= 4)
      digits.insert(0, 1, kHex[v & 0xF]);
    out += digits;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// Decodes UTF-8 into code points; nullopt when the bytes are not UTF-8.
std::optional<std::vector<char32_t>> decodeUtf8(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    int extra = b < 0x80 ? 0 : b >= 0xF0 && b < 0xF5 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 ? 1 : -1;
    // Bytes from 0xF5 up get extra = 2 from the line above, so they need their own test.
    if (b >= 0xF5 || extra < 0 || i + extra >= text.size()) return std::nullopt;
    char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, such as E0 80 AF for 0x2F, and surrogates.
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out.push_back(cp);
    i += extra + 1;
  }
  return out;
}

// RFC 3492 Punycode of one label.
std::optional<std::string> punycode(const std::vector<char32_t>& label) {
  constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
  auto adapt = [&](std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    for (; delta > ((kBase - kTMin) * kTMax) / 2; k += kBase) delta /= kBase - kTMin;
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
  };
  auto digit = [](std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); };
  std::string out;
  for (char32_t c : label)
    if (c < 0x80) out += LowerChar(static_cast<char>(c));
  const std::uint32_t basic = static_cast<std::uint32_t>(out.size());
  std::uint32_t handled = basic;
  if (basic > 0) out += '-';
  std::uint64_t delta = 0;
  std::uint32_t n = 0x80, bias = 72;
  while (handled < label.size()) {
    char32_t m = 0x10FFFF + 1;
    for (char32_t c : label)
      if (c >= n && c < m) m = c;
    // delta counts the insertion states skipped: each step in code point value passes handled + 1
    // positions. For "bücher", n goes from 0x80 to 0xFC with five characters handled, adding 124 *
    // 6 = 744.
    delta += std::uint64_t{m - n} * (handled + 1);
    if (delta > 0xFFFFFFFF) return std::nullopt;
    n = m;
    for (char32_t c : label) {
      // Smaller code points are already in the output, so each is one more position to pass.
      if (c < n) ++delta;
      if (c != n) continue;
      std::uint32_t q = static_cast<std::uint32_t>(delta);
      // Writes delta as a variable-length number, lowest digit first; a digit below its threshold
      // t ends it. In "bücher" the "b" makes delta 745, written as "kva", which gives "bcher-kva".
      for (std::uint32_t k = kBase;; k += kBase) {
        std::uint32_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
        if (q < t) break;
        out += digit(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      out += digit(q);
      // Must run before delta is reset and handled grows, since it uses both; the first delta of a
      // label is damped more strongly.
      bias = adapt(static_cast<std::uint32_t>(delta), handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

// The part of the IDNA mapping that real sites meet: the ideographic and
// fullwidth full stops, fullwidth ASCII, the soft hyphen (dropped, as 0), and
// the lower case of Latin, Greek and Cyrillic capitals.
char32_t mapDomainCodePoint(char32_t c) {
  if (c == 0x3002 || c == 0xFF0E || c == 0xFF61) return '.';
  if (c == 0xAD) return 0;
  // Falls through on purpose, so a fullwidth capital is lower-cased too: 0xFF21 becomes 'A', then
  // 'a'.
  if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  // Here capitals are even and their lower case is the next odd value; in the ranges of the next
  // line it is the other way round.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return c + (c & 1);
  if (c == 0x178) return 0xFF;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

// The ASCII form of a domain: mapped as above, each label that holds other
// characters written in Punycode. Unicode normalization is not done.
std::optional<std::string> domainToAscii(std::string_view domain) {
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    return LowerCase(std::string(domain));
  }
  auto points = decodeUtf8(domain);
  if (!points) return std::nullopt;
  std::string out;
  std::vector<char32_t> label;
  // Appends the collected label to out and empties it. Runs at each dot and once more after the
  // last label, which has no dot behind it.
  auto flushLabel = [&] {
    bool plain = true;
    for (char32_t c : label) plain = plain && c < 0x80;
    if (plain) {
      for (char32_t c : label) out += static_cast<char>(c);
    } else {
      auto encoded = punycode(label);
      if (!encoded) return false;
      out += "xn--" + *encoded;
    }
    label.clear();
    return true;
  };
  for (char32_t c : *points) {
    // Mapping comes before the dot test, so an ideographic full stop also separates labels.
    c = mapDomainCodePoint(c);
    if (c == 0) continue;
    if (c != '.') {
      label.push_back(c);
      continue;
    }
    if (!flushLabel()) return std::nullopt;
    out += '.';
  }
  if (!flushLabel()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> ParseUrlHost(std::string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    return parseIpv6(input.substr(1, input.size() - 2));
  }
  if (opaque) {
    std::string out;
    for (char c : input) {
      auto b = static_cast<unsigned char>(c);
      if (isForbiddenHostByte(b)) return std::nullopt;
      AppendPercentEncoded(out, b, InC0ControlSet(b));
    }
    return out;
  }
  // Decoding first means an escaped delimiter such as "%2F" turns into '/' and is rejected below.
  auto ascii = domainToAscii(PercentDecode(input));
  // A host made up only of soft hyphens is empty by now and fails here.
  if (!ascii || ascii->empty()) return std::nullopt;
  for (char c : *ascii)
    if (isForbiddenDomainByte(static_cast<unsigned char>(c))) return std::nullopt;
  if (endsInANumber(*ascii)) return parseIpv4(*ascii);
  return ascii;
}
