// sitelark-cli in a pipeline: positions an editor jumps to, filters, the
// formats CI systems read (each read back by a consumer of that format), the
// cache of web results across runs, and honest counts.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "../core/TestHttpServer.h"
#include "CliRun.h"

using namespace cli;

namespace {

// "page:line:col link" of every broken line of a text report.
std::vector<std::string> brokenPositions(const std::string& report) {
  static const std::regex line(R"(^([^:]+:\d+:\d+): broken: (\S+).*$)");
  std::vector<std::string> out;
  for (const std::string& l : SplitLines(report)) {
    std::smatch m;
    if (std::regex_match(l, m, line)) out.push_back(m[1].str() + " " + m[2].str());
  }
  return out;
}

// Every link of this page is missing, so every one is reported broken.
const std::string kPositionsPage =
    "<html>\n"                                    // 1
    "<!-- a comment\nover three\nlines -->\n"     // 2-4
    "<p><a href=\"one.htm\">1</a></p>\n"          // 5: href at column 7
    "<a\n   class=\"x\"\n   href=\"two.htm\">\n"  // 6-8: href on 8 at column 4
    "<a title=\"a\nb\" href=\"three.htm\">\n"     // 9-10: href on 10 at column 4
    "<a href=\"four.htm\">\r\n"                   // 11 (CR LF from here on)
    "<!--\r\n-->\r\n"                             // 12-13
    "\t<a\r\n  HREF=\"five.htm\">\r\n";           // 14-15: href on 15 at column 3

const std::vector<std::string> kPositions = {
    "index.htm:5:7 one.htm",   "index.htm:8:4 two.htm",   "index.htm:10:4 three.htm",
    "index.htm:11:4 four.htm", "index.htm:15:3 five.htm",
};

}  // namespace

TEST(CliPositions, LineAndColumnOfTheAttributeUnderBothRules) {
  TempDir site;
  WriteFile(site.path() / "index.htm", kPositionsPage);
  for (const char* rules : {"web", "classic"}) {
    const Result r = RunCli({"--rules", rules, site / "index.htm"});
    EXPECT_EQ(brokenPositions(r.out), kPositions) << rules << "\n" << r.out;
    EXPECT_EQ(r.status, 1);
  }
}

// ---- Filters ----

TEST(CliFilters, ExcludeIncludeAndExcludePath) {
  TempDir site;
  WriteFile(site.path() / "index.htm",
            "<a href=\"a.htm\">a</a>\n<a href=\"b.htm\">b</a>\n<a href=\"sub/c.htm\">c</a>\n");
  WriteFile(site.path() / "sub/c.htm", "<a href=\"d.htm\">d</a>\n");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> broken;
    std::string summary;  // the start of the summary's counts
  };
  const std::vector<Case> cases = {
      {{}, {"a.htm", "b.htm", "d.htm"}, "2 pages read, 4 links, 3 broken, 0 unverified in"},
      {{"--exclude", "b\\.htm"},
       {"a.htm", "d.htm"},
       "2 pages read, 3 links, 2 broken, 0 unverified, 1 excluded"},
      // Where a local link leads is matched too, as its path in the site: the
      // link reads "d.htm" only.
      {{"--exclude", "^sub/d\\.htm$"},
       {"a.htm", "b.htm"},
       "2 pages read, 3 links, 2 broken, 0 unverified, 1 excluded"},
      // An excluded page link is not followed: d.htm is never seen.
      {{"--exclude", "sub/"},
       {"a.htm", "b.htm"},
       "1 page read, 2 links, 2 broken, 0 unverified, 1 excluded"},
      {{"--include", "^[ab]"},
       {"a.htm", "b.htm"},
       "1 page read, 2 links, 2 broken, 0 unverified, 1 excluded"},
      {{"--include", "a\\.", "--include", "d\\."},
       {"a.htm"},
       "1 page read, 1 link, 1 broken, 0 unverified, 2 excluded"},
      // A page left out of the crawl is still found; its links are not read.
      {{"--exclude-path", "^sub/"},
       {"a.htm", "b.htm"},
       "1 page read, 3 links, 2 broken, 0 unverified in"},
      {{"--exclude-path", "c\\.htm$", "--exclude", "^a\\.htm$"},
       {"b.htm"},
       "1 page read, 2 links, 1 broken, 0 unverified, 1 excluded"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--rules", "web", "--all"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(site / "index.htm");
    const Result r = RunCli(args);
    std::vector<std::string> broken;
    for (const std::string& p : brokenPositions(r.out)) broken.push_back(p.substr(p.find(' ') + 1));
    const std::string joined = c.args.empty() ? "" : c.args.back();
    EXPECT_EQ(broken, c.broken) << joined << "\n" << r.out;
    EXPECT_NE(r.out.find(c.summary), std::string::npos) << joined << "\n" << r.out;
  }
  // A mistyped expression stops the run before anything is read.
  const Result bad = RunCli({"--exclude", "(", site / "index.htm"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--exclude wants a regular expression"), std::string::npos) << bad.err;
}

TEST(CliFilters, ExcludedWebLinksAreNeverRequested) {
  TestHttpServer server;
  TempDir site;
  WriteFile(site.path() / "index.htm", "<a href=\"" + server.Url("/gone.htm") +
                                           "\">x</a>\n<a href=\"" + server.Url("/found.htm") +
                                           "\">y</a>\n");
  const Result r = RunCli({"--rules", "web", "--check", "--exclude", "gone", site / "index.htm"});
  EXPECT_EQ(server.Hits("/gone.htm"), 0);
  EXPECT_EQ(server.Hits("/found.htm"), 1);
  EXPECT_EQ(r.status, 0) << r.out;
  const Result only =
      RunCli({"--rules", "web", "--check", "--include", "gone", site / "index.htm"});
  EXPECT_EQ(server.Hits("/gone.htm"), 1);
  EXPECT_EQ(server.Hits("/found.htm"), 1);
  EXPECT_EQ(only.status, 1) << only.out;
}

// ---- Formats, each read by a consumer of its own ----

namespace {

struct Site {
  TempDir dir;
  std::string root;
  explicit Site(TestHttpServer& server) {
    WriteFile(dir.path() / "site/index.htm",
              "<a href=\"missing.htm\">m</a>\n<a href=\"ok.htm\">o</a>\n"
              "<a href=\"" +
                  server.Url("/403.htm") +
                  "\">u</a>\n"
                  "  <a href=\"a&amp;b|c,d:e%.htm\">odd</a>\n");
    WriteFile(dir.path() / "site/ok.htm", "ok\n");
    root = dir / "site/index.htm";
  }
};

}  // namespace

TEST(CliFormats, JunitReadByAnXmlParserAgainstTheSchemasRequiredParts) {
  TestHttpServer server;
  Site site(server);
  const Result r = RunCli({"--rules", "web", "--check", "-f", "junit", site.root});
  EXPECT_EQ(r.status, 1);
  // Required by the JUnit schema: testsuites > testsuite (name, tests) >
  // testcase (name, classname); a failure carries a message.
  static const char* const script = R"(
import sys, xml.etree.ElementTree as ET
root = ET.fromstring(sys.stdin.buffer.read())
assert root.tag == "testsuites", root.tag
for suite in root:
    assert suite.tag == "testsuite" and suite.get("name") and suite.get("tests"), suite.attrib
    cases = suite.findall("testcase")
    assert int(suite.get("tests")) == len(cases)
    assert int(suite.get("failures")) == len(suite.findall("testcase/failure"))
    for case in cases:
        assert case.get("name") and case.get("classname"), case.attrib
        for f in case.findall("failure"):
            print("failure", suite.get("name"), case.get("name"), f.get("message"), sep="\t")
        for s in case.findall("skipped"):
            print("skipped", suite.get("name"), case.get("name"), s.get("message"), sep="\t")
print("totals", root.get("tests"), root.get("failures"), root.get("skipped"), sep="\t")
)";
  const Result parsed = cli::Run("python3", {"-c", script}, "", r.out);
  ASSERT_EQ(parsed.status, 0) << parsed.err << r.out;
  EXPECT_EQ(SplitLines(parsed.out),
            (std::vector<std::string>{
                "failure\tindex.htm\tmissing.htm\tline 1, column 4: not found",
                "skipped\tindex.htm\t" + server.Url("/403.htm") +
                    "\tline 3, column 4: unverified: HTTP 403",
                "failure\tindex.htm\ta&b|c,d:e%.htm\tline 4, column 6: not found",
                "totals\t4\t2\t1",
            }));
}

TEST(CliFormats, GithubWorkflowCommandsNameThePageFromTheWorkingDirectory) {
  TestHttpServer server;
  Site site(server);
  const Result r =
      RunCli({"--rules", "web", "--check", "-f", "github", "site/index.htm"}, site.dir.path());
  EXPECT_EQ(r.status, 1);
  // The workflow command syntax: ::name key=value,key=value::message, with
  // %, CR, LF (and in values : and ,) escaped.
  static const std::regex command(
      R"(^::(error|warning|notice)( ([a-z]+=[^,:\r\n]*)(,[a-z]+=[^,:\r\n]*)*)?::([^\r\n]*)$)");
  std::vector<std::string> seen;
  for (const std::string& l : SplitLines(r.out)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, command)) << l;
    seen.push_back(m[1].str() + m[2].str());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "error file=site/index.htm,line=1,col=4,title=broken link",
                      "warning file=site/index.htm,line=3,col=4,title=unverified link",
                      "error file=site/index.htm,line=4,col=6,title=broken link",
                      "notice title=sitelark-cli",
                  }));
  EXPECT_NE(r.out.find("::broken: a&b|c,d:e%25.htm"), std::string::npos) << r.out;
}

TEST(CliFormats, MarkdownRenderedByPythonMarkdown) {
  // Debian's python3-markdown, not a copy on another python's path.
  const std::string python = "/usr/bin/python3";
  if (cli::Run(python, {"-c", "import markdown"}).status != 0)
    GTEST_SKIP() << "python3-markdown is not installed";
  TestHttpServer server;
  Site site(server);
  const Result r = RunCli({"--rules", "web", "--check", "-f", "markdown", site.root});
  EXPECT_EQ(r.status, 1);
  const std::string script = cli::kPythonTableCells + R"(
import sys, markdown
html = markdown.markdown(sys.stdin.read(), extensions=["tables"])
p = Cells(); p.feed(html)
for row in p.rows: print("\t".join(row))
)";
  const Result rendered = cli::Run(python, {"-c", script}, "", r.out);
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  std::vector<std::string> rows = SplitLines(rendered.out);
  ASSERT_EQ(rows.size(), 6u) << rendered.out << r.out;
  // Two pages read: the root and ok.htm.
  EXPECT_TRUE(rows[1].starts_with("2\t4\t2\t1\t0\t0\t")) << rows[1];
  EXPECT_EQ(rows[2], "Page\tLine\tColumn\tState\tLink\tReason");
  EXPECT_EQ(rows[3], "index.htm\t1\t4\tbroken\tmissing.htm -> " +
                         (site.dir.path() / "site/missing.htm").string() + "\tnot found");
  EXPECT_EQ(rows[4], "index.htm\t3\t4\tunverified\t" + server.Url("/403.htm") + "\tHTTP 403");
  EXPECT_TRUE(rows[5].starts_with("index.htm\t4\t6\tbroken\ta&b|c,d:e%.htm -> ")) << rows[5];
}

// ---- The cache of web results ----

TEST(CliCache, SecondRunAsksOnlyForWhatWasNotFound) {
  TestHttpServer server;
  TempDir site;
  WriteFile(site.path() / "index.htm", "<a href=\"" + server.Url("/found.htm") +
                                           "\">f</a>\n<a href=\"" + server.Url("/big.htm") +
                                           "\">b</a>\n<a href=\"" + server.Url("/gone.htm") +
                                           "\">g</a>\n");
  const std::string cache = site / "links.cache";
  auto run = [&](std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--rules", "web", "--check", "--cache", cache};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(site / "index.htm");
    return RunCli(args);
  };
  auto hits = [&] {
    return std::vector<int>{server.Hits("/found.htm"), server.Hits("/big.htm"),
                            server.Hits("/gone.htm")};
  };
  const Result first = run();
  EXPECT_EQ(first.status, 1);
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(hits(), (std::vector<int>{1, 1, 1}));
  // Text a person can read: a header, then one address a line.
  const std::vector<std::string> lines = SplitLines(ReadFile(cache));
  ASSERT_EQ(lines.size(), 4u) << ReadFile(cache);
  EXPECT_TRUE(lines[0].starts_with("# sitelark-cli cache"));
  EXPECT_NE(lines[3].find("\tbroken\t404\t"), std::string::npos) << lines[3];

  // Found results are reused; the broken one is asked for again.
  const Result second = run();
  EXPECT_EQ(hits(), (std::vector<int>{1, 1, 2}));
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(brokenPositions(second.out), brokenPositions(first.out));
  EXPECT_NE(second.out.find("3 links, 1 broken"), std::string::npos) << second.out;

  // An entry as old as the limit is checked again.
  run({"--max-cache-age", "0s"});
  EXPECT_EQ(hits(), (std::vector<int>{2, 2, 3}));

  // A corrupt or foreign file: a warning, every link checked, the file anew.
  for (const std::string& junk : {std::string("{\"not\": \"a cache\"}\n"),
                                  lines[0] + "\n12\tfound\n", std::string("\x00\xff", 2)}) {
    WriteFile(cache, junk);
    const std::vector<int> before = hits();
    const Result r = run();
    EXPECT_NE(r.err.find("is not usable"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(hits()[0], before[0] + 1);
    EXPECT_EQ(SplitLines(ReadFile(cache)).size(), 4u);
  }
  // No temporary file is left beside it.
  int files = 0;
  for (const auto& e : fs::directory_iterator(site.path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2);
}

// ---- Counts and the classic rules' keyword warning ----

TEST(CliCounts, TheSummaryNamesTheIndexsCount) {
  TempDir site;
  WriteFile(site.path() / "index.htm", "<a href=\"a.htm\">a</a><a href=\"b.htm\">b</a>\n");
  WriteFile(site.path() / "a.htm", "<a href=\"index.htm\">i</a>\n");
  const std::string index = site / "map.htm";
  const Result r = RunCli({"--all", "-o", index, site / "index.htm"});
  std::smatch m;
  const std::string text = ReadFile(index);
  ASSERT_TRUE(std::regex_search(text, m, std::regex("<STRONG>(\\d+)</STRONG> links found")));
  EXPECT_NE(r.out.find("3 links,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(" + m[1].str() + " nodes with the root page, as the index counts)"),
            std::string::npos)
      << r.out;
}

TEST(CliClassicKeyword, ARootUnderAFolderNamedLikeAKeywordIsNamed) {
  TempDir site;
  for (const char* folder : {"http", "newsite", "Mailto", "ftp", "a#b"}) {
    WriteFile(site.path() / folder / "index.htm", "<a href=\"a.htm\">a</a>\n");
    const Result r = RunCli({"--rules", "classic", site / (std::string(folder) + "/index.htm")});
    EXPECT_NE(r.err.find("holds \""), std::string::npos) << folder << r.err;
    EXPECT_NE(r.err.find("--rules web"), std::string::npos) << r.err;
    const Result web = RunCli({"--rules", "web", site / (std::string(folder) + "/index.htm")});
    EXPECT_EQ(web.err, "") << folder;
  }
}
