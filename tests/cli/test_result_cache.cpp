// The cache is saved as the index is: the same targets are refused with the
// same reasons, and a replaced file keeps its mode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "CliRun.h"
#include "Exceptions.h"
#include "IndexFile.h"
#include "ResultCache.h"

namespace {

using namespace cli;

std::vector<std::string> names(const TempDir& dir) {
  std::vector<std::string> all;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) all.push_back(e.path());
  std::sort(all.begin(), all.end());
  return all;
}

struct RefusalCase {
  const char* name;
  std::function<std::string(const TempDir&)> make;  // makes the target, returns its name
  std::string reason;                               // "" for none
};

TEST(CacheSave, RefusesWhatTheIndexRefuses) {
  const RefusalCase cases[] = {
      {"FIFO",
       [](const TempDir& t) {
         EXPECT_EQ(::mkfifo((t / "fifo").c_str(), 0666), 0);
         return t / "fifo";
       },
       "it is a FIFO"},
      {"directory",
       [](const TempDir& t) {
         fs::create_directory(t / "dir");
         return t / "dir";
       },
       "it is a directory"},
      {"the root page", [](const TempDir& t) { return t / "index.htm"; },
       "it is a page of the site"},
      {"the root page through a symlink",
       [](const TempDir& t) {
         fs::create_symlink(t / "index.htm", t / "home.htm");
         return t / "home.htm";
       },
       "it is a page of the site"},
      {"a new name", [](const TempDir& t) { return t / "links.cache"; }, ""},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir.path() / "index.htm", "<a href=\"a.htm\">a</a>\n");
    struct stat root {};
    ASSERT_EQ(::stat((dir / "index.htm").c_str(), &root), 0);
    const TIsProtectedFile isRoot = [&root](std::uint64_t device, std::uint64_t inode) {
      return device == root.st_dev && inode == root.st_ino;
    };
    const std::string target = c.make(dir);
    const std::vector<std::string> before = names(dir);
    TResultCache cache;
    EXPECT_EQ(cache.Save(target, {isRoot, "it is a page of the site"}), c.reason);
    std::string indexWhy;
    try {
      WriteIndexFile("map", target, "<HTML>", isRoot);
    } catch (const EFCreateError& e) {
      indexWhy = e.Message();
    }
    if (c.reason.empty()) {
      EXPECT_EQ(indexWhy, "");
      continue;
    }
    std::string capital = c.reason;
    capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
    EXPECT_EQ(indexWhy, "Cannot create file \"map\". " + capital);
    EXPECT_EQ(ReadFile(dir.path() / "index.htm"), "<a href=\"a.htm\">a</a>\n");
    EXPECT_EQ(names(dir), before);  // nothing made, no temporary file left
  }
}

TEST(CacheSave, AReplacedCacheKeepsItsMode) {
  for (const mode_t mode : {0600, 0640}) {
    TempDir dir;
    const std::string file = dir / "links.cache";
    WriteFile(file, "old\n");
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    TResultCache cache;
    EXPECT_EQ(cache.Save(file, {}), "");
    EXPECT_TRUE(ReadFile(file).starts_with("# sitelark-cli cache")) << ReadFile(file);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

// On the command line a cache that cannot be written is named once and left
// alone, and the run goes on: a FIFO neither holds the run nor is replaced.
TEST(CacheSave, TheCommandLineLeavesARefusedCacheAlone) {
  const RefusalCase cases[] = {
      {"FIFO",
       [](const TempDir& t) {
         EXPECT_EQ(::mkfifo((t / "fifo").c_str(), 0666), 0);
         return t / "fifo";
       },
       "it is a FIFO"},
      {"directory", [](const TempDir& t) { return t.path().string(); }, "it is a directory"},
      {"the root page", [](const TempDir& t) { return t / "index.htm"; },
       "it is a page of the site"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir.path() / "index.htm", "<a href=\"a.htm\">a</a>\n");
    WriteFile(dir.path() / "a.htm", "");
    const std::string target = c.make(dir);
    const Result r = RunCli({"--rules", "web", "--check", "--cache", target, dir / "index.htm"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "sitelark-cli: cannot write the cache " + target + ": " + c.reason +
                         "; every web link is checked\n");
    EXPECT_EQ(ReadFile(dir.path() / "index.htm"), "<a href=\"a.htm\">a</a>\n");
    struct stat st {};
    EXPECT_EQ(::lstat(target.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode) && c.reason != "it is a page of the site");
  }
}

}  // namespace
