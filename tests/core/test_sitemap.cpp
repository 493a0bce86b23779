// Sitemaps: the <loc> of each <url> (or <sitemap> of an index) where it
// stands, gzip told by its bytes and unpacked within the bound, and hostile
// XML (a gzip bomb, entity expansion, external entities) read at the cost of
// its own size.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Sitemap.h"

namespace {

std::string gzipped(const std::string& text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct TWhere {
  std::string location;
  std::int64_t line;
  std::int64_t column;
  bool operator==(const TWhere&) const = default;
};

std::vector<TWhere> where(const TSitemap& map) {
  std::vector<TWhere> out;
  for (const TSitemapEntry& e : map.entries) out.push_back({e.location, e.line, e.column});
  return out;
}

void PrintTo(const TWhere& w, std::ostream* os) {
  *os << w.location << " @" << w.line << ":" << w.column;
}

const std::string kUrlset =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<!-- <url><loc>http://h/commented</loc></url> -->\r\n"
    "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\"\r\n"
    "        xmlns:image=\"http://www.google.com/schemas/sitemap-image/1.1\"\r\n"
    "        xmlns:xhtml=\"http://www.w3.org/1999/xhtml\">\r\n"
    "  <url>\r\n"
    "    <loc>  http://h/a?x=1&amp;y=2 \r\n </loc>\r\n"
    "    <xhtml:link rel=\"alternate\" hreflang=\"de\" href=\"http://h/de/a\"/>\r\n"
    "    <image:image><image:loc>http://h/a.png</image:loc></image:image>\r\n"
    "    <lastmod>2026-12-01</lastmod>\r\n"
    "  </url>\r\n"
    "  <url><loc "
    "attr='>'><![CDATA[http://h/b<c>]]></loc></url><url><loc>http://h/&#233;</loc></url>\r"
    "  <url><loc/></url>\n"
    "  <url><loc>http://h/c</loc><loc>http://h/c2</loc></url>\n"
    "</urlset>\n";

TEST(Sitemap, EachLocWhereItStands) {
  const TSitemap map = ReadSitemap(kUrlset);
  EXPECT_EQ(map.error, "");
  EXPECT_FALSE(map.index);
  // Columns count bytes from 1; the byte order mark is none. CR LF, a lone
  // CR and LF each end a line. The empty <loc/> gives no entry.
  EXPECT_EQ(where(map), (std::vector<TWhere>{{"http://h/a?x=1&y=2", 7, 5},
                                             {"http://h/b<c>", 13, 8},
                                             {"http://h/\xC3\xA9", 13, 64},
                                             {"http://h/c", 15, 8},
                                             {"http://h/c2", 15, 29}}));
  // The same bytes gzip-compressed, told by their bytes alone.
  const TSitemap packed = ReadSitemap(gzipped(kUrlset));
  EXPECT_EQ(packed.error, "");
  EXPECT_EQ(where(packed), where(map));
}

TEST(Sitemap, IndexesNamespacesAndWhatIsNoSitemap) {
  const TSitemap index = ReadSitemap(
      "<sitemapindex xmlns='http://www.sitemaps.org/schemas/sitemap/0.9'>"
      "<sitemap><loc>http://h/s1.xml</loc><lastmod>2026-01-01</lastmod></sitemap>"
      "<sitemap><loc>http://h/s2.xml.gz</loc></sitemap>"
      "<url><loc>http://h/not-in-an-index</loc></url>"
      "</sitemapindex>");
  EXPECT_EQ(index.error, "");
  EXPECT_TRUE(index.index);
  EXPECT_EQ(where(index),
            (std::vector<TWhere>{{"http://h/s1.xml", 1, 76}, {"http://h/s2.xml.gz", 1, 150}}));

  // No namespace is taken; a prefix bound to the sitemap namespace too;
  // elements of another namespace are not the sitemap's.
  const TSitemap plain = ReadSitemap(
      "<urlset><url><loc>http://h/a</loc></url>"
      "<o:url xmlns:o='urn:other'><o:loc>http://h/other</o:loc></o:url>"
      "<url><o:loc xmlns:o='urn:other'>http://h/other2</o:loc></url></urlset>");
  EXPECT_EQ(plain.error, "");
  EXPECT_EQ(where(plain), (std::vector<TWhere>{{"http://h/a", 1, 14}}));
  const TSitemap prefixed = ReadSitemap(
      "<s:urlset xmlns:s='http://www.sitemaps.org/schemas/sitemap/0.9'>"
      "<s:url><s:loc>http://h/p</s:loc></s:url></s:urlset>");
  EXPECT_EQ(where(prefixed), (std::vector<TWhere>{{"http://h/p", 1, 72}}));

  const TSitemap other =
      ReadSitemap("<urlset xmlns='urn:other'><url><loc>http://h/a</loc></url></urlset>");
  EXPECT_EQ(other.error, "not a sitemap: the root element is <urlset>");
  EXPECT_TRUE(other.entries.empty());
  const TSitemap page = ReadSitemap("<!DOCTYPE html>\n<html><body><a href='x'>x</a></body></html>");
  EXPECT_EQ(page.error, "not a sitemap: the root element is <html>");
  EXPECT_NE(ReadSitemap("").error, "");
  EXPECT_NE(ReadSitemap("http://h/a\nhttp://h/b\n").error, "");
}

TEST(Sitemap, EntriesBeforeAnErrorStand) {
  const std::string broken =
      "<urlset>\n"
      "<url><loc>http://h/a</loc></url>\n"
      "<url><loc>http://h/b</loc></url>\n"
      "<url><loc>http://h/c</lo></url>\n"
      "<url><loc>http://h/d</loc></url>\n"
      "</urlset>\n";
  const TSitemap map = ReadSitemap(broken);
  EXPECT_EQ(where(map), (std::vector<TWhere>{{"http://h/a", 2, 6}, {"http://h/b", 3, 6}}));
  EXPECT_NE(map.error.find("not well-formed XML on line 4"), std::string::npos) << map.error;

  // gzip data cut short: what it held is read, and the error says why it stopped.
  const std::string packed = gzipped(broken.substr(0, broken.find("<url><loc>http://h/c")));
  const TSitemap cut = ReadSitemap(packed.substr(0, packed.size() - 6));
  EXPECT_EQ(cut.entries.size(), 2u);
  EXPECT_EQ(cut.error, "the gzip data ends early");
  const TSitemap damaged = ReadSitemap("\x1F\x8B\x08\x00garbage, not deflate data");
  EXPECT_NE(damaged.error.find("gzip"), std::string::npos) << damaged.error;
}

std::int64_t peakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(Sitemap, AGzipBombIsUnpackedUpToTheBound) {
  // Members in a row, each 8 MiB of spaces, 1 GiB in all from a few hundred
  // kilobytes: unpacked whole, it would take a gigabyte.
  const std::string head = "<urlset><url><loc>http://h/first</loc></url>";
  const std::string blanks = gzipped(std::string(8 * 1024 * 1024, ' '));
  std::string bomb = gzipped(head);
  for (int i = 0; i < 128; ++i) bomb += blanks;
  const std::int64_t before = peakKilobytes();
  const TSitemap map = ReadSitemap(bomb);
  EXPECT_EQ(map.error, "larger than 50 MB unpacked: read up to that");
  EXPECT_EQ(where(map), (std::vector<TWhere>{{"http://h/first", 1, 14}}));
  EXPECT_LT(peakKilobytes() - before, 512 * 1024);

  // One stream just past the bound, and one just within it.
  const std::string over = head + std::string(kMaxSitemapBytes - head.size() + 1, ' ');
  EXPECT_EQ(ReadSitemap(gzipped(over)).error, "larger than 50 MB unpacked: read up to that");
  const std::string within = over.substr(0, kMaxSitemapBytes - 9) + "</urlset>";
  const TSitemap fits = ReadSitemap(gzipped(within));
  EXPECT_EQ(fits.error, "");
  EXPECT_EQ(fits.entries.size(), 1u);
  EXPECT_EQ(ReadSitemap(over).error, "larger than 50 MB: read up to that");
}

TEST(Sitemap, EntitiesAreNeitherExpandedNorFetched) {
  // Nested entities that would expand to 10^9 copies.
  std::string laughs = "<?xml version='1.0'?>\n<!DOCTYPE urlset [\n<!ENTITY lol0 'lol'>\n";
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY lol" + std::to_string(i) + " '";
    for (int j = 0; j < 10; ++j) laughs += "&lol" + std::to_string(i - 1) + ";";
    laughs += "'>\n";
  }
  // A quoted ">" and a comment in the subset end no tag.
  laughs += "<!ENTITY decoy \"a>b<c\"> <!-- ] > <d> -->\n";
  laughs +=
      "]>\n<urlset><url><loc>http://h/b</loc></url><url><loc>http://h/&lol9;</loc></url></urlset>";
  const std::int64_t before = peakKilobytes();
  const TSitemap bomb = ReadSitemap(laughs);
  EXPECT_LT(peakKilobytes() - before, 256 * 1024);
  EXPECT_EQ(bomb.error, "not well-formed XML on line 15: Entity 'lol9' not defined");
  // The DOCTYPE's subset holds ">" of its own: the places after it stand.
  EXPECT_EQ(where(bomb), (std::vector<TWhere>{{"http://h/b", 15, 14}}));

  // An external entity naming a local file: the file is not read.
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "sitemap_xxe";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "secret.txt") << "SECRET";
  const std::string xxe = "<?xml version='1.0'?>\n<!DOCTYPE urlset [<!ENTITY x SYSTEM 'file://" +
                          (dir / "secret.txt").string() +
                          "'>]>\n<urlset><url><loc>http://h/&x;</loc></url></urlset>";
  const TSitemap external = ReadSitemap(xxe);
  EXPECT_NE(external.error, "");
  for (const TSitemapEntry& e : external.entries)
    EXPECT_EQ(e.location.find("SECRET"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
