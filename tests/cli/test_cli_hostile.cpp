// sitelark-cli against hostile and unlucky sites: names that would break a
// report or a terminal, symlink cycles, an index that must not replace what it
// may not, an interrupted write, a page in UTF-16 and a site too big for memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CliRun.h"
#include "ReportWriter.h"

namespace {

using namespace cli;

std::string Page(const std::vector<std::string>& links) {
  std::string text;
  for (const auto& link : links) text += "<A HREF=\"" + link + "\">x</A>\n";
  return text;
}

int Entries(const fs::path& dir) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(CliHostile, PagesAreToldApartByDeviceAndInode) {
  TempDir site;
  // index -> loop/index.htm -> loop/loop/index.htm ... and two links that
  // point at each other.
  WriteFile(site.path() / "index.htm",
            Page({"loop/index.htm", "twin/loop/a.htm", "a.htm", "knot.htm"}));
  WriteFile(site.path() / "a.htm", Page({"loop/twin/a.htm", "index.htm"}));
  fs::create_directory_symlink(".", site.path() / "loop");
  fs::create_directory_symlink(".", site.path() / "twin");
  fs::create_symlink("knot2.htm", site.path() / "knot.htm");
  fs::create_symlink("knot.htm", site.path() / "knot2.htm");
  const Result r = RunCli({"--all", "-f", "json", site / "index.htm"});
  EXPECT_EQ(r.status, 1);  // knot.htm is broken
  EXPECT_EQ(JsonRecords(r.out), (std::vector<std::string>{
                                    "index.htm\t1\tloop/index.htm\tpage\tfound",
                                    "index.htm\t2\ttwin/loop/a.htm\tpage\tfound",
                                    "twin/loop/a.htm\t1\tloop/twin/a.htm\tpage\tfound",
                                    "twin/loop/a.htm\t2\tindex.htm\tpage\tfound",
                                    "index.htm\t3\ta.htm\tpage\tfound",
                                    "index.htm\t4\tknot.htm\tpage\tbroken\tsymbolic link loop",
                                    "totals\t2\t6\t1\t0\t0",
                                }));
  EXPECT_NE(r.err.find("knot.htm: " + std::string(std::strerror(ELOOP))), std::string::npos)
      << r.err;
}

// Names as a page may hold them, each made a link of the root page.
struct HostileName {
  std::string link;   // as written in the page
  std::string shown;  // in a text report line
};

TEST(CliHostile, ReportsStayWellFormedForEveryName) {
  const HostileName names[] = {
      {"overlong\xC0\xAF.htm", "overlong\xC0\xAF.htm"},
      // Bytes that are not UTF-8 stay, but for those in the C1 range.
      {"surrogate\xED\xA0\x80.htm", "surrogate\xED\xA0\\x80.htm"},
      {"beyond\xF4\x90\x80\x80.htm", "beyond\xF4\\x90\\x80\\x80.htm"},
      {"line\nfeed.htm", "line\\nfeed.htm"},
      {"cr\rtab\t.htm", "cr\\rtab\\t.htm"},
      {"title\x1b]0;owned\x07.htm", "title\\x1b]0;owned\\x07.htm"},
      {"clear\x1b[2J.htm", "clear\\x1b[2J.htm"},
      {"c1\xC2\x9b"
       "31m.htm",
       "c1\\xc2\\x9b31m.htm"},
      {"comma,semi;.htm", "comma,semi;.htm"},
  };
  TempDir site;
  std::vector<std::string> links;
  for (const auto& n : names) links.push_back(n.link);
  WriteFile(site.path() / "index.htm", Page(links));
  const std::string root = site / "index.htm";

  // The line of each link: one a line, and every line end of a name before
  // it counts too (a LF, a lone CR, a CR LF once).
  std::vector<std::string> lineOf;
  for (std::size_t i = 0, line = 1; i < std::size(names); ++i) {
    lineOf.push_back(std::to_string(line));
    const std::string& link = names[i].link;
    line += 1 + std::count(link.begin(), link.end(), '\r');
    for (std::size_t at = 0; at < link.size(); ++at)
      if (link[at] == '\n' && (at == 0 || link[at - 1] != '\r')) ++line;
  }
  // Records as the parsers give them back, one a line: split where the names
  // hold a line feed, the same way on both sides.
  std::string records;
  for (std::size_t i = 0; i < std::size(names); ++i)
    records += "index.htm\t" + lineOf[i] + "\t" + names[i].link + "\tpage\tbroken\tnot found\n";

  // json: valid UTF-8 (Python decodes it strictly), the raw bytes in link_bytes.
  EXPECT_EQ(JsonRecords(RunCli({"-f", "json", root}).out),
            SplitLines(records + "totals\t1\t9\t9\t0\t0\n"));

  // csv: every field in every record (the reader checks), the names as they were.
  std::vector<std::string> csv = CsvRecords(RunCli({"-f", "csv", root}).out);
  ASSERT_GE(csv.size(), 1u);
  EXPECT_EQ(csv[0], "page\tline\tlink\tkind\tstate\treason");
  std::string csvText;  // as records
  for (std::size_t i = 0; i < std::size(names); ++i)
    csvText += "index.htm\t" + lineOf[i] + "\t" + names[i].link + "\tpage\tbroken\tnot found\n";
  const std::vector<std::string> csvRecords = SplitLines(csvText);
  csv.resize(std::min(csv.size(), csvRecords.size() + 1));
  csv.erase(csv.begin());
  EXPECT_EQ(csv, csvRecords);

  // text: one line per broken link, no control character but the line feeds.
  const Result text = RunCli({root});
  const std::vector<std::string> lines = SplitLines(text.out);
  ASSERT_EQ(lines.size(), std::size(names) + 1) << text.out;
  for (std::size_t i = 0; i < std::size(names); ++i)
    EXPECT_EQ(lines[i],
              "index.htm:" + lineOf[i] + ":4: broken: " + names[i].shown + " (not found)");
  for (char c : text.out) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20);

  // stderr: a root name with control characters is told escaped.
  const Result err = RunCli({site / "no\x1b[2Jpage\n.htm"});
  EXPECT_EQ(err.status, 2);
  EXPECT_NE(err.err.find("no\\x1b[2Jpage\\n.htm"), std::string::npos) << err.err;
  EXPECT_EQ(std::count(err.err.begin(), err.err.end(), '\n'), 1);
  EXPECT_EQ(err.err.find('\x1b'), std::string::npos);
}

// ---- Every format against every hostile name, each read back by a parser ----

// A name as a page or a link may hold it, and what each format's reader gives
// back of it.
struct HostileRow {
  std::string label;
  std::string name;
  std::string printable;  // text, markdown: controls as \n, \xHH
  std::string xml;        // junit: no character XML 1.0 refuses, no byte that is not UTF-8
  std::string json;       // UTF-8: a byte that is not UTF-8 as U+FFFD
  std::string github;     // the workflow command's escapes undone: CR and LF come back
};

const std::string kFffd = "\xEF\xBF\xBD";

const HostileRow kHostileRows[] = {
    {"U+FFFE", "a\xEF\xBF\xBE.htm", "a\xEF\xBF\xBE.htm", "a\\ufffe.htm", "a\xEF\xBF\xBE.htm",
     "a\xEF\xBF\xBE.htm"},
    {"U+FFFF", "a\xEF\xBF\xBF.htm", "a\xEF\xBF\xBF.htm", "a\\uffff.htm", "a\xEF\xBF\xBF.htm",
     "a\xEF\xBF\xBF.htm"},
    {"ESC", "a\x1b[31m.htm", "a\\x1b[31m.htm", "a\\x1b[31m.htm", "a\x1b[31m.htm", "a\\x1b[31m.htm"},
    {"BEL", "a\x07.htm", "a\\x07.htm", "a\\x07.htm", "a\x07.htm", "a\\x07.htm"},
    {"DEL", "a\x7f.htm", "a\\x7f.htm", "a\\x7f.htm", "a\x7f.htm", "a\\x7f.htm"},
    {"tab", "a\tb.htm", "a\\tb.htm", "a\\tb.htm", "a\tb.htm", "a\\tb.htm"},
    {"C1 in UTF-8", "a\xC2\x9b.htm", "a\\xc2\\x9b.htm", "a\\xc2\\x9b.htm", "a\xC2\x9b.htm",
     "a\\xc2\\x9b.htm"},
    {"C1 byte", "a\x9b.htm", "a\\x9b.htm", "a\\x9b.htm", "a" + kFffd + ".htm", "a\\x9b.htm"},
    {"not UTF-8", "a\xFF\xC0\xAF.htm", "a\xFF\xC0\xAF.htm", "a\\xff\\xc0\\xaf.htm",
     "a" + kFffd + kFffd + kFffd + ".htm", "a\xFF\xC0\xAF.htm"},
    {"surrogate", "a\xED\xA0\x80.htm", "a\xED\xA0\\x80.htm", "a\\xed\\xa0\\x80.htm",
     "a" + kFffd + kFffd + kFffd + ".htm", "a\xED\xA0\\x80.htm"},
    {"CR LF", "a\r\nb.htm", "a\\r\\nb.htm", "a\\r\\nb.htm", "a\r\nb.htm", "a\r\nb.htm"},
    {"markup", "a\"<>&'.htm", "a\"<>&'.htm", "a\"<>&'.htm", "a\"<>&'.htm", "a\"<>&'.htm"},
    {"percent", "100%.htm", "100%.htm", "100%.htm", "100%.htm", "100%.htm"},
    {"colons", "a::b.htm", "a::b.htm", "a::b.htm", "a::b.htm", "a::b.htm"},
    {"comma", "a,b.htm", "a,b.htm", "a,b.htm", "a,b.htm", "a,b.htm"},
};

// A report of one broken link, written by a format's own writer.
std::string oneLinkReport(const TReportFormatInfo& format, std::string_view page,
                          std::string_view link) {
  std::ostringstream out;
  {
    const std::unique_ptr<TReportWriter> writer = format.make(out, false);
    writer->Begin("/site/index.htm");
    TLinkRecord r;
    r.page = page;
    r.line = 1;
    r.column = 4;
    r.link = link;
    r.target = link;
    r.reason = "not found";
    r.reasonCode = TReasonCode::NotFound;
    r.state = TLinkState::Broken;
    writer->Link(r);
    TTotals totals;
    totals.pages = totals.links = totals.broken = totals.nodes = 1;
    writer->End(totals);
  }
  return out.str();
}

std::string hexOf(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    hex += digits[static_cast<unsigned char>(c) >> 4];
    hex += digits[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}

std::string fromHex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return bytes;
}

// Each document read by the Python function `fields` (defined by the
// format's script), which returns the fields of its one link as bytes or
// raises: a vector of fields per document, or the one complaint.
std::vector<std::vector<std::string>> readBack(const std::string& python,
                                               const std::string& fieldsScript,
                                               const std::vector<std::string>& documents) {
  const std::string script = fieldsScript + R"(
import sys
for line in sys.stdin.read().split("\n"):
    if not line: continue
    try:
        print("\t".join(f.hex() for f in fields(bytes.fromhex(line))))
    except Exception as e:
        print("!" + ascii(e))
)";
  std::string input;
  for (const std::string& d : documents) input += hexOf(d) + "\n";
  const Result r = cli::Run(python, {"-c", script}, "", input);
  std::vector<std::vector<std::string>> out;
  for (const std::string& line : SplitLines(r.out)) {
    std::vector<std::string> fields;
    if (line.starts_with("!")) {
      fields.push_back(line);
    } else {
      std::istringstream in(line);
      for (std::string f; std::getline(in, f, '\t');) fields.push_back(fromHex(f));
    }
    out.push_back(fields);
  }
  if (out.size() != documents.size()) out.assign(documents.size(), {"python failed: " + r.err});
  return out;
}

const char* const kJunitFields = R"py(
import xml.etree.ElementTree as ET
def fields(doc):
    root = ET.fromstring(doc)
    assert root.tag == "testsuites", root.tag
    (suite,) = list(root)
    (case,) = suite.findall("testcase")
    (failure,) = case.findall("failure")
    return [t.encode() for t in (suite.get("name"), case.get("classname"), case.get("file"),
                                 case.get("name"), failure.get("message"), failure.text)]
)py";

const char* const kJsonFields = R"py(
import json
def fields(doc):
    (r,) = json.loads(doc.decode("utf-8"))["links"]
    link = r["link_bytes"].encode("latin-1") if "link_bytes" in r else r["link"].encode()
    return [r["page"].encode(), link, r["reason"].encode()]
)py";

const char* const kCsvFields = R"py(
import csv, io
def fields(doc):
    rows = list(csv.reader(io.StringIO(doc.decode("latin-1"), newline=""), strict=True))
    assert all(len(r) == 8 for r in rows), rows
    assert rows[0][0] == "page" and len(rows) == 10, rows
    return [rows[1][k].encode("latin-1") for k in (0, 2, 5)]
)py";

const std::string kMarkdownFields = cli::kPythonTableCells + R"py(
import markdown
def fields(doc):
    p = Cells()
    p.feed(markdown.markdown(doc.decode("utf-8", "surrogateescape"), extensions=["tables"]))
    p.close()
    assert [len(r) for r in p.rows] == [7, 7, 6, 6], p.rows
    return [p.rows[3][k].encode("utf-8", "surrogateescape") for k in (0, 4, 5)]
)py";

// The workflow command syntax, and no control character left raw: a C0, DEL,
// or a C1 in UTF-8 or as a byte of its own.
const char* const kGithubFields = R"py(
import re
command = re.compile(rb"::(error|warning|notice)((?: [a-z]+=[^,:\r\n]*)(?:,[a-z]+=[^,:\r\n]*)*)?::([^\r\n]*)")
def unescape(b):
    return re.sub(rb"%(25|0D|0A|3A|2C)", lambda m: bytes.fromhex(m.group(1).decode()), b)
def fields(doc):
    lines = doc.split(b"\n")
    assert lines[-1] == b"" and len(lines) == 3, lines
    for line in lines[:-1]:
        assert not re.search("[\x00-\x1f\x7f-\x9f\udc80-\udc9f]",
                             line.decode("utf-8", "surrogateescape")), line
        assert command.fullmatch(line), line
    m = command.fullmatch(lines[0])
    properties = dict(p.split(b"=", 1) for p in m.group(2)[1:].split(b","))
    return [unescape(properties[b"file"]), unescape(m.group(3))]
)py";

TEST(CliHostile, EveryFormatReadsBackEveryNameInAPageAndALink) {
  // Debian's python3-markdown, not a copy on another python's path.
  const bool markdown = cli::Run("/usr/bin/python3", {"-c", "import markdown"}).status == 0;
  struct Position {
    const char* where;
    bool inPage;
  };
  for (const TReportFormatInfo& format : ReportFormats()) {
    // The documents, a page row and a link row per name.
    std::vector<std::string> documents;
    struct Expect {
      std::string page, link;  // as written
      const HostileRow* row;
      bool inPage;
    };
    std::vector<Expect> expects;
    for (const HostileRow& row : kHostileRows)
      for (const Position& at : {Position{"page", true}, Position{"link", false}}) {
        Expect e{at.inPage ? row.name : "index.htm", at.inPage ? "missing.htm" : row.name, &row,
                 at.inPage};
        documents.push_back(oneLinkReport(format, e.page, e.link));
        expects.push_back(e);
      }
    // What the reader gives back of the page and the link: the hostile one as
    // the row says, the plain one as it is.
    const auto shown = [](const Expect& e, const std::string HostileRow::*column, bool page) {
      return page == e.inPage ? e.row->*column : (page ? e.page : e.link);
    };
    std::vector<std::vector<std::string>> got, want;
    const std::string_view name = format.name;
    if (name == "text") {
      // Read as a terminal does: no control character but the line feeds.
      for (std::size_t k = 0; k < documents.size(); ++k) {
        const Expect& e = expects[k];
        std::vector<std::string> lines = SplitLines(documents[k]);
        for (const char c : documents[k])
          if (c != '\n' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7f))
            lines.push_back("a control character");
        got.push_back({lines.size() == 2 ? lines[0] : documents[k]});
        want.push_back({shown(e, &HostileRow::printable, true) + ":1:4: broken: " +
                        shown(e, &HostileRow::printable, false) + " (not found)"});
      }
    } else if (name == "junit") {
      got = readBack("python3", kJunitFields, documents);
      for (const Expect& e : expects) {
        const std::string page = shown(e, &HostileRow::xml, true);
        const std::string link = shown(e, &HostileRow::xml, false);
        want.push_back({page, page, page, link, "line 1, column 4: not found",
                        page + ":1:4: broken: " + link + " (not found)"});
      }
    } else if (name == "json") {
      got = readBack("python3", kJsonFields, documents);
      for (const Expect& e : expects)
        want.push_back({shown(e, &HostileRow::json, true), e.link, "not found"});
    } else if (name == "csv") {
      got = readBack("python3", kCsvFields, documents);
      for (const Expect& e : expects) want.push_back({e.page, e.link, "not found"});
    } else if (name == "markdown") {
      if (!markdown) continue;
      got = readBack("/usr/bin/python3", kMarkdownFields, documents);
      for (const Expect& e : expects)
        want.push_back({shown(e, &HostileRow::printable, true),
                        shown(e, &HostileRow::printable, false), "not found"});
    } else if (name == "github") {
      got = readBack("python3", kGithubFields, documents);
      for (const Expect& e : expects)
        want.push_back({shown(e, &HostileRow::github, true),
                        "broken: " + shown(e, &HostileRow::github, false) + " (not found)"});
    } else {
      ADD_FAILURE() << "no reader for the format " << name;
      continue;
    }
    ASSERT_EQ(got.size(), expects.size()) << name;
    for (std::size_t k = 0; k < expects.size(); ++k)
      EXPECT_EQ(got[k], want[k]) << name << ", " << expects[k].row->label << " in the "
                                 << (expects[k].inPage ? "page" : "link") << ":\n"
                                 << documents[k];
  }
}

// The same names as the files of pages, through the whole program: each page
// holds one broken link named after itself.
TEST(CliHostile, PagesNamedWithHostileNamesInJunitAndGithub) {
  TempDir site;
  std::vector<std::string> pages;
  for (const HostileRow& row : kHostileRows) {
    // A quote would end the attribute of the link to the page.
    if (row.name.find('"') != std::string::npos) continue;
    pages.push_back(row.name);
    WriteFile(site.path() / row.name, Page({"gone" + row.name}));
  }
  WriteFile(site.path() / "index.htm", Page(pages));

  // junit: well-formed for Python's parser (expat); each failure under its
  // page's suite, the names as the XML column has them.
  static const char* const script = R"(
import sys, xml.etree.ElementTree as ET
for suite in ET.fromstring(sys.stdin.buffer.read()):
    for case in suite.findall("testcase"):
        if case.find("failure") is not None:
            line = suite.get("name") + "\t" + case.get("name") + "\n"
            sys.stdout.buffer.write(line.encode("utf-8", "surrogateescape"))
)";
  const Result junit = RunCli({"--all", "-f", "junit", site / "index.htm"});
  EXPECT_EQ(junit.status, 1);
  const Result parsed = cli::Run("python3", {"-c", script}, "", junit.out);
  EXPECT_EQ(parsed.status, 0) << parsed.err;
  std::vector<std::string> got = SplitLines(parsed.out), want;
  for (const HostileRow& row : kHostileRows)
    // A page whose name reads as a scheme is named from its folder.
    if (row.name.find('"') == std::string::npos)
      want.push_back((row.name.find(':') != std::string::npos ? "./" : "") + row.xml + "\tgone" +
                     row.xml);
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want) << junit.out;

  // github: a command a line, no control character raw, the page's name
  // given back by the command's escapes.
  static const std::regex command(
      R"(^::(error|warning|notice)( ([a-z]+=[^,:\r\n]*)(,[a-z]+=[^,:\r\n]*)*)?::([^\r\n]*)$)");
  const Result github = RunCli({"--all", "-f", "github", "index.htm"}, site.path().string());
  EXPECT_EQ(github.status, 1);
  const auto unescape = [](std::string s) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"%0D", "\r"},
                                   {"%0A", "\n"},
                                   {"%3A", ":"},
                                   {"%2C", ","},
                                   {"%25", "%"}})
      for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at))
        s.replace(at, from.size(), to), at += to.size();
    return s;
  };
  got.clear();
  want.clear();
  for (const std::string& line : SplitLines(github.out)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, command)) << line;
    for (const char c : line)
      EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << line;
    if (m[1] == "error") got.push_back(unescape(m[3].str().substr(std::string("file=").size())));
  }
  for (const HostileRow& row : kHostileRows)
    if (row.name.find('"') == std::string::npos) want.push_back(row.github);
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want) << github.out;
}

TEST(CliHostile, IndexToStandardOutput) {
  TempDir site;
  WriteFile(site.path() / "index.htm", Page({"a.htm"}));
  const Result r = RunCli({"-o", "-", site / "index.htm"}, site.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("<HTML>\r\n")) << r.out;
  EXPECT_TRUE(r.out.ends_with("</BODY></HTML>\r\n")) << r.out;
  EXPECT_NE(r.out.find("<UL><LI><A HREF=\"a.htm\">a.htm</A>\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("index.htm:1:4: broken: a.htm"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(site.path() / "-"));
}

// A read-only file is refused to a user whom the shell's ">" would refuse,
// and to root too when another user owns it: its owner made it read-only,
// whatever root's shell may do. Where the suite runs as root, the user is
// played by setpriv.
TEST(CliHostile, ReadOnlyIndexFollowsTheUsersRights) {
  TempDir site;
  WriteFile(site.path() / "index.htm", Page({}));
  const fs::path index = site.path() / "out" / "map.htm";
  WriteFile(index, "old");
  fs::permissions(index, fs::perms(0444));
  const bool root = ::geteuid() == 0;
  std::vector<std::string> args = {SITELARK_CLI, "-o", index.string(), site / "index.htm"};
  if (root) {
    fs::permissions(site.path(), fs::perms(0755));
    fs::permissions(site.path() / "out", fs::perms(0777));
    ASSERT_EQ(::chown(index.c_str(), 65534, 65534), 0);
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  const Result user = root ? cli::Run("setpriv", args) : RunCli({args.begin() + 1, args.end()});
  EXPECT_EQ(user.status, 2) << user.err;
  EXPECT_NE(user.err.find("cannot write the index"), std::string::npos) << user.err;
  EXPECT_EQ(ReadFile(index), "old");
  if (!root) return;
  const Result asRoot = RunCli({"-o", index.string(), site / "index.htm"});
  EXPECT_EQ(asRoot.status, 2) << asRoot.err;
  EXPECT_NE(asRoot.err.find("it is a read-only file of another user"), std::string::npos)
      << asRoot.err;
  EXPECT_EQ(ReadFile(index), "old");
  struct stat st {};
  ASSERT_EQ(::stat(index.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// Signals the program as soon as its temporary index file appears, and
// checks that the file goes with it.
TEST(CliHostile, InterruptedIndexLeavesNoTemporaryFile) {
  TempDir site;
  std::string page;
  for (int i = 0; i < 200000; ++i) page += "<a href=#p>\n";  // anchors: no page to read
  WriteFile(site.path() / "index.htm", page);
  fs::create_directory(site.path() / "out");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (site / "out").c_str(), IN_CREATE), 0);
    const std::string index = site / "out/map.htm";
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int null = ::open((site / "out.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(SITELARK_CLI, SITELARK_CLI, "-q", "-o", index.c_str(), (site / "index.htm").c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    alignas(inotify_event) char buf[4096];
    ASSERT_GT(::read(watch, buf, sizeof buf), 0);  // the first entry made: the temporary file
    ::kill(pid, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(watch);
    EXPECT_EQ(Entries(site.path() / "out"), fs::exists(index) ? 1 : 0);
    if (!WIFSIGNALED(status)) GTEST_SKIP() << "the write ended before the signal came";
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_FALSE(fs::exists(index));
  }
}

// An index the run must refuse: the site (index.htm links to a.htm, a.htm to
// b.htm) and what a row adds are made in the test's directory; "%" in an
// argument is that directory.
struct IndexRefusal {
  const char* name;
  bool rootOnly;
  std::function<void(const fs::path& dir)> make;
  std::vector<std::string> args;  // ROOT follows
  std::string target;             // the file that must stay as it was, "%/..."
  std::string reason;             // in the message, in lower case
};

std::ostream& operator<<(std::ostream& out, const IndexRefusal& row) { return out << row.name; }

std::string Expand(std::string text, const fs::path& dir) {
  if (const std::size_t at = text.find('%'); at != std::string::npos)
    text.replace(at, 1, dir.string());
  return text;
}

class CliIndexRefusal : public ::testing::TestWithParam<IndexRefusal> {};

TEST_P(CliIndexRefusal, LeavesTheTargetAsItWas) {
  const IndexRefusal& row = GetParam();
  if (row.rootOnly && ::geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir dir;
  WriteFile(dir.path() / "site/index.htm", Page({"a.htm"}));
  WriteFile(dir.path() / "site/a.htm", Page({"b.htm"}));
  WriteFile(dir.path() / "site/b.htm", Page({}));
  if (row.make) row.make(dir.path());
  const std::string target = Expand(row.target, dir.path());
  std::string before;
  const bool existed = fs::exists(target);
  if (existed) before = ReadFile(target);
  std::vector<std::string> args = {"--rules", "classic"};
  for (const std::string& a : row.args) args.push_back(Expand(a, dir.path()));
  const std::string index = *(std::find(args.begin(), args.end(), "-o") + 1);
  args.push_back(dir / "site/index.htm");
  const int status = RunToFiles(SITELARK_CLI, args, dir / "report.out", dir / "report.err");
  // Refused before the site is mapped ("cannot write the index X: it is ...")
  // or once its links are known ("Cannot create file "X". It is ...").
  const std::string err = ReadFile(dir / "report.err");
  std::string capital = row.reason;
  capital[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capital[0])));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status << err;
  EXPECT_TRUE(err.find("cannot write the index " + index + ": " + row.reason) !=
                  std::string::npos ||
              err.find("Cannot create file \"" + index + "\". " + capital) != std::string::npos)
      << err;
  EXPECT_EQ(fs::exists(target), existed);
  // A standard stream is written by the run itself, with the report or this
  // very message, but never with the index.
  const bool stream = row.reason.find("standard") != std::string::npos;
  if (existed && !stream) {
    EXPECT_EQ(ReadFile(target), before);
  }
  EXPECT_FALSE(ReadFile(target).starts_with("<HTML>"));
  EXPECT_FALSE(ReadFile(dir / "report.out").starts_with("<HTML>"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CliIndexRefusal,
    ::testing::Values(
        // Pages no scan read: a link names them all the same.
        IndexRefusal{"APageBeyondTheDepth",
                     false,
                     nullptr,
                     {"-o", "%/site/b.htm"},
                     "%/site/b.htm",
                     "it is a page of the site"},
        IndexRefusal{"AChildAtDepth0",
                     false,
                     nullptr,
                     {"-d", "0", "-o", "%/site/a.htm"},
                     "%/site/a.htm",
                     "it is a page of the site"},
        IndexRefusal{"AChildAtDepth0ByTheWebRules",
                     false,
                     nullptr,
                     {"--rules", "web", "-d", "0", "-o", "%/site/a.htm"},
                     "%/site/a.htm",
                     "it is a page of the site"},
        IndexRefusal{"APageLeftOutByExcludePath",
                     false,
                     nullptr,
                     {"--exclude-path", "a\\.htm", "-o", "%/site/a.htm"},
                     "%/site/a.htm",
                     "it is a page of the site"},
        IndexRefusal{"APageLeftOutByExclude",
                     false,
                     nullptr,
                     {"--exclude", "a\\.htm", "-o", "%/site/a.htm"},
                     "%/site/a.htm",
                     "it is a page of the site"},
        // The report would be lost under the index.
        IndexRefusal{"TheStandardOutputThroughAHardLink",
                     false,
                     [](const fs::path& d) {
                       WriteFile(d / "report.out", "");
                       fs::create_hard_link(d / "report.out", d / "out.link");
                     },
                     {"-o", "%/out.link"},
                     "%/out.link",
                     "it is the standard output"},
        IndexRefusal{"TheStandardOutputThroughASymlink",
                     false,
                     [](const fs::path& d) {
                       WriteFile(d / "report.out", "");
                       fs::create_symlink(d / "report.out", d / "out.link");
                     },
                     {"-o", "%/out.link"},
                     "%/out.link",
                     "it is the standard output"},
        IndexRefusal{"TheStandardError",
                     false,
                     [](const fs::path& d) {
                       WriteFile(d / "report.err", "");
                       fs::create_hard_link(d / "report.err", d / "err.link");
                     },
                     {"-o", "%/err.link"},
                     "%/err.link",
                     "it is the standard error"},
        // pub/d -> private, planted by another user in a sticky world-writable
        // directory: the write would land wherever d leads.
        IndexRefusal{"ASymlinkAnotherUserPlantedOnTheWay",
                     true,
                     [](const fs::path& d) {
                       fs::create_directory(d / "pub");
                       fs::create_directory(d / "private");
                       fs::permissions(d / "pub", fs::perms(01777));
                       fs::create_directory_symlink(d / "private", d / "pub/d");
                       EXPECT_EQ(::lchown((d / "pub/d").c_str(), 65534, 65534), 0);
                     },
                     {"-o", "%/pub/d/idx.htm"},
                     "%/private/idx.htm",
                     "it is reached through a symbolic link another user owns in a shared "
                     "directory"},
        IndexRefusal{"AReadOnlyFileOfAnotherUser",
                     true,
                     [](const fs::path& d) {
                       WriteFile(d / "map.htm", "old");
                       fs::permissions(d / "map.htm", fs::perms(0444));
                       EXPECT_EQ(::chown((d / "map.htm").c_str(), 65534, 65534), 0);
                     },
                     {"-o", "%/map.htm"},
                     "%/map.htm",
                     "it is a read-only file of another user"}),
    [](const ::testing::TestParamInfo<IndexRefusal>& info) {
      return std::string(info.param.name);
    });

// A write beyond the file size limit raises SIGXFSZ for real, while the
// temporary file is being written: the run ends by that signal, and the
// temporary file goes with it. (The other signals are raised at that moment
// in the core's own test of the handler.)
struct SizeLimitRow {
  const char* name;
  std::vector<std::string> args;  // "%" is the test's directory; ROOT follows
};

std::ostream& operator<<(std::ostream& out, const SizeLimitRow& row) { return out << row.name; }

class CliSizeLimit : public ::testing::TestWithParam<SizeLimitRow> {};

TEST_P(CliSizeLimit, LeavesNoTemporaryFile) {
  TempDir dir;
  std::vector<std::string> links;
  for (int i = 0; i < 1000; ++i) links.push_back("#p" + std::to_string(i));  // no page to read
  WriteFile(dir.path() / "site/index.htm", Page(links));
  // A cache of fresh results, saved back whole.
  const long long now = static_cast<long long>(std::time(nullptr));
  std::string cache = "# sitelark-cli cache of checked web links, version 1\n";
  for (int i = 0; i < 300; ++i)
    cache +=
        std::to_string(now) + "\tfound\t200\t5\t-\thttp://127.0.0.1:9/" + std::to_string(i) + "\n";
  WriteFile(dir.path() / "out/links.cache", cache);
  std::vector<std::string> args;
  for (const std::string& a : GetParam().args) args.push_back(Expand(a, dir.path()));
  args.push_back(dir / "site/index.htm");
  const int status =
      RunToFiles(SITELARK_CLI, args, dir / "report.out", dir / "report.err", "", 4096);
  ASSERT_TRUE(WIFSIGNALED(status)) << status << ReadFile(dir / "report.err");
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path() / "out"))
    left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"links.cache"});
  EXPECT_EQ(ReadFile(dir.path() / "out/links.cache"), cache);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CliSizeLimit,
    ::testing::Values(SizeLimitRow{"NewIndex", {"-q", "-o", "%/out/map.htm"}},
                      SizeLimitRow{"Cache", {"-q", "--check", "--cache", "%/out/links.cache"}}),
    [](const ::testing::TestParamInfo<SizeLimitRow>& info) {
      return std::string(info.param.name);
    });

TEST(CliHostile, Utf16PageIsToldNotSilentlyEmpty) {
  TempDir site;
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("<a href=\"x.htm\">x</a>\n")) utf16 += std::string{c, '\0'};
  WriteFile(site.path() / "index.htm", utf16);
  const Result r = RunCli({site / "index.htm"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("is UTF-16 text"), std::string::npos) << r.err;
}

#if defined(__SANITIZE_ADDRESS__)
#define SITELARK_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SITELARK_UNDER_ASAN 1
#endif
#endif

TEST(CliHostile, OutOfMemoryEndsWithAWord) {
#ifdef SITELARK_UNDER_ASAN
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
  TempDir site;
  std::string page;
  for (int i = 0; i < 3000000; ++i) page += "<a href=a>\n";
  WriteFile(site.path() / "index.htm", page);
  const Result r = cli::Run(
      "sh", {"-c", "ulimit -v 250000 && exec \"$0\" \"$1\"", SITELARK_CLI, site / "index.htm"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err, "sitelark-cli: out of memory after 0 pages\n");
}

}  // namespace

// ---- Filters, site roots, loops, NUL bytes and ids ----

// An --exclude matches a link of any length: a backtracking engine recursed
// once a character and overflowed the stack on 30,000 bytes. (The web rules
// keep links up to 64 KiB, the classic rules' lines are shorter still; longer
// texts are matched in test_link_filter.cpp.)
TEST(CliHostile, FiltersMatchLongLinks) {
  struct Case {
    std::size_t length;  // of the link, "http://example.com/" and a run of "a"
    std::string pattern;
    bool excluded;
  };
  const std::string start = "http://example.com/";
  const Case cases[] = {
      {30000, "example\\.com/.*", true},
      {60000, "example\\.com/.*", true},
      {60000, "example\\.com/.*z$", false},
      {30000, "(a|aa)*b", false},  // exponential for backtracking
      {60000, "^http://example\\.com/(a|aa)*$", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " " + c.pattern);
    TempDir site;
    WriteFile(site.path() / "index.htm",
              "<a href=\"" + start + std::string(c.length - start.size(), 'a') + "\">x</a>\n");
    const Result r = RunCli({"--rules", "web", "--exclude", c.pattern, site / "index.htm"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find(", 1 excluded") != std::string::npos, c.excluded) << r.out;
  }
}

// The expressions are RE2's, matched against the bytes of a name; what RE2
// refuses stops the run with its reason.
TEST(CliHostile, FilterPatternsAreRe2s) {
  struct Case {
    std::string pattern;
    std::string error;  // "" when the pattern is taken
    std::string link;
    bool excluded;
  };
  const Case cases[] = {
      {"(", "missing ): (", "", false},
      {"a(?=b)", "invalid perl operator: (?=", "", false},    // no look-ahead
      {"(a)\\1", "invalid escape sequence: \\1", "", false},  // no back-reference
      {"(?i)EXAMPLE\\.COM", "", "http://example.com/", true},
      {"[[:digit:]]{3}\\.htm$", "", "page123.htm", true},
      {"\\Qa.b\\E", "", "axb.htm", false},
      {"\\Qa.b\\E", "", "a.b.htm", true},
      // Any byte, not only a character of UTF-8.
      {"^bad.x\\.htm$", "", "bad\xC0x.htm", true},
      {"^bad.*\\.htm$", "", "bad\xC0\xAF.htm", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    TempDir site;
    WriteFile(site.path() / "index.htm", "<a href=\"" + c.link + "\">x</a>\n");
    for (const std::string option : {"--exclude", "--include", "--exclude-path"}) {
      const Result r = RunCli({"--rules", "web", option, c.pattern, site / "index.htm"});
      if (!c.error.empty()) {
        EXPECT_EQ(r.status, 2) << option;
        EXPECT_NE(r.err.find(option + " wants a regular expression (RE2 syntax), not '" +
                             c.pattern + "': " + c.error),
                  std::string::npos)
            << r.err;
      } else if (option == "--exclude") {
        EXPECT_EQ(r.out.find(", 1 excluded") != std::string::npos, c.excluded) << r.out;
      }
    }
  }
}

// A link that begins with "/" is taken from the site root and never climbs
// above it, as the URL standard clamps ".." at the root of a path. The classic
// rules take it from the root of the disk.
TEST(CliHostile, RootRelativeLinksStayUnderTheSiteRoot) {
  struct Case {
    std::string rules;
    std::string link;
    std::string state;
  };
  const Case cases[] = {
      {"web", "/../outside/secret.htm", "broken"},
      {"web", "/%2e%2e/outside/secret.htm", "broken"},
      {"web", "/%2E%2e/outside/secret.htm", "broken"},
      {"web", "/..\\outside\\secret.htm", "broken"},
      {"web", "/../../../outside/secret.htm", "broken"},
      {"web", "/a/../../outside/secret.htm", "broken"},
      {"web", "/../outside/kept.htm", "found"},  // clamped, to the site's own
      {"web", "/%2e%2e/outside/kept.htm", "found"},
      {"web", "/..\\outside\\kept.htm", "found"},
      {"classic", "/../outside/secret.htm", "broken"},
      {"classic", "/%2e%2e/outside/secret.htm", "broken"},
      {"classic", "/..\\outside\\secret.htm", "broken"},
      {"classic", "/../outside/kept.htm", "broken"},
  };
  TempDir dir;
  WriteFile(dir.path() / "outside/secret.htm", "secret\n");
  WriteFile(dir.path() / "site/outside/kept.htm", "kept\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules + " " + c.link);
    WriteFile(dir.path() / "site/index.htm", "<a href=\"" + c.link + "\">x</a>\n");
    const Result r = RunCli(
        {"--rules", c.rules, "--site-root", dir / "site", "-f", "json", dir / "site/index.htm"});
    const std::vector<std::string> records = JsonRecords(r.out);
    ASSERT_EQ(records.size(), 2u) << r.out;
    const std::vector<std::string> fields = [&] {
      std::vector<std::string> out;
      std::istringstream in(records[0]);
      for (std::string f; std::getline(in, f, '\t');) out.push_back(f);
      return out;
    }();
    ASSERT_GE(fields.size(), 5u) << records[0];
    EXPECT_EQ(fields[4], c.state) << records[0];
  }
}

// A symbolic link loop is told as one under both rule sets, wherever it lies.
TEST(CliHostile, SymlinkLoopsAreToldUnderBothRules) {
  TempDir site;
  fs::create_symlink("knot2.htm", site.path() / "knot.htm");
  fs::create_symlink("knot.htm", site.path() / "knot2.htm");
  fs::create_symlink("self", site.path() / "self");
  const std::pair<std::string, std::string> cases[] = {
      {"classic", "knot.htm"}, {"classic", "self/page.htm"},
      {"web", "knot.htm"},     {"web", "self/page.htm"},
      {"web", "self/"},        {"web", "knot.htm#part"},
      {"web", "knot.png"},     {"web", "dir/"},
      {"web", "dir"},
  };
  // A directory whose index.htm loops: that is the page it means.
  fs::create_directory(site.path() / "dir");
  fs::create_symlink("../knot.htm", site.path() / "dir/index.htm");
  fs::create_symlink("knot3.png", site.path() / "knot.png");
  fs::create_symlink("knot.png", site.path() / "knot3.png");
  for (const auto& [rules, link] : cases) {
    SCOPED_TRACE(rules + " " + link);
    WriteFile(site.path() / "index.htm", "<a href=\"" + link + "\">x</a>\n");
    const Result r = RunCli({"--rules", rules, "-f", "json", site / "index.htm"});
    const std::vector<std::string> records = JsonRecords(r.out);
    ASSERT_EQ(records.size(), 2u) << r.out;
    EXPECT_NE(records[0].find("\tbroken\tsymbolic link loop"), std::string::npos) << records[0];
  }
}

// A page whose first block holds NUL bytes (UTF-16 without a byte order mark)
// yields no links as bytes: it is told, not passed off as a page without any.
TEST(CliHostile, NulBytesInAPageAreTold) {
  const std::string text = "<a href=\"x.htm\">x</a>\n";
  std::string le, be;
  for (char c : text) le += std::string{c, '\0'}, be += std::string{'\0', c};
  struct Case {
    std::string rules;
    std::string page;
    bool told;
  };
  const Case cases[] = {
      {"web", le, true},
      {"web", be, true},
      {"classic", le, true},
      {"classic", be, true},
      {"web", std::string(5000, ' ') + std::string(1, '\0') + text, false},  // past the first block
      {"web", "\xFF\xFE" + le, false},                                       // read as UTF-16
      {"web", text, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules + " " + std::to_string(&c - cases));
    TempDir site;
    WriteFile(site.path() / "index.htm", "<a href=\"u.htm\">u</a>\n");
    WriteFile(site.path() / "u.htm", c.page);
    const Result r = RunCli({"--rules", c.rules, "--depth", "2", "-f", "json", site / "index.htm"});
    const std::string warning = "holds NUL bytes";
    EXPECT_EQ(r.err.find("\"" + (site / "u.htm") + "\" " + warning) != std::string::npos, c.told)
        << r.err;
    const std::vector<std::string> records = JsonRecords(r.out);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].find(warning) != std::string::npos, c.told) << records[0];
  }
}

// Without fragments to check, the ids of a page are not kept: a page of a
// million ids costs the memory of none.
TEST(CliHostile, NoFragmentsKeepsNoIds) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "under AddressSanitizer the peak is its allocator's, not the ids'";
#endif
  TempDir site;
  std::string page = "<a href=\"#i1\">x</a>\n";
  for (int i = 0; i < 1000000; ++i) page += "<i id=i" + std::to_string(i) + "></i>\n";
  WriteFile(site.path() / "index.htm", page);
  const Result checked = RunCli({"--rules", "web", site / "index.htm"});
  const Result unchecked = RunCli({"--rules", "web", "--no-fragments", site / "index.htm"});
  EXPECT_EQ(checked.status, 0) << checked.out;
  EXPECT_EQ(unchecked.status, 0) << unchecked.out;
  // A million ids take some 70 MB in a hash set; the page itself is read in blocks.
  EXPECT_LT(unchecked.maxRssKb + 32 * 1024, checked.maxRssKb)
      << unchecked.maxRssKb << " KiB against " << checked.maxRssKb << " KiB";
}
