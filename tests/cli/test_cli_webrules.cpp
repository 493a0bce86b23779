// sitelark-cli reads by the web rules unless told otherwise: the fixture site
// tests/data/web/site has one link per rule; the report carries each link as
// written, its target and the rule's reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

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
