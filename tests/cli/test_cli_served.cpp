// sitelark-cli crawling a site served over HTTP by a real server on 127.0.0.1:
// the fixture tests/data/served (a site under /site/, a page outside it, a
// robots.txt) served as files, with redirects, charsets and sizes routed.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "../core/TestHttpServer.h"
#include "CliRun.h"

using namespace cli;

namespace {

const std::string kServed = std::string(SITELARK_TEST_DATA) + "/served";

// The fixture served as files, and what the files cannot say routed.
struct ServedSite {
  TestHttpServer server;
  ServedSite() {
    server.ServeDirectory("/", kServed);
    TestHttpAnswer in;
    in.status = 301;
    in.headers.push_back({"Location", server.Url("/site/a.html")});
    server.Route("/site/old.html", in);
    in.headers = {{"Location", "sub/c.html"}};
    server.Route("/site/moved-c.html", in);
    TestHttpAnswer out;
    out.status = 302;
    out.headers.push_back({"Location", "/other/page.html"});
    server.Route("/site/away.html", out);
    TestHttpAnswer latin1;
    latin1.body = ReadFile(kServed + "/site/latin1.html");
    latin1.headers.push_back({"Content-Type", "text/html; charset=ISO-8859-1"});
    server.Route("/site/latin1.html", latin1);
  }
  std::string Root() const { return server.Url("/site/index.html"); }
};

// The records of a csv report that are links (not totals), without the
// reason: page, line, link, kind, state.
std::set<std::string> linksOf(const std::string& csv) {
  std::set<std::string> links;
  for (const std::string& record : CsvRecords(csv)) {
    if (record.starts_with("page\t") || record.starts_with("\t")) continue;
    links.insert(record.substr(0, record.rfind('\t')));
  }
  return links;
}

// The CLI by its own default rules, the web rules.
Result runWeb(std::vector<std::string> args) {
  args.insert(args.begin(), {"--rules", "web"});
  return RunCli(std::move(args));
}

std::vector<std::string> problemsOf(const std::string& csv) {
  std::vector<std::string> problems;
  for (const std::string& record : CsvRecords(csv))
    if (record.starts_with("\t"))
      continue;  // the totals
    else if (record.find("\tbroken\t") != std::string::npos ||
             record.find("\tunverified\t") != std::string::npos)
      problems.push_back(record);
  std::sort(problems.begin(), problems.end());
  return problems;
}

TEST(CliServed, MapsTheSiteAsItIsServed) {
  ServedSite site;
  const Result r = runWeb({"--all", "--format", "csv", site.Root()});
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string other = site.server.Url("/other/page.html");
  std::vector<std::string> expected = {
      "a.html\t6\tgone-from-a.html\tpage\tbroken\tHTTP 404",
      "index.html\t9\ta.html#nope\tpage\tbroken\tmissing anchor",
      "index.html\t16\tfile:///srv/sitelark-never-read/page.html\tother\tunverified\ta file: link "
      "on a page served "
      "over HTTP: never read",
      "index.html\t17\tprivate/p.html\tpage\tunverified\tdisallowed by robots.txt",
      "index.html\t7\tmissing.html\tpage\tbroken\tHTTP 404",
      "sub/b.html\t4\t../a.html#missing-in-a\tpage\tbroken\tmissing anchor",
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(problemsOf(r.out), expected) << r.out;
  const std::set<std::string> links = linksOf(r.out);
  for (const char* link : {
           // A redirect to a page read before is that page, not mapped again.
           "index.html\t14\told.html\tpage\tfound",
           // One to a page not read yet maps it at its final address: its
           // links resolve there.
           "moved-c.html\t2\t../index.html\tpage\tfound",
           // Out of the scope, by link or by redirect: checked, not followed.
           "index.html\t13\t/other/page.html\tweb\tunchecked",
           "index.html\t15\taway.html\tpage\tfound",
           // Not HTML by its Content-Type: found, never scanned.
           "index.html\t12\tnotes.txt\tpage\tfound",
           "index.html\t11\tpicture.png\tpage\tfound",
           // A style sheet served as one is read as one.
           "style.css\t1\tbg.png\tpage\tfound",
           // The page's charset decides what its links name.
           "latin1.html\t2\tcaf\xc3\xa9.html\tpage\tfound",
           "latin1.html\t2\t#d\xc3\xa9j\xc3\xa0\tanchor\tfound",
       })
    EXPECT_EQ(links.count(link), 1u) << link << "\n" << r.out;
  // Each page is asked for once, and what is not followed never.
  for (const char* path : {"/site/index.html", "/site/sub/b.html", "/site/sub/c.html",
                           "/site/notes.txt", "/site/missing.html", "/robots.txt"})
    EXPECT_EQ(site.server.Hits(path), 1) << path;
  for (const char* path :
       {"/site/never-read.html", "/other/other-missing.html", "/site/private/p.html"})
    EXPECT_EQ(site.server.Hits(path), 0) << path;
  for (const TestHttpRequest& request : site.server.Requests()) {
    EXPECT_EQ(request.method, "GET") << request.target;
    EXPECT_TRUE(request.headers.at("user-agent").starts_with("sitelark/")) << request.target;
  }
}

TEST(CliServed, MappedByDepthEachAddressIsFetchedOnce) {
  // Without --all a page is read wherever it is linked, as in the window:
  // each address is still asked for once.
  ServedSite site;
  const Result r = runWeb({"--depth", "4", "--format", "csv", site.Root()});
  EXPECT_NE(linksOf(r.out).count("a.html\t4\tsub/b.html\tpage\tfound"), 0u) << r.out;
  for (const char* path : {"/site/index.html", "/site/sub/b.html", "/site/missing.html"})
    EXPECT_EQ(site.server.Hits(path), 1) << path;
  // A redirect's target is fetched as its hop too when both reads run at once.
  for (const char* path : {"/site/a.html", "/site/sub/c.html"})
    EXPECT_LE(site.server.Hits(path), 2) << path;
}

TEST(CliServed, TheCheckTakesTheLinksOutsideTheScopeOnly) {
  ServedSite site;
  const Result r = runWeb({"--all", "--check", "--format", "csv", site.Root()});
  EXPECT_EQ(linksOf(r.out).count("index.html\t13\t/other/page.html\tweb\tfound"), 1u) << r.out;
  EXPECT_EQ(site.server.Hits("/other/page.html"), 2);  // as away.html's hop, and checked
  for (const char* path : {"/site/index.html", "/site/sub/b.html", "/site/missing.html"})
    EXPECT_EQ(site.server.Hits(path), 1) << path;  // a page fetched is not checked again
}

TEST(CliServed, RobotsTxtIsHonouredUnlessIgnored) {
  ServedSite site;
  const Result r = runWeb({"--all", "--format", "csv", "--ignore-robots", site.Root()});
  EXPECT_EQ(site.server.Hits("/robots.txt"), 0);
  EXPECT_EQ(site.server.Hits("/site/private/p.html"), 1);
  const std::set<std::string> links = linksOf(r.out);
  EXPECT_EQ(links.count("index.html\t17\tprivate/p.html\tpage\tfound"), 1u) << r.out;
  EXPECT_EQ(links.count("private/p.html\t2\tp-missing.html\tpage\tbroken"), 1u) << r.out;

  // A robots.txt that cannot be read keeps every page but the root from the crawl.
  ServedSite failing;
  TestHttpAnswer down;
  down.status = 503;
  failing.server.Route("/robots.txt", down);
  const Result d = runWeb({"--all", "--format", "csv", failing.Root()});
  EXPECT_NE(d.err.find("robots.txt could not be read"), std::string::npos) << d.err;
  EXPECT_EQ(failing.server.Hits("/site/a.html"), 0);
  EXPECT_EQ(linksOf(d.out).count("index.html\t5\ta.html\tpage\tunverified"), 1u) << d.out;
}

TEST(CliServed, ScopeWidensAndNarrows) {
  ServedSite site;
  // Narrowed to sub/: the root is still read, a.html only checked.
  const Result narrow =
      runWeb({"--all", "--format", "csv", "--scope", site.server.Url("/site/sub/"), site.Root()});
  EXPECT_EQ(site.server.Hits("/site/a.html"), 0) << narrow.out;
  EXPECT_EQ(linksOf(narrow.out).count("index.html\t5\ta.html\tweb\tunchecked"), 1u) << narrow.out;
  EXPECT_EQ(site.server.Hits("/site/sub/b.html"), 1);
  // Widened to the whole host: the page outside /site/ is followed too.
  const Result wide =
      runWeb({"--all", "--format", "csv", "--scope", site.server.Url("/"), site.Root()});
  EXPECT_EQ(linksOf(wide.out).count("/other/page.html\t2\tother-missing.html\tpage\tbroken"), 1u)
      << wide.out;
}

TEST(CliServed, ExcludePathLeavesAPageOfTheSiteOutOfTheCrawl) {
  // Matched by the page's place in the site, as on disk: not fetched, its
  // link checked as a web link is.
  ServedSite site;
  const Result r = runWeb({"--all", "--format", "csv", "--exclude-path", "^sub/", site.Root()});
  EXPECT_EQ(site.server.Hits("/site/sub/b.html"), 0) << r.out;
  EXPECT_EQ(linksOf(r.out).count("index.html\t6\tsub/b.html\tweb\tunchecked"), 1u) << r.out;
  EXPECT_EQ(linksOf(r.out).count("a.html\t6\tgone-from-a.html\tpage\tbroken"), 1u) << r.out;
}

TEST(CliServed, ThePageSizeCapEndsTheRead) {
  ServedSite site;
  TestHttpAnswer big;
  big.body =
      "<a href=\"first.html\">x</a>" + std::string(1500000, ' ') + "<a href=\"beyond.html\">y</a>";
  big.headers.push_back({"Content-Type", "text/html"});
  site.server.Route("/site/big.html", big);
  const Result r = runWeb(
      {"--all", "--format", "csv", "--max-page-size", "1", site.server.Url("/site/big.html")});
  EXPECT_EQ(site.server.Hits("/site/first.html"), 1) << r.out;
  EXPECT_EQ(site.server.Hits("/site/beyond.html"), 0) << r.out;
  EXPECT_NE(r.err.find("larger than the size cap"), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 1);
}

TEST(CliServed, ARedirectLoopAndRedirectsElsewhereEnd) {
  ServedSite site;
  TestHttpAnswer one, two, ftp;
  one.status = two.status = ftp.status = 302;
  one.headers.push_back({"Location", "/site/loop2.html"});
  two.headers.push_back({"Location", "/site/loop1.html"});
  ftp.headers.push_back({"Location", "ftp://127.0.0.1/file.html"});
  site.server.Route("/site/loop1.html", one);
  site.server.Route("/site/loop2.html", two);
  site.server.Route("/site/ftp.html", ftp);
  TestHttpAnswer page;
  page.body = "<a href=\"loop1.html\">loop</a><a href=\"ftp.html\">ftp</a>";
  page.headers.push_back({"Content-Type", "text/html"});
  site.server.Route("/site/start.html", page);
  const Result r = runWeb({"--all", "--format", "csv", site.server.Url("/site/start.html")});
  const std::vector<std::string> problems = problemsOf(r.out);
  ASSERT_EQ(problems.size(), 2u) << r.out;
  // Judged as the check judges a web link: neither proves the page gone.
  EXPECT_NE(problems[0].find("ftp.html\tpage\tunverified\tredirect to a ftp: address not followed"),
            std::string::npos)
      << problems[0];
  EXPECT_NE(problems[1].find("loop1.html\tpage\tunverified\ttoo many redirects"), std::string::npos)
      << problems[1];
  EXPECT_LE(site.server.Hits("/site/loop1.html"), 11);
}

TEST(CliServed, MaxPagesBoundsTheCrawl) {
  ServedSite site;
  const Result r = runWeb({"--all", "--format", "csv", "--max-pages", "2", site.Root()});
  EXPECT_NE(r.err.find("the crawl stopped at 2 pages"), std::string::npos) << r.err;
  int fetched = 0;
  for (const TestHttpRequest& request : site.server.Requests())
    if (request.target != "/robots.txt") ++fetched;
  EXPECT_EQ(fetched, 2) << r.out;
}

std::string urlset(const std::vector<std::string>& locs, const char* element = "urlset",
                   const char* entry = "url") {
  std::string xml = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><") + element +
                    " xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
  for (const std::string& loc : locs)
    xml += std::string("<") + entry + "><loc>" + loc + "</loc></" + entry + ">\n";
  return xml + "</" + element + ">\n";
}

std::string gzipped(const std::string& bytes) {
  const Result r = Run("python3",
                       {"-c",
                        "import gzip, sys; "
                        "sys.stdout.buffer.write(gzip.compress(sys.stdin.buffer.read()))"},
                       "", bytes);
  return r.out;
}

TEST(CliServed, SitemapsAddTheirPagesAndReportTheirBrokenEntries) {
  ServedSite site;
  const std::string s = site.server.Url("");
  TestHttpAnswer pages;
  pages.body = urlset({s + "/site/orphan.html", s + "/site/nowhere.html"});
  pages.headers.push_back({"Content-Type", "application/xml"});
  site.server.Route("/sitemap-pages.xml", pages);
  TestHttpAnswer more;
  more.body = gzipped(urlset({s + "/site/sub/c.html", s + "/site/gone-too.html"}));
  more.headers.push_back({"Content-Type", "application/gzip"});
  site.server.Route("/sitemap-more.xml.gz", more);
  TestHttpAnswer index;
  index.body =
      urlset({s + "/sitemap-pages.xml", s + "/sitemap-more.xml.gz"}, "sitemapindex", "sitemap");
  site.server.Route("/sitemap-index.xml", index);
  TestHttpAnswer robots;
  robots.body = "User-agent: *\nDisallow: /site/private/\nSitemap: " + s + "/sitemap-index.xml\n";
  site.server.Route("/robots.txt", robots);

  const Result r = runWeb({"--all", "--format", "csv", "--sitemap", "auto", site.Root()});
  const std::vector<std::string> problems = problemsOf(r.out);
  auto has = [&](const std::string& start) {
    return std::any_of(problems.begin(), problems.end(),
                       [&](const std::string& p) { return p.starts_with(start); });
  };
  // A page only the sitemap lists is mapped; its broken entries are reported
  // by the sitemap's line.
  EXPECT_TRUE(has("orphan.html\t2\tno-such.html\tpage\tbroken")) << r.out;
  EXPECT_TRUE(has("/sitemap-pages.xml\t3\t" + s + "/site/nowhere.html\tpage\tbroken\tHTTP 404"))
      << r.out;
  EXPECT_TRUE(has("/sitemap-more.xml.gz\t3\t" + s + "/site/gone-too.html\tpage\tbroken")) << r.out;
  EXPECT_EQ(site.server.Hits("/site/sub/c.html"), 1);  // listed and linked: read once
  EXPECT_EQ(site.server.Hits("/site/orphan.html"), 1);

  // A sitemap file of the disk is read as one.
  TempDir dir;
  WriteFile(dir.path() / "map.xml", urlset({s + "/site/nowhere.html"}));
  const Result f = runWeb({"--all", "--format", "csv", "--sitemap", dir / "map.xml", site.Root()});
  EXPECT_EQ(problemsOf(f.out).size(),
            problemsOf(runWeb({"--all", "--format", "csv", site.Root()}).out).size() + 1)
      << f.out;
  EXPECT_NE(runWeb({"--sitemap", dir / "none.xml", site.Root()}).status, 0);
}

// The report without its timing, which differs from run to run.
std::string untimed(const std::string& csv) {
  std::string out;
  for (const std::string& line : SplitLines(csv))
    if (!line.starts_with(",,seconds,")) out += line + "\n";
  return out;
}

TEST(CliServed, ACachedCrawlAsksWithValidatorsAndReportsTheSame) {
  ServedSite site;
  TempDir dir;
  const std::vector<std::string> args = {"--all",   "--format",    "csv",
                                         "--cache", dir / "cache", site.Root()};
  const Result first = runWeb(args);
  const std::uint64_t firstBytes = site.server.BytesSent();
  ASSERT_TRUE(std::filesystem::exists(dir / "cache.pages")) << first.err;
  site.server.ClearRequests();
  const Result second = runWeb(args);
  EXPECT_EQ(untimed(second.out), untimed(first.out));
  EXPECT_EQ(second.status, first.status);
  // Every page read the first time is asked for with its validator, and the
  // server's 304s spare the bodies.
  int conditional = 0, unchanged = 0;
  for (const TestHttpRequest& request : site.server.Requests()) {
    if (request.target == "/site/index.html" || request.target == "/site/sub/b.html") {
      EXPECT_EQ(request.headers.count("if-none-match"), 1u) << request.target;
      EXPECT_EQ(request.status, 304) << request.target;
    }
    if (request.status == 301) continue;  // the hop of a redirect: its target answers
    conditional += request.headers.count("if-none-match") ? 1 : 0;
    unchanged += request.status == 304 ? 1 : 0;
  }
  EXPECT_GE(conditional, 6);
  EXPECT_EQ(unchanged, conditional);
  EXPECT_LT(site.server.BytesSent(), firstBytes);

  // A page changed since is read again: its new link is mapped.
  TempDir copy;
  std::filesystem::copy(kServed, copy.path() / "served", std::filesystem::copy_options::recursive);
  TestHttpServer changing;
  changing.ServeDirectory("/", (copy.path() / "served").string());
  const std::vector<std::string> again = {
      "--all", "--format", "csv", "--cache", dir / "other", changing.Url("/site/index.html")};
  runWeb(again);
  WriteFile(copy.path() / "served/site/sub/c.html", "<a href=\"new-in-c.html\">new</a>\n");
  const Result changed = runWeb(again);
  EXPECT_NE(changed.out.find("new-in-c.html,page,broken"), std::string::npos) << changed.out;
}

TEST(CliServed, TheClassicRulesRefuseAServedRoot) {
  ServedSite site;
  const Result r = RunCli({"--rules", "classic", site.Root()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("The classic rules read a site on disk only"), std::string::npos) << r.err;
  EXPECT_TRUE(site.server.Requests().empty());
  EXPECT_NE(runWeb({"--watch", site.Root()}).err.find("--watch follows a site on disk"),
            std::string::npos);
}

TEST(CliServed, GithubReportsNameTheServedPageInTheMessage) {
  ServedSite site;
  const Result r = runWeb({"--all", "--format", "github", site.Root()});
  EXPECT_NE(r.out.find("::error title=broken link::index.html:7:"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("file="), std::string::npos) << r.out;
}

}  // namespace
