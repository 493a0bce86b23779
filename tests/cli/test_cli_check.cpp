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
};

std::string page(const std::vector<Link>& links) {
  std::string text = "<html><body>\n";
  for (const auto& l : links) text += "<a href=\"" + l.target + "\">link</a>\n";
  return text + "</body></html>\n";
}

TEST(CliCheck, ChecksTheWebLinksOfTheWholeMap) {
  TestHttpServer server;
  const std::string s = server.Url("");
  const std::vector<Link> index = {
      {s + "/found.htm", "found"},
      {s + "/gone.htm", "broken"},     // 404, and the name holds ".htm"
      {s + "/nothing", "unverified"},  // 404 without ".htm"
      {s + "/403.htm", "unverified"},  // turned away: proves nothing
      {s + "/hang.htm", "broken"},     // no answer within the time-out
      {"a.htm", "found"},
  };
  const std::vector<Link> a = {{s + "/slow/page.htm", "found"}, {s + "/gone.htm", "broken"}};
  TempDir site;
  WriteFile(site.path() / "index.htm", page(index));
  WriteFile(site.path() / "a.htm", page(a));

  std::vector<std::string> checked, unchecked;
  auto add = [&](const std::string& name, const std::vector<Link>& links) {
    for (std::size_t i = 0; i < links.size(); ++i) {
      const bool web = links[i].target.starts_with("http");
      const std::string head = name + "\t" + std::to_string(i + 2) + "\t" +
                               UrlToDos(links[i].target) + "\t" + (web ? "web" : "page") + "\t";
      checked.push_back(head + links[i].state);
      unchecked.push_back(head + (web ? "unchecked" : links[i].state));
    }
  };
  add("index.htm", index);
  add("a.htm", a);
  // a.htm is the last link of the root, so its own links come last.
  checked.push_back("totals\t2\t8\t3\t2\t0");
  unchecked.push_back("totals\t2\t8\t0\t0\t0");

  const auto start = std::chrono::steady_clock::now();
  const Result r = RunCli({"--all", "--check", "--jobs", "2", "--timeout", "1", "--format", "json",
                           site / "index.htm"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(JsonRecords(r.out), checked);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  // The hung request ends at the time-out given, not at the default one.
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_EQ(server.Hits("/gone.htm"), 1);  // one request per address

  // Without --check the web links carry no state and break nothing.
  const Result plain = RunCli({"-a", "-f", "json", site / "index.htm"});
  EXPECT_EQ(JsonRecords(plain.out), unchecked);
  EXPECT_EQ(plain.status, 0);

  // The text report names the page and line of each broken or unverified link.
  const Result text = RunCli({"-ac", "--timeout=1", site / "index.htm"});
  const std::string host = "http:\\\\" + server.HostName();
  const std::vector<std::string> lines = SplitLines(text.out);
  ASSERT_EQ(lines.size(), 6u) << text.out;
  EXPECT_EQ(lines[0], "index.htm:3: broken: " + host + "\\gone.htm");
  EXPECT_EQ(lines[1], "index.htm:4: unverified: " + host + "\\nothing");
  EXPECT_EQ(lines[2], "index.htm:5: unverified: " + host + "\\403.htm");
  EXPECT_EQ(lines[3], "index.htm:6: broken: " + host + "\\hang.htm");
  EXPECT_EQ(lines[4], "a.htm:3: broken: " + host + "\\gone.htm");
  EXPECT_TRUE(lines[5].starts_with("2 pages read, 8 links, 3 broken, 2 unverified in "))
      << lines[5];
  server.ReleaseHung();
}

}  // namespace
