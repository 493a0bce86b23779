// The manual page, the README and --help against the option and format tables:
// every option each names exists, with the same short name, value and
// default, and each of the three names every option (as the table writes it)
// and every format. The tables are read, so a new row is held to all three.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "CliRun.h"
#include "Options.h"
#include "ReportWriter.h"

namespace {

using namespace cli;

const std::string kSource = SITELARK_SOURCE_DIR;

// An option as a text names it: "-d, --depth N" or "--host-jobs N".
std::string synopsis(const TOptionInfo& o) {
  std::string s = o.shortName ? std::string("-") + o.shortName + ", " : "";
  s += "--" + std::string(o.longName);
  if (!o.argument.empty()) s += " " + std::string(o.argument);
  return s;
}

std::vector<std::string> tableSynopses() {
  std::vector<std::string> all;
  for (const TOptionInfo& o : OptionTable()) all.push_back(synopsis(o));
  return all;
}

std::vector<std::string> tableFormats() {
  std::vector<std::string> all;
  for (const TReportFormatInfo& f : ReportFormats()) all.emplace_back(f.name);
  return all;
}

const TOptionInfo* findOption(const std::string& longName) {
  for (const TOptionInfo& o : OptionTable())
    if (o.longName == longName) return &o;
  return nullptr;
}

// Roff text as it reads: font changes dropped, \- and \e as - and \.
std::string plain(std::string roff) {
  roff = std::regex_replace(roff, std::regex(R"(\\f[BIRP])"), "");
  roff = std::regex_replace(roff, std::regex(R"(\\-)"), "-");
  roff = std::regex_replace(roff, std::regex(R"(\\e)"), "\\");
  roff = std::regex_replace(roff, std::regex(R"(\\\(lq|\\\(rq)"), "\"");
  return std::regex_replace(roff, std::regex(R"(\\&)"), "");
}

struct ManEntry {
  std::string synopsis;  // the tag line, plain
  std::string text;      // the paragraph, plain, lines joined by spaces
  std::string roff;      // the paragraph as written
};

// The OPTIONS section: ".TP", a tag line, a paragraph.
std::vector<ManEntry> manOptions(const std::string& page) {
  std::vector<ManEntry> entries;
  bool inOptions = false;
  const std::vector<std::string> lines = SplitLines(page);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with(".SH")) inOptions = lines[i] == ".SH OPTIONS";
    if (!inOptions || lines[i] != ".TP" || i + 1 >= lines.size()) continue;
    ManEntry e;
    e.synopsis = plain(lines[++i]);
    for (std::size_t k = i + 1; k < lines.size() && !lines[k].starts_with("."); ++k) {
      e.roff += lines[k] + "\n";
      e.text += (e.text.empty() ? "" : " ") + plain(lines[k]);
    }
    entries.push_back(e);
  }
  return entries;
}

std::set<std::string> longNamesIn(const std::string& text) {
  std::set<std::string> names;
  const std::regex option(R"((^|[^-\w])--([a-z][a-z-]*))");
  for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it)
    names.insert((*it)[2]);
  return names;
}

// Whether text says what the default is: "default 16", "default: 16" or
// "16 (default)".
bool namesDefault(const std::string& text, const std::string& value) {
  for (const std::string& form : {"default " + value, value + " (default"})
    if (text.find(form) != std::string::npos) return true;
  return false;
}

TEST(CliDocs, TheManPageFollowsTheTables) {
  const std::string page = ReadFile(kSource + "/src/cli/sitelark-cli.1");
  ASSERT_FALSE(page.empty());
  const std::vector<ManEntry> entries = manOptions(page);
  std::vector<std::string> synopses;
  for (const ManEntry& e : entries) synopses.push_back(e.synopsis);
  EXPECT_EQ(synopses, tableSynopses());
  for (const ManEntry& e : entries) {
    const std::smatch m = [&] {
      std::smatch found;
      std::regex_search(e.synopsis, found, std::regex("--([a-z-]+)"));
      return found;
    }();
    const TOptionInfo* option = findOption(m[1]);
    ASSERT_NE(option, nullptr) << e.synopsis;
    const std::string value = OptionDefault(*option);
    if (!value.empty()) {
      EXPECT_TRUE(namesDefault(e.text, value)) << e.synopsis << ": " << e.text;
    }
    if (option->longName != "format") continue;
    // The formats, in bold.
    std::vector<std::string> formats;
    const std::regex bold(R"(\\fB([a-z]+)\\fR)");
    for (std::sregex_iterator it(e.roff.begin(), e.roff.end(), bold), end; it != end; ++it)
      formats.push_back((*it)[1]);
    EXPECT_EQ(formats, tableFormats()) << e.roff;
  }
  // Options named anywhere else on the page exist too.
  for (const std::string& name : longNamesIn(plain(page)))
    EXPECT_NE(findOption(name), nullptr) << "--" << name;
}

TEST(CliDocs, TheReadmeFollowsTheTables) {
  // Its section on the command line, cmake's own options left out.
  const std::string whole = ReadFile(kSource + "/README.md");
  const std::size_t from = whole.find("\n## Command line\n");
  ASSERT_NE(from, std::string::npos);
  std::string readme;
  for (const std::string& line :
       SplitLines(whole.substr(from, whole.find("\n## ", from + 1) - from)))
    if (line.find("cmake ") == std::string::npos) readme += line + "\n";
  for (const std::string& name : longNamesIn(readme))
    EXPECT_NE(findOption(name), nullptr) << "--" << name;
  // Every option, with its short name and value as the table gives them.
  for (const std::string& synopsis : tableSynopses())
    EXPECT_NE(readme.find("`" + synopsis + "`"), std::string::npos) << synopsis;
  // Every format it names exists, and it names them all.
  std::set<std::string> named;
  const std::regex format(R"(--format\s+`?([a-z]+))");
  for (std::sregex_iterator it(readme.begin(), readme.end(), format), end; it != end; ++it) {
    EXPECT_NE(FindReportFormat((*it)[1].str()), nullptr) << (*it)[0];
    named.insert((*it)[1]);
  }
  const std::regex list(R"(`([a-z]+)`)");
  for (std::sregex_iterator it(readme.begin(), readme.end(), list), end; it != end; ++it)
    if (FindReportFormat((*it)[1].str())) named.insert((*it)[1]);
  const std::vector<std::string> formats = tableFormats();
  EXPECT_EQ(named, std::set<std::string>(formats.begin(), formats.end()));
  // A default it gives is the table's.
  const std::regex withDefault(R"(`--([a-z-]+)`\s+\(default\s+([^)]+)\))");
  for (std::sregex_iterator it(readme.begin(), readme.end(), withDefault), end; it != end; ++it) {
    const TOptionInfo* option = findOption((*it)[1]);
    ASSERT_NE(option, nullptr) << (*it)[0];
    EXPECT_EQ(OptionDefault(*option), (*it)[2].str()) << (*it)[0];
  }
}

TEST(CliDocs, TheHelpFollowsTheTables) {
  const Result r = cli::Run(SITELARK_CLI, {"--help"});
  ASSERT_EQ(r.status, 0);
  // Each option's names, then its help, which may go on over indented lines.
  struct Entry {
    std::string synopsis;
    std::string text;
    std::vector<std::string> formats;  // the names of the lines below it that list formats
  };
  std::vector<Entry> entries;
  const std::regex optionLine(R"(^  (-., |    )(--[a-z-]+( [A-Z][A-Z:=\[\]]*)?)  +(.*)$)");
  const std::regex formatLine(R"(^ {20,}([a-z]+)  +(\S.*)$)");
  const std::regex moreLine(R"(^ {20,}(\S.*)$)");
  for (const std::string& line : SplitLines(r.out)) {
    EXPECT_LE(line.size(), 80u) << line;
    std::smatch m;
    if (std::regex_match(line, m, optionLine)) {
      entries.push_back({(m[1].str() == "    " ? "" : m[1].str()) + m[2].str(), m[4], {}});
    } else if (!entries.empty() && std::regex_match(line, m, formatLine)) {
      entries.back().formats.push_back(m[1]);
    } else if (!entries.empty() && entries.back().formats.empty() &&
               std::regex_match(line, m, moreLine)) {
      entries.back().text += " " + m[1].str();
    } else if (!std::regex_match(line, moreLine)) {
      if (!entries.empty() && line.empty()) break;  // the options end
    }
  }
  std::vector<std::string> synopses;
  for (const Entry& e : entries) {
    synopses.push_back(e.synopsis);
    const std::string longName = e.synopsis.substr(e.synopsis.find("--") + 2);
    const TOptionInfo* option = findOption(longName.substr(0, longName.find(' ')));
    ASSERT_NE(option, nullptr) << e.synopsis;
    const std::string value = OptionDefault(*option);
    if (!value.empty()) {
      EXPECT_TRUE(namesDefault(e.text, value)) << e.synopsis << ": " << e.text;
    }
    EXPECT_EQ(e.formats, option->longName == "format" ? tableFormats() : std::vector<std::string>())
        << e.synopsis;
  }
  EXPECT_EQ(synopses, tableSynopses());
}

}  // namespace
