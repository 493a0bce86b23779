// The pages of each level are read by a pool of workers and applied in page
// order: whatever the number of threads, the run says the same, byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "../core/GeneratedSite.h"
#include "CliRun.h"

namespace {

using namespace cli;

// What differs from run to run: the time the map took.
std::string withoutSeconds(const std::string& text) {
  static const std::regex csvSeconds(",,seconds,total,[0-9.]+");
  static const std::regex textSeconds(" in [0-9.]+ s ");
  return std::regex_replace(std::regex_replace(text, csvSeconds, ""), textSeconds, " in ");
}

// The first line where two texts part, for a message shorter than the texts.
std::string firstDifference(const std::string& a, const std::string& b) {
  std::size_t line = 1;
  std::size_t start = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i)
    if (a[i] == '\n') {
      ++line;
      start = i + 1;
    }
  auto rest = [start](const std::string& s) {
    return s.substr(start, s.find('\n', start) - start);
  };
  return "line " + std::to_string(line) + ": '" + rest(a) + "' against '" + rest(b) + "'";
}

// A generated site with pages that fail in the ways a crawl meets, whoever
// runs it: a missing page, a directory, a FIFO (whose open must not wait for
// a writer), a symbolic link loop, a page with NUL bytes and one in UTF-16.
void addTroubles(const TGeneratedSite& site) {
  const std::filesystem::path dir = site.Dir();
  std::string index = ReadFile(dir / "index.html");
  std::string links;
  for (const char* name : {"none.html", "folder.html", "fifo.html", "loop.html", "nul.html",
                           "utf16.html", "d3/fifo.html", "d7/folder.html"})
    links += std::string("<a href=\"") + name + "\">" + name + "</a>\n";
  index.insert(index.rfind("</body>"), links);
  WriteFile(dir / "index.html", index);
  std::filesystem::create_directories(dir / "folder.html");
  std::filesystem::create_directories(dir / "d7/folder.html");
  ASSERT_EQ(::mkfifo((dir / "fifo.html").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((dir / "d3/fifo.html").c_str(), 0644), 0);
  std::filesystem::create_symlink("loop.html", dir / "loop.html");
  WriteFile(dir / "nul.html",
            std::string("<a href=\"index.html\">x</a>\0\0<a href=\"d1/p2.html\">", 48));
  WriteFile(dir / "utf16.html", std::string("\xFF\xFE<\0a\0 \0h\0r\0e\0f\0=\0\"\0x\0\"\0>\0", 26));
}

TEST(CliThreads, ReportsAreTheSameWhateverTheThreads) {
  const TGeneratedSite site(300, 6);
  addTroubles(site);
  for (const char* rules : {"web", "classic"}) {
    for (const char* format : {"csv", "text"}) {
      SCOPED_TRACE(std::string(rules) + " " + format);
      Result one =
          RunCli({"--all", "--rules", rules, "--format", format, "--threads", "1", site.Root()});
      ASSERT_EQ(one.status, 1) << one.err;
      // Every page is there, and the troubles with them.
      EXPECT_NE(one.out.find("d14/p19.html"), std::string::npos);
      EXPECT_NE(one.out.find("fifo.html"), std::string::npos);
      EXPECT_NE(one.out.find("loop.html"), std::string::npos);
      // The classic rules tell of the loop in a note.
      if (std::string(rules) == "classic") {
        EXPECT_NE(one.err.find("loop.html"), std::string::npos) << one.err;
      }
      EXPECT_NE(one.err.find("NUL bytes"), std::string::npos) << one.err;
      for (const char* threads : {"2", "4"}) {
        SCOPED_TRACE(threads);
        const Result more = RunCli(
            {"--all", "--rules", rules, "--format", format, "--threads", threads, site.Root()});
        EXPECT_EQ(more.status, one.status);
        const std::string got = withoutSeconds(more.out);
        const std::string want = withoutSeconds(one.out);
        EXPECT_TRUE(got == want) << firstDifference(got, want);
        EXPECT_EQ(more.err, one.err);
      }
    }
  }
  // Each page expanded wherever it is linked, as --depth maps it.
  const Result one = RunCli({"--depth", "3", "--format", "csv", "--threads", "1", site.Root()});
  const Result two = RunCli({"--depth", "3", "--format", "csv", "--threads", "2", site.Root()});
  EXPECT_TRUE(withoutSeconds(two.out) == withoutSeconds(one.out))
      << firstDifference(withoutSeconds(two.out), withoutSeconds(one.out));
  EXPECT_EQ(two.err, one.err);
}

}  // namespace
