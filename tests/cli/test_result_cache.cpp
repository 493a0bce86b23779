// The cache is saved as the index is: the same targets are refused with the
// same reasons, and a replaced file keeps its mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <functional>
#include <limits>
#include <thread>

#include "../core/TestHttpServer.h"
#include "CliRun.h"
#include "Exceptions.h"
#include "IndexFile.h"
#include "ResultCache.h"

namespace {

using namespace cli;

// Lists what lies below the directory, subdirectories included but not the directory itself, as
// full paths. Directory iteration has no fixed order, so the list is sorted; two calls can then be
// compared to show that nothing was added or removed in between, such as a temporary file.
std::vector<std::string> names(const TempDir& dir) {
  std::vector<std::string> all;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) all.push_back(e.path());
  std::sort(all.begin(), all.end());
  return all;
}

// One target to be offered to both writers. It is made by a function because its directory exists
// only while the case runs. The reason is in the words Save returns, beginning in lower case; the
// index's wording is derived from it in the test.
struct RefusalCase {
  const char* name;
  std::function<std::string(const TempDir&)> make;  // makes the target, returns its name
  std::string reason;                               // "" for none
};

// Offers the same target first to TResultCache::Save and then to WriteIndexFile, and wants one
// verdict from both. Save reports a refusal as its return value, "" meaning written, while
// WriteIndexFile throws EFCreateError, so the exception's message is caught and compared in place
// of a return value.
TEST(CacheSave, RefusesWhatTheIndexRefuses) {
  const RefusalCase cases[] = {
      {"FIFO",
       [](const TempDir& t) {
         // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which does not
         // compile in a function that returns a string.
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
         // The link's name differs from index.htm, so only a look at the file it leads to can tell
         // that it is the root page.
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
    // A file is known by its device and inode together, since an inode number is unique only
    // within one file system. That way another path to the same page, such as the symlink of
    // home.htm, is recognised too. The lambda holds root by reference, so it must not outlive this
    // iteration.
    const TIsProtectedFile isRoot = [&root](std::uint64_t device, std::uint64_t inode) {
      return device == root.st_dev && inode == root.st_ino;
    };
    // The target is made before the names are listed, so that it belongs to the list itself and a
    // refusal has to leave the list exactly as it is.
    const std::string target = c.make(dir);
    const std::vector<std::string> before = names(dir);
    TResultCache cache;
    // The second argument pairs the test for a protected file with the reason to give when it
    // matches. That text comes back unchanged as Save's result.
    EXPECT_EQ(cache.Save(target, {isRoot, "it is a page of the site"}), c.reason);
    std::string indexWhy;
    try {
      // The message names the first argument, "map", while the file would be written at target.
      // For the new name, Save has just made that file, so here the index replaces an existing
      // one.
      WriteIndexFile("map", target, "<HTML>", isRoot);
    } catch (const EFCreateError& e) {
      indexWhy = e.Message();
    }
    // An accepted target has been written by now, so the checks below, that nothing changed, hold
    // for refusals only.
    if (c.reason.empty()) {
      EXPECT_EQ(indexWhy, "");
      continue;
    }
    // The index puts the reason in a sentence of its own, so the first letter becomes a capital:
    // 'i' - 'a' + 'A' is 'I', and "it is a FIFO" turns into "It is a FIFO". This needs a first
    // character from a to z, which the non-empty reasons of the table have.
    std::string capital = c.reason;
    capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
    EXPECT_EQ(indexWhy, "Cannot create file \"map\". " + capital);
    EXPECT_EQ(ReadFile(dir.path() / "index.htm"), "<a href=\"a.htm\">a</a>\n");
    EXPECT_EQ(names(dir), before);  // nothing made, no temporary file left
  }
}

// Saves an empty cache over a file with other content and looks at both the new text and the mode.
// Save neither needs a Load before it nor minds that the old text was no cache.
TEST(CacheSave, AReplacedCacheKeepsItsMode) {
  for (const mode_t mode : {0600, 0640}) {
    TempDir dir;
    const std::string file = dir / "links.cache";
    WriteFile(file, "old\n");
    // The mode is set after the file is written, because the mode a file is created with depends
    // on the umask of whoever runs the tests.
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    TResultCache cache;
    EXPECT_EQ(cache.Save(file, {}), "");
    EXPECT_TRUE(ReadFile(file).starts_with("# sitelark-cli cache")) << ReadFile(file);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and keeps the permissions with the setuid,
    // setgid and sticky bits, so an extra bit would be noticed as well.
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

// Owner and group for files that must not belong to the user running the tests. The rows that use
// it run as root, and chown takes a number whether or not an account has it.
constexpr uid_t kNobody = 65534;

// Describes the name itself: lstat does not follow a symlink, so a target replaced by a link would
// show. If the call fails, the failure is recorded and a zeroed struct returned, and the caller
// goes on with that.
struct stat Lstat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// A target of TResultCache::Save: made in the test's own directory, then
// either refused with reason and left as it was, or written and checked.
struct SaveRow {
  const char* name;
  bool rootOnly;                                    // chown and mknod need root
  std::function<std::string(const TempDir&)> make;  // returns the target's name
  std::string reason;                               // "" when the save is to succeed
  // May be empty: refused rows pass nullptr, as the test returns before it would be called. It
  // adds to the checks of content, mode, owner and group made for each written target.
  std::function<void(const TempDir&, const std::string& target)> check;  // after a save
};

// gtest prints the parameter when a row fails, and through this it prints the row's name; a struct
// without such an operator would be shown as raw bytes. It must stay in the namespace of SaveRow
// to be found.
std::ostream& operator<<(std::ostream& out, const SaveRow& row) { return out << row.name; }

// Holds no state: each row runs as a test of its own with a fresh directory, so a row skipped for
// want of root does not stop the others.
class CacheSaveTarget : public ::testing::TestWithParam<SaveRow> {};

TEST_P(CacheSaveTarget, IsRefusedOrKeepsWhatItHad) {
  const SaveRow& row = GetParam();
  // The effective user is asked because that is the one whose rights decide on chown and mknod.
  if (row.rootOnly && ::geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir dir;
  const std::string target = row.make(dir);
  const struct stat before = Lstat(target);
  // Only a regular file is read. Opening a FIFO or a device here could block the test or read
  // without end, so for those the mode, inode and device number are compared instead.
  const std::string text = S_ISREG(before.st_mode) ? ReadFile(target) : "";
  TResultCache cache;
  // One entry makes the saved file more than its header. It is recorded before the save, and a
  // refused save must bring none of it to the target.
  cache.Record("http://example.com/", TCheckOutcome{}, TLinkState::Found, 1000);
  EXPECT_EQ(cache.Save(target, {}), row.reason);
  const struct stat after = Lstat(target);
  // A refused target must be the very same file: an equal inode rules out that it was replaced by
  // another, and st_rdev that a device node was made anew with other numbers.
  if (!row.reason.empty()) {
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    if (S_ISREG(before.st_mode)) {
      EXPECT_EQ(ReadFile(target), text);
    }
    // A refused row makes one entry in its directory, so a count of 1 is the target alone. A new
    // refused row that makes more than that would need another count here.
    EXPECT_EQ(names(dir).size(), 1u);  // no temporary file left
    return;
  }
  EXPECT_TRUE(ReadFile(target).starts_with("# sitelark-cli cache")) << ReadFile(target);
  // The inode is left out for a written target, because a save may put a new file in its place.
  // What has to survive the change is the mode, the owner and the group.
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  if (row.check) row.check(dir, target);
}

// The last argument names each test after its row instead of its number. gtest wants these names
// unique and made of letters, digits and underscores, so a new row's name has to keep to that.
INSTANTIATE_TEST_SUITE_P(
    Rows, CacheSaveTarget,
    ::testing::Values(SaveRow{"CharacterDevice", true,
                              [](const TempDir& t) {
                                EXPECT_EQ(
                                    ::mknod((t / "dev").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
                                return t / "dev";
                              },
                              "it is a device", nullptr},
                      SaveRow{"Mode0600", false,
                              [](const TempDir& t) {
                                WriteFile(t / "links.cache", "old\n");
                                EXPECT_EQ(::chmod((t / "links.cache").c_str(), 0600), 0);
                                return t / "links.cache";
                              },
                              "",
                              [](const TempDir&, const std::string& target) {
                                // Compared with the number itself and not only with the mode
                                // before the save, so the row also fails if the chmod above did
                                // not take effect. The literal is unsigned, as mode_t is.
                                EXPECT_EQ(Lstat(target).st_mode & 07777, 0600u);
                              }},
                      SaveRow{"AnotherUsersCacheKeepsItsOwner", true,
                              [](const TempDir& t) {
                                // The file is written by root and then given away. A save that put
                                // a new file in its place without restoring the owner would leave
                                // it to root, and the comparison with the earlier owner and group
                                // would fail.
                                WriteFile(t / "links.cache", "old\n");
                                EXPECT_EQ(::chown((t / "links.cache").c_str(), kNobody, kNobody),
                                          0);
                                EXPECT_EQ(::chmod((t / "links.cache").c_str(), 0644), 0);
                                return t / "links.cache";
                              },
                              "",
                              [](const TempDir&, const std::string& target) {
                                EXPECT_EQ(Lstat(target).st_uid, kNobody);
                              }},
                      SaveRow{"HardLinkedRewrittenInPlace", false,
                              [](const TempDir& t) {
                                // The two names lie in different directories. Were the save to
                                // rename a new file over a/links.cache, b/other would keep the old
                                // inode and the text "old"; writing into the existing file is what
                                // keeps the names together.
                                fs::create_directory(t / "a");
                                fs::create_directory(t / "b");
                                WriteFile(t / "a/links.cache", "old\n");
                                fs::create_hard_link(t / "a/links.cache", t / "b/other");
                                return t / "a/links.cache";
                              },
                              "",
                              [](const TempDir& t, const std::string& target) {
                                EXPECT_EQ(ReadFile(t / "b/other"), ReadFile(target));
                                // Equal text could also come from two copies. The same inode, with
                                // a link count of still 2, shows that both names lead to one file.
                                EXPECT_EQ(Lstat(t / "b/other").st_ino, Lstat(target).st_ino);
                                EXPECT_EQ(Lstat(target).st_nlink, 2u);
                                // The four are a, a/links.cache, b and b/other, since the list
                                // counts directories too.
                                EXPECT_EQ(names(t).size(), 4u);  // no temporary file left
                              }},
                      // access() lets root write it; its owner made it read-only all the same.
                      SaveRow{"ReadOnlyFileOfAnotherUser", true,
                              [](const TempDir& t) {
                                // Written while root still owns it, then given away, and only then
                                // stripped of its write bits. The refusal must rest on mode and
                                // owner together, as the Mode0600 row shows that a file of one's
                                // own is written.
                                WriteFile(t / "links.cache", "old\n");
                                EXPECT_EQ(::chown((t / "links.cache").c_str(), kNobody, kNobody),
                                          0);
                                EXPECT_EQ(::chmod((t / "links.cache").c_str(), 0444), 0);
                                return t / "links.cache";
                              },
                              "it is a read-only file of another user", nullptr}),
    [](const ::testing::TestParamInfo<SaveRow>& info) { return std::string(info.param.name); });

// A run with a cache on the command line: the arguments (the site is made in
// the test's directory: index.htm links to a.htm, a.htm to b.htm) and the
// cache file named.
struct CliCacheRow {
  const char* name;
  bool rootOnly;
  // Runs after the three pages are written, so a row may return one of them. The name stays
  // absolute even in a relative row, because the message on standard error is expected to give the
  // absolute name.
  std::function<std::string(const TempDir&)> make;  // the cache file (absolute), made
  std::vector<std::string> args;                    // before --cache; "%" is the directory
  bool relative;  // --cache and ROOT given relative to the directory, run there
  // The words between the cache's name and "; every web link is checked" in the message on
  // standard error.
  std::string reason;
};

std::ostream& operator<<(std::ostream& out, const CliCacheRow& row) { return out << row.name; }

// The rows run under the suite name Rows/CliCache. The plain TEST further down that also says
// CliCache is a suite apart from them, so it may do without this fixture.
class CliCache : public ::testing::TestWithParam<CliCacheRow> {};

// On the command line a cache that cannot be written is named once and left
// alone, neither read nor replaced, and the run goes on: a FIFO neither holds
// the run nor is replaced, a page of the site is neither read as a cache nor
// written over, whether the run read it or only a link names it.
TEST_P(CliCache, ARefusedCacheIsLeftAlone) {
  const CliCacheRow& row = GetParam();
  if (row.rootOnly && ::geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir dir;
  // A chain of three pages: index.htm names a.htm, and b.htm is named only by a.htm. None has a
  // web link, so --check has nothing to ask of a network.
  WriteFile(dir.path() / "index.htm", "<a href=\"a.htm\">a</a>\n");
  WriteFile(dir.path() / "a.htm", "<a href=\"b.htm\">b</a>\n");
  WriteFile(dir.path() / "b.htm", "<p>b</p>\n");
  const std::string target = row.make(dir);
  const struct stat before = Lstat(target);
  const std::string text = S_ISREG(before.st_mode) ? ReadFile(target) : "";
  std::vector<std::string> args = {"--rules", "web", "--check"};
  for (const std::string& a : row.args) args.push_back(a == "%" ? dir.path().string() : a);
  // A relative row gives just the last part of the name and runs in the directory, so the cache
  // and ROOT can be the same word on the command line. The program must then compare files and not
  // spellings.
  const std::string shown = row.relative ? fs::path(target).filename().string() : target;
  args.insert(args.end(), {"--cache", shown, row.relative ? "index.htm" : dir / "index.htm"});
  // Standard output and error go to files of the directory, which a row may name.
  const int status = RunToFiles(SITELARK_CLI, args, dir / "report.out", dir / "report.err",
                                row.relative ? dir.path().string() : "");
  // WEXITSTATUS means something only if WIFEXITED holds, so that is asked first. The status is 0:
  // a cache that cannot be written does not make the run fail.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The whole of standard error is compared, so a second message, say one from loading the cache
  // besides the one from saving it, would fail the row.
  EXPECT_EQ(ReadFile(dir / "report.err"), "sitelark-cli: cannot write the cache " + target + ": " +
                                              row.reason + "; every web link is checked\n");
  EXPECT_EQ(ReadFile(dir.path() / "index.htm"), "<a href=\"a.htm\">a</a>\n");
  const struct stat after = Lstat(target);
  // Mode and inode are compared for each row, the standard output's too: there the run writes into
  // the file, but the file must stay the same one.
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // In the standard output's row the target is the report file under another name, so its text is
  // meant to change. There the check below applies instead: the report must not begin with the
  // cache's header.
  if (S_ISREG(before.st_mode) && row.reason != "it is the standard output") {
    EXPECT_EQ(ReadFile(target), text);
  }
  EXPECT_FALSE(ReadFile(dir / "report.out").starts_with("# sitelark-cli cache"));
}

// Nothing in the test opens the FIFO, since an open for reading would wait for a writer. The check
// for a regular file keeps ReadFile away from it, and a program that opened it would hang instead
// of finishing with status 0.
std::string Fifo(const TempDir& t) {
  EXPECT_EQ(::mkfifo((t / "fifo").c_str(), 0666), 0);
  return t / "fifo";
}

// The rows fall into three groups: targets that are no regular file, pages of the site whether
// read, left out or cut off by an option, and the file that standard output goes to. Each of them
// is refused; there is no row with an empty reason.
INSTANTIATE_TEST_SUITE_P(
    Rows, CliCache,
    ::testing::Values(CliCacheRow{"Fifo", false, Fifo, {}, false, "it is a FIFO"},
                      CliCacheRow{"Directory",
                                  false,
                                  [](const TempDir& t) { return t.path().string(); },
                                  {},
                                  false,
                                  "it is a directory"},
                      CliCacheRow{"CharacterDevice",
                                  true,
                                  [](const TempDir& t) {
                                    EXPECT_EQ(
                                        ::mknod((t / "dev").c_str(), S_IFCHR | 0666, makedev(1, 3)),
                                        0);
                                    return t / "dev";
                                  },
                                  {},
                                  false,
                                  "it is a device"},
                      CliCacheRow{"TheRootPage",
                                  false,
                                  [](const TempDir& t) { return t / "index.htm"; },
                                  {},
                                  false,
                                  "it is a page of the site"},
                      // --cache index.htm index.htm
                      CliCacheRow{"TheRootPageByTheSameName",
                                  false,
                                  [](const TempDir& t) { return t / "index.htm"; },
                                  {},
                                  true,
                                  "it is a page of the site"},
                      CliCacheRow{"APageRead",
                                  false,
                                  [](const TempDir& t) { return t / "a.htm"; },
                                  {},
                                  false,
                                  "it is a page of the site"},
                      CliCacheRow{"APageBeyondTheDepth",
                                  false,
                                  [](const TempDir& t) { return t / "b.htm"; },
                                  {},
                                  false,
                                  "it is a page of the site"},
                      CliCacheRow{"AChildAtDepth0",
                                  false,
                                  [](const TempDir& t) { return t / "a.htm"; },
                                  {"-d", "0"},
                                  false,
                                  "it is a page of the site"},
                      CliCacheRow{"APageLeftOutByExcludePath",
                                  false,
                                  [](const TempDir& t) { return t / "a.htm"; },
                                  {"--exclude-path", "a\\.htm"},
                                  false,
                                  "it is a page of the site"},
                      // The report would be replaced by the cache.
                      CliCacheRow{"TheStandardOutputThroughAHardLink",
                                  false,
                                  [](const TempDir& t) {
                                    // A hard link needs an existing file, so the report is made
                                    // empty before the run. The run's output then goes into that
                                    // same file, and out.link becomes a second name for it.
                                    WriteFile(t / "report.out", "");
                                    fs::create_hard_link(t / "report.out", t / "out.link");
                                    return t / "out.link";
                                  },
                                  {},
                                  false,
                                  "it is the standard output"}),
    [](const ::testing::TestParamInfo<CliCacheRow>& info) { return std::string(info.param.name); });

// What Load makes of a file: the warning it gives ("" for none; "%" is the
// file's name) and the entries it keeps.
struct LoadRow {
  const char* name;
  bool rootOnly;
  // Receives the name that Load will be given and may leave it missing. It returns nothing, so
  // unlike the makers of the tables above it can use gtest's ASSERT macros.
  std::function<void(const std::string& file)> make;
  std::string warning;
  std::size_t entries;
};

std::ostream& operator<<(std::ostream& out, const LoadRow& row) { return out << row.name; }

class CacheLoad : public ::testing::TestWithParam<LoadRow> {};

const std::string kHeaderLine = "# sitelark-cli cache of checked web links, version 1\n";

// Gives Load a made file and compares both of its results: the warnings, collected through the
// callback, and the number of entries kept. The list of warnings is compared whole, so one too
// many fails as much as a missing one.
TEST_P(CacheLoad, ReadsOnlyARegularFileWithBoundedLines) {
  const LoadRow& row = GetParam();
  if (row.rootOnly && ::geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir dir;
  const std::string file = dir / "links.cache";
  row.make(file);
  std::vector<std::string> warnings;
  TResultCache cache;
  cache.Load(file, [&warnings](const std::string& w) { warnings.push_back(w); });
  std::string warning = row.warning;
  // The directory's name is known only at run time, so the row's "%" is replaced here. Only the
  // first one is, which is enough as long as a warning names the file once.
  if (const std::size_t at = warning.find('%'); at != std::string::npos)
    warning.replace(at, 1, file);
  EXPECT_EQ(warnings, warning.empty() ? std::vector<std::string>{} : std::vector{warning});
  EXPECT_EQ(cache.Size(), row.entries);
}

// Writes text as the whole file and adds no header, so a row can leave the header out or spoil it.
void WriteCache(const std::string& file, const std::string& text) { WriteFile(file, text); }

INSTANTIATE_TEST_SUITE_P(Rows, CacheLoad,
                         ::
                             testing::Values(LoadRow{"Missing", false, [](const std::string&) {},
                                                     "", 0},
                                             // Opened, a FIFO would hold the run until someone
                                             // wrote to it.
                                             LoadRow{"Fifo", false,
                                                     [](const std::string& f) {
                                                       EXPECT_EQ(::mkfifo(f.c_str(), 0666), 0);
                                                     },
                                                     "cannot read the cache %: it is a FIFO; every "
                                                     "web link is checked",
                                                     0},
                                             LoadRow{"Directory", false,
                                                     [](const std::string& f) {
                                                       fs::create_directory(f);
                                                     },
                                                     "cannot read the cache %: it is a directory; "
                                                     "every web link is checked",
                                                     0},
                                             LoadRow{"CharacterDevice", true,
                                                     [](const std::string& f) {
                                                       EXPECT_EQ(::mknod(f.c_str(), S_IFCHR | 0666,
                                                                         makedev(1, 3)),
                                                                 0);
                                                     },
                                                     "cannot read the cache %: it is a device; "
                                                     "every web link is checked",
                                                     0},
                                             LoadRow{
                                                 "Empty", false,
                                                 [](const std::string& f) { WriteCache(f, ""); },
                                                 "the cache % is not usable (line 1: not a "
                                                 "sitelark-cli cache); every web link is "
                                                 "checked and the file is written anew",
                                                 0},
                                             LoadRow{"LastLineWithoutLineFeed", false,
                                                     [](const std::string& f) {
                                                       WriteCache(
                                                           f, kHeaderLine +
                                                                  "5\tfound\t200\t3\t-\thttp://a/\n"
                                                                  "6\tbroken\t404\t0\thttp://c/"
                                                                  "\thttp://b/");
                                                     },
                                                     "", 2},
                                             LoadRow{"LongestLineTaken", false,
                                                     [](const std::string& f) {
                                                       // Filled up to exactly kMaxLine: the beginning has
                                                       // 25 bytes, so 1048551 of 'x' bring it to 1048576.
                                                       // The line feed added afterwards does not count
                                                       // towards the limit.
                                                       std::string line =
                                                           "5\tfound\t200\t3\t-\thttp://a/";
                                                       line += std::string(
                                                           TResultCache::kMaxLine - line.size(),
                                                           'x');
                                                       WriteCache(f, kHeaderLine + line + "\n");
                                                     },
                                                     "", 1},
                                             LoadRow{"LineTooLong", false,
                                                     [](const std::string& f) {
                                                       std::string line =
                                                           "5\tfound\t200\t3\t-\thttp://a/";
                                                       // One 'x' more than in the row above, 1048577 bytes
                                                       // in all, is the shortest line to be refused. The
                                                       // two rows together fix the limit to the byte.
                                                       line += std::string(
                                                           TResultCache::kMaxLine + 1 - line.size(),
                                                           'x');
                                                       WriteCache(f, kHeaderLine + line + "\n");
                                                     },
                                                     "the cache % is not usable (line 2: longer "
                                                     "than 1048576 bytes); every web link "
                                                     "is checked and the file is written anew",
                                                     0},
                                             // A gibibyte without a line feed (sparse: no disk
                                             // taken) is not read whole into memory.
                                             LoadRow{"GibibyteWithoutLineFeed", false,
                                                     [](const std::string& f) {
                                                       const int fd = ::open(
                                                           f.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                                           0600);
                                                       // ASSERT leaves only this function, not the test.
                                                       // Load would then find no file and give no warning,
                                                       // and the row would fail on that as well.
                                                       ASSERT_GE(fd, 0);
                                                       EXPECT_EQ(::ftruncate(fd, off_t{1} << 30),
                                                                 0);
                                                       ::close(fd);
                                                     },
                                                     "the cache % is not usable (line 1: longer "
                                                     "than 1048576 bytes); every web link "
                                                     "is checked and the file is written anew",
                                                     0},
                                             // Today's files: one line per address, in any order;
                                             // the later line for an address wins.
                                             LoadRow{"HeaderOnly", false,
                                                     [](const std::string& f) {
                                                       // The header alone is a usable cache with nothing in
                                                       // it, unlike the file of no bytes above.
                                                       WriteCache(f, kHeaderLine);
                                                     },
                                                     "", 0},
                                             LoadRow{"Unsorted", false,
                                                     [](const std::string& f) {
                                                       WriteCache(
                                                           f,
                                                           kHeaderLine +
                                                               "5\tfound\t200\t3\t-\thttp://b/\n"
                                                               "5\tfound\t200\t3\t-\thttp://a/\n");
                                                     },
                                                     "", 2},
                                             LoadRow{"SameAddressTwice", false,
                                                     [](const std::string& f) {
                                                       // Only the count is looked at here: two lines for
                                                       // one address make one entry. That the later one
                                                       // wins is checked by its text in
                                                       // SaveSortsAndKeepsTheLaterLine.
                                                       WriteCache(
                                                           f,
                                                           kHeaderLine +
                                                               "5\tfound\t200\t3\t-\thttp://a/\n"
                                                               "6\tbroken\t404\t0\t-\thttp://a/\n");
                                                     },
                                                     "", 1},
                                             LoadRow{
                                                 "SevenFields", false,
                                                 [](const std::string& f) {
                                                   // The tab after the address begins a seventh field.
                                                   // An address can therefore not hold a tab, which is
                                                   // why Record does not keep one that does.
                                                   WriteCache(
                                                       f,
                                                       kHeaderLine +
                                                           "5\tfound\t200\t3\t-\thttp://a/\tx\n");
                                                 },
                                                 "the cache % is not usable (line 2: 6 fields "
                                                 "wanted); every web link is checked "
                                                 "and the file is written anew",
                                                 0},
                                             LoadRow{"FiveFields", false,
                                                     [](const std::string& f) {
                                                       WriteCache(
                                                           f, kHeaderLine +
                                                                  "5\tfound\t200\t3\thttp://a/\n");
                                                     },
                                                     "the cache % is not usable (line 2: 6 fields "
                                                     "wanted); every web link is checked "
                                                     "and the file is written anew",
                                                     0},
                                             LoadRow{
                                                 "EmptyLine", false,
                                                 [](const std::string& f) {
                                                   // The second line feed ends an empty third line,
                                                   // which has too few fields. The line feed that ends
                                                   // the file's last line begins no further line, or
                                                   // each well-formed file would fail in the same way.
                                                   WriteCache(
                                                       f, kHeaderLine +
                                                              "5\tfound\t200\t3\t-\thttp://a/\n\n");
                                                 },
                                                 "the cache % is not usable (line 3: 6 fields "
                                                 "wanted); every web link is checked "
                                                 "and the file is written anew",
                                                 0},
                                             LoadRow{
                                                 "UncheckedState", false,
                                                 [](const std::string& f) {
                                                   // The line has its six fields, so it gets as far as
                                                   // the state. That word is refused, although "found"
                                                   // and "broken" are taken in the same place.
                                                   WriteCache(
                                                       f,
                                                       kHeaderLine +
                                                           "5\tunchecked\t200\t3\t-\thttp://a/\n");
                                                 },
                                                 "the cache % is not usable (line 2: unknown "
                                                 "state); every web link is checked "
                                                 "and the file is written anew",
                                                 0},
                                             LoadRow{"EmptyAddress", false,
                                                     [](const std::string& f) {
                                                       // The tab before the line feed makes an empty sixth
                                                       // field. The number of fields is right, so the
                                                       // warning is about the address and not about the
                                                       // count.
                                                       WriteCache(f, kHeaderLine +
                                                                         "5\tfound\t200\t3\t-\t\n");
                                                     },
                                                     "the cache % is not usable (line 2: empty "
                                                     "address); every web link is checked "
                                                     "and the file is written anew",
                                                     0},
                                             LoadRow{"OtherVersion", false,
                                                     [](const std::string& f) {
                                                       // The header is matched with its version number:
                                                       // another one is reported in the same words as a
                                                       // file that is no cache, and the file is written
                                                       // anew instead of being read in part.
                                                       WriteCache(f,
                                                                  "# sitelark-cli cache of checked "
                                                                  "web links, version 9\n");
                                                     },
                                                     "the cache % is not usable (line 1: not a "
                                                     "sitelark-cli cache); every web link is "
                                                     "checked and the file is written anew",
                                                     0},
                                             // A file as long as many blocks, its last line too
                                             // long: found after the lines before it were read.
                                             LoadRow{
                                                 "LongLineAfterManyBlocks", false,
                                                 [](const std::string& f) {
                                                   std::string text = kHeaderLine;
                                                   for (int i = 0; i < 20000; ++i)
                                                     text += "5\tfound\t200\t3\t-\thttp://a/" +
                                                             std::to_string(i) + "\n";
                                                   text +=
                                                       std::string(TResultCache::kMaxLine + 1, '5');
                                                   WriteCache(f, text);
                                                 },
                                                 "the cache % is not usable (line 20002: longer "
                                                 "than 1048576 bytes); every web "
                                                 "link is checked and the file is written anew",
                                                 0},
                                             LoadRow{"TimeOutOfRange", false,
                                                     [](const std::string& f) {
                                                       // The time is one more than 9223372036854775807, the
                                                       // largest signed 64-bit number. It must be refused
                                                       // as no number and not wrap round to a negative
                                                       // time.
                                                       WriteCache(f,
                                                                  kHeaderLine +
                                                                      "9223372036854775808\tfound\t"
                                                                      "200\t3\t-\thttp://a/\n");
                                                     },
                                                     "the cache % is not usable (line 2: not a "
                                                     "number); every web link is checked "
                                                     "and the file is written anew",
                                                     0}),
                         [](const ::testing::TestParamInfo<LoadRow>& info) {
                           return std::string(info.param.name);
                         });

// Times at the ends of the range are read, and found stale: the age is never
// computed by a subtraction that overflows.
TEST(CacheLoad, TimesAtTheEndsOfTheRangeAreStale) {
  const std::int64_t now = std::time(nullptr);
  const std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Each row is a time of check, a time of asking and the greatest age. A check later than now is
  // stale. So is one whose age equals maxAge: 0 asked about at kMax with a limit of kMax. A plain
  // subtraction would go wrong at the ends: kMin minus kMax wraps to 1, so a check far in the
  // future would look one second old.
  struct Row {
    std::int64_t checked, now, maxAge;
    bool fresh;
  } rows[] = {
      {kMin, now, kMax, false},    {kMax, now, kMax, false},  {now + 10, now, 3600, false},
      {now - 10, now, 3600, true}, {-1, now, 3600, false},    {kMin, kMin, 3600, true},
      {kMax, kMin, kMax, false},   {kMin, kMax, kMax, false}, {0, kMax, kMax, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.checked) + " at " + std::to_string(row.now));
    TempDir dir;
    WriteCache(dir / "links.cache",
               kHeaderLine + std::to_string(row.checked) + "\tfound\t200\t3\t-\thttp://a/\n");
    TResultCache cache;
    // A warning here is a failure: the ends of the range are valid numbers, and a line with one
    // must load like any other.
    cache.Load(dir / "links.cache", [](const std::string& w) { ADD_FAILURE() << w; });
    // Without this, a line that failed to load would pass for a stale one in the rows that expect
    // no fresh result.
    ASSERT_EQ(cache.Size(), 1u);
    // Asked before Expire, which takes a stale entry out of the cache. The two must agree: what
    // FreshFound would not return, Expire drops, and the rest stays.
    EXPECT_EQ(cache.FreshFound("http://a/", row.now, row.maxAge).has_value(), row.fresh);
    cache.Expire(row.now, row.maxAge);
    EXPECT_EQ(cache.Size(), row.fresh ? 1u : 0u);
  }
}

// What Save writes, Load reads back as it was.
TEST(CacheLoad, WhatSaveWritesLoadsTheSame) {
  TempDir dir;
  TResultCache cache;
  TCheckOutcome outcome;
  outcome.status = 301;
  outcome.bytes = 12;
  outcome.finalUrl = "http://a/new";
  cache.Record("http://a/", outcome, TLinkState::Found, 100);
  // A negative time, a state other than found and an outcome left at its defaults go through the
  // file too, not only the usual values.
  cache.Record("http://b/", TCheckOutcome{}, TLinkState::Unverified, -5);
  // Written out, the tab in the address would split the line into seven fields, and the next Load
  // would refuse the whole file for it.
  cache.Record("http://c/\tbad", outcome, TLinkState::Found, 1);  // not kept
  EXPECT_EQ(cache.Size(), 2u);
  ASSERT_EQ(cache.Save(dir / "links.cache", {}), "");
  TResultCache again;
  again.Load(dir / "links.cache", [](const std::string& w) { ADD_FAILURE() << w; });
  // Compares the two caches as wholes, so a field lost or altered on the way through the file
  // shows without being named here.
  EXPECT_TRUE(again == cache);
}

// A file read with lines out of order and an address twice is written back
// sorted, each address once with its later line; lines added by a run go to
// their places among those read.
TEST(CacheLoad, SaveSortsAndKeepsTheLaterLine) {
  // The lines of the file are made 10 seconds old, well under the 3600 given to Expire, so what is
  // missing after the save was not dropped for its age.
  const std::int64_t now = std::time(nullptr);
  const std::string t = std::to_string(now - 10);
  struct Row {
    const char* name;
    std::string file;
    std::string saved;  // after http://c/ is recorded at now
  } rows[] = {
      {"sorted",
       kHeaderLine + t + "\tfound\t200\t3\t-\thttp://b/\n" + t + "\tfound\t200\t3\t-\thttp://d/\n",
       kHeaderLine + t + "\tfound\t200\t3\t-\thttp://b/\n" + std::to_string(now) +
           "\tfound\t200\t5\thttp://e/\thttp://c/\n" + t + "\tfound\t200\t3\t-\thttp://d/\n"},
      {"unsorted, twice",
       kHeaderLine + t + "\tfound\t200\t3\t-\thttp://d/\n" + t +
           "\tbroken\t404\t0\t-\thttp://b/\n" + t + "\tfound\t200\t7\t-\thttp://b/\n",
       kHeaderLine + t + "\tfound\t200\t7\t-\thttp://b/\n" + std::to_string(now) +
           "\tfound\t200\t5\thttp://e/\thttp://c/\n" + t + "\tfound\t200\t3\t-\thttp://d/\n"},
      {"replaced", kHeaderLine + t + "\tbroken\t404\t0\t-\thttp://c/\n",
       kHeaderLine + std::to_string(now) + "\tfound\t200\t5\thttp://e/\thttp://c/\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    WriteCache(dir / "links.cache", row.file);
    TResultCache cache;
    // Load comes before Record, as in a run: a result recorded now must win over the line read for
    // the same address. Expire follows, and Save comes last because it writes what the cache holds
    // at that moment.
    cache.Load(dir / "links.cache", [](const std::string& w) { ADD_FAILURE() << w; });
    TCheckOutcome outcome;
    outcome.status = 200;
    outcome.bytes = 5;
    outcome.finalUrl = "http://e/";
    cache.Record("http://c/", outcome, TLinkState::Found, now);
    cache.Expire(now, 3600);
    ASSERT_EQ(cache.Save(dir / "links.cache", {}), "");
    EXPECT_EQ(ReadFile(dir / "links.cache"), row.saved);
  }
}

// A result taken from the cache says how long ago it was checked.
TEST(CacheLoad, AFoundResultSaysHowOldItIs) {
  // A fixed time instead of the clock: FreshFound is told what now is, so the ages are exact to
  // the second however slowly the test runs.
  const std::int64_t now = 1'800'000'000;
  // The age is given in the largest unit that fits, rounded down: 3 h 59 min is "3 h", 86399 s is
  // "23 h", and one second more is "1 day". Days have a plural, so 12 days and 5 seconds read "12
  // days". With a final address other than "-", the redirect is told before the age.
  struct Row {
    std::int64_t age;
    const char* finalUrl;
    std::string reason;
  } rows[] = {
      {0, "-", "HTTP 200, cached 0 s ago"},
      {59, "-", "HTTP 200, cached 59 s ago"},
      {60, "-", "HTTP 200, cached 1 min ago"},
      {3 * 3600 + 59 * 60, "-", "HTTP 200, cached 3 h ago"},
      {86399, "-", "HTTP 200, cached 23 h ago"},
      {86400, "-", "HTTP 200, cached 1 day ago"},
      {12 * 86400 + 5, "http://a/new",
       "HTTP 200 after redirect to http://a/new, cached 12 days ago"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    TempDir dir;
    WriteCache(dir / "links.cache", kHeaderLine + std::to_string(now - row.age) +
                                        "\tfound\t200\t3\t" + row.finalUrl + "\thttp://a/\n");
    TResultCache cache;
    cache.Load(dir / "links.cache", [](const std::string& w) { ADD_FAILURE() << w; });
    // The limit of 100 days lies well above the oldest row's 12 days, so each row counts as fresh
    // and only the wording is under test.
    const std::optional<TCheckOutcome> found = cache.FreshFound("http://a/", now, 100 * 86400);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->Reason(), row.reason);
  }
}

// Starts program with standard output and error in files; returns its pid.
pid_t Spawn(const std::string& program, std::vector<std::string> args, const std::string& out,
            const std::string& err) {
  // By convention the program's own name is the first argument. args was taken by value, so the
  // insertion does not reach the caller's list.
  args.insert(args.begin(), program);
  // execv wants an array of writable char pointers that ends with a null pointer. They point into
  // the strings of args, so args must not change from here on.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // fork returns twice: 0 in the child, and in the parent the child's pid, or -1 if it failed. The
  // -1 is passed on, so the caller has to check it before it sends a signal, as kill takes -1 to
  // mean many processes.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Descriptors 1 and 2 now lead to the files and stay so across execv. On failure the child
    // leaves by _exit, which runs no exit handlers and flushes no copies of the parent's buffers.
    // The codes 126 and 127 tell files that could not be set up from a program that could not be
    // started.
    if (outFd < 0 || errFd < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // Returns while the program is still running, so that a signal can be sent to it. The caller has
  // to collect it with waitpid.
  return pid;
}

// A run stopped by a signal keeps what it checked: the cache holds the links
// answered before it, the report names them and the links not checked, no
// temporary file is left, and the status is 128 + the signal. The signal is
// sent once the links that answer are judged: the pass asks a host for a
// further link only after judging those before it, and four links that never
// answer are in flight only when the three before them are judged.
TEST(CliInterrupt, AStoppedRunKeepsWhatItChecked) {
  // SIGINT is 2 and SIGTERM 15, which gives 130 and 143.
  struct Row {
    int signal;
    int status;
  } rows[] = {{SIGINT, 130}, {SIGTERM, 143}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.signal);
    // A new server for each signal, so the hits counted below start from 0.
    TestHttpServer server;
    TempDir dir;
    std::string page;
    std::vector<std::string> expected = {"page\tline\tlink\tkind\tstate\treason"};
    // Links 1 to 3 are answered, and 4 to 11 hang. With --host-jobs 4, four of these eight are in
    // flight when the signal comes and four have not been asked for, yet the report gives the same
    // reason for both.
    for (int i = 1; i <= 11; ++i) {
      const bool answers = i <= 3;
      // The number in the query makes each link an address of its own, while the server's hits are
      // asked for by path, without the query.
      const std::string url =
          server.Url(answers ? "/found.htm?" : "/hang.htm?") + std::to_string(i);
      // One link to a line of the page, so link i is expected on line i of the report.
      page += "<a href=\"" + url + "\">" + std::to_string(i) + "</a>\n";
      expected.push_back(
          "index.htm\t" + std::to_string(i) + "\t" + url + "\tweb\t" +
          (answers ? "found\tHTTP 200" : "unverified\tnot checked: the run was interrupted"));
    }
    WriteFile(dir.path() / "site/index.htm", page);
    const pid_t pid =
        Spawn(SITELARK_CLI,
              {"--rules", "web", "--check", "--timeout", "600", "--host-jobs", "4", "--format",
               "csv", "--cache", dir / "links.cache", dir / "site/index.htm"},
              dir / "out", dir / "err");
    // Besides a failed fork, this keeps the kill below from being called with a pid that does not
    // mean one single process.
    ASSERT_GT(pid, 0);
    // Not a time-out of the test: a bound on a fault that would hang it.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    // Polls until the four places are taken by links that hang. The --timeout of 600 seconds is
    // longer than these five minutes, so a hanging link cannot time out and free its place while
    // the test waits.
    while (server.Hits("/hang.htm") < 4 && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Exactly four, not more: --host-jobs bounds what is in flight, and none of the four has been
    // answered.
    ASSERT_EQ(server.Hits("/hang.htm"), 4);
    EXPECT_EQ(server.Hits("/found.htm"), 3);
    ASSERT_EQ(::kill(pid, row.signal), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Only after the process has ended. Released earlier, the hanging links could still be
    // answered and come out as something other than unverified.
    server.ReleaseHung();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == row.status) << status;
    std::vector<std::string> report = CsvRecords(ReadFile(dir / "out"));
    // The report goes on after the links, so it must be the longer one. Only then does the resize
    // below cut off the totals; a shorter report would be filled up with empty strings instead.
    ASSERT_GT(report.size(), expected.size()) << ReadFile(dir / "out");
    report.resize(expected.size());  // the totals
    EXPECT_EQ(report, expected);
    EXPECT_EQ(ReadFile(dir / "err"),
              "sitelark-cli: interrupted: the web links not checked are unverified\n");
    // Keeps the last field of each line, the address. The header has no tab: rfind gives npos,
    // npos + 1 is 0, and the whole line is taken. That is why the expected list begins with the
    // header, less its line feed.
    std::vector<std::string> cached;
    for (const std::string& line : SplitLines(ReadFile(dir / "links.cache")))
      cached.push_back(line.substr(line.rfind('\t') + 1));
    // The three answered links are all that is kept; an unverified one gets no line, neither from
    // those in flight nor from those never asked for.
    EXPECT_EQ(cached, (std::vector<std::string>{
                          kHeaderLine.substr(0, kHeaderLine.size() - 1), server.Url("/found.htm?1"),
                          server.Url("/found.htm?2"), server.Url("/found.htm?3")}));
    EXPECT_EQ(names(dir), (std::vector<std::string>{dir / "err", dir / "links.cache", dir / "out",
                                                    dir / "site", dir / "site/index.htm"}));
  }
}

// Every report that gives the reason of a found link says that it came from
// the cache (text, markdown, junit and github name only links in trouble, and
// only found results are taken from a cache).
TEST(CliCache, ACachedResultSaysSoInEveryReport) {
  // The server is here to lend an address and to count. It is expected to be asked for nothing,
  // since the cache already has a fresh result for the only link.
  TestHttpServer server;
  TempDir dir;
  const std::string url = server.Url("/found.htm");
  WriteFile(dir.path() / "index.htm", "<a href=\"" + url + "\">x</a>\n");
  // Checked 3 h 10 min before the run: a run that takes minutes still says 3 h.
  WriteCache(dir / "links.cache", kHeaderLine +
                                      std::to_string(std::time(nullptr) - 3 * 3600 - 600) +
                                      "\tfound\t200\t3\t-\t" + url + "\n");
  // The two formats set the reason in different surroundings, so the words are searched for in the
  // output and the rest of the report is not compared. The age of 11400 seconds leaves 50 minutes
  // before it would read 4 h.
  for (const char* format : {"csv", "json"}) {
    SCOPED_TRACE(format);
    const Result r = RunCli({"--rules", "web", "--check", "--all", "--format", format, "--cache",
                             dir / "links.cache", dir / "index.htm"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("HTTP 200, cached 3 h ago"), std::string::npos) << r.out;
  }
  // No request reached the server in either run, so the "HTTP 200" in the reports can only have
  // come from the cache.
  EXPECT_EQ(server.Hits("/found.htm"), 0);
}

}  // namespace
