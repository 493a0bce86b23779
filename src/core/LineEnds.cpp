#include "LineEnds.h"

#include <string.h>

#include <algorithm>
#include <cstring>

std::size_t Utf8BomLength(const void* bytes, std::size_t size) {
  return size >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
}

const char* CountLineEnds(const char* begin, const char* end, std::int64_t& lines, bool& afterCr) {
  if (begin == end) return nullptr;
  const char* lastEnd = nullptr;
  if (afterCr && *begin == '\n') lastEnd = ++begin;
  afterCr = false;
  if (!std::memchr(begin, '\r', end - begin)) {
    // Line feeds alone: one sweep counts them and one search finds the last,
    // so a page of line feeds costs no search a line.
    if (const void* lf = ::memrchr(begin, '\n', end - begin)) {
      lines += std::count(begin, end, '\n');
      lastEnd = static_cast<const char*>(lf) + 1;
    }
    return lastEnd;
  }
  for (const char* p = begin; p < end; ++p) {
    if (*p == '\r') {
      ++lines;
      if (p + 1 < end && p[1] == '\n') ++p;
      lastEnd = p + 1;
    } else if (*p == '\n') {
      ++lines;
      lastEnd = p + 1;
    }
  }
  afterCr = end[-1] == '\r';
  return lastEnd;
}

std::size_t FoldLineEnds(char* begin, std::size_t size, bool& afterCr) {
  if (size == 0) return 0;
  char* const end = begin + size;
  char* in = begin;
  if (afterCr && *in == '\n') ++in;
  afterCr = end[-1] == '\r';
  char* cr = static_cast<char*>(std::memchr(in, '\r', end - in));
  if (!cr) cr = end;
  // Bytes up to the first CR stay as they are, moved down over a dropped LF.
  if (in != begin) std::memmove(begin, in, cr - in);
  char* out = begin + (cr - in);
  for (in = cr; in < end; ++in) {
    if (*in != '\r') {
      *out++ = *in;
      continue;
    }
    *out++ = '\n';
    if (in + 1 < end && in[1] == '\n') ++in;
  }
  return out - begin;
}
