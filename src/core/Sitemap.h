// A sitemap (sitemaps.org): the page addresses of a <urlset>, or the
// sitemaps of a <sitemapindex>, each with where it stands in the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TSitemapEntry {
  std::string location;  // the <loc>, trimmed, entities decoded
  std::int64_t line = 0;
  std::int64_t column = 0;
};

struct TSitemap {
  bool index = false;  // a <sitemapindex>: the entries are sitemaps
  std::vector<TSitemapEntry> entries;
  std::string error;  // why the bytes are no sitemap, or were not read to their end
};

// Reads a sitemap or sitemap index from its bytes, gzip-compressed or plain
// (told by the bytes, not by a name), at most kMaxSitemapBytes once unpacked.
inline constexpr std::size_t kMaxSitemapBytes = 50 * 1024 * 1024;
TSitemap ReadSitemap(std::string_view bytes);
