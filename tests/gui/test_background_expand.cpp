// The window's expansions in the background: a piece of work per turn of the
// event loop, progress and Cancel in the status bar, commands safe meanwhile,
// and the same tree as the synchronous expansion.
#include <gtest/gtest.h>

#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

#include "../core/GeneratedSite.h"
#include "../core/TreeDump.h"
#include "ExpandProgress.h"
#include "RuleSets.h"
#include "UiHooks.h"
#include "WindowFixture.h"

namespace {

// The model shows exactly the core's open nodes and their children, and the
// view shows them open.
void expectMirrors(WindowFixture& f, const QModelIndex& index, TTreeNode* node) {
  ASSERT_EQ(f.model()->NodeFromIndex(index), node);
  const int rows = node->Expanded() ? node->Count() : 0;
  ASSERT_EQ(f.model()->rowCount(index), rows) << node->Text();
  EXPECT_EQ(f.view()->isExpanded(index), node->Expanded()) << node->Text();
  for (int row = 0; row < rows; ++row)
    expectMirrors(f, f.model()->index(row, 0, index), node->Item(row));
}

void expectMirrors(WindowFixture& f) {
  TWebView* web = f.web();
  ASSERT_EQ(f.model()->rowCount(), web->Items().TopLevelCount());
  for (int i = 0; i < web->Items().TopLevelCount(); ++i)
    expectMirrors(f, f.model()->index(i, 0), web->Items().TopLevelItem(i));
  EXPECT_EQ(f.form.StatusPanelText(1), QStringLiteral("Total Links: %1").arg(web->VisibleCount()));
}

int largestFamily(TWebView& web) {
  int largest = 0;
  for (TTreeNode* n : preOrder(web)) largest = std::max(largest, n->Count());
  return largest;
}

// Opens the site (its root's expansion ends) and starts "*" on the root.
struct Expanding : WindowFixture {
  TExpandProgress* progress() { return form.ExpandProgress(); }
  int pieces = 0;
  std::vector<int> rowsPerPiece;
  int rows = 0;

  explicit Expanding(const TGeneratedSite& site, bool webRules = false) {
    if (webRules) form.WebLinkRulesItem()->trigger();
    // Small pieces: one page at a time, a few nodes opened.
    progress()->SetBudget({TWebView::kPageSteps, 200, 8});
    typeAddress(QString::fromStdString(site.Root()));
    EXPECT_TRUE(waitFor([&] { return !form.ExpansionRunning(); }, 120000));
    QObject::connect(model(), &QAbstractItemModel::rowsInserted,
                     [this](const QModelIndex&, int first, int last) { rows += last - first + 1; });
    auto refresh = progress()->OnPiece;
    progress()->OnPiece = [this, refresh] {
      ++pieces;
      rowsPerPiece.push_back(rows);
      rows = 0;
      refresh();
    };
  }
  void expandAll() {
    view()->setCurrentIndex(model()->index(0, 0));
    QTest::keyClick(view(), Qt::Key_Asterisk);
  }
  bool waitIdle() {
    return waitFor([&] { return !form.ExpansionRunning(); }, 120000);
  }
};

}  // namespace

TEST(BackgroundExpansion, ExpandAllKeepsTheEventLoopTurningAndShowsRowsInBoundedBatches) {
  const TGeneratedSite site(800, 2);
  Expanding f(site);
  long ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ticks += f.form.ExpansionRunning() ? 1 : 0; });
  ticker.start(0);
  int hourglasses = 0;
  InstallCursorHook([&](TCursor cursor) { hourglasses += cursor == crHourGlass ? 1 : 0; });
  f.expandAll();
  // The first piece ran within the key press; the rest is still to come.
  ASSERT_TRUE(f.form.ExpansionRunning());
  EXPECT_TRUE(f.progress()->Label()->isVisible());
  EXPECT_TRUE(f.progress()->Label()->text().startsWith(QStringLiteral("Reading pages: ")));
  EXPECT_TRUE(f.progress()->CancelButton()->isVisible());
  // Between the pieces the window answers: the busy pointer, no hourglass.
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(f.form.cursor().shape(), Qt::BusyCursor);
  ASSERT_TRUE(f.waitIdle());
  InstallCursorHook({});
  EXPECT_EQ(hourglasses, 1);  // the first piece's, which waits for its pages
  EXPECT_EQ(f.form.cursor().shape(), Qt::ArrowCursor);
  EXPECT_GT(f.pieces, 20);
  EXPECT_GT(ticks, 10);  // the event loop turned between the pieces
  // A piece opens nodes until the bound is reached: the last one may pass it
  // by its children.
  const int bound = f.progress()->Budget().rows + largestFamily(*f.web());
  for (int rows : f.rowsPerPiece) EXPECT_LE(rows, bound);
  EXPECT_FALSE(f.progress()->Label()->isVisible());
  EXPECT_FALSE(f.progress()->CancelButton()->isVisible());
  expectMirrors(f);
}

TEST(BackgroundExpansion, EscapeAndTheCancelButtonStopTheWorkAndLeaveTheModelTheTree) {
  const TGeneratedSite site(800, 2);
  struct Case {
    const char* name;
    std::function<void(Expanding&)> cancel;
  };
  const Case cases[] = {
      {"Escape", [](Expanding& f) { QTest::keyClick(f.view(), Qt::Key_Escape); }},
      {"Cancel button", [](Expanding& f) { f.progress()->CancelButton()->click(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Expanding f(site);
    f.expandAll();
    ASSERT_TRUE(waitFor([&] { return f.pieces >= 5 || !f.form.ExpansionRunning(); }));
    ASSERT_TRUE(f.form.ExpansionRunning());
    const int nodes = f.web()->Items().Count();
    c.cancel(f);
    EXPECT_FALSE(f.form.ExpansionRunning());
    EXPECT_FALSE(f.progress()->CancelButton()->isVisible());
    QTest::qWait(20);
    EXPECT_EQ(f.web()->Items().Count(), nodes);  // nothing read after the cancel
    expectMirrors(f);
  }
}

TEST(BackgroundExpansion, CommandsDuringTheWorkLeaveATreeTheModelMirrors) {
  const TGeneratedSite site(800, 2);
  const TGeneratedSite other(30, 2);
  struct Case {
    const char* name;
    std::function<void(Expanding&)> command;
  };
  const Case cases[] = {
      {"Clear", [](Expanding& f) { f.form.ToolButton(5)->click(); }},
      {"Collapse", [](Expanding& f) { f.form.ToolButton(4)->click(); }},
      {"the user's collapse of the root",
       [](Expanding& f) {
         f.view()->setCurrentIndex(f.model()->index(0, 0));
         QTest::keyClick(f.view(), Qt::Key_Left);
       }},
      {"another site", [&](Expanding& f) { f.typeAddress(QString::fromStdString(other.Root())); }},
      {"the web rules", [](Expanding& f) { f.form.WebLinkRulesItem()->trigger(); }},
      {"a check", [](Expanding& f) { f.form.CheckLinks1()->trigger(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Expanding f(site);
    f.expandAll();
    ASSERT_TRUE(waitFor([&] { return f.pieces >= 3 || !f.form.ExpansionRunning(); }));
    c.command(f);
    ASSERT_TRUE(f.waitIdle());
    f.form.CancelCheck();
    expectMirrors(f);
    expectConsistent(*f.web());
  }
}

// "*" in the background gives the tree the core gives node after node.
TEST(BackgroundExpansion, ExpandAllGivesTheTreeOfTheSynchronousExpansion) {
  const TGeneratedSite site(200, 2);
  for (const char* rules : {"classic", "web"}) {
    SCOPED_TRACE(rules);
    const bool web = std::string(rules) == "web";
    Expanding f(site, web);
    f.expandAll();
    ASSERT_TRUE(f.waitIdle());

    TWebView now;
    now.SetLinkRules(FindRuleSet(rules)->make({}));
    now.SetRootPage(site.Root());
    now.UserExpand(now.Items().GetFirstNode());
    for (TTreeNode* n : preOrder(now))
      if (n->IsVisible() && !n->Expanded() && n->HasChildren()) now.UserExpand(n);
    EXPECT_EQ(dump(*f.web()), dump(now));
    expectMirrors(f);
  }
}

// What ExpandInBackground runs after its work (a reload expands level after
// level so) comes once the work is over, and never after the work was dropped.
TEST(BackgroundExpansion, ThenRunsOnceTheWorkIsOverAndNotAfterADrop) {
  const TGeneratedSite site(800, 2);
  Expanding f(site);
  std::vector<TTreeNode*> children;
  for (int i = 0; i < f.root()->Count(); ++i) children.push_back(f.root()->Item(i));
  // The root's second link is its next page (the first is the style sheet).
  auto next = [&] { return f.root()->Item(1); };
  int ran = 0;
  f.form.ExpandInBackground(children, [&] {
    ++ran;
    EXPECT_FALSE(f.form.ExpansionRunning());
    // The next level, found afresh from the root.
    ASSERT_TRUE(next()->HasChildren());
    f.form.ExpandInBackground({next()->Item(0)}, [&] { ++ran; });
  });
  EXPECT_EQ(ran, 0);
  ASSERT_TRUE(waitFor([&] { return ran == 2; }, 120000));
  EXPECT_TRUE(next()->Expanded());
  EXPECT_TRUE(next()->Item(0)->Expanded());
  expectMirrors(f);

  f.form.ToolButton(4)->click();  // Collapse: the level below is to be read again
  bool ranAfterDrop = false;
  f.form.ExpandInBackground({f.root()}, [&] { ranAfterDrop = true; });
  f.expandAll();
  ASSERT_TRUE(f.form.ExpansionRunning());
  f.form.ToolButton(5)->click();  // Clear
  QTest::qWait(50);
  EXPECT_FALSE(f.form.ExpansionRunning());
  EXPECT_FALSE(ranAfterDrop);
}
