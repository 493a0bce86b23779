#include "Escape.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
  const auto byte = [&s](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size() || byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if ((byte(i + k) >> 6) != 2) return 0;
  return n;
}

namespace {

// The first byte at or after i that one of the field writers must look at
// (a byte `special` names), or s.size(). 16 bytes a step where SSE2 is there:
// most fields have no such byte, and the search is most of a report's work.
template <typename Special, typename Block>
std::size_t findSpecial(std::string_view s, std::size_t i, Special special,
                        [[maybe_unused]] Block block) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
#if defined(__SSE2__)
  for (; i + 16 <= s.size(); i += 16) {
    const int mask =
        _mm_movemask_epi8(block(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < s.size(); ++i)
    if (special(p[i])) return i;
  return s.size();
}

#if defined(__SSE2__)
using TBlock = __m128i;
TBlock equal(TBlock v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
#else
using TBlock = int;
#endif

// JSON: a control character, a quote, a backslash, a byte from 0x80 up, and
// with latin1 DEL.
std::size_t findJsonSpecial(std::string_view s, std::size_t i, bool latin1) {
  return findSpecial(
      s, i,
      [latin1](unsigned char c) {
        return c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || (latin1 && c == 0x7F);
      },
      [latin1]([[maybe_unused]] TBlock v) {
#if defined(__SSE2__)
        // Signed bytes: below 0x20 takes in those from 0x80 up.
        TBlock m = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                                _mm_or_si128(equal(v, '"'), equal(v, '\\')));
        return latin1 ? _mm_or_si128(m, equal(v, 0x7F)) : m;
#else
        return v;
#endif
      });
}

// CSV: a comma, a quote or a line break.
std::size_t findCsvSpecial(std::string_view s, std::size_t i) {
  return findSpecial(
      s, i, [](unsigned char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; },
      []([[maybe_unused]] TBlock v) {
#if defined(__SSE2__)
        return _mm_or_si128(_mm_or_si128(equal(v, ','), equal(v, '"')),
                            _mm_or_si128(equal(v, '\r'), equal(v, '\n')));
#else
        return v;
#endif
      });
}

constexpr char kHex[] = "0123456789abcdef";

// C0 and DEL; C1 as a byte of its own or written in UTF-8. Other bytes stay,
// UTF-8 or not: a page's names are bytes. n: the length of the UTF-8 sequence
// at text[i], 0 for none.
bool isControl(std::string_view text, std::size_t i, std::size_t n) {
  const auto c = static_cast<unsigned char>(text[i]);
  return c < 0x20 || c == 0x7F || (n == 0 && c >= 0x80 && c < 0xA0) ||
         (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
}

// A byte as \xHH, the notation of every report for a byte it cannot show.
void appendByte(std::string& out, unsigned char c) {
  const char escape[] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
  out.append(escape, sizeof escape);
}

// A control character as Printable shows it: \n, \r, \t or \xHH.
void appendControl(std::string& out, unsigned char c) {
  if (c == '\n') {
    out += "\\n";
  } else if (c == '\r') {
    out += "\\r";
  } else if (c == '\t') {
    out += "\\t";
  } else {
    appendByte(out, c);
  }
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      ++i;
      continue;
    }
    const std::size_t n = Utf8SequenceLength(text, i);
    if (!isControl(text, i, n)) {
      i += n > 0 ? n : 1;
      continue;
    }
    out.append(text.substr(run, i - run));
    appendControl(out, c);
    run = ++i;
  }
  out.append(text.substr(run));
  return out;
}

// Runs of bytes that need nothing go out in one piece.
bool WriteJsonString(TOutputBuffer& out, std::string_view s, bool latin1) {
  bool utf8 = true;
  out.Put('"');
  std::size_t run = 0;
  for (std::size_t i = findJsonSpecial(s, 0, latin1); i < s.size();
       i = findJsonSpecial(s, i, latin1)) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80 && !latin1)
      if (const std::size_t n = Utf8SequenceLength(s, i); n > 0) {
        i += n;
        continue;
      }
    out.Write(s.substr(run, i - run));
    if (c == '"' || c == '\\') {
      out.Put('\\');
      out.Put(static_cast<char>(c));
    } else if (c < 0x20 || latin1) {
      const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.Write({escape, sizeof escape});
    } else {
      out.Write("\\ufffd");
      utf8 = false;
    }
    run = ++i;
  }
  out.Write(s.substr(run));
  out.Put('"');
  return utf8;
}

// One pass: the bytes before the first special one go out as they are, the
// rest between the quotes.
void WriteCsvField(TOutputBuffer& out, std::string_view s) {
  std::size_t i = findCsvSpecial(s, 0);
  if (i == s.size()) {
    out.Write(s);
    return;
  }
  out.Put('"');
  std::size_t run = 0;
  for (; i < s.size(); ++i) {
    if (s[i] != '"') continue;
    out.Write(s.substr(run, i + 1 - run));
    run = i;  // the quote again, doubled
  }
  out.Write(s.substr(run));
  out.Put('"');
}

// Runs of plain bytes go in one piece. XML 1.0 allows no C0 control but tab,
// line feed and carriage return, and neither U+FFFE nor U+FFFF: they and the
// bytes that are not UTF-8 are written as escapes, never raw.
void AppendXml(std::string& out, std::string_view text) {
  // Most texts are printable ASCII without markup, and go as they are.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return c >= 0x20 && c < 0x7F && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'';
  });
  if (plain) {
    out.append(text);
    return;
  }
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::string_view reference;
    switch (c) {
      case '&':
        reference = "&amp;";
        break;
      case '<':
        reference = "&lt;";
        break;
      case '>':
        reference = "&gt;";
        break;
      case '"':
        reference = "&quot;";
        break;
      case '\'':
        reference = "&apos;";
        break;
      default:
        break;
    }
    if (!reference.empty()) {
      out.append(text.substr(run, i - run));
      out.append(reference);
      run = ++i;
      continue;
    }
    if (c >= 0x20 && c < 0x7F) {
      ++i;
      continue;
    }
    // Controls and bytes byte by byte, as Printable shows them.
    const std::size_t n = Utf8SequenceLength(text, i);
    if (isControl(text, i, n) || n == 0) {
      out.append(text.substr(run, i - run));
      appendControl(out, c);
      run = ++i;
      continue;
    }
    // U+FFFE and U+FFFF: EF BF BE and EF BF BF.
    if (n == 3 && c == 0xEF && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        static_cast<unsigned char>(text[i + 2]) >= 0xBE) {
      out.append(text.substr(run, i - run));
      out += static_cast<unsigned char>(text[i + 2]) == 0xBE ? "\\ufffe" : "\\uffff";
      run = i += 3;
      continue;
    }
    i += n;
  }
  out.append(text.substr(run));
}

std::string XmlText(std::string_view text) {
  std::string out;
  AppendXml(out, text);
  return out;
}

std::string MarkdownCell(std::string_view text) {
  std::string out;
  for (const char c : Printable(text)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '|':
        out += "&#124;";
        break;
      case '\\':
      case '`':
      case '*':
      case '_':
      case '[':
      case ']':
      case '(':
      case ')':
      case '#':
      case '+':
      case '-':
      case '.':
      case '!':
      case '{':
      case '}':
        out += '\\';
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string GithubEscape(std::string_view text, bool property) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '%':
        out += "%25";
        break;
      case '\r':
        out += "%0D";
        break;
      case '\n':
        out += "%0A";
        break;
      case ':':
        out += property ? "%3A" : ":";
        break;
      case ',':
        out += property ? "%2C" : ",";
        break;
      default:
        // The runner's log is a terminal too: other controls as Printable
        // shows them, a C1 in UTF-8 byte by byte.
        if (c >= 0x20 && c < 0x7F) {
          out += static_cast<char>(c);
        } else if (isControl(text, i, c < 0x80 ? 1 : Utf8SequenceLength(text, i))) {
          appendControl(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}
