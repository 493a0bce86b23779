// The config file and the ignore file on their own: every key is an option of
// the command line's table, and every mistake names the file, the line and the
// key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Config.h"
#include "Options.h"

namespace {

// What the options read from a config text say, in a few words, for the
// cases to compare.
std::string summaryOf(const TCliOptions& o) {
  std::string s = "depth=" + std::to_string(o.depth) + " all=" + (o.all ? "1" : "0") +
                  " check=" + (o.check ? "1" : "0") + " format=" + o.format +
                  " timeout=" + std::to_string(o.checkSettings.requestTimeoutMs);
  for (const std::string& e : o.excludes) s += " exclude=" + e;
  for (const std::string& i : o.includes) s += " include=" + i;
  for (const auto& [from, to] : o.remaps) s += " remap=" + from + ">" + to;
  return s;
}

TEST(Config, KeysAreTheLongOptionNames) {
  const std::string defaults = summaryOf(TCliOptions{});
  struct Case {
    std::string text;
    std::string expected;  // what differs from the defaults, or the whole
  };
  const Case cases[] = {
      {"", defaults},
      {"# nothing but a comment\n", defaults},
      {"depth = 3\n", "depth=3 all=0 check=0 format=text timeout=30000"},
      {"depth = \"2\"\nall = true\ncheck = true\n",
       "depth=2 all=1 check=1 format=text timeout=30000"},
      // false leaves an option out.
      {"check = false\nall = false\n", defaults},
      {"format = \"json\"\ntimeout = 2.5\n", "depth=-1 all=0 check=0 format=json timeout=2500"},
      {"timeout = 4\n", "depth=-1 all=0 check=0 format=text timeout=4000"},
      // An array gives the option once per element.
      {"exclude = [\"^tmp/\", \"(?i)draft\"]\ninclude = \"docs\"\n",
       "depth=-1 all=0 check=0 format=text timeout=30000 exclude=^tmp/ exclude=(?i)draft "
       "include=docs"},
      {"remap = [\"https://example.org/docs/=site/\"]\n",
       "depth=-1 all=0 check=0 format=text timeout=30000 remap=https://example.org/docs/>site/"},
  };
  for (const Case& c : cases) {
    TCliOptions o;
    ApplyConfigText(c.text, "sitelark.toml", o);
    EXPECT_EQ(summaryOf(o), c.expected) << c.text;
  }
}

TEST(Config, MistakesNameTheFileTheLineAndTheKey) {
  const std::pair<std::string, std::string> cases[] = {
      {"depth = 1\nbogus = 2\n", "cfg.toml:2: unknown key 'bogus'"},
      {"\n\ncheck = \"yes\"\n", "cfg.toml:3: check wants true or false"},
      {"depth = true\n", "cfg.toml:1: depth wants a string or a number, or an array of them, as N"},
      {"exclude = [1, {a = 2}]\n",
       "cfg.toml:1: exclude wants a string or a number, or an array of them, as REGEX"},
      {"[check]\nx = 1\n", "cfg.toml:1: check wants true or false"},
      {"depth = -2\n", "cfg.toml:1: depth wants a whole number of at least 0, not '-2'"},
      {"format = \"xml\"\n", "cfg.toml:1: format wants "},
      {"\nexclude = \"(\"\n", "cfg.toml:2: exclude wants a regular expression (RE2 syntax)"},
      {"help = true\n", "cfg.toml:1: help is taken from the command line only"},
      {"config = \"other.toml\"\n", "cfg.toml:1: config is taken from the command line only"},
      {"depth = 1\ndepth = 2\n", "cfg.toml:2: "},  // not TOML: a key defined twice
      {"depth = \n", "cfg.toml:1: "},
  };
  for (const auto& [text, start] : cases) {
    TCliOptions o;
    try {
      ApplyConfigText(text, "cfg.toml", o);
      ADD_FAILURE() << "taken: " << text;
    } catch (const TUsageError& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, start.size()), start) << text << "\n" << e.what();
    }
  }
}

// Every option of the table is a key, but those of the command line alone:
// options added to the table later are covered without a word here.
TEST(Config, EveryOptionOfTheTableIsAKey) {
  for (const TOptionInfo& option : OptionTable()) {
    const std::string name(option.longName);
    if (name == "help" || name == "version" || name == "config" || name == "no-config") continue;
    TCliOptions o;
    // A value the option may refuse, but never as an unknown key.
    const std::string text = name + (option.argument.empty() ? " = true\n" : " = \"1\"\n");
    try {
      ApplyConfigText(text, "cfg.toml", o);
    } catch (const TUsageError& e) {
      EXPECT_EQ(std::string(e.what()).find("unknown key"), std::string::npos) << e.what();
    }
  }
}

TEST(Config, CommandLineWinsOverTheFile) {
  TCliOptions base;
  ApplyConfigText("depth = 3\nformat = \"csv\"\nexclude = \"a\"\n", "sitelark.toml", base);
  const TCliOptions o = ParseOptions({"--format", "json", "--exclude", "b", "root.htm"}, base);
  EXPECT_EQ(o.depth, 3);
  EXPECT_EQ(o.format, "json");
  EXPECT_EQ(o.excludes, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(o.root, "root.htm");
}

TEST(Config, IgnoreFileHoldsOnePatternALine) {
  EXPECT_EQ(IgnorePatterns("# drafts\n\n  ^drafts/  \r\n(?i)\\.bak$\n   # indented comment\n",
                           ".sitelarkignore"),
            (std::vector<std::string>{"^drafts/", "(?i)\\.bak$"}));
  try {
    IgnorePatterns("ok\n\n[a\n", "site/.sitelarkignore");
    ADD_FAILURE() << "taken";
  } catch (const TUsageError& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, 54),
              "site/.sitelarkignore:3: not a regular expression (RE2 ");
  }
}

}  // namespace
