// What a CI run chooses: the level that fails the build (--fail-on), the HTTP
// statuses taken as found (--accept), reports to files beside the one on
// standard output (--report), and a junit report whose test cases CI can
// follow from run to run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../core/TestHttpServer.h"
#include "CliRun.h"

using namespace cli;

namespace {

// "@" in an argument stands for the site's directory, "%" for a temp dir.
std::vector<std::string> expand(const std::vector<std::string>& args, const TempDir& site,
                                const TempDir& temp) {
  // Every occurrence of a mark is replaced, and the same function fills in both arguments and
  // expected messages, so the two agree on the paths. With temp at /tmp/x, "junit:%/r" becomes
  // "junit:/tmp/x/r".
  std::vector<std::string> out;
  for (std::string a : args) {
    // The inner search starts from the front after each replacement, so it ends only if the
    // inserted path does not hold the mark itself. '@' is done first, so a '%' in the site's path
    // would be replaced as well. Both directories must therefore have paths free of these marks.
    for (const auto& [mark, dir] : {std::pair{'@', &site}, {'%', &temp}})
      for (std::size_t at; (at = a.find(mark)) != std::string::npos;)
        a.replace(at, 1, dir->path().string());
    out.push_back(a);
  }
  return out;
}

// Labels a failed expectation with the options of its case. Each argument is followed by a space,
// so {"--accept", "403"} gives "--accept 403 ", and no arguments give an empty string.
std::string joined(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += a + " ";
  return s;
}

}  // namespace

// ---- --fail-on ----

TEST(CliFailOn, EachLevelFailsOnWhatItNamesAndWhatIsWorse) {
  // One server answers for all the cases. Its URL is built into the unverified site's page below,
  // so it has to exist before the table and outlive the runs.
  TestHttpServer server;
  struct Site {
    std::string name;
    std::string page;  // index.htm; ok.htm is found, nul.htm holds a NUL byte
  };
  // Each page holds a single link, so the exit status of a run comes from one kind of trouble
  // alone. The link to nul.htm is itself found; the trouble is in the page it leads to.
  const Site sites[] = {
      {"clean", "<a href=\"ok.htm\">o</a>\n"},
      {"broken", "<a href=\"missing.htm\">m</a>\n"},
      {"unverified", "<a href=\"" + server.Url("/403.htm") + "\">u</a>\n"},
      {"warning", "<a href=\"nul.htm\">n</a>\n"},
  };
  struct Case {
    std::string site;
    std::vector<std::string> args;
    int status;
  };
  // The levels are ordered warning, unverified, broken, and a run fails when its site is at the
  // chosen level or worse. The unverified site thus passes at broken and fails at unverified and
  // at warning. Without the option the results are those of --fail-on broken. Both spellings,
  // "--fail-on LEVEL" and "--fail-on=LEVEL", are covered.
  const Case cases[] = {
      {"clean", {}, 0},
      {"clean", {"--fail-on", "warning"}, 0},
      {"broken", {}, 1},
      {"broken", {"--fail-on", "broken"}, 1},
      {"broken", {"--fail-on=unverified"}, 1},
      {"broken", {"--fail-on", "warning"}, 1},
      {"unverified", {}, 0},
      {"unverified", {"--fail-on", "broken"}, 0},
      {"unverified", {"--fail-on", "unverified"}, 1},
      {"unverified", {"--fail-on", "warning"}, 1},
      {"warning", {}, 0},
      {"warning", {"--fail-on", "unverified"}, 0},
      {"warning", {"--fail-on", "warning"}, 1},
  };
  for (const Case& c : cases) {
    // A new directory for each case, so no page of an earlier case is left for the run to find.
    TempDir dir;
    for (const Site& s : sites)
      if (s.name == c.site) WriteFile(dir.path() / "index.htm", s.page);
    WriteFile(dir.path() / "ok.htm", "ok\n");
    // The length is given because the text holds a NUL: built from the literal alone, the string
    // would end after "<p>a". The count is 3 for the tag, 3 for a, NUL and b, 4 for the closing
    // tag and 1 for the newline, 11 in all.
    WriteFile(dir.path() / "nul.htm", std::string("<p>a\0b</p>\n", 11));
    // Both switches matter to the table: without --check the 403 link would stay unchecked instead
    // of unverified, and without -a the run would not go on to read nul.htm, where the warning
    // arises.
    std::vector<std::string> args = {"--rules", "web", "--check", "-a"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(dir / "index.htm");
    const Result r = RunCli(args);
    EXPECT_EQ(r.status, c.status) << c.site << " " << joined(c.args) << "\n" << r.out << r.err;
    // The summary counts the page with a warning, whatever the level.
    EXPECT_EQ(r.out.find("1 page with a warning") != std::string::npos, c.site == "warning")
        << c.site << "\n"
        << r.out;
  }
}

TEST(CliFailOn, TheClassicRulesWarningOnTheRootsNameIsAWarning) {
  TempDir dir;
  // The file name is what draws the warning. ok.htm is not created, yet status 0 is expected at
  // broken and at unverified, so the link does not fail the run here and the status of 1 at
  // warning comes from the warning.
  WriteFile(dir.path() / "http-docs.htm", "<a href=\"ok.htm\">o</a>\n");
  // The level changes the exit status only: the warning is expected on standard error in all three
  // runs, also in the two that pass.
  for (const auto& [level, status] : {std::pair{"broken", 0}, {"unverified", 0}, {"warning", 1}}) {
    const Result r = RunCli({"--rules", "classic", "--fail-on", level, dir / "http-docs.htm"});
    EXPECT_EQ(r.status, status) << level << "\n" << r.err;
    EXPECT_NE(r.err.find("warning: the name of the root page"), std::string::npos) << r.err;
  }
}

// ---- --accept ----

TEST(CliAccept, ChosenStatusesAreFoundAndTheReasonSaysSo) {
  TestHttpServer server;
  TempDir dir;
  // Four links, one for each kind of answer: a 403, a 404, a 200 whose text says "Not Found", and
  // a connection that is reset. The expected states below are in this order.
  WriteFile(dir.path() / "index.htm",
            "<a href=\"" + server.Url("/403.htm") + "\">a</a>\n<a href=\"" +
                server.Url("/gone.htm") + "\">b</a>\n<a href=\"" + server.Url("/nf0.htm") +
                "\">c</a>\n<a href=\"" + server.Url("/reset.htm") + "\">d</a>\n");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> states;  // "state reason" of the four links
    int status;                       // with --fail-on unverified
  };
  // The first case is the baseline without --accept. A range includes its ends, as 400..404 takes
  // in the 404. The last case shows that 200..299 does not turn the 200 with "Not Found" into a
  // found link, and leaves 403 and 404 as they were. Each case ends with status 1, since the third
  // and fourth links stay unverified throughout.
  const Case cases[] = {
      {{},
       {"unverified HTTP 403", "broken HTTP 404",
        "unverified HTTP 200, \"Not Found\" in the answer", "unverified connection reset"},
       1},
      {{"--accept", "403"},
       {"found HTTP 403, accepted", "broken HTTP 404",
        "unverified HTTP 200, \"Not Found\" in the answer", "unverified connection reset"},
       1},
      {{"--accept=400..404"},
       {"found HTTP 403, accepted", "found HTTP 404, accepted",
        "unverified HTTP 200, \"Not Found\" in the answer", "unverified connection reset"},
       1},
      // The answer that says "Not Found" and the one that never came stay.
      {{"--accept", "100..999"},
       {"found HTTP 403, accepted", "found HTTP 404, accepted",
        "unverified HTTP 200, \"Not Found\" in the answer", "unverified connection reset"},
       1},
      {{"--accept", "200..299"},
       {"unverified HTTP 403", "broken HTTP 404",
        "unverified HTTP 200, \"Not Found\" in the answer", "unverified connection reset"},
       1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--rules", "web",       "--check",   "-f",
                                     "json",    "--fail-on", "unverified"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(dir / "index.htm");
    const Result r = RunCli(args);
    EXPECT_EQ(r.status, c.status) << joined(c.args);
    std::vector<std::string> states;
    for (const std::string& record : JsonRecords(r.out)) {
      if (record.starts_with("totals")) continue;
      // page, line, link, kind, state, reason
      std::vector<std::string> fields;
      // Splits the record at its tabs. For the last field find returns npos, and substr then takes
      // whatever is left, so that field is stored before the loop ends.
      for (std::size_t from = 0;;) {
        const std::size_t tab = record.find('\t', from);
        fields.push_back(record.substr(from, tab - from));
        if (tab == std::string::npos) break;
        from = tab + 1;
      }
      // Only a record with a reason has a sixth field. State "broken" and reason "HTTP 404" become
      // "broken HTTP 404". A record without a reason goes in whole, so it cannot match an expected
      // state and the failure shows all of it.
      states.push_back(fields.size() > 5 ? fields[4] + " " + fields[5] : record);
    }
    EXPECT_EQ(states, c.states) << joined(c.args) << "\n" << r.out;
  }
  // Only what is accepted: a site of the accepted answer alone passes.
  WriteFile(dir.path() / "one.htm", "<a href=\"" + server.Url("/403.htm") + "\">a</a>\n");
  // The runs above all fail, because two of their links stay unverified. Here the accepted 403 is
  // the only link, so a status of 0 at the same level shows that accepting it also clears it from
  // the verdict.
  EXPECT_EQ(RunCli({"--rules", "web", "--check", "--fail-on", "unverified", "--accept", "403",
                    dir / "one.htm"})
                .status,
            0);
}

// ---- The command line's refusals ----

TEST(CliOutputs, UsageErrorsStopTheRunBeforeAnythingIsWritten) {
  // The error is a fragment looked for in standard error, not the whole message, and may hold the
  // same marks as the arguments.
  struct Case {
    std::vector<std::string> args;  // ROOT (@/index.htm) is added
    std::string error;
  };
  // The pairs that name one file include "%/r" and "%/./r": two spellings of one path count as the
  // same file, even though nothing exists there yet. The refusal of "json:%" relies on the mark
  // alone being the temp directory itself.
  const Case cases[] = {
      {{"--fail-on", "error"}, "--fail-on wants broken, unverified or warning, not 'error'"},
      {{"--fail-on="}, "--fail-on wants broken, unverified or warning, not ''"},
      {{"--fail-on", "Broken"}, "not 'Broken'"},
      {{"--accept", "abc"}, "--accept wants HTTP statuses such as 200..299,403: 'abc' is not"},
      {{"--accept", "299..200"}, "the range '299..200' ends before it begins"},
      {{"--accept", "200,,403"}, "'' is not an HTTP status"},
      {{"--accept", "1000"}, "'1000' is not an HTTP status from 100 to 999"},
      {{"--report", "xml"}, "--report wants FORMAT or FORMAT:FILE, FORMAT text, json"},
      {{"--report", "xml:%/r.xml"}, "not 'xml:"},
      {{"--report", "junit:"}, "--report wants a file name after 'junit:'"},
      {{"--report", ":%/r"}, "--report wants FORMAT or FORMAT:FILE"},
      // Standard output holds one report.
      {{"--format", "json", "--report", "github"}, "two reports to standard output"},
      {{"--report", "github", "--report", "json"}, "two reports to standard output"},
      {{"-f", "text", "--report", "text"}, "two reports to standard output"},
      // Files: one output each, never a page of the site.
      {{"--report", "junit:%/r", "--report", "json:%/r"}, "two reports to one file %/r"},
      {{"--report", "junit:%/r", "--report", "json:%/./r"}, "two reports to one file"},
      {{"-o", "%/map.htm", "--report", "json:%/map.htm"}, "and the index are one file"},
      {{"--check", "--cache", "%/c", "--report", "json:%/c"}, "and the cache are one file"},
      {{"--report", "json:@/index.htm"}, "cannot write the report @/index.htm: it is a page"},
      {{"--report", "json:%"}, "cannot write the report %: it is a directory"},
      {{"--report", "json:%/nowhere/r.json"}, "cannot write the report %/nowhere/r.json"},
  };
  for (const Case& c : cases) {
    // Site and temp are apart so that temp starts out empty and anything found in it later was
    // written by the run.
    TempDir site, temp;
    const std::string page = "<a href=\"missing.htm\">m</a>\n";
    WriteFile(site.path() / "index.htm", page);
    std::vector<std::string> args = c.args;
    args.push_back("@/index.htm");
    const Result r = RunCli(expand(args, site, temp));
    // expand works on a list, so the message is wrapped in a list of one and taken out again.
    const std::string error = expand({c.error}, site, temp)[0];
    // Status 2 tells a refused run from one that finished and found broken links. The page has a
    // broken link, so a run that went ahead would end with 1 and print a report, which the check
    // for empty output below would catch.
    EXPECT_EQ(r.status, 2) << joined(c.args) << "\n" << r.err;
    EXPECT_NE(r.err.find(error), std::string::npos) << joined(c.args) << "\n" << r.err;
    EXPECT_EQ(SplitLines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.out, "") << joined(c.args);
    // Nothing written: the temp dir as it was, the page as it was.
    EXPECT_TRUE(std::filesystem::is_empty(temp.path())) << joined(c.args);
    // This matters most for the case whose report names the page itself: the refusal has to come
    // before the file is opened for writing.
    EXPECT_EQ(ReadFile(site.path() / "index.htm"), page);
  }
}

// ---- --report ----

TEST(CliReports, EachReportGoesWhereItIsAskedInItsFormat) {
  // What each place holds: its format told by how it begins, "" for nothing.
  struct Case {
    std::vector<std::string> args;  // ROOT added; files named in % (a temp dir)
    std::string out;                // how standard output begins
    std::string err;
    std::vector<std::pair<std::string, std::string>> files;  // name in %, how it begins
  };
  const std::string text = "index.htm:1:4: broken";
  const std::string junit = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites";
  // A report to a file leaves the text report on standard output in place, while a --report
  // without a file takes its place. So junit to a file alone still prints text, and adding github
  // prints "::error file=" instead. The order of the two options makes no difference.
  const Case cases[] = {
      {{}, text, "", {}},
      {{"--report", "junit:%/links.xml"}, text, "", {{"links.xml", junit}}},
      {{"--report", "junit:%/links.xml", "--report", "github"},
       "::error file=",
       "",
       {{"links.xml", junit}}},
      {{"--report", "github", "--report", "junit:%/links.xml"},
       "::error file=",
       "",
       {{"links.xml", junit}}},
      {{"-f", "json", "--report", "csv:%/r.csv", "--report", "markdown:%/r.md"},
       "{",
       "",
       {{"r.csv", "page,line,link"}, {"r.md", "### sitelark-cli"}}},
      {{"--report=text:%/r.txt"}, text, "", {{"r.txt", text}}},
      // The index on standard output: the one report goes to standard error.
      {{"-o", "-", "--report", "github", "--report", "json:%/r.json"},
       "<",
       "::error file=",
       {{"r.json", "{"}}},
      // A report over a file that is not of the site replaces it.
      {{"--report", "json:%/old.json"}, text, "", {{"old.json", "{"}}},
  };
  for (const Case& c : cases) {
    TempDir site, temp;
    WriteFile(site.path() / "index.htm", "<a href=\"missing.htm\">m</a>\n");
    // Present in every case, so that the last case has a file to replace and the others show that
    // an unrelated file is left in place.
    WriteFile(temp.path() / "old.json", "old\n");
    std::vector<std::string> args = c.args;
    args.push_back("index.htm");
    const Result r = RunCli(expand(args, site, temp), site.path().string());
    EXPECT_EQ(r.status, 1) << joined(c.args) << r.err;
    EXPECT_TRUE(r.out.starts_with(c.out)) << joined(c.args) << "\n" << r.out;
    EXPECT_TRUE(r.err.starts_with(c.err)) << joined(c.args) << "\n" << r.err;
    for (const auto& [name, head] : c.files)
      EXPECT_TRUE(ReadFile(temp.path() / name).starts_with(head))
          << joined(c.args) << " " << name << "\n"
          << ReadFile(temp.path() / name);
    // No other file, no temporary file left behind.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(temp.path())) ++files;
    std::size_t expected = c.files.size();
    bool oldKept = true;
    // old.json is in the directory from the start, so it adds one to the count unless the case
    // lists it already. The csv and markdown case expects 2 + 1 = 3 files; the case that replaces
    // old.json expects 1 + 0. A leftover temporary file would make the count too high.
    for (const auto& f : c.files) oldKept = oldKept && f.first != "old.json";
    expected += oldKept ? 1 : 0;
    EXPECT_EQ(files, expected) << joined(c.args);
  }
}

TEST(CliReports, AReportFileHoldsWhatStandardOutputWouldAndQuietHoldsForIt) {
  TestHttpServer server;
  TempDir site, temp;
  // One broken, one found and one unverified link. The std::string in the middle is needed because
  // two string literals cannot be joined with +.
  WriteFile(site.path() / "index.htm", "<a href=\"missing.htm\">m</a>\n<a href=\"ok.htm\">o</a>\n" +
                                           std::string("<a href=\"") + server.Url("/403.htm") +
                                           "\">u</a>\n");
  WriteFile(site.path() / "ok.htm", "ok\n");
  for (const bool quiet : {false, true}) {
    std::vector<std::string> args = {
        "--rules", "web", "--check", "-f", "json", "--report", "json:" + (temp / "r.json")};
    if (quiet) args.push_back("-q");
    args.push_back(site / "index.htm");
    const Result r = RunCli(args);
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> records = JsonRecords(r.out);
    // Three links and the totals make four records; with -q the links are left out and one record
    // remains. The file is then compared by its records with what standard output gave, so both
    // must follow -q.
    EXPECT_EQ(records.size(), quiet ? 1u : 4u) << r.out;
    EXPECT_EQ(JsonRecords(ReadFile(temp.path() / "r.json")), records);
  }
}

TEST(CliReports, APageOfTheSiteFoundWhileMappingIsNeverWrittenOver) {
  // Read by --all, or only named by a link of a page read one level ahead.
  for (const char* depth : {"-a", "--depth=1"}) {
    // index.htm links to a.htm, which links to sub/page.htm, so the report's target is two links
    // away from the root and cannot be known as a page of the site from the command line alone.
    TempDir site;
    WriteFile(site.path() / "index.htm", "<a href=\"a.htm\">a</a>\n");
    WriteFile(site.path() / "a.htm", "<a href=\"sub/page.htm\">p</a>\n");
    WriteFile(site.path() / "sub/page.htm", "<p>page</p>\n");
    const std::string name = site / "sub/page.htm";
    const Result r =
        RunCli({"--rules", "web", depth, "--report", "json:" + name, site / "index.htm"});
    // All links of this site lead to existing files, so the status of 2 comes from the refused
    // report and not from a broken link. Unlike the usage errors above, this refusal comes after
    // mapping, and the report on standard output is still printed.
    EXPECT_EQ(r.status, 2) << depth << r.err;
    EXPECT_NE(r.err.find("cannot write the report " + name + ": it is a page of the site"),
              std::string::npos)
        << depth << r.err;
    EXPECT_EQ(ReadFile(name), "<p>page</p>\n") << depth;
    // The report on standard output is whole all the same.
    EXPECT_NE(r.out.find("pages read"), std::string::npos) << depth << r.out;
  }
}

// ---- junit ----

namespace {

// Every test case of a junit report, read by Python's XML parser (expat):
// "suite | name | file | line | outcome | message", then the totals, after
// checking that each count is that of the test cases it counts.
std::vector<std::string> junitCases(const std::string& xml) {
  // A failed assert ends Python with a nonzero status, and so does a missing attribute, since join
  // does not take None. When the root element has no tests count, the script demands that there
  // are no test cases and no other totals either, and prints "no counts".
  static const char* const script = R"(
import sys, xml.etree.ElementTree as ET
root = ET.fromstring(sys.stdin.buffer.read())
assert root.tag == "testsuites", root.tag
rows, tests, failures, skipped = [], 0, 0, 0
for suite in root:
    cases = suite.findall("testcase")
    assert int(suite.get("tests")) == len(cases), suite.attrib
    assert int(suite.get("failures")) == len(suite.findall("testcase/failure")), suite.attrib
    assert int(suite.get("skipped")) == len(suite.findall("testcase/skipped")), suite.attrib
    tests += len(cases)
    failures += int(suite.get("failures"))
    skipped += int(suite.get("skipped"))
    for case in cases:
        assert case.get("classname") == suite.get("name"), case.attrib
        outcome, message = "passed", ""
        for kind in ("failure", "skipped"):
            for e in case.findall(kind):
                outcome, message = kind, e.get("message")
        rows.append(" | ".join([suite.get("name"), case.get("name"), case.get("file"),
                                case.get("line"), outcome, message]))
if root.get("tests") is None:
    assert not rows and root.get("failures") is None and root.get("skipped") is None
    rows.append("no counts")
else:
    assert (int(root.get("tests")), int(root.get("failures")), int(root.get("skipped"))) == (
        tests, failures, skipped), root.attrib
print("\n".join(rows))
)";
  const Result r = Run("python3", {"-c", script}, "", xml);
  // The parser's error is returned as the only row, so the caller's comparison fails and shows it.
  // An ASSERT_ macro would not compile here, as it needs a function that returns void.
  if (r.status != 0) return {"junit parser failed: " + r.err};
  return SplitLines(r.out);
}

}  // namespace

TEST(CliJunit, TestCasesNamedByTheirLinkWithUncheckedLinksSkipped) {
  TestHttpServer server;
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> cases;
  };
  const std::string web = server.Url("/found.htm");
  const std::string p = "site/index.htm";  // the page from the working directory
  const Case cases[] = {
      {{},
       {
           "index.htm | missing.htm | " + p + " | 1 | failure | line 1, column 4: not found",
           "index.htm | ok.htm | " + p + " | 2 | passed | ",
           "index.htm | missing.htm (2) | " + p + " | 3 | failure | line 3, column 6: not found",
           "index.htm | mailto:a@example.org | " + p +
               " | 4 | skipped | line 4, column 4: not "
               "checked",
           "index.htm | " + web + " | " + p + " | 5 | skipped | line 5, column 4: not checked",
           "index.htm | missing.htm (2) (2) | " + p +
               " | 6 | failure | line 6, column 4: not found",
           "index.htm | missing.htm (3) | " + p + " | 7 | failure | line 7, column 4: not found",
           "sub/page.htm | ../ok.htm | site/sub/page.htm | 1 | passed | ",
       }},
      {{"--check"},
       {
           "index.htm | missing.htm | " + p + " | 1 | failure | line 1, column 4: not found",
           "index.htm | ok.htm | " + p + " | 2 | passed | ",
           "index.htm | missing.htm (2) | " + p + " | 3 | failure | line 3, column 6: not found",
           "index.htm | mailto:a@example.org | " + p +
               " | 4 | skipped | line 4, column 4: not "
               "checked",
           "index.htm | " + web + " | " + p + " | 5 | passed | ",
           "index.htm | missing.htm (2) (2) | " + p +
               " | 6 | failure | line 6, column 4: not found",
           "index.htm | missing.htm (3) | " + p + " | 7 | failure | line 7, column 4: not found",
           "sub/page.htm | ../ok.htm | site/sub/page.htm | 1 | passed | ",
       }},
      // Quiet: no test case, so no count that would claim one.
      {{"-q"}, {"no counts"}},
  };
  // The site is one level below the working directory so that two paths differ: the suite is named
  // from the root page's directory, "index.htm", and the file attribute from the working
  // directory, "site/index.htm".
  TempDir dir;
  // The two spaces before the third link move its column from 4 to 6.
  WriteFile(dir.path() / "site/index.htm",
            "<a href=\"missing.htm\">1</a>\n"
            "<a href=\"ok.htm\">2</a>\n"
            "  <a href=\"missing.htm\">3</a>\n"
            "<a href=\"mailto:a@example.org\">4</a>\n"
            "<a href=\"" +
                web +
                "\">5</a>\n"
                "<a href=\"missing.htm (2)\">6</a>\n"
                "<a href=\"missing.htm\">7</a>\n"
                "<a href=\"sub/page.htm\">8</a>\n");
  WriteFile(dir.path() / "site/ok.htm", "ok\n");
  WriteFile(dir.path() / "site/sub/page.htm", "<a href=\"../ok.htm\">back</a>\n");
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--rules", "web", "-a", "-f", "junit"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(p);
    const Result r = RunCli(args, dir.path().string());
    EXPECT_EQ(r.status, 1) << r.err;
    // The filter looks for the name between two bars. The rows of the suite sub/page.htm stay,
    // because there the name starts the row, and in the file column it follows "site/".
    std::vector<std::string> got = junitCases(r.out);
    // The page link of line 8 passes; it is left out to keep the rows short.
    std::erase_if(got, [](const std::string& row) {
      return row.find("| sub/page.htm |") != std::string::npos;
    });
    EXPECT_EQ(got, c.cases) << joined(c.args) << "\n" << r.out;
    if (c.args == std::vector<std::string>{"-q"}) {
      EXPECT_NE(r.out.find("<!-- 3 pages read, 9 links, 4 broken"), std::string::npos) << r.out;
    }
  }
}

TEST(CliJunit, NamesStayWhenAnEditMovesTheLines) {
  TempDir dir;
  const std::string links =
      "<a href=\"a.htm\">a</a> <a href=\"a.htm\">a</a>\n<a href=\"b.htm\">b</a>\n";
  // Writes the page over the previous one in the same directory, so two calls differ in the page's
  // text and in nothing else.
  auto names = [&](const std::string& page) {
    WriteFile(dir.path() / "index.htm", page);
    const Result r = RunCli({"--rules", "web", "-f", "junit", dir / "index.htm"});
    // The inner find gives the first separator, and adding 3 steps past it, so the outer find
    // gives the second. Cutting there drops the file, line, outcome and message, which are free to
    // change: "index.htm | a.htm (2) | ..." becomes "index.htm | a.htm (2)".
    std::vector<std::string> out;
    // Suite and name: the first two fields.
    for (const std::string& row : junitCases(r.out))
      out.push_back(row.substr(0, row.find(" | ", row.find(" | ") + 3)));
    return out;
  };
  const std::vector<std::string> before = names(links);
  EXPECT_EQ(before, (std::vector<std::string>{"index.htm | a.htm", "index.htm | a.htm (2)",
                                              "index.htm | b.htm"}));
  EXPECT_EQ(names("<p>a new line</p>\n\n   " + links), before);
}
