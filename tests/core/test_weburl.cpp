/*
 * Checks URL resolving, file-path conversion, link schemes and relative links against expected
 * values. Rows of a shared case table are read by kind, their escapes undone, and each is run
 * through the free functions, with a short list of known departures turning some expectations
 * round. The later tests hold TBaseUrl against ParseUrl and SerializeUrl: ResolvePlain may decline
 * an input, but where it answers it must agree with the full parser, and Resolve must agree either
 * way.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "WebUrl.h"

namespace {

const std::string kCases = std::string(SITELARK_TEST_DATA) + "/url/cases.txt";

// Undoes the table's escapes: \\ \t \n \r \xHH.
std::string unescape(const std::string& field) {
  // Works left to right, so the output of one escape is never read as the start of another. A lone
  // backslash at the end of a field has nothing to escape and is kept as it is.
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    char next = field[++i];
    if (next == 't') {
      out += '\t';
    } else if (next == 'n') {
      out += '\n';
    } else if (next == 'r') {
      out += '\r';
    } else if (next == 'x') {
      // For "a\x20b" the two digits "20" give 32, a space. Stepping i by 2 leaves it on the "0",
      // and the loop's own increment then moves on to "b". Digits that are not hexadecimal make
      // std::stoi throw.
      out += static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += next;
    }
  }
  return out;
}

// The line number is kept only for failure messages. Field 0 is the kind letter, so the data of a
// row starts at field 1.
struct Row {
  int line;
  std::vector<std::string> fields;
};

std::vector<Row> readTable(char kind) {
  // If the file cannot be opened the loop never runs and the result is empty, which is why the
  // table tests first assert a minimum number of rows.
  std::ifstream in(kCases, std::ios::binary);
  std::vector<Row> rows;
  std::string text;
  // Skipped lines are counted too, so the number matches what an editor shows.
  for (int line = 1; std::getline(in, text); ++line) {
    if (text.empty() || text[0] != kind) continue;
    Row row{line, {}};
    std::stringstream fields(text);
    // Splitting comes before unescaping, so a tab written as \t stays inside its field.
    for (std::string field; std::getline(fields, field, '\t');)
      row.fields.push_back(unescape(field));
    // Missing fields become empty strings, among them a last empty one, which std::getline does
    // not report. The tests can then index up to field 6 without a check.
    row.fields.resize(7);
    rows.push_back(row);
  }
  return rows;
}

// "-" stands for no value at all, while an empty field is a real, empty value. The two must not be
// merged, since the functions under test return std::optional.
std::optional<std::string> orNone(const std::string& field) {
  if (field == "-") return std::nullopt;
  return field;
}

// Where this resolver knowingly answers otherwise than Node.
struct Departure {
  const char* input;
  bool href;  // the resolved URL differs; else only the local file
  const char* why;
};
const Departure kDepartures[] = {
    {"x%00.html", false, "no file can have a NUL in its name: no local file"},
    {"http://e\xCC\x81.example/", true, "host names are not brought to Unicode normal form"},
    {"http://\xE2\x85\xA3.example/", true, "only the common part of the IDNA mapping is done"},
};
// The lookup goes by input alone, so an entry applies under whatever base the table pairs it with.
const Departure* departure(const std::string& input) {
  for (const Departure& d : kDepartures)
    if (input == d.input) return &d;
  return nullptr;
}

TEST(WebUrl, ResolvesAsNodesUrl) {
  std::vector<Row> rows = readTable('R');
  ASSERT_GT(rows.size(), 300u) << kCases;
  for (const Row& row : rows) {
    const auto& f = row.fields;
    SCOPED_TRACE("cases.txt line " + std::to_string(row.line) + ": base \"" + f[1] +
                 "\", input \"" + f[2] + "\"");
    std::optional<std::string> href = ResolveUrl(f[1], f[2]);
    const Departure* known = departure(f[2]);
    // A departure is tested as well as excused: if the resolver comes to agree with the table,
    // this fails and the entry has to be removed.
    if (known && known->href) {
      EXPECT_NE(href, orNone(f[3])) << "no longer departs: " << known->why;
      continue;
    }
    EXPECT_EQ(href, orNone(f[3]));
    // The checks below dereference href and compare its parts with the row, so they make sense
    // only for a URL that exists and matches.
    if (!href || href != orNone(f[3])) continue;
    // The answer is absolute, so the base should play no part. What is tested is that a serialized
    // URL parses back to itself.
    EXPECT_EQ(ResolveUrl("about:blank", *href), href) << "reading the answer again changes it";
    EXPECT_EQ(UrlScheme(*href), f[4]);
    std::optional<std::string> fragment = UrlFragment(*href);
    EXPECT_EQ(fragment ? "#" + *fragment : "-", f[5]);
    // A departure that reaches this line concerns the local file alone, so no path is expected
    // whatever the table says.
    EXPECT_EQ(LocalPathOfFileUrl(*href), known ? std::nullopt : orNone(f[6]));
  }
}

TEST(WebUrl, FileUrlOfPathAsNodeEncodesIt) {
  std::vector<Row> rows = readTable('P');
  ASSERT_GT(rows.size(), 10u);
  for (const Row& row : rows) {
    const std::string& path = row.fields[1];
    SCOPED_TRACE("cases.txt line " + std::to_string(row.line));
    EXPECT_EQ(FileUrlOfPath(path), row.fields[2]);
    EXPECT_EQ(LocalPathOfFileUrl(row.fields[2]), path);
  }
}

// The names hold characters that mean something in a URL, such as "%", "?", "#" and a backslash,
// along with control characters, a byte that is not valid UTF-8 and dot segments already written
// as %2e. Each must come back byte for byte.
TEST(WebUrl, FileUrlOfPathRoundTrips) {
  const std::string names[] = {
      "/site/index.html",
      "/my site/a b.html",
      "/100%/x%20y%.html",
      "/q?/h#.html",
      "/back\\slash/a.html",
      "/caf\xC3\xA9/\xE6\x97\xA5.html",
      "/tab\tnl\ncr\r.html",
      "/C|/x.html",
      "/C:/x.html",
      "/a/%2e%2e/b.html",
      "/bad\xFF.html",
      "/x\"<>`{}|^[];:@&=+$,!~'()*.html",
      "/dir/",
  };
  for (const std::string& path : names) {
    SCOPED_TRACE(path);
    std::string url = FileUrlOfPath(path);
    EXPECT_EQ(LocalPathOfFileUrl(url), path);
    // Already in the form a browser writes: reading it again changes nothing.
    EXPECT_EQ(ResolveUrl("http://example.com/", url), url);
  }
}

TEST(WebUrl, LocalPathOfFileUrlRefusesWhatNamesNoLocalFile) {
  const char* urls[] = {
      "http://example.com/x",
      "mailto:a@b.c",
      "file://server/share/x",
      "file:///a%2Fb",
      "file:///a%2fb/c",
      "file:///a%00b",
      "not a url",
      "",
  };
  for (const char* url : urls) EXPECT_EQ(LocalPathOfFileUrl(url), std::nullopt) << url;
  // URLs not yet in the form a browser writes are read in full first.
  const std::pair<const char*, const char*> unread[] = {
      {"FILE://LocalHost/A%20b?q#f", "/A b"}, {"file:///a/./b/../c", "/a/c"},
      {"file:///x/%2e%2E/y", "/y"},           {"file:/x", "/x"},
      {"file:///a\\b c", "/a/b c"},           {"file:///C|/x", "/C:/x"},
      {" file:///x\t.html ", "/x.html"},
  };
  for (const auto& [url, path] : unread) EXPECT_EQ(LocalPathOfFileUrl(url), path) << url;
}

TEST(WebUrl, UrlFragmentTellsEmptyFromNone) {
  EXPECT_EQ(UrlFragment("file:///a.html"), std::nullopt);
  EXPECT_EQ(UrlFragment("file:///a.html#"), "");
  // Valid escapes are decoded to bytes, while "%zz", which is not hexadecimal, stays as written.
  EXPECT_EQ(UrlFragment("file:///a.html?q#caf%C3%A9%20x%zz"), "caf\xC3\xA9 x%zz");
}

TEST(WebUrl, LinkKindsGoByScheme) {
  struct Case {
    const char* url;
    const char* scheme;
    bool web, mail, news, file;
  };
  const Case cases[] = {
      {"http://h/", "http", true, false, false, false},
      {"HTTPS://h/", "https", true, false, false, false},
      {"mailto:a@b", "mailto", false, true, false, false},
      {"news:comp.lang", "news", false, false, true, false},
      {"nntp://h/g", "nntp", false, false, true, false},
      {"snews://h/g", "snews", false, false, true, false},
      {"file:///news/http/x.html", "file", false, false, false, true},
      {"FiLe:x", "file", false, false, false, true},
      {"file", "", false, false, false, false},
      {"files:x", "files", false, false, false, false},
      {"fil:x", "fil", false, false, false, false},
      {"ftp://h/", "ftp", false, false, false, false},
      {"javascript:alert(1)", "javascript", false, false, false, false},
      {"data:,x", "data", false, false, false, false},
      {"tel:+1", "tel", false, false, false, false},
      {"x-y.z+w:1", "x-y.z+w", false, false, false, false},
      {"no scheme", "", false, false, false, false},
      {"1a:b", "", false, false, false, false},
      {"/abs:x", "", false, false, false, false},
  };
  // The predicates are given the scheme as UrlScheme returns it, in lower case, but IsFileUrl gets
  // the raw text and must cope with "FiLe:x" itself. Near misses such as "files" and "fil" guard
  // against prefix matching.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::string scheme = UrlScheme(c.url);
    EXPECT_EQ(scheme, c.scheme);
    EXPECT_EQ(IsWebScheme(scheme), c.web);
    EXPECT_EQ(IsMailScheme(scheme), c.mail);
    EXPECT_EQ(IsNewsScheme(scheme), c.news);
    EXPECT_EQ(IsFileScheme(scheme), c.file);
    EXPECT_EQ(IsFileUrl(c.url), c.file);
  }
}

TEST(WebUrl, RelativeUrlBetweenLeadsBackToTheFile) {
  struct Case {
    const char* fromDir;
    const char* to;
    const char* expected;
  };
  // From "/a/b/c" to the file "/a/b" the shared directory is "/a", so two steps up and then "b"
  // give "../../b". A first segment with a colon gets "./" in front, or "a:" would be read as a
  // scheme; after "../" that is not needed.
  const Case cases[] = {
      {"/site", "/site/a.html", "a.html"},
      {"/site/", "/site/sub/a.html", "sub/a.html"},
      {"/site/docs", "/site/a.html", "../a.html"},
      {"/a/b", "/a/c/d.html", "../c/d.html"},
      {"/a/b", "/x/y.html", "../../x/y.html"},
      {"/", "/a.html", "a.html"},
      {"/a/b/c", "/a/b", "../../b"},
      {"/site", "/site/", "./"},
      {"/site", "/site/dir/", "dir/"},
      {"/site/dir", "/site/", "../"},
      {"/Site", "/site/a.html", "../site/a.html"},
      {"/site", "/site/a b/c%d#e?f.html", "a%20b/c%25d%23e%3Ff.html"},
      {"/site", "/site/back\\slash.html", "back%5Cslash.html"},
      {"/site", "/site/caf\xC3\xA9.html", "caf%C3%A9.html"},
      {"/site", "/site/a:b.html", "./a:b.html"},
      {"/site", "/site/dir:x/a.html", "./dir:x/a.html"},
      {"/site/d", "/site/a:b.html", "../a:b.html"},
      {"/site", "/site/C:/x.html", "./C:/x.html"},
      {"/", "/C|/x.html", "C%7C/x.html"},
      {"/", "/C:/x.html", "./C:/x.html"},
      {"/site", "/site/%2e%2e/x.html", "%252e%252e/x.html"},
      {"/site", "/site/x?.html", "x%3F.html"},
      {"/site", "/site/x\t.html", "x%09.html"},
      {"/site", "/site/x[1]^{2}.html", "x[1]^%7B2%7D.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fromDir) + " -> " + c.to);
    std::string relative = RelativeUrlBetween(c.fromDir, c.to);
    EXPECT_EQ(relative, c.expected);
    // The directory may come with or without its final slash; adding one only where it is absent
    // avoids "//index.html". Resolving from a page in that directory shows that the relative link
    // really leads to the target.
    std::string page = std::string(c.fromDir) + (std::string(c.fromDir).ends_with('/') ? "" : "/");
    EXPECT_EQ(ResolveUrl(FileUrlOfPath(page + "index.html"), relative), FileUrlOfPath(c.to));
  }
}

}  // namespace

namespace {
// The shortcut for plain relative links must give what the full parser gives,
// and must be taken for the links it is meant for.
std::optional<std::string> fullParse(const std::string& base, const std::string& input) {
  // A base that does not parse gives no result even for an absolute input, and TBaseUrl::Resolve
  // is held to the same rule.
  std::optional<TParsedUrl> parsedBase = ParseUrl(base);
  if (!parsedBase) return std::nullopt;
  std::optional<TParsedUrl> url = ParseUrl(input, &*parsedBase);
  if (!url) return std::nullopt;
  return SerializeUrl(*url);
}

TEST(WebUrl, PlainShortcutAgreesWithTheParserOnTheCaseTable) {
  int taken = 0;
  for (const Row& row : readTable('R')) {
    const auto& f = row.fields;
    SCOPED_TRACE("cases.txt line " + std::to_string(row.line) + ": base \"" + f[1] +
                 "\", input \"" + f[2] + "\"");
    const TBaseUrl base(f[1]);
    const std::optional<std::string> plain = base.ResolvePlain(f[2]);
    if (plain) {
      ++taken;
      EXPECT_EQ(plain, fullParse(f[1], f[2]));
    }
    EXPECT_EQ(base.Resolve(f[2]), fullParse(f[1], f[2]));
  }
  // Without this a shortcut that always declined would pass, as the comparison above would never
  // run.
  EXPECT_GT(taken, 20);
}

TEST(WebUrl, PlainShortcutAgreesWithTheParserOnDotSegments) {
  const std::vector<std::string> bases = {
      "file:///a/b/c.html", "file:///",
      "file:///a/",         "http://h:8080/x/y?q#f",
      "https://u:p@h/x/",   "file://server/share/d/p.html",
      "http://h",
  };
  const std::vector<std::string> parts = {"a", ".", "..", "", "b.html"};
  // Every path of one to four of the parts, with and without a leading "/".
  std::vector<std::string> paths;
  // Starting from one empty prefix, the levels hold 5, 25, 125 and 625 paths. Two leads and four
  // tails make 6240 inputs of the 780 paths. The empty part yields doubled and trailing slashes,
  // as in "a//b.html".
  std::vector<std::string> level = {""};
  for (int depth = 1; depth <= 4; ++depth) {
    std::vector<std::string> next;
    for (const std::string& prefix : level)
      for (const std::string& part : parts) next.push_back(depth == 1 ? part : prefix + "/" + part);
    paths.insert(paths.end(), next.begin(), next.end());
    level = next;
  }
  std::vector<std::string> inputs;
  for (const std::string& path : paths)
    for (const char* lead : {"", "/"})
      for (const char* tail : {"", "#x", "#", "#a/b?c:d%"}) inputs.push_back(lead + path + tail);
  for (const char* input : {"#x", "#", "a:b", "a%2e", "%2e%2e/x", "a\\b", "C|/x", "//h/x", "a?q",
                            "a b", "\xC3\xA9", "a#b#c", "a#b c", "/C:/x", "x|y"})
    inputs.push_back(input);

  for (const std::string& baseText : bases) {
    const TBaseUrl base(baseText);
    ASSERT_TRUE(base.IsValid()) << baseText;
    // With the 15 odd inputs there are 6255, so more than 4691 must take the shortcut for each
    // base.
    int taken = 0;
    for (const std::string& input : inputs) {
      SCOPED_TRACE("base \"" + baseText + "\", input \"" + input + "\"");
      const std::optional<std::string> plain = base.ResolvePlain(input);
      taken += plain.has_value();
      if (plain) {
        EXPECT_EQ(plain, fullParse(baseText, input));
      }
      EXPECT_EQ(base.Resolve(input), fullParse(baseText, input));
    }
    // Only "//..." and the odd inputs at the end leave the shortcut.
    EXPECT_GT(taken, static_cast<int>(inputs.size()) * 3 / 4) << baseText;
  }
}

// ResolvePlain must decline even the simplest links on these bases, because the base itself rules
// the shortcut out. Resolve still has to give the parser's answer.
TEST(WebUrl, PlainShortcutLeavesDriveLettersAndOtherSchemesToTheParser) {
  for (const char* baseText : {"file:///C:/a/b.html", "file:///c|/a/", "mailto:x@y", "foo://h/a/b",
                               "ftp://h/a/b", "about:blank"}) {
    const TBaseUrl base(baseText);
    for (const char* input : {"x.html", "../../x", "#f"}) {
      SCOPED_TRACE(std::string(baseText) + " + " + input);
      EXPECT_EQ(base.ResolvePlain(input), std::nullopt);
      EXPECT_EQ(base.Resolve(input), fullParse(baseText, input));
    }
  }
}

}  // namespace
