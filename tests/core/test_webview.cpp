/*
 * Drives TWebView, a tree of links, over small sites on disk and checks its nodes, events and
 * counts. SetRootPage reads the root page at once and adds its links as unread children; expanding
 * a node then classifies those children and reads the local pages among them, one level ahead of
 * what is shown. Kind, state and children therefore change at different moments, and many tests
 * depend on the order of SetRootPage, Expand or UserExpand, and collapse. Tests that change files
 * work on a temporary copy of a site.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "HtmlTool.h"
#include "UiHooks.h"
#include "twWebView.h"

namespace fs = std::filesystem;

namespace {

// Roots are named by their full path and a node's kind goes by its whole text, so a data path that
// itself held a keyword such as "news" or "http" would keep these roots from opening.
const std::string kData = SITELARK_TEST_DATA;

std::vector<std::string> childTexts(TTreeNode* node) {
  std::vector<std::string> out;
  for (int i = 0; i < node->Count(); ++i) out.push_back(node->Item(i)->Text());
  return out;
}

// Counts the slow way, for comparison with the view's own counts.
void expectCounts(TWebView& view) {
  // Items() runs over the whole tree, not just the top level. Visibility and brokenness are
  // counted apart, because a broken node inside a closed branch still counts as broken.
  int visible = 0;
  int broken = 0;
  for (int i = 0; i < view.Items().Count(); ++i) {
    TTreeNode* n = view.Items().Item(i);
    visible += n->IsVisible() ? 1 : 0;
    broken += n->State() == TLinkState::Broken ? 1 : 0;
  }
  EXPECT_EQ(view.VisibleCount(), visible);
  EXPECT_EQ(view.BrokenCount(), broken);
}

// A site copied into a temporary directory, so that tests may change it.
class TempSite {
 public:
  explicit TempSite(const std::string& fixture) {
    // The process id keeps test runs going on side by side apart, and the counter separates
    // several sites within one run.
    dir_ = fs::temp_directory_path() /
           ("sitelark-view-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    // A directory left by an earlier process with the same id would make the copy fail on files
    // that already exist.
    fs::remove_all(dir_);
    fs::copy(kData + "/" + fixture, dir_, fs::copy_options::recursive);
  }
  ~TempSite() { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, const std::string& text) const {
    // The stream is a temporary, so the file is flushed and closed by the end of this statement
    // and the view can read it straight afterwards. An existing file is replaced.
    std::ofstream(path(name), std::ios::binary) << text;
  }

 private:
  fs::path dir_;
  static inline int counter_ = 0;
};

TEST(GetLinkTarget, TakesTheTargetAsWritten) {
  struct Case {
    std::string tag;
    std::string target;
  };
  // Text in double quotes wins, even when it belongs to another attribute, as with TITLE. Without
  // such quotes the target is the rest of the tag after the first "HREF=", further attributes
  // included. If neither rule gives a text, as with empty or unclosed quotes or spaces around "=",
  // the whole tag text is returned.
  const Case cases[] = {
      {"A HREF=page.htm", "page.htm"},
      {"a href=Page.HTM", "Page.HTM"},
      {"A HREF=page.htm TARGET=main", "page.htm TARGET=main"},
      {"A HREF=\"page.htm\" TARGET=main", "page.htm"},
      {"A HREF=page.htm TITLE=\"Title\"", "Title"},
      {"a href='single.htm'", "'single.htm'"},
      {"a href=\"\"", "a href=\"\""},
      {"a href=\"open", "a href=\"open"},
      {"a HREF=one.htm href=two.htm", "one.htm href=two.htm"},
      {"a href = spaced.htm", "a href = spaced.htm"},
      {"a name=top", "a name=top"},
      {"a\nhref=\"x.htm\"", "x.htm"},
  };
  TWebView view;
  for (const auto& c : cases) EXPECT_EQ(view.GetLinkTarget(c.tag), c.target) << c.tag;
}

TEST(ScanPage, EveryStartTagWithAnHrefGivesAChildInDocumentOrder) {
  TWebView view;
  // Setting the root reads its page without opening it, so the children exist already while only
  // the root is visible.
  view.SetRootPage(kData + "/scan/index.htm");
  TTreeNode* root = view.Items().GetFirstNode();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->State(), TLinkState::Found);
  const std::vector<std::string> expected = {
      "http:\\\\example.com\\",
      "style.css",
      "page.htm",
      "Page.HTM",
      "'single.htm'",
      "page.htm",
      "sub\\",
      "run.exe?x=1",
      "a href=\"\"",
      "sub\\map.htm",
      "sub\\two-lines.htm",
  };
  // Duplicates are kept, one child for each tag, and the names keep the case they have in the
  // page.
  EXPECT_EQ(childTexts(root), expected);
  // The line where "HREF=" begins, also in a tag spread over two lines.
  EXPECT_EQ(root->Item(2)->SourceLine(), 5);
  EXPECT_EQ(root->Item(10)->SourceLine(), 16);
  EXPECT_EQ(root->Item(10)->SourceColumn(), 1);
  // New children are neither classified nor scanned.
  EXPECT_EQ(root->Item(0)->Kind(), TLinkKind::Page);
  EXPECT_EQ(root->Item(0)->State(), TLinkState::Unchecked);
  EXPECT_FALSE(root->Expanded());
  EXPECT_EQ(view.VisibleCount(), 1);
  EXPECT_EQ(view.BrokenCount(), 0);
}

TEST(ScanPage, ExpandingTheRootScansLocalChildrenOneLevelAhead) {
  TWebView view;
  view.SetRootPage(kData + "/scan/index.htm");
  TTreeNode* root = view.Items().GetFirstNode();
  view.Expand(root, false);
  // One row for each child in page order, giving what the look ahead should have made of it. The
  // number of children tells a page that was read from one that was only listed.
  struct Expect {
    TLinkKind image;
    TLinkState state;
    int children;
  };
  const Expect expected[] = {
      {TLinkKind::Web, TLinkState::Unchecked, 0},  // the base tag's web address
      {TLinkKind::Page, TLinkState::Broken, 0},    // style.css is missing
      {TLinkKind::Page, TLinkState::Found, 0},     // page.htm
      {TLinkKind::Page, TLinkState::Broken, 0},    // Page.HTM: names are case-sensitive here
      {TLinkKind::Page, TLinkState::Broken, 0},    // quotes stay part of the name
      {TLinkKind::Page, TLinkState::Found, 0},     // page.htm again
      {TLinkKind::Page, TLinkState::Broken, 0},    // a directory is no page
      {TLinkKind::Page, TLinkState::Broken, 0},    // the query is part of the name
      {TLinkKind::Page, TLinkState::Broken, 0},    // the whole tag text
      {TLinkKind::Page, TLinkState::Found, 1},     // sub\map.htm links back up
      {TLinkKind::Page, TLinkState::Broken, 0},    // sub\two-lines.htm is missing
  };
  // Must stop the test on a mismatch, since the loop indexes both the children and the expected
  // rows up to 10.
  ASSERT_EQ(root->Count(), 11);
  for (int i = 0; i < 11; ++i) {
    TTreeNode* child = root->Item(i);
    EXPECT_EQ(child->Kind(), expected[i].image) << child->Text();
    EXPECT_EQ(child->State(), expected[i].state) << child->Text();
    EXPECT_EQ(child->Count(), expected[i].children) << child->Text();
  }
  EXPECT_EQ(root->Item(9)->Item(0)->Text(), "..\\page.htm");
  // The root and its 11 children are visible. The link found inside sub\map.htm is in the tree
  // too, but its parent is closed.
  EXPECT_EQ(view.VisibleCount(), 12);
  // These are the rows marked Broken above. The web address is not among them: it stays Unchecked
  // because it is never read.
  EXPECT_EQ(view.BrokenCount(), 7);
  expectCounts(view);
}

TEST(ScanPage, RootsThatCannotBeReadAreBroken) {
  // An empty name, a missing file and a directory with and without its final slash all leave a
  // root node in place, so the view can show what failed.
  const std::string cases[] = {"", kData + "/scan/missing.htm", kData + "/scan", kData + "/scan/"};
  for (const auto& name : cases) {
    TWebView view;
    view.SetRootPage(name);
    TTreeNode* root = view.Items().GetFirstNode();
    ASSERT_NE(root, nullptr) << name;
    EXPECT_EQ(root->Text(), name);
    EXPECT_EQ(root->State(), TLinkState::Broken) << name;
    EXPECT_EQ(view.VisibleCount(), 1);
    EXPECT_EQ(view.BrokenCount(), 1);
    view.Expand(root, false);  // no children: nothing happens
    EXPECT_EQ(root->Kind(), TLinkKind::Page);
    EXPECT_FALSE(root->Classified());  // no rule has looked at it
  }
}

TEST(ScanPage, ARelativeRootIsTakenFromTheRootDirectory) {
  // The current directory outlasts the test, so it is saved here and put back at the end for the
  // tests that follow.
  const std::string saved = CurrentDirectory();
  ASSERT_TRUE(SetCurrentDirectory(kData + "/scan"));
  TWebView view;
  view.SetRootPage("index.htm");  // exists in the current directory, not in "/"
  EXPECT_EQ(view.Items().GetFirstNode()->State(), TLinkState::Broken);
  SetCurrentDirectory(saved);
}

TEST(ScanPage, AFifoNamedLikeAPageIsBrokenWithoutBlocking) {
  TempSite site("scan");
  // The fixture's page has to go first, as mkfifo fails on a name that exists.
  fs::remove(site.path("page.htm"));
  ASSERT_EQ(::mkfifo(site.path("page.htm").c_str(), 0600), 0);
  TWebView view;
  view.SetRootPage(site.path("index.htm"));
  // Opening a FIFO for reading normally waits for a writer, and there is none here. A view that
  // opened it like a plain file would hang in this call instead of failing the check below.
  view.Expand(view.Items().GetFirstNode(), false);
  EXPECT_EQ(view.Items().GetFirstNode()->Item(2)->State(), TLinkState::Broken);
}

TEST(ScanPage, AFailureMidPageKeepsTheChildrenFoundSoFar) {
  TempSite site("scan");
  // Two links, then a line far longer than the tokenizer's buffer without a
  // line feed or a ">" to cut it at.
  site.write("index.htm", "<a href=\"one.htm\">\n<a href=\"two.htm\">\n" + std::string(10000, 'x') +
                              "\n<a href=\"three.htm\">\n");
  TWebView view;
  int expandedEvents = 0;
  view.OnExpanded = [&](TTreeView*, TTreeNode*) { ++expandedEvents; };
  // The exception leaves SetRootPage, yet the tree stays usable: the root keeps its Found state
  // and the two links before the long line, while three.htm after it is never reached.
  EXPECT_THROW(view.SetRootPage(site.path("index.htm")), EParserError);
  TTreeNode* root = view.Items().GetFirstNode();
  EXPECT_EQ(root->State(), TLinkState::Found);
  EXPECT_EQ(childTexts(root), (std::vector<std::string>{"one.htm", "two.htm"}));
  // A completed load fires OnExpanded once for the root, so zero shows that a failed one does not
  // report success.
  EXPECT_EQ(expandedEvents, 0);
}

// The failure names the page being read, the root's or a child's read ahead
// during an expansion, and keeps its message.
TEST(ScanPage, AFailureNamesThePageItHappenedIn) {
  TempSite site("scan");
  const std::string tooLong = std::string(10000, 'x') + "\n";
  site.write("bad.htm", "<a href=\"one.htm\">\n" + tooLong);
  // This page reads well as a root. The failure comes only when its first child, bad.htm, is read
  // ahead, so the name reported must be the child's and not that of the node being expanded.
  site.write("good.htm", "<a href=\"bad.htm\">\n<a href=\"good.htm\">\n");
  struct Case {
    const char* root;
    bool expand;
  };
  // The first case throws from SetRootPage and the second from Expand, which is why both calls
  // stand inside the try block.
  for (const Case& c : {Case{"bad.htm", false}, Case{"good.htm", true}}) {
    TWebView view;
    std::string page;
    std::string message;
    try {
      view.SetRootPage(site.path(c.root));
      if (c.expand) view.Expand(view.Items().GetFirstNode(), false);
    } catch (const EParserError& e) {
      page = e.Page();
      message = e.what();
    }
    EXPECT_EQ(page, site.path("bad.htm")) << c.root;
    EXPECT_EQ(message, "Line too long on line 2") << c.root;
  }
}

TEST(UpdateBaseDir, ResolvesEachLevelAgainstThePageThatLinksToIt) {
  TWebView view;
  const std::string site = kData + "/basedir/site/";
  view.SetRootPage(site + "index.htm");
  TTreeNode* root = view.Items().GetFirstNode();
  // Each level has to be opened before the next can be fetched, because the children of a page
  // appear only once it has been read.
  view.Expand(root, false);
  TTreeNode* a = root->Item(0);
  view.UserExpand(a);
  TTreeNode* b = a->Item(0);
  view.UserExpand(b);
  TTreeNode* c = b->Item(0);
  EXPECT_EQ(c->Text(), "c.htm");
  EXPECT_EQ(c->State(), TLinkState::Found);
  // The base of a node is the directory of the page that holds the link, not of the page it leads
  // to: b is linked from a page in docs/, so its base is docs/. The root has no such page and gets
  // "\".
  const std::pair<TTreeNode*, std::string> cases[] = {
      {root, "\\"}, {a, site}, {b, site + "docs/"}, {c, site + "img/"}};
  for (const auto& [node, dir] : cases) {
    view.UpdateBaseDir(node);
    EXPECT_EQ(view.BaseDir(), dir) << node->Text();
  }
  // The last call left the base at img/, but the current directory is docs/, one level behind. The
  // two must not be taken for each other.
  EXPECT_EQ(CurrentDirectory() + "/", site + "docs/");
}

TEST(Classification, KeywordsAnywhereAndWhichOneWins) {
  struct Case {
    std::string text;
    TLinkKind image;
    bool expandable;
  };
  const Case cases[] = {
      {"page.htm", TLinkKind::Page, true},
      {"Http:\\\\host\\x.htm", TLinkKind::Web, false},
      {"mailto:me@example.com", TLinkKind::Mail, false},
      {"news:comp.misc", TLinkKind::News, false},
      {"#top", TLinkKind::Anchor, false},
      {"ftp:\\\\host\\file", TLinkKind::Other, false},
      {"gopher:\\\\host", TLinkKind::Other, false},
      {"newsletter.htm", TLinkKind::News, false},
      {"httpdocs\\index.htm", TLinkKind::Web, false},
      {"ftpinfo.htm", TLinkKind::Other, false},
      {"page.htm#top", TLinkKind::Anchor, false},
      {"http:\\\\host\\page.htm#top", TLinkKind::Anchor, false},
      {"http:\\\\news.example.com\\", TLinkKind::News, false},
      {"mailto:news@example.com", TLinkKind::News, false},
      {"ftp:\\\\host\\mailto", TLinkKind::Mail, false},
  };
  TWebView view;
  TTreeNode* root = view.Items().Add("root");
  for (const auto& c : cases) {
    TTreeNode* node = view.Items().AddChild(root, c.text);
    // Gives the node something to open, so that a refusal cannot come from its having no children.
    view.Items().AddChild(node, "grandchild");
    // MayExpand sets the kind as a side effect, so the two checks after it depend on this call
    // coming first.
    EXPECT_EQ(view.MayExpand(node), c.expandable) << c.text;
    EXPECT_EQ(node->Kind(), c.image) << c.text;
    EXPECT_TRUE(node->Classified()) << c.text;
  }
}

// Records the events of a view and what it counts at each of them.
struct EventLog {
  // The handlers replace those the view had and capture this, so the log must stay alive and
  // unmoved while the view can fire events. The count is taken inside the handler, which shows
  // whether nodes were already visible at that moment.
  explicit EventLog(TWebView& view) {
    view.OnExpanded = [this](TTreeView* v, TTreeNode* n) {
      log.push_back("expanded " + n->Text() + " " +
                    std::to_string(static_cast<TWebView*>(v)->VisibleCount()));
    };
    view.OnCollapsed = [this](TTreeView* v, TTreeNode* n) {
      log.push_back("collapsed " + n->Text() + " " +
                    std::to_string(static_cast<TWebView*>(v)->VisibleCount()));
    };
    view.OnExpanding = [this](TTreeView*, TTreeNode* n, bool& allow) {
      log.push_back("expanding " + n->Text());
      // The event is logged before it is decided, so a refused node still appears in the log.
      allow = n->Text() != refuse;
    };
  }
  std::vector<std::string> log;
  std::string refuse;
};

TEST(Expansion, FromCodeAndByTheUserInTheirOrder) {
  TWebView view;
  EventLog events(view);
  view.SetRootPage(kData + "/expand/index.htm");
  TTreeNode* root = view.Items().GetFirstNode();
  view.Expand(root, false);
  // The first entry comes from SetRootPage and has no "expanding" before it. In Expand the root is
  // asked first, then each child in turn: local pages get both events, even the missing one, while
  // web, mail and anchor links are only asked. The root's own "expanded" comes last.
  std::vector<std::string> expected = {
      "expanded " + root->Text() + " 1",
      "expanding " + root->Text(),
      "expanding pages\\one.htm",
      "expanded pages\\one.htm 1",
      "expanding pages\\two.htm",
      "expanded pages\\two.htm 1",
      "expanding missing.htm",
      "expanded missing.htm 1",
      "expanding http:\\\\example.com\\x.htm",
      "expanding mailto:me@example.com",
      "expanding pages\\one.htm#top",
      "expanded " + root->Text() + " 1",  // from code: children not shown yet
  };
  EXPECT_EQ(events.log, expected);
  // The root and six children, now that Expand has returned; the events above still saw 1.
  EXPECT_EQ(view.VisibleCount(), 7);
  EXPECT_EQ(view.BrokenCount(), 1);

  events.log.clear();
  TTreeNode* one = root->Item(0);
  EXPECT_TRUE(view.UserExpand(one));  // by the user: children shown first
  // The seven visible nodes and the two links of one.htm make 9 already at the first "expanded".
  // From code the same events would have reported the count from before the opening.
  expected = {"expanding pages\\one.htm", "expanding two.htm",   "expanded two.htm 9",
              "expanding gone.htm",       "expanded gone.htm 9", "expanded pages\\one.htm 9"};
  EXPECT_EQ(events.log, expected);
  EXPECT_EQ(view.BrokenCount(), 2);
  expectCounts(view);
}

TEST(Expansion, CollapseAllDeletesGrandchildrenAndFiresOnce) {
  TWebView view;
  view.SetRootPage(kData + "/expand/index.htm");
  TTreeNode* root = view.Items().GetFirstNode();
  view.Expand(root, false);
  view.UserExpand(root->Item(0));
  // Attached only now, so that the events of the two expansions stay out of the log.
  EventLog events(view);
  view.FullCollapse();
  // Nine nodes were visible before the call. The event reports 7, so the two grandchildren are
  // gone by then, while the root's own children still count as visible.
  EXPECT_EQ(events.log, (std::vector<std::string>{"collapsed " + root->Text() + " 7"}));
  EXPECT_FALSE(root->Expanded());
  // The children survive with their states; only what lies below them is deleted and has to be
  // read again.
  EXPECT_EQ(root->Count(), 6);
  for (int i = 0; i < root->Count(); ++i) EXPECT_EQ(root->Item(i)->Count(), 0);
  EXPECT_EQ(view.VisibleCount(), 1);
  EXPECT_EQ(view.BrokenCount(), 1);  // missing.htm stays broken, hidden
  expectCounts(view);
}

TEST(Expansion, ASecondExpansionReadsThePagesAgain) {
  TempSite site("expand");
  TWebView view;
  view.SetRootPage(site.path("index.htm"));
  TTreeNode* root = view.Items().GetFirstNode();
  view.Expand(root, false);
  EXPECT_EQ(root->Item(0)->Count(), 2);
  view.UserCollapse(root);
  site.write("pages/one.htm", "<a href=\"x.htm\"><a href=\"y.htm\"><a href=\"z.htm\">");
  view.UserExpand(root);
  // The three new links stand alone, so the two from the first reading were neither kept nor added
  // to.
  EXPECT_EQ(childTexts(root->Item(0)), (std::vector<std::string>{"x.htm", "y.htm", "z.htm"}));
}

TEST(Expansion, ARootNamedWithAKeywordIsScannedButNeverOpens) {
  TWebView view;
  view.SetRootPage(kData + "/news/index.htm");
  TTreeNode* root = view.Items().GetFirstNode();
  // The fixture's directory name puts "news" into the root's text. Loading does not look at the
  // kind, so the page is read all the same.
  EXPECT_EQ(root->Count(), 2);
  view.Expand(root, false);
  EXPECT_FALSE(view.UserExpand(root));
  EXPECT_FALSE(root->Expanded());
  // The attempt to expand is what classified the root. Its children stay Unchecked because the
  // refusal comes before any reading ahead.
  EXPECT_EQ(root->Kind(), TLinkKind::News);
  EXPECT_EQ(view.VisibleCount(), 1);
  EXPECT_EQ(root->Item(0)->State(), TLinkState::Unchecked);
}

TEST(Expansion, AnOnExpandingHandlerThatRefusesKeepsThePageUnread) {
  TWebView view;
  EventLog events(view);
  events.refuse = "pages\\one.htm";
  view.SetRootPage(kData + "/expand/index.htm");
  TTreeNode* root = view.Items().GetFirstNode();
  view.Expand(root, false);
  TTreeNode* one = root->Item(0);
  // Classification comes before the handler is asked, so a refused node has its kind but neither a
  // state nor children. The refusal is for that node alone: its next sibling is read as usual.
  EXPECT_EQ(one->Kind(), TLinkKind::Page);
  EXPECT_TRUE(one->Classified());
  EXPECT_EQ(one->State(), TLinkState::Unchecked);
  EXPECT_EQ(one->Count(), 0);
  EXPECT_EQ(root->Item(1)->State(), TLinkState::Found);
}

TEST(Expansion, BrokenNodesUnderCollapsedBranchesStillCount) {
  TWebView view;
  view.SetRootPage(kData + "/expand/index.htm");
  TTreeNode* root = view.Items().GetFirstNode();
  view.Expand(root, false);
  view.UserExpand(root->Item(0));  // gone.htm is broken below it
  // One is missing.htm under the root, the other gone.htm under one.htm.
  EXPECT_EQ(view.BrokenCount(), 2);
  view.UserCollapse(root);  // the user's collapse deletes below the children
  EXPECT_EQ(view.BrokenCount(), 1);
  // Expanding the root reads one.htm again and brings gone.htm back Unchecked. Only opening
  // one.htm marks it Broken once more, hence both calls.
  view.Expand(root, false);
  view.UserExpand(root->Item(0));
  // Collapsing deletes below the children of the collapsed node. Here gone.htm is itself such a
  // child, so it is hidden but stays in the count.
  view.UserCollapse(root->Item(0));  // gone.htm hidden but kept
  EXPECT_EQ(view.VisibleCount(), 7);
  EXPECT_EQ(view.BrokenCount(), 2);
  expectCounts(view);
}

TEST(Expansion, AnEditedNodeIsResolvedByItsNewText) {
  TWebView view;
  view.SetRootPage(kData + "/expand/index.htm");
  TTreeNode* root = view.Items().GetFirstNode();
  view.Expand(root, false);
  TTreeNode* missing = root->Item(2);
  EXPECT_EQ(missing->State(), TLinkState::Broken);
  // The new text alone does not change the state. The link is looked up again when its parent is
  // next expanded, so the root is closed and reopened. The pointer stays valid throughout, because
  // collapsing the root keeps its direct children.
  view.EditText(missing, "pages\\two.htm");
  view.UserCollapse(root);
  view.UserExpand(root);
  EXPECT_EQ(missing->State(), TLinkState::Found);
  EXPECT_EQ(missing->Count(), 2);
  EXPECT_EQ(view.BrokenCount(), 0);
}

TEST(Expansion, TheCursorShowsTheHourglassAndEndsAtTheDefault) {
  std::vector<int> cursors;
  InstallCursorHook([&](TCursor c) { cursors.push_back(c); });
  TWebView view;
  view.SetRootPage(kData + "/expand/index.htm");
  view.Expand(view.Items().GetFirstNode(), false);
  view.FullCollapse();
  // The hook refers to a local vector and is not tied to the view, so it must be removed before
  // the test returns.
  InstallCursorHook(nullptr);
  // The three calls on the view make two pairs in all, and each hourglass is followed by the
  // default cursor before the next begins.
  EXPECT_EQ(cursors, (std::vector<int>{crHourGlass, crDefault, crHourGlass, crDefault}));
}

TEST(RootPage, ClearKeepsTheNameAndLoadedRebuilds) {
  TWebView view;
  view.SetRootPage(kData + "/expand/index.htm");
  view.Items().Clear();
  EXPECT_EQ(view.VisibleCount(), 0);
  EXPECT_EQ(view.BrokenCount(), 0);
  EXPECT_EQ(view.RootPage(), kData + "/expand/index.htm");
  // Loaded reads the page again from the name that Clear left in place, giving the root and its
  // six links.
  view.Loaded();
  ASSERT_EQ(view.Items().Count(), 7);
  TWebView designed;
  // Has to be set before the root page: a view being designed keeps no nodes for it.
  designed.SetDesigning(true);
  designed.SetRootPage(kData + "/expand/index.htm");
  EXPECT_EQ(designed.Items().Count(), 0);
}

}  // namespace

namespace {

// The classic kind test: keywords anywhere in the text, ASCII letters in any
// case, the later of HTTP, MAILTO, NEWS, # deciding; FTP and GOPHER alone make
// "other"; a text without any is a page to scan.
TEST(ClassicKinds, KeywordsAnywhereInAnyCase) {
  struct Case {
    std::string text;
    TLinkKind kind;
  };
  // Texts one letter short of a keyword must stay pages. In "hhttp" the match fails at the second
  // letter and has to start again from there. "ftphttp" is Web because FTP decides only when none
  // of the stronger keywords is present.
  const Case cases[] = {
      {"a/b.htm", TLinkKind::Page},
      {"", TLinkKind::Page},
      {"htt.htm", TLinkKind::Page},
      {"x/MAILT", TLinkKind::Page},
      {"gophe", TLinkKind::Page},
      {"\xE1ttp.htm", TLinkKind::Page},  // not an ASCII letter
      {"http://host/", TLinkKind::Web},
      {"HtTp://host/", TLinkKind::Web},
      {"hhttp", TLinkKind::Web},
      {"\xC3\xA9http", TLinkKind::Web},
      {"xhttp", TLinkKind::Web},
      {"mailto:me@host", TLinkKind::Mail},
      {"http://host/mailTo", TLinkKind::Mail},
      {"MailTo:x/news", TLinkKind::News},
      {"d/newsletter.htm", TLinkKind::News},
      {"page.htm#top", TLinkKind::Anchor},
      {"#", TLinkKind::Anchor},
      {"http://host/#top", TLinkKind::Anchor},
      {"ftp://host/f.zip", TLinkKind::Other},
      {"GOPHER://host/1/", TLinkKind::Other},
      {"x/fTpgopher", TLinkKind::Other},
      {"ftphttp", TLinkKind::Web},
  };
  TWebView view;
  TTreeNode* root = view.Items().Add("index.htm");
  for (const Case& c : cases) {
    TTreeNode* node = view.Items().AddChild(root, c.text);
    // Called directly, without an expansion or its events. The result says whether the link is a
    // page to read, and the kind is stored in the node.
    const bool scan = view.LinkRules().Classify(view, node);
    EXPECT_EQ(node->Kind(), c.kind) << c.text;
    EXPECT_EQ(scan, c.kind == TLinkKind::Page) << c.text;
  }
}

}  // namespace
