// What a server sends a crawl, whatever it holds: a robots.txt, a sitemap (or
// its gzip), a page in a named charset. The first byte picks the reader. None
// may fail or cost more than its input allows, and each answer keeps its
// promise: /robots.txt is always allowed, a sitemap entry has a place, and a
// decoded page is UTF-8.
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "CharsetStream.h"
#include "RobotsTxt.h"
#include "Sitemap.h"
#include "Streams.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

bool isUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t length = c < 0x80         ? 1
                               : (c >> 5) == 6  ? 2
                               : (c >> 4) == 14 ? 3
                               : (c >> 3) == 30 ? 4
                                                : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

const char* const kLabels[] = {"iso-8859-1", "windows-1252", "shift_jis", "euc-jp",
                               "utf-16le",   "utf-16be",     "gb18030",   "koi8-r",
                               "big5",       "iso-2022-jp",  "euc-kr",    "utf-16"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      const TRobotsTxt robots = TRobotsTxt::Parse(input, "sitelark");
      check(robots.Allows("/robots.txt"));
      // A path of the input's own, with the query it may hold.
      const std::size_t cut = input.find('\n');
      std::string path =
          "/" + std::string(input.substr(0, cut == std::string_view::npos ? 40 : cut));
      robots.Allows(path);
      break;
    }
    case 1: {
      const TSitemap sitemap = ReadSitemap(input);
      for (const TSitemapEntry& entry : sitemap.entries) {
        check(!entry.location.empty());
        check(entry.line >= 1 && entry.column >= 1);
      }
      break;
    }
    default: {
      if (input.empty()) break;
      const char* label = kLabels[static_cast<unsigned char>(input[0]) % std::size(kLabels)];
      TStringStream source(std::string(input.substr(1)));
      const std::unique_ptr<TStream> decoded = DecodingStream(source, label);
      if (!decoded) break;
      std::string text;
      char block[257];
      while (const std::size_t n = decoded->Read(block, sizeof block)) text.append(block, n);
      check(isUtf8(text));
      break;
    }
  }
  return 0;
}
