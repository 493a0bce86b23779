// --check against a web server on 127.0.0.1: the web links of the whole mapped
// tree get the states the Check command gives them, within the time-out given.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "../core/TestHttpServer.h"
#include "CliRun.h"
#include "HtmlTool.h"

namespace {

using namespace cli;

struct Link {
  std::string target;  // as written in the page
  std::string state;   // in the report
  std::string reason;  // of a web link's outcome
};

std::string page(const std::vector<Link>& links) {
  std::string text = "<html><body>\n";
  for (const auto& l : links) text += "<a href=\"" + l.target + "\">link</a>\n";
  return text + "</body></html>\n";
}

TEST(CliCheck, ChecksTheWebLinksOfTheWholeMap) {
  TestHttpServer server;
  const std::string s = server.Url("");
  TestHttpAnswer redirect;
  redirect.status = 301;
  redirect.headers.push_back({"Location", "/found.htm"});
  server.Route("/old", redirect);
  const std::vector<Link> index = {
      {s + "/found.htm", "found", "HTTP 200"},
      {s + "/gone.htm", "broken", "HTTP 404"},
      {s + "/nothing", "broken", "HTTP 404"},      // gone, whatever the name
      {s + "/403.htm", "unverified", "HTTP 403"},  // turned away: proves nothing
      {s + "/hang.htm", "broken", "timed out"},    // no answer within the time-out
      {s + "/old", "found", "HTTP 200 after redirect to " + s + "/found.htm"},
      {"a.htm", "found", ""},
  };
  const std::vector<Link> a = {{s + "/slow/page.htm", "found", "HTTP 200"},
                               {s + "/gone.htm", "broken", "HTTP 404"}};
  TempDir site;
  WriteFile(site.path() / "index.htm", page(index));
  WriteFile(site.path() / "a.htm", page(a));

  // Web links show in URL notation, as the check requests them.
  std::vector<std::string> checked, unchecked, csv = {"page\tline\tlink\tkind\tstate\treason"};
  auto add = [&](const std::string& name, const std::vector<Link>& links) {
    for (std::size_t i = 0; i < links.size(); ++i) {
      const bool web = links[i].target.starts_with("http");
      const std::string head = name + "\t" + std::to_string(i + 2) + "\t" + links[i].target + "\t" +
                               (web ? "web" : "page") + "\t";
      checked.push_back(head + links[i].state + (web ? "\t" + links[i].reason : ""));
      unchecked.push_back(head + (web ? "unchecked" : links[i].state));
      csv.push_back(head + links[i].state + "\t" + links[i].reason);
    }
  };
  add("index.htm", index);
  add("a.htm", a);
  // a.htm is the last link of the root, so its own links come last.
  checked.push_back("totals\t2\t9\t4\t1\t0");
  unchecked.push_back("totals\t2\t9\t0\t0\t0");

  const auto start = std::chrono::steady_clock::now();
  const Result r = RunCli({"--all", "--check", "--jobs", "2", "--timeout", "5", "--format", "json",
                           site / "index.htm"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(JsonRecords(r.out), checked);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  // The hung request ends at the time-out given, not at the default one. The
  // time-out leaves the other links seconds for answers that take milliseconds.
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_EQ(server.Hits("/gone.htm"), 1);  // one request per address

  // Without --check the web links carry no state and break nothing.
  const Result plain = RunCli({"-a", "-f", "json", site / "index.htm"});
  EXPECT_EQ(JsonRecords(plain.out), unchecked);
  EXPECT_EQ(plain.status, 0);

  const Result table =
      RunCli({"-ac", "--timeout=5", "--host-jobs", "1", "-f", "csv", site / "index.htm"});
  std::vector<std::string> rows = CsvRecords(table.out);
  ASSERT_GT(rows.size(), 6u) << table.out;
  rows.resize(rows.size() - 8);  // the totals
  EXPECT_EQ(rows, csv);

  // The text report names the page and line of each broken or unverified
  // link, and why.
  const Result text = RunCli({"-ac", "--timeout=5", site / "index.htm"});
  const std::vector<std::string> lines = SplitLines(text.out);
  ASSERT_EQ(lines.size(), 6u) << text.out;
  EXPECT_EQ(lines[0], "index.htm:3:4: broken: " + s + "/gone.htm (HTTP 404)");
  EXPECT_EQ(lines[1], "index.htm:4:4: broken: " + s + "/nothing (HTTP 404)");
  EXPECT_EQ(lines[2], "index.htm:5:4: unverified: " + s + "/403.htm (HTTP 403)");
  EXPECT_EQ(lines[3], "index.htm:6:4: broken: " + s + "/hang.htm (timed out)");
  EXPECT_EQ(lines[4], "a.htm:3:4: broken: " + s + "/gone.htm (HTTP 404)");
  EXPECT_TRUE(lines[5].starts_with("2 pages read, 9 links, 4 broken, 1 unverified in "))
      << lines[5];
  server.ReleaseHung();
}

// What every request carries: the user agent the rules name unless one is
// given, and each --header. Header values are secrets: no output shows them.
// (--insecure is not asked of a TLS server here: the test server speaks plain
// HTTP only; the summaries that name it are tested below.)
TEST(CliCheck, RequestsCarryTheAgentAndTheHeadersGiven) {
  TestHttpServer server;
  TempDir site;
  WriteFile(site.path() / "index.htm", page({{server.Url("/found.htm"), "", ""}}));
  const std::string secret = "Bearer s3cr3t-t0ken";
  struct Case {
    std::vector<std::string> args;
    std::string agent;
    std::map<std::string, std::string> headers;  // names in lower case
  };
  const Case cases[] = {
      {{"--rules", "web"}, "sitelark/0.9.0.0 (+link checker)", {}},
      {{"--rules", "classic"}, "zi_zore", {}},
      {{"--rules", "web", "--user-agent", "Probe/2.1 (ci)"}, "Probe/2.1 (ci)", {}},
      {{"--rules", "classic", "--user-agent=Probe"}, "Probe", {}},
      {{"--rules", "web", "--header", "Authorization: " + secret, "--header=X-Two:2"},
       "sitelark/0.9.0.0 (+link checker)",
       {{"authorization", secret}, {"x-two", "2"}}},
  };
  for (const Case& c : cases) {
    server.ClearRequests();
    std::vector<std::string> args = c.args;
    for (const char* more : {"--check", "--all", "-f", "json"}) args.push_back(more);
    args.push_back(site.path() / "index.htm");
    const Result r = RunCli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u) << c.agent;
    EXPECT_EQ(requests[0].headers.at("user-agent"), c.agent);
    for (const auto& [name, value] : c.headers) {
      const auto got = requests[0].headers.find(name);
      ASSERT_NE(got, requests[0].headers.end()) << name;
      EXPECT_EQ(got->second, value) << name;
    }
    EXPECT_EQ(r.out.find("s3cr3t"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("s3cr3t"), std::string::npos) << r.err;
  }
}

// A --header that cannot be sent stops the run before any request, and its
// message never shows the value (nor a text that has no name).
TEST(CliCheck, BadRequestOptionsAreRefusedWithoutShowingTheValue) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--header", "s3cr3t"}, "--header wants NAME: VALUE"},
      {{"--header", ": s3cr3t"}, "--header wants NAME: VALUE"},
      {{"--header", "Bad Name: s3cr3t"}, "--header wants NAME: VALUE"},
      {{"--header", "X-Key: s3cr3t\r\nX-Injected: 1"}, "--header 'X-Key: (value not shown)'"},
      {{"--header=X-Key: s3cr3t\n"}, "--header 'X-Key: (value not shown)'"},
      {{"--user-agent", "a\nb"}, "--user-agent wants a text without line breaks"},
      {{"--user-agent", ""}, "--user-agent wants a text"},
      {{"--max-retries", "11"}, "--max-retries wants a whole number from 0 to 10, not '11'"},
      {{"--max-retries", "-1"}, "--max-retries wants a whole number of at least 0"},
      {{"--max-redirects", "51"}, "--max-redirects wants a whole number from 0 to 50"},
      {{"--max-redirects", "many"}, "--max-redirects wants a whole number of at least 0"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("index.htm");
    const Result r = RunCli(args);
    EXPECT_EQ(r.status, 2) << c.error;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("s3cr3t"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Within their bounds they are taken.
  for (const char* ok : {"--max-retries=0", "--max-retries=10", "--max-redirects=0",
                         "--max-redirects=50", "--insecure"}) {
    const Result r = RunCli({ok, "--help"});
    EXPECT_EQ(r.status, 0) << ok << r.err;
  }
}

// --insecure is named in the summary of every format, and only when given.
TEST(CliCheck, InsecureIsNamedInEverySummary) {
  TempDir site;
  WriteFile(site.path() / "index.htm", page({{"a.htm", "", ""}}));
  WriteFile(site.path() / "a.htm", "<html></html>");
  struct Case {
    std::string format;
    std::string named;  // what the report says when --insecure is given
  };
  const Case cases[] = {
      {"text", "; TLS certificates not verified (--insecure)"},
      {"github", "; TLS certificates not verified (--insecure)"},
      {"json", ", \"insecure\": true}"},
      {"csv", ",,insecure,total,1,,,"},
      {"markdown", "TLS certificates not verified (--insecure)."},
      {"junit", "<property name=\"insecure\" value=\"true\"/>"},
  };
  for (const Case& c : cases) {
    const Result plain = RunCli({"-f", c.format, site.path() / "index.htm"});
    EXPECT_EQ(plain.status, 0) << c.format << plain.err;
    EXPECT_EQ(plain.out.find("insecure"), std::string::npos) << c.format << plain.out;
    const Result insecure = RunCli({"--insecure", "-f", c.format, site.path() / "index.htm"});
    EXPECT_EQ(insecure.status, 0) << c.format << insecure.err;
    EXPECT_NE(insecure.out.find(c.named), std::string::npos) << c.format << insecure.out;
  }
}

TEST(CliCheck, HostJobsWantsACount) {
  for (const char* bad : {"0", "x", ""}) {
    const Result r = RunCli({"--host-jobs", bad, "-c", "index.htm"});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find("--host-jobs wants a whole number of at least 1"), std::string::npos)
        << r.err;
  }
}

}  // namespace
