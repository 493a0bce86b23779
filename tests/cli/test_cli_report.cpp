// The report formats: text lines for broken and unverified links, json and csv
// records read back by real parsers, and the quiet summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "CliRun.h"

namespace {

using namespace cli;

// The time taken is the one part that changes from run to run.
std::string withoutTime(const std::string& text) {
  return std::regex_replace(text, std::regex("[0-9]+\\.[0-9]{3}"), "T");
}

TEST(CliReport, TextNamesPageAndLineOfEachBrokenLink) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::string site = kData + "/site/index.htm";
  const Case cases[] = {
      {{"--depth", "1", site},
       "index.htm:5:4: broken: missing.htm (not found)\n"
       "index.htm:7:4: broken: caf\xe9.htm (not found)\n"
       "3 pages read, 6 links, 2 broken, 0 unverified in T s (7 nodes with the root page, as the "
       "index counts)\n"},
      {{"--depth", "2", site},
       "docs/b.htm:2:4: broken: ../img/c.htm (not found)\n"
       "index.htm:5:4: broken: missing.htm (not found)\n"
       "index.htm:7:4: broken: caf\xe9.htm (not found)\n"
       // a.htm and docs/b.htm are read at two nodes each: each is one page.
       "3 pages read, 10 links, 3 broken, 0 unverified in T s (11 nodes with the root page, as the "
       "index counts)\n"},
      {{"-q", "-d2", site},
       "3 pages read, 10 links, 3 broken, 0 unverified in T s (11 nodes with the root page, as the "
       "index counts)\n"},
      // By default the whole site, each page read once: the broken link of
      // docs/b.htm, two levels down, is reported too.
      {{site},
       "docs/b.htm:2:4: broken: ../img/c.htm (not found)\n"
       "index.htm:5:4: broken: missing.htm (not found)\n"
       "index.htm:7:4: broken: caf\xe9.htm (not found)\n"
       "3 pages read, 10 links, 3 broken, 0 unverified in T s (11 nodes with the root page, as the "
       "index counts)\n"},
      {{"-d0", site},
       "1 page read, 0 links, 0 broken, 0 unverified in T s (1 nodes with the root page, as the "
       "index counts)\n"},
      {{"--depth", "1", kData + "/long/index.htm"},
       "index.htm:3:4: broken: missing.htm (not found)\n"
       "3 pages read, 3 links, 1 broken, 0 unverified, 1 page not read to the end in T s (4 nodes "
       "with the root page, as the index counts)\n"},
  };
  for (const auto& c : cases) {
    const Result r = RunCli(c.args);
    EXPECT_EQ(withoutTime(r.out), c.out) << c.args.front();
  }
}

TEST(CliReport, QuietCountsWhatTheFullReportCounts) {
  // Quiet makes no record per link: its summary and exit status must still be
  // those of the full report, warnings, exclusions and problems included (the
  // link without a host is unverified under the classic rules: the exit status
  // then follows --fail-on).
  const TempDir dir;
  WriteFile(dir.path() / "index.htm",
            "<a href=\"ok.htm\">1</a> <a href=\"ok.htm\">2</a>\n"
            "<a href=\"skip/x.htm\">3</a> <a href=\"nul.htm\">4</a>\n"
            "<a href=\"http://\">5</a> <a href=\"ok.htm\">6</a>\n");
  WriteFile(dir.path() / "ok.htm", "<a href=\"index.htm\">back</a>\n");
  WriteFile(dir.path() / "nul.htm", std::string("<a href=\"ok.htm\">x</a>\0\n", 24));
  for (const char* rules : {"web", "classic"}) {
    for (const char* failOn : {"broken", "unverified", "warning"}) {
      std::vector<std::string> args = {"--check", "--rules", rules,       "--fail-on",
                                       failOn,    "-a",      "--exclude", "skip/"};
      args.push_back(dir / "index.htm");
      const Result full = RunCli(args);
      args.insert(args.begin(), "-q");
      const Result quiet = RunCli(args);
      const std::vector<std::string> lines = SplitLines(full.out);
      ASSERT_FALSE(lines.empty()) << full.err;
      EXPECT_EQ(withoutTime(quiet.out), withoutTime(lines.back() + "\n")) << rules << failOn;
      EXPECT_EQ(quiet.status, full.status) << rules << failOn;
    }
  }
}

TEST(CliReport, JsonAndCsvCarryEveryLinkAndTheTotals) {
  const std::string site = kData + "/site/index.htm";
  // Each record with its reason; links nothing judged have none.
  const std::vector<std::string> records = {
      "index.htm\t3\ta.htm\tpage\tfound\t",
      "index.htm\t4\tdocs/b.htm\tpage\tfound\t",
      "index.htm\t5\tmissing.htm\tpage\tbroken\tnot found",
      "index.htm\t6\tmailto:me@example.com\tmail\tunchecked\t",
      "index.htm\t6\t#top\tanchor\tunchecked\t",
  };
  const auto withoutEmptyReason = [](std::string record) {
    if (record.ends_with('\t')) record.pop_back();
    return record;
  };
  // json is UTF-8: a name that is not UTF-8 comes back whole from link_bytes.
  std::vector<std::string> json;
  for (const std::string& record : records) json.push_back(withoutEmptyReason(record));
  json.push_back("index.htm\t7\tcaf\xe9.htm\tpage\tbroken\tnot found");
  json.push_back("totals\t3\t6\t2\t0\t0");
  EXPECT_EQ(JsonRecords(RunCli({"--depth", "1", "-f", "json", site}).out), json);
  EXPECT_EQ(JsonRecords(RunCli({"-q", "--depth=1", "--format=json", site}).out),
            std::vector<std::string>{"totals\t3\t6\t2\t0\t0"});

  // csv keeps the bytes; the totals are records of the kind "total".
  std::vector<std::string> csv = {"page\tline\tlink\tkind\tstate\treason"};
  for (const std::string& record : records) csv.push_back(record);
  csv.push_back("index.htm\t7\tcaf\xe9.htm\tpage\tbroken\tnot found");
  for (const char* total :
       {"\t\tpages\ttotal\t3\t", "\t\tlinks\ttotal\t6\t", "\t\tbroken\ttotal\t2\t",
        "\t\tunverified\ttotal\t0\t", "\t\terrors\ttotal\t0\t", "\t\texcluded\ttotal\t0\t",
        // the root and its six links, as the index counts them
        "\t\tnodes\ttotal\t7\t"})
    csv.push_back(total);
  std::vector<std::string> got = CsvRecords(RunCli({"-d1", "-f", "csv", site}).out);
  ASSERT_EQ(got.size(), csv.size() + 1);
  EXPECT_TRUE(got.back().starts_with("\t\tseconds\ttotal\t")) << got.back();
  got.pop_back();
  EXPECT_EQ(got, csv);
}

TEST(CliReport, CsvQuotesCommasAndQuotes) {
  // The link has no closing quote, so its text is the whole tag.
  const Result r = RunCli({"-f", "csv", kData + "/quotes/index.htm"});
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> lines = SplitLines(r.out);
  ASSERT_GE(lines.size(), 3u);
  const std::string dir = kData + "/quotes/";
  EXPECT_EQ(lines[0], "page,line,link,kind,state,reason,target,reason_code\r");
  EXPECT_EQ(lines[1], "index.htm,2,\"a href=a,b\"\"c.htm\",page,broken,not found,\"" + dir +
                          "a href=a,b\"\"c.htm\",not_found\r");
  EXPECT_EQ(lines[2], "index.htm,3,plain.htm,page,found,," + dir + "plain.htm,\r");
  const std::vector<std::string> rows = CsvRecords(r.out);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[1], "index.htm\t2\ta href=a,b\"c.htm\tpage\tbroken\tnot found");
}

// Reports of several output blocks: records cut anywhere by a block's end must
// come back whole, the escapes and quotes of every field included.
TEST(CliReport, ReportsLongerThanTheOutputBlockReadBackWhole) {
  // What the fields need: nothing, csv quotes, a json escape, link_bytes.
  const char* const shapes[] = {"plain", "a,comma", "back\\slash", "caf\xe9", "two,,\\\\"};
  const int links = 6000;
  const TempDir dir;
  std::string page = "<html><body>\n";
  std::vector<std::string> records;
  for (int k = 0; k < links; ++k) {
    // Lengths that differ, so that the block ends fall in every field.
    const std::string link = std::string(shapes[k % 5]) + '-' + std::to_string(k) +
                             std::string(static_cast<std::size_t>(k % 97), 'x') + ".htm";
    page += "<a href=\"" + link + "\">x</a>\n";
    // The classic rules keep a link in file notation: a backslash it held
    // comes back as a slash.
    std::string shown = link;
    std::replace(shown.begin(), shown.end(), '\\', '/');
    records.push_back("index.htm\t" + std::to_string(k + 2) + '\t' + shown +
                      "\tpage\tbroken\tnot found");
  }
  WriteFile(dir / "index.htm", page + "</body></html>\n");

  const Result csv = RunCli({"-f", "csv", dir / "index.htm"});
  ASSERT_GT(csv.out.size(), 1u << 20);
  std::vector<std::string> got = CsvRecords(csv.out);
  ASSERT_EQ(got.size(), records.size() + 9) << got.front();
  for (int k = 0; k < links; ++k) EXPECT_EQ(got[k + 1], records[k]);
  EXPECT_EQ(got[links + 2], "\t\tlinks\ttotal\t6000\t");

  const Result json = RunCli({"-f", "json", dir / "index.htm"});
  ASSERT_GT(json.out.size(), 1u << 20);
  records.push_back("totals\t1\t6000\t6000\t0\t0");
  EXPECT_EQ(JsonRecords(json.out), records);
}

}  // namespace
