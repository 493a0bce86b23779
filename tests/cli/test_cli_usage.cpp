// The command line and the exit status: 0 nothing broken, 1 a link broken or a
// page not read to its end, 2 a usage error, an unreadable ROOT or an index that
// cannot be written.
#include <gtest/gtest.h>

#include "CliRun.h"

namespace {

using namespace cli;

struct StatusCase {
  std::vector<std::string> args;  // "@" stands for the data directory, "%" for a temp dir
  int status;
  std::string error;  // what the one line on standard error says; "" for none
};

std::string expand(std::string arg, const TempDir& temp) {
  if (arg.starts_with("@")) arg = kData + arg.substr(1);
  if (arg.starts_with("%")) arg = temp.path().string() + arg.substr(1);
  return arg;
}

void expectStatus(const StatusCase& c) {
  TempDir temp;
  std::vector<std::string> args;
  std::string shown;
  for (const auto& a : c.args) {
    args.push_back(expand(a, temp));
    shown += a + " ";
  }
  const Result r = RunCli(args);
  EXPECT_EQ(r.status, c.status) << shown << "\n" << r.err;
  if (c.error.empty()) {
    EXPECT_EQ(r.err, "") << shown;
    return;
  }
  // One clear line; after a failure of status 2, no report.
  EXPECT_TRUE(r.err.starts_with("sitelark-cli: ")) << shown << r.err;
  EXPECT_EQ(SplitLines(r.err).size(), 1u) << shown << r.err;
  EXPECT_NE(r.err.find(c.error), std::string::npos) << shown << r.err;
  if (c.status == 2) {
    EXPECT_EQ(r.out, "") << shown;
  }
}

TEST(CliExitStatus, FollowsTheContract) {
  const StatusCase cases[] = {
      // 0 and 1: the site decides.
      {{"@/clean/index.htm"}, 0, ""},
      {{"--all", "@/clean/index.htm"}, 0, ""},
      {{"@/site/index.htm"}, 1, ""},
      {{"-a", "@/cycle/index.htm"}, 1, ""},
      {{"--depth", "0", "@/site/index.htm"}, 0, ""},
      {{"-aq", "-fjson", "--depth=1", "@/clean/index.htm"}, 0, ""},
      {{"-o", "%/map.htm", "--", "@/clean/index.htm"}, 0, ""},
      {{"@/long/index.htm"}, 1, "long.htm: Line too long on line 3"},
      // 2: the command line.
      {{}, 2, "no ROOT page given"},
      {{"--bogus", "@/clean/index.htm"}, 2, "unknown option '--bogus'"},
      {{"-ax", "@/clean/index.htm"}, 2, "unknown option '-x'"},
      {{"--all=yes", "@/clean/index.htm"}, 2, "--all takes no value"},
      // Several ROOTs, each of which must be readable.
      {{"@/clean/index.htm", "@/site/index.htm"}, 1, ""},
      {{"@/clean/index.htm", "@/clean/page.htm"}, 0, ""},
      {{"@/clean/index.htm", "@/clean/none.htm"}, 2, "none.htm: No such file or directory"},
      {{"@/clean/index.htm", "-d"}, 2, "-d wants a value"},
      {{"--depth", "-1", "@/clean/index.htm"}, 2, "--depth wants a whole number of at least 0"},
      {{"--depth=two", "@/clean/index.htm"}, 2, "not 'two'"},
      {{"-f", "xml", "@/clean/index.htm"},
       2,
       "-f wants text, json, csv, junit, github or markdown"},
      {{"--jobs", "0", "@/clean/index.htm"}, 2, "--jobs wants a whole number of at least 1"},
      {{"--threads", "0", "@/clean/index.htm"}, 2, "--threads wants a whole number of at least 1"},
      {{"--threads", "-2", "@/clean/index.htm"}, 2, "--threads wants a whole number of at least 1"},
      {{"--threads=two", "@/clean/index.htm"}, 2, "not 'two'"},
      {{"--threads", "2x", "@/clean/index.htm"}, 2, "not '2x'"},
      {{"--threads", "100000", "@/clean/index.htm"},
       2,
       "--threads wants a whole number from 1 to 256"},
      {{"--threads", "99999999999", "@/clean/index.htm"}, 2, "not '99999999999'"},
      {{"@/clean/index.htm", "--threads"}, 2, "--threads wants a value"},
      {{"--timeout", "0", "@/clean/index.htm"}, 2, "--timeout wants a number of seconds"},
      {{"--timeout", "1s", "@/clean/index.htm"}, 2, "--timeout wants a number of seconds"},
      {{"-o", "", "@/clean/index.htm"}, 2, "-o wants a file name"},
      // 2: ROOT cannot be read.
      {{"@/nowhere/index.htm"}, 2, "cannot read the directory of"},
      {{"@/clean/none.htm"}, 2, "none.htm: No such file or directory"},
      {{"@/clean"}, 2, "is a directory"},
      // 2: the index cannot be written; nothing is mapped.
      {{"-o", "%/nowhere/map.htm", "@/site/index.htm"}, 2, "cannot write the index"},
      {{"-o", "%", "@/site/index.htm"}, 2, "it is a directory"},
  };
  for (const auto& c : cases) expectStatus(c);
}

TEST(CliExitStatus, VersionAndHelp) {
  const Result version = RunCli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "sitelark-cli 0.9.0.0\n");
  for (const char* help : {"-h", "--help"}) {
    const Result r = RunCli({help});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("Usage: sitelark-cli [options] ROOT...\n")) << r.out;
    EXPECT_NE(r.out.find("Exit status:"), std::string::npos);
  }
}

}  // namespace
