// sitelark-cli reads by the web rules unless told otherwise: the fixture site
// tests/data/web/site has one link per rule; the report carries each link as
// written, its target and the rule's reason.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CliRun.h"

namespace {

using namespace cli;

const std::string kWeb = std::string(SITELARK_TEST_DATA) + "/web";

// "page<TAB>link<TAB>state<TAB>reason" of each broken record of a csv report.
std::set<std::string> brokenOf(const std::string& csv) {
  std::set<std::string> broken;
  for (const std::string& row : CsvRecords(csv)) {
    const std::vector<std::string> f = [&] {
      std::vector<std::string> fields;
      std::size_t from = 0;
      for (std::size_t tab; (tab = row.find('\t', from)) != std::string::npos; from = tab + 1)
        fields.push_back(row.substr(from, tab - from));
      fields.push_back(row.substr(from));
      return fields;
    }();
    if (f.size() == 6 && f[4] == "broken") broken.insert(f[0] + "\t" + f[2] + "\t" + f[5]);
  }
  return broken;
}

TEST(CliWebRules, TheDefaultReadsAsABrowserDoes) {
  const std::string root = kWeb + "/site/index.html";
  const Result r = cli::Run(SITELARK_CLI, {"--all", "-f", "csv", root});
  EXPECT_EQ(r.status, 1) << r.err;
  const std::set<std::string> expected = {
      "index.html\tsub/page.html#nope\tmissing anchor",
      "index.html\t#gone\tmissing anchor",
      "index.html\tmissing.html\tnot found",
      "index.html\timg/missing.png\tnot found",
  };
  EXPECT_EQ(brokenOf(r.out), expected);
  // The same site by the classic rules breaks other links, and never the anchors.
  const Result classic = RunCli({"--all", "-f", "csv", root});
  EXPECT_EQ(brokenOf(classic.out).count("index.html\t#gone\tmissing anchor"), 0u);
}

TEST(CliWebRules, TheReportCarriesTheLinkAsWrittenAndItsTarget) {
  const std::string root = kWeb + "/site/index.html";
  const std::string site = std::filesystem::canonical(kWeb + "/site").string();
  const Result r = cli::Run(SITELARK_CLI, {"-f", "json", root});
  ASSERT_EQ(r.status, 1) << r.err;
  for (const std::string& piece :
       {std::string("\"link\": \"my%20page.html\""), "\"target\": \"" + site + "/my page.html\"",
        std::string("\"link\": \"dir/\""), "\"target\": \"" + site + "/dir/index.html\"",
        std::string("\"link\": \"http://example.invalid/news/\", \"kind\": \"web\"")})
    EXPECT_NE(r.out.find(piece), std::string::npos) << piece << "\n" << r.out;
  // Text: page, line and link, where it leads and why it is broken.
  const Result text = cli::Run(SITELARK_CLI, {root});
  EXPECT_NE(text.out.find("index.html:22:4: broken: missing.html -> " + site +
                          "/missing.html (not found)\n"),
            std::string::npos)
      << text.out;
}

TEST(CliWebRules, OptionsTurnFragmentsOffAndMoveTheSiteRoot) {
  const std::string root = kWeb + "/site/index.html";
  const Result noFragments = cli::Run(SITELARK_CLI, {"--no-fragments", "-f", "csv", root});
  for (const std::string& row : brokenOf(noFragments.out))
    EXPECT_EQ(row.find("missing anchor"), std::string::npos) << row;
  // With the site root one level up, /abs/x.html is looked for there.
  const Result moved = cli::Run(SITELARK_CLI, {"--site-root", kWeb, "-f", "csv", root});
  EXPECT_EQ(brokenOf(moved.out).count("index.html\t/abs/x.html\tnot found"), 1u) << moved.out;
  const Result usage = cli::Run(SITELARK_CLI, {"--rules", "browser", root});
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("--rules wants web or classic"), std::string::npos) << usage.err;
}

TEST(CliWebRules, ASiteUnderAFolderNamedHttpIsMapped) {
  const std::string root = kWeb + "/http/news/index.html";
  const Result web = cli::Run(SITELARK_CLI, {root});
  EXPECT_EQ(web.status, 0) << web.out << web.err;
  EXPECT_NE(web.out.find("2 pages read, 1 link"), std::string::npos) << web.out;
}

// A site made in a temp dir, with its symbolic links and FIFOs, mapped by the
// command: every record of the json report and the page totals.
struct SiteCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;     // name, text
  std::vector<std::pair<std::string, std::string>> symlinks;  // name, where it points
  std::vector<std::string> fifos;
  std::vector<std::string> args;  // before the root page, index.html
  int pages;
  int pagesFailed;
  // "page<TAB>link<TAB>state[<TAB>reason]" of every record, in report order.
  std::vector<std::string> records;
};

void PrintTo(const SiteCase& c, std::ostream* os) { *os << c.name; }

class CliPagesByPlace : public testing::TestWithParam<SiteCase> {};

TEST_P(CliPagesByPlace, EachPlaceIsReadAndCountedOnce) {
  const SiteCase& c = GetParam();
  TempDir dir;
  for (const auto& [name, text] : c.files) WriteFile(dir.path() / name, text);
  for (const auto& [name, target] : c.symlinks) {
    std::filesystem::create_directories((dir.path() / name).parent_path());
    std::filesystem::create_symlink(target, dir.path() / name);
  }
  for (const std::string& name : c.fifos) ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"-f", "json", dir / "index.html"});
  const Result r = cli::Run(SITELARK_CLI, args);
  ASSERT_TRUE(r.status == 0 || r.status == 1) << r.err;
  std::vector<std::string> records;
  for (const std::string& row : JsonRecords(r.out)) {
    if (row.starts_with("totals\t")) continue;
    // page, line, link, kind, state[, reason]: the line and kind are left out.
    std::vector<std::string> f;
    std::size_t from = 0;
    for (std::size_t tab; (tab = row.find('\t', from)) != std::string::npos; from = tab + 1)
      f.push_back(row.substr(from, tab - from));
    f.push_back(row.substr(from));
    ASSERT_GE(f.size(), 5u) << row;
    records.push_back(f[0] + "\t" + f[2] + "\t" + f[4] + (f.size() > 5 ? "\t" + f[5] : ""));
  }
  EXPECT_EQ(records, c.records) << r.out;
  EXPECT_NE(r.out.find("\"totals\": {\"pages\": " + std::to_string(c.pages) +
                       ", \"pages_failed\": " + std::to_string(c.pagesFailed) + ","),
            std::string::npos)
      << r.out;
}

// b/link.html is a symbolic link to ../a/page.html; a/alias.html one beside it.
const std::vector<std::pair<std::string, std::string>> kTwoPlacesFiles = {
    {"index.html", "<a href=a/page.html>1</a><a href=b/link.html>2</a><a href=a/alias.html>3</a>"},
    {"a/page.html", "<a href=sib.html>s</a><a href=/top.html>t</a>"},
    {"a/sib.html", "sibling"},
    {"top.html", "top"},
};
const std::vector<std::pair<std::string, std::string>> kTwoPlacesLinks = {
    {"b/link.html", "../a/page.html"},
    {"a/alias.html", "page.html"},
};

const std::vector<std::pair<std::string, std::string>> kUnopenedFiles = {
    {"index.html",
     "<a href=page.htm>1</a><a href=missing.htm>2</a><a href=Page.htm>3</a>"
     "<a href=dangling.htm>4</a><a href=loop.htm>5</a><a href=page.htm/x.htm>6</a>"
     "<a href=gone/x.htm>7</a><a href=sub>8</a><a href=sub/in.htm>9</a>"
     "<a href=missing.htm>10</a><a href=sub/missing.htm>11</a>"},
    {"page.htm", "page"},
    {"sub/in.htm", "<a href=../missing.htm>m</a><a href=../loop.htm>l</a>"},
};
const std::vector<std::pair<std::string, std::string>> kUnopenedLinks = {
    {"dangling.htm", "nowhere.htm"},
    {"loop.htm", "loop2.htm"},
    {"loop2.htm", "loop.htm"},
};

// The rule sets differ only on a link to a directory without an index page.
std::vector<std::string> unopenedRecords(const std::string& directory) {
  const std::string nf = "\tbroken\tnot found";
  const std::string loop = "\tbroken\tsymbolic link loop";
  return {"index.html\tpage.htm\tfound",     "index.html\tmissing.htm" + nf,
          "index.html\tPage.htm" + nf,       "index.html\tdangling.htm" + nf,
          "index.html\tloop.htm" + loop,     "index.html\tpage.htm/x.htm" + nf,
          "index.html\tgone/x.htm" + nf,     "index.html\tsub\tbroken\t" + directory,
          "index.html\tsub/in.htm\tfound",   "sub/in.htm\t../missing.htm" + nf,
          "sub/in.htm\t../loop.htm" + loop,  "index.html\tmissing.htm" + nf,
          "index.html\tsub/missing.htm" + nf};
}

INSTANTIATE_TEST_SUITE_P(
    Sites, CliPagesByPlace,
    testing::Values(
        // Read through a/ and through b/, each time with links relative to the
        // URL used; a/alias.html is the same place as a/page.html.
        SiteCase{"two-places",
                 kTwoPlacesFiles,
                 kTwoPlacesLinks,
                 {},
                 {"--all"},
                 5,
                 0,
                 {"index.html\ta/page.html\tfound", "a/page.html\tsib.html\tfound",
                  "a/page.html\t/top.html\tfound", "index.html\tb/link.html\tfound",
                  "b/link.html\tsib.html\tbroken\tnot found", "b/link.html\t/top.html\tfound",
                  "index.html\ta/alias.html\tfound"}},
        // Without --all each place is still counted once.
        SiteCase{"two-places-by-depth",
                 kTwoPlacesFiles,
                 kTwoPlacesLinks,
                 {},
                 {"--depth", "1"},
                 3,
                 0,
                 {"index.html\ta/page.html\tfound", "index.html\tb/link.html\tfound",
                  "index.html\ta/alias.html\tfound"}},
        // The classic rules know a file as one page, wherever it is reached,
        // and look for /top.html at the disk's root, where no page opens.
        SiteCase{"two-places-classic",
                 kTwoPlacesFiles,
                 kTwoPlacesLinks,
                 {},
                 {"--rules", "classic", "--all"},
                 3,
                 1,
                 {"index.html\ta/page.html\tfound", "a/page.html\tsib.html\tfound",
                  "a/page.html\t/top.html\tbroken\tnot found", "index.html\tb/link.html\tfound",
                  "index.html\ta/alias.html\tfound"}},
        // loop/ is the site's own directory; d/x is d/e, whose y is d again.
        SiteCase{"directory-cycle",
                 {{"index.html", "<a href=loop/index.html>i</a><a href=loop/loop/p.html>p</a>"},
                  {"p.html", "<a href=loop/p.html>p</a><a href=d/x/y/x/q.html>q</a>"},
                  {"d/e/q.html", "<a href=y/x/q.html>q</a>"}},
                 {{"loop", "."}, {"d/x", "e"}, {"d/e/y", ".."}},
                 {},
                 {"--all"},
                 3,
                 0,
                 {"index.html\tloop/index.html\tfound", "index.html\tloop/loop/p.html\tfound",
                  "loop/loop/p.html\tloop/p.html\tfound", "loop/loop/p.html\td/x/y/x/q.html\tfound",
                  "loop/loop/d/x/y/x/q.html\ty/x/q.html\tfound"}},
        // The first link to p.html names an id it lacks: p.html is read all the same.
        SiteCase{"missing-anchor-first",
                 {{"index.html", "<a href=p.html#nope>1</a><a href=p.html>2</a>"},
                  {"p.html", "<p id=there><a href=gone.html>g</a>"}},
                 {},
                 {},
                 {"--all"},
                 2,
                 0,
                 {"index.html\tp.html#nope\tbroken\tmissing anchor",
                  "p.html\tgone.html\tbroken\tnot found", "index.html\tp.html\tfound"}},
        // A page that no scan can open (a FIFO) is a page that failed, not one read.
        SiteCase{"page-not-opened",
                 {{"index.html", "<a href=pipe.html>1</a><a href=pipe.html>2</a>"}},
                 {},
                 {"pipe.html"},
                 {"--all"},
                 1,
                 1,
                 {"index.html\tpipe.html\tbroken\tcannot be opened",
                  "index.html\tpipe.html\tbroken\tcannot be opened"}},
        SiteCase{"page-not-opened-classic",
                 {{"index.html", "<a href=gone.html>1</a><a href=gone.html>2</a>"}},
                 {},
                 {},
                 {"--rules", "classic", "--all"},
                 1,
                 1,
                 {"index.html\tgone.html\tbroken\tnot found",
                  "index.html\tgone.html\tbroken\tnot found"}},
        // Names that do not open, each for its own reason, whichever way the
        // run learns it (a directory's listing, a look-up, an open): missing,
        // differing from a page by letter case only, a dangling or looping
        // symbolic link, a name under a file or under no directory.
        SiteCase{"names-that-do-not-open",
                 kUnopenedFiles,
                 kUnopenedLinks,
                 {},
                 {"--all"},
                 3,
                 0,
                 unopenedRecords("not found")},
        SiteCase{"names-that-do-not-open-classic",
                 kUnopenedFiles,
                 kUnopenedLinks,
                 {},
                 {"--rules", "classic", "--all"},
                 3,
                 8,
                 unopenedRecords("is a directory")},
        // An id in a template's content is no anchor; its links are links.
        SiteCase{"template",
                 {{"index.html",
                   "<template id=t><p id=in><a href=t.html>t</a></template><p id=out>"
                   "<a href=#in>1</a><a href=#out>2</a><a href=#t>3</a>"},
                  {"t.html", "t"}},
                 {},
                 {},
                 {"--all"},
                 2,
                 0,
                 {"index.html\tt.html\tfound", "index.html\t#in\tbroken\tmissing anchor",
                  "index.html\t#out\tfound", "index.html\t#t\tfound"}},
        // Every link, one before the <base> too, is resolved against the base;
        // a base inside a template is none.
        SiteCase{"base-after-links",
                 {{"index.html",
                   "<head><link rel=icon href=icon.png><template><base href=no/></template>"
                   "<base href=sub/></head><a href=page.html>p</a>"},
                  {"sub/icon.png", "png"},
                  {"sub/page.html", "<a href=#x id=x>x</a>"}},
                 {},
                 {},
                 {"--all"},
                 2,
                 0,
                 {"index.html\ticon.png\tfound", "index.html\tpage.html\tfound",
                  "sub/page.html\t#x\tfound"}}),
    [](const testing::TestParamInfo<SiteCase>& info) {
      std::string name = info.param.name;
      for (char& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

// The sheets of tests/data/web/css are mapped as pages: a broken link of a
// sheet is reported from the sheet, and the @import cycle a -> b -> c -> a ends.
TEST(CliWebRules, StyleSheetsAreReadAsPagesOfTheirOwn) {
  const std::string root = kWeb + "/css/index.html";
  const Result r = cli::Run(SITELARK_CLI, {"--all", "-f", "csv", root});
  EXPECT_EQ(r.status, 1) << r.err;
  const std::set<std::string> expected = {
      "index.html\t#nofilter\tmissing anchor",
      "index.html\timg/missing.png\tnot found",
      "a.css\tfonts/missing.woff2\tnot found",
      "sub/c.css\t../img/gone.png\tnot found",
  };
  EXPECT_EQ(brokenOf(r.out), expected) << r.out;
  const Result text = cli::Run(SITELARK_CLI, {"--all", root});
  EXPECT_NE(text.out.find("4 pages read"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("a.css:2:35: broken: fonts/missing.woff2"), std::string::npos)
      << text.out;
}

}  // namespace
