// sitelark-cli as a CI job runs it: filters that the checkout folder cannot
// trip, the whole site by default, several roots, links to the site's own
// address checked as files, and options kept in sitelark.toml and
// .sitelarkignore.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "CliRun.h"
#include "RuleSets.h"
#include "SiteMapView.h"

using namespace cli;

namespace {

// The link of every broken line of a text report, in order (of the pages' names).
std::vector<std::string> brokenLinks(const std::string& report) {
  static const std::regex line(R"(^[^:]+:\d+:\d+: broken: (\S+).*$)");
  std::vector<std::string> out;
  for (const std::string& l : SplitLines(report)) {
    std::smatch m;
    if (std::regex_match(l, m, line)) out.push_back(m[1].str());
  }
  return out;
}

// The summary's counts, up to " in".
std::string countsOf(const std::string& report) {
  for (const std::string& l : SplitLines(report))
    if (l.find(" read, ") != std::string::npos) return l.substr(0, l.find(" in "));
  return "(no summary)";
}

struct Case {
  std::string name;
  std::vector<std::string> args;  // before the roots
  std::vector<std::string> broken;
  std::string counts;
};

void runCases(const std::vector<Case>& cases, const std::vector<std::string>& roots,
              const std::string& cwd = "") {
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--rules", "web"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), roots.begin(), roots.end());
    const Result r = RunCli(args, cwd);
    EXPECT_EQ(brokenLinks(r.out), c.broken) << c.name << "\n" << r.out << r.err;
    EXPECT_EQ(countsOf(r.out), c.counts) << c.name << "\n" << r.out << r.err;
  }
}

}  // namespace

// The site lies in folders named "tmp" and "build", as a checkout on a runner
// may: the absolute names of its files hold every pattern here, and decide
// nothing.
TEST(CliFilterPlaces, CheckoutFolderDecidesNothing) {
  TempDir top;
  const fs::path site = top.path() / "tmp" / "build" / "site";
  WriteFile(site / "index.htm",
            "<a href=\"gone.htm\">1</a>\n<a href=\"docs/tmp.htm\">2</a>\n"
            "<a href=\"docs/a.htm\">3</a>\n<a href=\"https://example.org/tmp/x\">4</a>\n");
  WriteFile(site / "docs/a.htm", "<a href=\"missing.htm\">5</a>\n<a href=\"../Gone2.htm\">6</a>\n");
  const std::vector<Case> cases = {
      {"none",
       {},
       {"gone.htm", "docs/tmp.htm", "missing.htm", "../Gone2.htm"},
       "2 pages read, 6 links, 4 broken, 0 unverified"},
      // Only the link that names tmp itself, and the web link's address.
      {"tmp",
       {"--exclude", "tmp"},
       {"gone.htm", "missing.htm", "../Gone2.htm"},
       "2 pages read, 4 links, 3 broken, 0 unverified, 2 excluded"},
      {"build",
       {"--exclude", "build"},
       {"gone.htm", "docs/tmp.htm", "missing.htm", "../Gone2.htm"},
       "2 pages read, 6 links, 4 broken, 0 unverified"},
      // A local link's place in the site: docs/missing.htm, written missing.htm.
      {"site path",
       {"--exclude", "^docs/missing"},
       {"gone.htm", "docs/tmp.htm", "../Gone2.htm"},
       "2 pages read, 5 links, 3 broken, 0 unverified, 1 excluded"},
      {"anchored at the root",
       {"--exclude", "^gone"},
       {"docs/tmp.htm", "missing.htm", "../Gone2.htm"},
       "2 pages read, 5 links, 3 broken, 0 unverified, 1 excluded"},
      {"case",
       {"--exclude", "(?i)^gone"},
       {"docs/tmp.htm", "missing.htm"},
       "2 pages read, 4 links, 2 broken, 0 unverified, 2 excluded"},
      // Include wins: what is in docs/ is kept though every .htm is left out;
      // the web link, which neither matches, is kept too.
      {"include wins",
       {"--exclude", "htm", "--include", "^docs/"},
       {"docs/tmp.htm", "missing.htm"},
       "2 pages read, 4 links, 2 broken, 0 unverified, 2 excluded"},
      {"exclude-path",
       {"--exclude-path", "build"},
       {"gone.htm", "docs/tmp.htm", "missing.htm", "../Gone2.htm"},
       "2 pages read, 6 links, 4 broken, 0 unverified"},
      {"exclude-path site path",
       {"--exclude-path", "^docs/a\\.htm$"},
       {"gone.htm", "docs/tmp.htm"},
       "1 page read, 4 links, 2 broken, 0 unverified"},
      // The site root names the places: with the folder above it, docs/ is site/docs/.
      {"site root",
       {"--site-root", (top.path() / "tmp" / "build").string(), "--exclude", "^site/docs/"},
       {"gone.htm"},
       "1 page read, 2 links, 1 broken, 0 unverified, 2 excluded"},
  };
  runCases(cases, {(site / "index.htm").string()});
}

// A site of three levels: the default reads it all, each page once.
TEST(CliDepth, WholeSiteByDefaultAndEachPageCountedOnce) {
  TempDir dir;
  WriteFile(dir.path() / "index.htm", "<a href=\"a.htm\">a</a>\n<a href=\"a.htm#x\">a</a>\n");
  WriteFile(dir.path() / "a.htm", "<p id=x><a href=\"index.htm\">i</a>\n<a href=\"b.htm\">b</a>\n");
  WriteFile(dir.path() / "b.htm", "<a href=\"gone.htm\">g</a>\n");
  const std::vector<Case> cases = {
      {"default", {}, {"gone.htm"}, "3 pages read, 5 links, 1 broken, 0 unverified"},
      {"all", {"--all"}, {"gone.htm"}, "3 pages read, 5 links, 1 broken, 0 unverified"},
      // The window after Open: the broken link two levels down is not reached.
      {"depth 1", {"--depth", "1"}, {}, "2 pages read, 2 links, 0 broken, 0 unverified"},
      {"depth 2", {"--depth", "2"}, {}, "3 pages read, 6 links, 0 broken, 0 unverified"},
      // Each page expanded wherever it is linked: a.htm twice, so b.htm twice,
      // but still three pages.
      {"depth 3",
       {"--depth", "3"},
       {"gone.htm", "gone.htm"},
       "3 pages read, 12 links, 2 broken, 0 unverified"},
      {"all depth 2",
       {"--all", "--depth", "2"},
       {},
       "3 pages read, 4 links, 0 broken, 0 unverified"},
      {"depth 0", {"--depth", "0"}, {}, "1 page read, 0 links, 0 broken, 0 unverified"},
  };
  runCases(cases, {dir / "index.htm"});
}

// The progress counts pages as the summary does: a page read again at another
// node (without read-once mode) is no new page.
TEST(CliDepth, ProgressCountsEachPageOnce) {
  TempDir dir;
  WriteFile(dir.path() / "index.htm", "<a href=\"page.htm\">p</a>\n");
  WriteFile(dir.path() / "page.htm", "<a href=\"index.htm\">i</a>\n");
  for (const char* rules : {"web", "classic"}) {
    for (const bool readOnce : {false, true}) {
      TSiteMapView view(readOnce);
      view.SetLinkRules(FindRuleSet(rules)->make(TWebRulesOptions{}));
      std::vector<int> told;
      view.OnPageReading = [&told](int read) { told.push_back(read); };
      view.OpenRoot(dir / "index.htm");
      view.Map(4);
      ASSERT_FALSE(told.empty());
      const std::string shown = std::string(rules) + (readOnce ? " read once" : "");
      // Before each read: the pages read so far, never more than the two.
      EXPECT_EQ(*std::max_element(told.begin(), told.end()), readOnce ? 1 : 2) << shown;
      EXPECT_EQ(view.PagesRead(), 2) << shown;
    }
  }
}

// Orphan pages, which no link reaches, are roots of their own in one report.
TEST(CliRoots, SeveralRootsInOneMap) {
  TempDir dir;
  WriteFile(dir.path() / "index.htm", "<a href=\"a.htm\">a</a>\n");
  WriteFile(dir.path() / "a.htm", "<a href=\"gone-a.htm\">x</a>\n");
  WriteFile(dir.path() / "orphans/o1.htm",
            "<a href=\"../a.htm\">a</a>\n<a href=\"o2.htm\">o2</a>\n");
  WriteFile(dir.path() / "orphans/o2.htm", "<a href=\"gone-o2.htm\">x</a>\n");
  const std::string index = dir / "index.htm";
  const std::string o1 = dir / "orphans/o1.htm", o2 = dir / "orphans/o2.htm";
  {
    // a.htm, shared, and o2.htm, a root and a link, are read once.
    const Result r = RunCli({"--rules", "web", "-f", "json", index, o1, o2});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(JsonRecords(r.out), (std::vector<std::string>{
                                      "index.htm\t1\ta.htm\tpage\tfound",
                                      "a.htm\t1\tgone-a.htm\tpage\tbroken\tnot found",
                                      "orphans/o1.htm\t1\t../a.htm\tpage\tfound",
                                      "orphans/o1.htm\t2\to2.htm\tpage\tfound",
                                      "orphans/o2.htm\t1\tgone-o2.htm\tpage\tbroken\tnot found",
                                      "totals\t4\t5\t2\t0\t0",
                                  }))
        << r.out;
  }
  const std::vector<Case> cases = {
      {"one root", {}, {"gone-a.htm"}, "2 pages read, 2 links, 1 broken, 0 unverified"},
  };
  runCases(cases, {index});
  const std::vector<Case> more = {
      {"classic",
       {"--rules", "classic"},
       {"gone-a.htm", "gone-o2.htm"},
       "4 pages read, 5 links, 2 broken, 0 unverified"},
      // Each root one level down: a.htm is read, its link not shown.
      {"depth 1",
       {"--depth", "1"},
       {"gone-o2.htm"},
       "4 pages read, 4 links, 1 broken, 0 unverified"},
  };
  runCases(more, {index, o2, o1});
  // A root that cannot be read stops the run as the first does.
  const Result missing = RunCli({"--rules", "web", index, dir / "orphans/none.htm"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("none.htm"), std::string::npos) << missing.err;
}

// The site's own address, remapped to its folder, is checked as its files.
TEST(CliRemap, OwnAddressIsCheckedAsLocalFiles) {
  TempDir dir;
  WriteFile(dir.path() / "site/index.htm",
            "<a href=\"https://example.org/docs/a.htm\">a</a>\n"
            "<a href=\"https://example.org/docs/gone.htm\">g</a>\n"
            "<a href=\"https://example.org/docs/a.htm#nowhere\">n</a>\n"
            "<a href=\"https://example.org/blog/\">b</a>\n");
  WriteFile(dir.path() / "site/a.htm", "<a href=\"missing.htm\">m</a>\n");
  const std::string index = dir / "site/index.htm";
  {
    const Result r = RunCli(
        {"--rules", "web", "-f", "json", "--remap", "https://example.org/docs/=site/", index},
        dir.path().string());
    const std::string from = "remapped from https://example.org/docs/";
    EXPECT_EQ(JsonRecords(r.out),
              (std::vector<std::string>{
                  "index.htm\t1\thttps://example.org/docs/a.htm\tpage\tfound\t" + from + "a.htm",
                  "a.htm\t1\tmissing.htm\tpage\tbroken\tnot found",
                  "index.htm\t2\thttps://example.org/docs/gone.htm\tpage\tbroken\tnot found; " +
                      from + "gone.htm",
                  "index.htm\t3\thttps://example.org/docs/a.htm#nowhere\tpage\tbroken\tmissing "
                  "anchor; " +
                      from + "a.htm#nowhere",
                  "index.htm\t4\thttps://example.org/blog/\tweb\tunchecked",
                  "totals\t2\t5\t3\t0\t0",
              }))
        << r.out << r.err;
  }
  const std::vector<Case> cases = {
      {"no remap", {}, {}, "1 page read, 4 links, 0 broken, 0 unverified"},
      {"remap",
       {"--remap", "https://example.org/docs/=" + (dir / "site/")},
       {"missing.htm", "https://example.org/docs/gone.htm",
        "https://example.org/docs/a.htm#nowhere"},
       "2 pages read, 5 links, 3 broken, 0 unverified"},
      // The prefix is compared as links resolve: host in lower case, no default port.
      {"as resolved",
       {"--remap", "HTTPS://Example.ORG:443/docs/=" + (dir / "site/")},
       {"missing.htm", "https://example.org/docs/gone.htm",
        "https://example.org/docs/a.htm#nowhere"},
       "2 pages read, 5 links, 3 broken, 0 unverified"},
      // The first that matches wins.
      {"first wins",
       {"--remap", "https://example.org/=https://example.net/", "--remap",
        "https://example.org/docs/=" + (dir / "site/")},
       {},
       "1 page read, 4 links, 0 broken, 0 unverified"},
      // Another address: a web link still, never read as a file.
      {"to an address",
       {"--remap", "https://example.org/docs/=https://example.net/"},
       {},
       "1 page read, 4 links, 0 broken, 0 unverified"},
  };
  runCases(cases, {index});
  for (const std::string bad : {"nothing", "=site/", "https://example.org/="}) {
    const Result r = RunCli({"--remap", bad, index});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find("--remap wants FROM=TO"), std::string::npos) << r.err;
  }
}

TEST(CliConfigFile, OptionsFromTheFileAndTheCommandLineWins) {
  TempDir dir;
  WriteFile(dir.path() / "site/index.htm",
            "<a href=\"a.htm\">a</a>\n<a href=\"drafts/x.htm\">d</a>\n<a href=\"old.bak\">o</a>\n");
  WriteFile(dir.path() / "site/a.htm", "<a href=\"gone.htm\">g</a>\n");
  WriteFile(dir.path() / "sitelark.toml",
            "# the project's checks\ndepth = 1\nexclude = [\"^a\"]\n");
  WriteFile(dir.path() / "other.toml", "exclude = \"(?i)DRAFTS\"\n");
  const std::string wd = dir.path().string();
  const std::vector<Case> cases = {
      {"sitelark.toml",
       {},
       {"drafts/x.htm", "old.bak"},
       "1 page read, 2 links, 2 broken, 0 unverified, 1 excluded"},
      // A value on the command line replaces the file's; an exclude adds.
      {"command line",
       {"--depth", "2", "--exclude", "bak"},
       {"drafts/x.htm"},
       "1 page read, 1 link, 1 broken, 0 unverified, 2 excluded"},
      {"--no-config",
       {"--no-config"},
       {"gone.htm", "drafts/x.htm", "old.bak"},
       "2 pages read, 4 links, 3 broken, 0 unverified"},
      {"--config",
       {"--config", "other.toml"},
       {"gone.htm", "old.bak"},
       "2 pages read, 3 links, 2 broken, 0 unverified, 1 excluded"},
  };
  runCases(cases, {"site/index.htm"}, wd);

  // The ignore file of the site root adds its patterns to the excludes.
  WriteFile(dir.path() / "site/.sitelarkignore", "# old files\n\\.bak$\n");
  const std::vector<Case> ignoring = {
      {"ignore file",
       {"--no-config"},
       {"gone.htm", "drafts/x.htm"},
       "2 pages read, 3 links, 2 broken, 0 unverified, 1 excluded"},
      {"ignore file and config",
       {},
       {"drafts/x.htm"},
       "1 page read, 1 link, 1 broken, 0 unverified, 2 excluded"},
  };
  runCases(ignoring, {"site/index.htm"}, wd);

  // Mistakes stop the run before any page is read, naming file, line and key.
  struct Bad {
    std::string file, text;
    std::vector<std::string> args;
    std::string message;
  };
  const Bad bads[] = {
      {"sitelark.toml",
       "depth = 1\nfromat = \"json\"\n",
       {},
       "sitelark.toml:2: unknown key 'fromat'"},
      {"sitelark.toml", "check = 1\n", {}, "sitelark.toml:1: check wants true or false"},
      {"sitelark.toml", "depth = [\n", {}, "sitelark.toml:1: "},
      {"site/.sitelarkignore",
       "\n(\n",
       {"--no-config"},
       "site/.sitelarkignore:2: not a regular expression"},
      {"x.toml", "", {"--config", "none.toml"}, "cannot read the config file none.toml"},
      {"x.toml", "", {"--config", "site"}, "cannot read the config file site: Is a directory"},
  };
  fs::remove(dir.path() / "site/.sitelarkignore");
  const std::string good = ReadFile(dir.path() / "sitelark.toml");
  for (const Bad& b : bads) {
    WriteFile(dir.path() / b.file, b.text);
    std::vector<std::string> args = b.args;
    args.push_back("site/index.htm");
    const Result r = RunCli(args, wd);
    EXPECT_EQ(r.status, 2) << b.message;
    EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << b.message;
    fs::remove(dir.path() / b.file);
  }
  // An ignore file that is no regular file is refused at once, never waited on.
  ASSERT_EQ(::mkfifo((dir / "site/.sitelarkignore").c_str(), 0600), 0);
  const Result fifo = RunCli({"--no-config", "site/index.htm"}, wd);
  EXPECT_EQ(fifo.status, 2);
  EXPECT_NE(fifo.err.find(".sitelarkignore: not a regular file"), std::string::npos) << fifo.err;
  fs::remove(dir.path() / "site/.sitelarkignore");
  // --help is told whatever the file holds.
  WriteFile(dir.path() / "sitelark.toml", "bogus = 1\n");
  EXPECT_EQ(RunCli({"--help"}, wd).status, 0);
  (void)good;
}
