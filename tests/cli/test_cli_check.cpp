// --check against a web server on 127.0.0.1: the web links of the whole mapped
// tree get the states the Check command gives them, within the time-out given.
#include <gtest/gtest.h>

#include <chrono>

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

TEST(CliCheck, HostJobsWantsACount) {
  for (const char* bad : {"0", "x", ""}) {
    const Result r = RunCli({"--host-jobs", bad, "-c", "index.htm"});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find("--host-jobs wants a whole number of at least 1"), std::string::npos)
        << r.err;
  }
}

}  // namespace
