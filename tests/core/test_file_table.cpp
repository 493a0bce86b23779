// The file table: what a directory's listing answers must be what a look-up
// of the name answers, reason and all; and what is kept for a run is kept only
// while the disk holds still.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "FileTable.h"
#include "TreeView.h"
#include "WebLinkRules.h"
#include "twWebView.h"

namespace fs = std::filesystem;

namespace {

class TempSite {
 public:
  TempSite() {
    std::string pattern = (fs::temp_directory_path() / "sitelark-files-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root_ = pattern;
  }
  ~TempSite() {
    // Locked directories are opened again so that they can go.
    for (const char* locked : {"locked", "listonly"})
      if (fs::exists(root_ / locked)) fs::permissions(root_ / locked, fs::perms::owner_all);
    fs::remove_all(root_);
  }
  void Write(const std::string& name, const std::string& text = "x") const {
    fs::create_directories((root_ / name).parent_path());
    std::ofstream(root_ / name) << text;
  }
  std::string Path(const std::string& name) const { return (root_ / name).string(); }
  const fs::path& Root() const { return root_; }

 private:
  fs::path root_;
};

std::string describe(const TFileFacts& f) {
  return f.Exists() ? (f.directory ? "directory" : "file") : std::strerror(f.error);
}

// Names keep the index they came with through every growth of the table,
// and a name never added is absent, however near its hash falls.
TEST(NameIndex, EveryNameKeepsItsIndexThroughGrowth) {
  TNameIndex index;
  constexpr std::uint32_t kNames = 5000;
  for (std::uint32_t i = 0; i < kNames; ++i)
    EXPECT_EQ(index.Add("/site/d" + std::to_string(i % 97) + "/p" + std::to_string(i)), i);
  EXPECT_EQ(index.Size(), kNames);
  for (std::uint32_t i = 0; i < kNames; ++i) {
    const std::string name = "/site/d" + std::to_string(i % 97) + "/p" + std::to_string(i);
    ASSERT_EQ(index.Find(name), i) << name;
    EXPECT_EQ(index.Add(name), i) << name;
    EXPECT_EQ(index.Name(i), name);
    EXPECT_EQ(index.Find(name + "x"), TNameIndex::kAbsent) << name;
  }
  EXPECT_EQ(index.Size(), kNames);
  EXPECT_EQ(index.Find(""), TNameIndex::kAbsent);
  EXPECT_EQ(index.Add(""), kNames);
  index.Clear();
  EXPECT_EQ(index.Find("/site/d0/p0"), TNameIndex::kAbsent);
  EXPECT_EQ(index.Add("/site/d0/p0"), 0u);
}

// Each name as a listing of its directory answers it, against a look-up of its
// own: missing, found, a dangling or looping symbolic link, a name under a
// file, under a directory that cannot be listed or searched, a name that
// differs from a listed one by letter case only.
TEST(FileTable, AListingAnswersEveryNameAsALookUpWould) {
  TempSite site;
  site.Write("page.html");
  site.Write("sub/inner.html");
  site.Write("locked/hidden.html");
  site.Write("listonly/seen.html");
  fs::create_symlink("nowhere.html", site.Root() / "dangling.html");
  fs::create_symlink("loop2.html", site.Root() / "loop.html");
  fs::create_symlink("loop.html", site.Root() / "loop2.html");
  fs::create_directory_symlink("sub", site.Root() / "alias");
  fs::permissions(site.Root() / "locked", fs::perms::owner_exec);    // searched, not listed
  fs::permissions(site.Root() / "listonly", fs::perms::owner_read);  // listed, not searched
  const bool root = ::geteuid() == 0;                                // no permission stops root
  struct Case {
    const char* name;
    const char* expected;  // as describe() tells it
  };
  const Case cases[] = {
      {"page.html", "file"},
      {"missing.html", std::strerror(ENOENT)},
      {"Page.html", std::strerror(ENOENT)},
      {"PAGE.HTML", std::strerror(ENOENT)},
      {"dangling.html", std::strerror(ENOENT)},
      {"loop.html", std::strerror(ELOOP)},
      {"page.html/x.html", std::strerror(ENOTDIR)},
      {"gone/x.html", std::strerror(ENOENT)},
      {"sub", "directory"},
      {"sub/", "directory"},
      {"sub/inner.html", "file"},
      {"sub/other.html", std::strerror(ENOENT)},
      {"alias/inner.html", "file"},
      {"alias/other.html", std::strerror(ENOENT)},
      {"locked/hidden.html", "file"},
      {"locked/other.html", std::strerror(ENOENT)},
      {"listonly/seen.html", root ? "file" : std::strerror(EACCES)},
      {"listonly/other.html", root ? std::strerror(ENOENT) : std::strerror(EACCES)},
  };
  TFileTable table;
  table.SetDiskHoldsStill(true);
  for (const Case& c : cases) {
    const std::string path = site.Path(c.name);
    const TFileFacts& kept = table.Facts(table.IdOf(path));
    EXPECT_EQ(describe(kept), c.expected) << c.name;
    EXPECT_EQ(describe(kept), describe(TFileTable::StatNow(path))) << c.name;
    EXPECT_EQ(&table.Facts(table.IdOf(path)), &kept) << c.name;  // asked once
  }
}

// A name made after its directory was listed: a run that holds the disk still
// keeps the listing until the table is cleared; otherwise a new epoch asks again.
TEST(FileTable, ANameMadeAfterTheListingIsSeenWhenTheAnswersMayBeOld) {
  for (const bool still : {true, false}) {
    TempSite site;
    site.Write("page.html");
    TFileTable table;
    table.SetDiskHoldsStill(still);
    EXPECT_TRUE(table.Facts(table.IdOf(site.Path("page.html"))).Exists());
    const std::uint32_t later = table.IdOf(site.Path("later.html"));
    EXPECT_FALSE(table.Facts(later).Exists());
    site.Write("later.html");
    table.NewEpoch();
    EXPECT_EQ(table.Facts(later).Exists(), !still) << still;
    table.Clear();
    EXPECT_TRUE(table.Facts(table.IdOf(site.Path("later.html"))).Exists()) << still;
  }
}

// The same through the web rules: the window sees a page made after its link
// was judged once it classifies the link again; a run of the command line
// (the disk held still) keeps its first answer until a new root.
TEST(FileTable, TheWindowSeesAPageMadeAfterItsLinkWasJudged) {
  for (const bool still : {false, true}) {
    TempSite site;
    site.Write("index.html", "<a href=page.html>p</a><a href=later.html>l</a>");
    site.Write("page.html");
    TWebView view;
    TWebRulesOptions options;
    options.diskHoldsStill = still;
    view.SetLinkRules(MakeWebLinkRules(options));
    view.SetRootPage(site.Path("index.html"));
    TTreeNode* top = view.Items().GetFirstNode();
    view.Expand(top, false);
    ASSERT_EQ(top->Count(), 2);
    EXPECT_EQ(top->Item(1)->State(), TLinkState::Broken);
    EXPECT_EQ(top->Item(1)->ReasonCode(), TReasonCode::NotFound);
    site.Write("later.html");
    view.Collapse(top);
    view.Expand(top, false);
    EXPECT_EQ(top->Item(1)->State(), still ? TLinkState::Broken : TLinkState::Found) << still;
    view.SetRootPage(site.Path("index.html"));
    top = view.Items().GetFirstNode();
    view.Expand(top, false);
    EXPECT_EQ(top->Item(1)->State(), TLinkState::Found) << still;
  }
}

}  // namespace
