// Mapping from the command line against the site view in this process: --depth
// gives the tree that expansions from code give, --index the file SaveIndex
// writes, and --all reads every page once, so cycles end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <set>
#include <utility>

#include "CliRun.h"
#include "HtmlTool.h"
#include "twWebView.h"

namespace {

using namespace cli;

// The window's tree after Open (depth 1) and after opening each child of the
// root as well (depth 2).
void expandFromCode(TWebView& view, int depth) {
  TTreeNode* root = view.Items().GetFirstNode();
  if (depth >= 1) view.Expand(root, false);
  if (depth >= 2)
    for (int i = 0; i < root->Count(); ++i) view.Expand(root->Item(i), false);
}

// The records and totals the json report should hold for the view's tree.
std::vector<std::string> recordsOf(TWebView& view) {
  const std::string rootDir = DirPart(view.RootPage());
  std::vector<std::string> rows;
  for (int i = 0; i < view.Items().Count(); ++i) {
    TTreeNode* node = view.Items().Item(i);
    if (!node->Parent() || !node->IsVisible()) continue;
    view.UpdateBaseDir(node->Parent());
    const std::string page = ResolvePath(view.BaseDir(), node->Parent()->Text());
    const std::string state(LinkStateName(node->State()));
    // Names of this fixture that are not UTF-8 come back as raw bytes.
    const std::string reason = view.VerdictOf(node).text;
    rows.push_back(page.substr(rootDir.size()) + "\t" + std::to_string(node->SourceLine()) + "\t" +
                   view.ShownLink(node) + "\t" + std::string(LinkKindName(node->Kind())) + "\t" +
                   state + (reason.empty() ? "" : "\t" + reason));
  }
  // Pages read: each page once, however many nodes read it.
  std::set<std::pair<std::uint64_t, std::uint64_t>> pages;
  for (int i = 0; i < view.Items().Count(); ++i) {
    TTreeNode* node = view.Items().Item(i);
    if (node->State() != TLinkState::Found) continue;
    view.UpdateBaseDir(node);
    struct stat st {};
    if (::stat(HostPath(view.LocalFileOf(node)).c_str(), &st) == 0)
      pages.insert({st.st_dev, st.st_ino});
  }
  rows.push_back("totals\t" + std::to_string(pages.size()) + "\t" +
                 std::to_string(view.VisibleCount() - 1) + "\t" +
                 std::to_string(view.BrokenCount()) + "\t0\t0");
  return rows;
}

TEST(CliMapping, DepthGivesTheTreeOfExpansionsFromCode) {
  for (const char* site : {"site", "cycle", "clean"}) {
    for (int depth : {1, 2}) {
      const std::string root = kData + "/" + site + "/index.htm";
      TWebView view;
      view.SetRootPage(root);
      expandFromCode(view, depth);
      const Result r = RunCli({"--format", "json", "--depth", std::to_string(depth), root});
      EXPECT_EQ(JsonRecords(r.out), recordsOf(view)) << site << " depth " << depth;
      EXPECT_EQ(r.status, view.BrokenCount() > 0 ? 1 : 0) << site;
    }
  }
}

TEST(CliMapping, IndexIsWhatSaveIndexWrites) {
  for (const char* site : {"site", "cycle"}) {
    const std::string root = kData + "/" + site + "/index.htm";
    TempDir out;
    // A relative index name is taken from the working directory.
    const Result r = RunCli({"-d", "2", "-q", "-o", "cli.htm", root}, out.path().string());
    ASSERT_NE(r.status, 2) << r.err;
    TWebView view;
    view.SetRootPage(root);
    expandFromCode(view, 2);
    view.SaveIndex(out / "core.htm");
    const std::string expected = ReadFile(out.path() / "core.htm");
    ASSERT_NE(expected, "");
    EXPECT_EQ(ReadFile(out.path() / "cli.htm"), expected) << site;
  }
}

TEST(CliMapping, RelativeRootIsTakenFromTheWorkingDirectory) {
  const Result relative = RunCli({"-f", "json", "-d", "2", "index.htm"}, kData + "/site");
  const Result absolute = RunCli({"-f", "json", "-d", "2", kData + "/site/index.htm"});
  EXPECT_EQ(relative.status, 1);
  EXPECT_EQ(JsonRecords(relative.out), JsonRecords(absolute.out));
  EXPECT_EQ(relative.err, "");
}

TEST(CliMapping, AllReadsEveryPageOnceAndEndsOnCycles) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> records;
    int status;
  };
  const std::string cycle = kData + "/cycle/index.htm";
  const Case cases[] = {
      // index -> a -> index, a -> sub/b -> a, b, and two links to one missing
      // page: each page read at its first place, a leaf with its state elsewhere.
      {{"--all", cycle},
       {
           "index.htm\t2\ta.htm\tpage\tfound",
           "a.htm\t2\tindex.htm\tpage\tfound",
           "a.htm\t3\tsub/b.htm\tpage\tfound",
           "sub/b.htm\t2\t../a.htm\tpage\tfound",
           "sub/b.htm\t3\t../missing.htm\tpage\tbroken\tnot found",
           "sub/b.htm\t4\tb.htm\tpage\tfound",
           "index.htm\t3\tmissing.htm\tpage\tbroken\tnot found",
           "totals\t3\t7\t2\t0\t0",
       },
       1},
      // A depth bounds --all.
      {{"--all", "--depth", "1", cycle},
       {
           "index.htm\t2\ta.htm\tpage\tfound",
           "index.htm\t3\tmissing.htm\tpage\tbroken\tnot found",
           "totals\t2\t2\t1\t0\t0",
       },
       1},
      {{"--all", kData + "/clean/index.htm"},
       {
           "index.htm\t2\tpage.htm\tpage\tfound",
           "page.htm\t2\tindex.htm\tpage\tfound",
           "index.htm\t3\tmailto:me@example.com\tmail\tunchecked",
           "totals\t2\t3\t0\t0\t0",
       },
       0},
      // A page that fails half-way keeps the links read before the failure;
      // the links after it on the page that links to it are read all the same.
      {{"--all", kData + "/long/index.htm"},
       {
           "index.htm\t2\tlong.htm\tpage\tfound\tLine too long on line 3",
           "long.htm\t2\tgood.htm\tpage\tfound",
           "index.htm\t3\tmissing.htm\tpage\tbroken\tnot found",
           "index.htm\t4\tgood.htm\tpage\tfound",
           "totals\t3\t4\t1\t0\t1",
       },
       1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--format=json");
    const Result r = RunCli(args);
    EXPECT_EQ(JsonRecords(r.out), c.records) << c.args.back();
    EXPECT_EQ(r.status, c.status) << c.args.back();
  }
}

}  // namespace
