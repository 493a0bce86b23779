#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "HtmlTool.h"

namespace fs = std::filesystem;

namespace {

// Restores the core's current directory after each test.
class HtmlToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = CurrentDirectory();
    root_ = fs::temp_directory_path() / ("sitelark-paths-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "site" / "docs");
    fs::create_directories(root_ / "site" / "img");
  }
  void TearDown() override {
    SetCurrentDirectory(saved_);
    fs::remove_all(root_);
  }
  std::string dir(const std::string& sub) const { return (root_ / sub).string(); }

  std::string saved_;
  fs::path root_;
};

struct Conversion {
  std::string text;
  std::string toUrl;
  std::string toDos;
};

TEST(SlashConversion, ExchangesSeparatorsOnly) {
  const Conversion cases[] = {
      {"docs\\a\\b.htm", "docs/a/b.htm", "docs\\a\\b.htm"},
      {"../a/b.htm", "../a/b.htm", "..\\a\\b.htm"},
      {"plain.htm", "plain.htm", "plain.htm"},
      {"http://host/x%20y.htm", "http://host/x%20y.htm", "http:\\\\host\\x%20y.htm"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DosToUrl(c.text), c.toUrl) << c.text;
    EXPECT_EQ(UrlToDos(c.text), c.toDos) << c.text;
    EXPECT_EQ(DosToUrl(UrlToDos(c.text)), DosToUrl(c.text)) << c.text;
  }
  EXPECT_EQ(ReplaceChar("a-b-c", '-', '+'), "a+b+c");
}

struct NameRule {
  std::string name;
  std::string dir;
  std::string file;
  std::string drive;
};

TEST(NameRules, DirNameAndDriveParts) {
  const NameRule cases[] = {
      {"C:\\site\\index.htm", "C:\\site\\", "index.htm", "C:"},
      {"index.htm", "", "index.htm", ""},
      {"C:\\site\\", "C:\\site\\", "", "C:"},
      // A colon is a drive only as "letter:" before a separator or the end.
      {"C:x.htm", "", "C:x.htm", ""},
      {"C:", "C:", "", "C:"},
      {"10:30.htm", "", "10:30.htm", ""},
      {"/site/x:y.htm", "/site/", "x:y.htm", ""},
      {"\\\\server\\share\\dir\\a.htm", "\\\\server\\share\\dir\\", "a.htm", "\\\\server\\share"},
      {"\\\\server", "\\\\", "server", "\\\\server"},
      {"/tmp/site/index.htm", "/tmp/site/", "index.htm", ""},
      {"docs/sub\\a.htm", "docs/sub\\", "a.htm", ""},
      {"news:comp.misc", "", "news:comp.misc", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DirPart(c.name), c.dir) << c.name;
    EXPECT_EQ(NamePart(c.name), c.file) << c.name;
    EXPECT_EQ(DrivePart(c.name), c.drive) << c.name;
  }
}

struct Relative {
  std::string base;
  std::string dest;
  std::string result;
};

TEST(RelativePathTable, WindowsNamesAsText) {
  const Relative cases[] = {
      {"C:\\site\\", "C:\\site\\a.htm", "a.htm"},
      {"C:\\site\\", "C:\\site\\sub\\a.htm", "sub\\a.htm"},
      {"C:\\site\\docs\\", "C:\\site\\a.htm", "..\\a.htm"},
      {"C:\\a\\b\\", "C:\\a\\c\\d.htm", "..\\c\\d.htm"},
      {"C:\\SITE\\", "c:\\site\\A.htm", "A.htm"},
      {"C:\\site\\", "D:\\x\\a.htm", "D:\\x\\a.htm"},
      {"C:\\site\\index.htm", "C:\\site\\sub\\a.htm", "sub\\a.htm"},
      // POSIX names: both separators split, the result uses backslashes.
      {"/tmp/out/", "/tmp/site/index.htm", "..\\site\\index.htm"},
      {"/tmp/out/map.htm", "/tmp/out/a/b.htm", "a\\b.htm"},
      {"/", "/a.htm", "a.htm"},
      // Letter case counts between POSIX names; it does not between DOS names.
      {"/site/docs/", "/site/Docs/a.htm", "..\\Docs\\a.htm"},
      {"/SITE/", "/site/a.htm", "..\\site\\a.htm"},
      {"C:\\Docs\\", "c:\\docs\\a.htm", "a.htm"},
      // A first component with a colon gets ".\\" so it reads as no drive or scheme.
      {"/site/", "/site/10:30.htm", ".\\10:30.htm"},
      {"/site/", "/site/x:\\y.htm", ".\\x:\\y.htm"},
      {"/site/", "/site/javascript:alert(1);'\\n'", ".\\javascript:alert(1);'\\n'"},
      {"/site/a/", "/site/x:y.htm", "..\\x:y.htm"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RelativePath(c.base, c.dest), c.result) << c.base << " | " << c.dest;
}

// No path function raises, whatever the text; a network name without a share
// once made RelativePath read past its directory part.
TEST(PathFunctions, NothingRaises) {
  const std::string names[] = {"", "\\", "\\\\", "\\\\x", "\\\\x\\", ":", "C:", "C:\\", "\\\\s\\sh",
                               // an empty server or share: normalizing must
                               // not move where the network part ends
                               "\\\\\\p", "\\\\\\\\/p>", "\\\\s\\\\sh", "..", "/..", "a:b:c",
                               std::string(5000, '/'), std::string("a\0b", 3)};
  for (const std::string& a : names) {
    EXPECT_NO_THROW(FullPath(a)) << a;
    EXPECT_NO_THROW(ResolvePath(a, a)) << a;
    EXPECT_EQ(DirPart(a) + NamePart(a), a);
    if (const std::string full = FullPath(a); !full.empty()) {
      EXPECT_EQ(FullPath(full), full) << a;
    }
    for (const std::string& b : names) EXPECT_NO_THROW(RelativePath(a, b)) << a << " | " << b;
  }
  EXPECT_EQ(RelativePath("\\\\x", "\\\\x"), "x");
}

TEST_F(HtmlToolTest, ResolvesAgainstARealDirectoryAndKeepsIt) {
  EXPECT_EQ(ResolvePath(dir("site/docs/"), "..\\x.htm"), dir("site/x.htm"));
  EXPECT_EQ(CurrentDirectory(), dir("site/docs"));
  EXPECT_EQ(ResolvePath(dir("site/docs"), "a/./b\\..\\c.htm"), dir("site/docs/a/c.htm"));
  // A directory name in file notation works as well.
  EXPECT_EQ(ResolvePath(UrlToDos(dir("site/img/")), "b.htm"), dir("site/img/b.htm"));
  EXPECT_EQ(CurrentDirectory(), dir("site/img"));
}

TEST_F(HtmlToolTest, MissingDirectoryLeavesTheLastOne) {
  ASSERT_TRUE(SetCurrentDirectory(dir("site/img")));
  EXPECT_EQ(ResolvePath(dir("site/nowhere/"), "b.htm"), dir("site/img/b.htm"));
  EXPECT_EQ(ResolvePath("", "b.htm"), dir("site/img/b.htm"));
  EXPECT_EQ(CurrentDirectory(), dir("site/img"));
  EXPECT_FALSE(SetCurrentDirectory(dir("site/nowhere")));
  EXPECT_EQ(CurrentDirectory(), dir("site/img"));
}

// The file system is asked about a directory once; its answer stands, even
// when the disk changes, until the answers are forgotten.
TEST_F(HtmlToolTest, DirectoryAnswersAreKeptUntilForgotten) {
  ForgetDirectories();
  ASSERT_TRUE(SetCurrentDirectory(dir("site/img")));
  EXPECT_EQ(ResolvePath(dir("site/late"), "b.htm"), dir("site/img/b.htm"));
  fs::create_directories(root_ / "site" / "late");
  EXPECT_EQ(ResolvePath(dir("site/late"), "b.htm"), dir("site/img/b.htm"));
  EXPECT_FALSE(EnterKnownDirectory(dir("site/late")));
  EXPECT_EQ(ResolvePath(dir("site/docs"), "a.htm"), dir("site/docs/a.htm"));
  fs::remove_all(root_ / "site" / "docs");
  EXPECT_TRUE(EnterKnownDirectory(dir("site/docs")));
  EXPECT_EQ(CurrentDirectory(), dir("site/docs"));
  // Asking without the kept answers sees the disk as it is.
  EXPECT_TRUE(SetCurrentDirectory(dir("site/late")));
  EXPECT_FALSE(SetCurrentDirectory(dir("site/docs")));

  ForgetDirectories();
  ASSERT_TRUE(SetCurrentDirectory(dir("site/img")));
  EXPECT_EQ(ResolvePath(dir("site/late"), "b.htm"), dir("site/late/b.htm"));
  EXPECT_EQ(ResolvePath(dir("site/docs"), "a.htm"), dir("site/late/a.htm"));
  ForgetDirectories();
}

TEST_F(HtmlToolTest, AbsoluteNamesAndTheRoot) {
  EXPECT_EQ(ResolvePath(dir("site"), "/etc/hosts"), "/etc/hosts");
  EXPECT_EQ(ResolvePath(dir("site"), "\\etc\\hosts"), "/etc/hosts");
  // A single backslash as directory is the root.
  EXPECT_EQ(ResolvePath("\\", "index.htm"), "/index.htm");
  EXPECT_EQ(CurrentDirectory(), "/");
  EXPECT_EQ(ResolvePath("\\", "/../../x.htm"), "/x.htm");
  // A name ending in a separator keeps it: it names a directory.
  EXPECT_EQ(ResolvePath(dir("site"), "sub\\"), dir("site/sub/"));
  // Drive names stay rules on text.
  EXPECT_EQ(ResolvePath(dir("site"), "C:\\site\\docs\\..\\a.htm"), "C:\\site\\a.htm");
}

TEST_F(HtmlToolTest, UnresolvableNamesComeBackUnchanged) {
  EXPECT_EQ(ResolvePath(dir("site"), ""), "");
  const std::string tooLong(5000, 'x');
  EXPECT_EQ(ResolvePath(dir("site"), tooLong), tooLong);
}

}  // namespace
