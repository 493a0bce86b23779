// Expansions a piece at a time (TWebView::ContinueExpansion) against the
// synchronous ones: the same tree, and safe when nodes go meanwhile.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "GeneratedSite.h"
#include "RuleSets.h"
#include "TreeDump.h"
#include "twWebView.h"

namespace {

// As a window opens a site: the root's expansion, then "*" on the root (every
// node there now, in pre-order, by the user's expansion).
struct TOpening {
  std::function<void(TWebView&, const std::vector<TTreeNode*>&)> expand;
  void run(TWebView& view, const std::string& root) {
    view.SetRootPage(root);
    expand(view, {view.Items().GetFirstNode()});
    expand(view, preOrder(view));
  }
};

void expandNow(TWebView& view, const std::vector<TTreeNode*>& nodes) {
  for (TTreeNode* n : nodes)
    if (n->IsVisible() && !n->Expanded() && n->HasChildren()) view.UserExpand(n);
}

std::function<void(TWebView&, const std::vector<TTreeNode*>&)> expandInPieces(
    TWebView::TExpansionBudget budget, int* pieces) {
  return [budget, pieces](TWebView& view, const std::vector<TTreeNode*>& nodes) {
    for (TTreeNode* n : nodes) view.QueueExpansion(n);
    while (view.ContinueExpansion(budget)) ++*pieces;
  };
}

std::unique_ptr<TLinkRules> rulesNamed(const char* name) { return FindRuleSet(name)->make({}); }

}  // namespace

TEST(BackgroundExpansion, GivesTheTreeOfTheSynchronousExpansion) {
  const TGeneratedSite site(60, 3);
  struct Case {
    const char* rules;
    TWebView::TExpansionBudget budget;
    int readers = 1;
  };
  const Case cases[] = {
      {"classic", {1, 1, 1}}, {"web", {1, 1, 1}}, {"classic", {}}, {"web", {}},
      {"web", {1, 1, 1}, 3},  {"classic", {}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    int expandedNow = 0;
    int expandedInPieces = 0;
    TWebView now;
    now.SetLinkRules(rulesNamed(c.rules));
    now.OnExpanded = [&](TTreeView*, TTreeNode*) { ++expandedNow; };
    TOpening{expandNow}.run(now, site.Root());

    int pieces = 0;
    TWebView inPieces;
    inPieces.SetLinkRules(rulesNamed(c.rules));
    inPieces.SetPageReaders(c.readers);
    inPieces.OnExpanded = [&](TTreeView*, TTreeNode*) { ++expandedInPieces; };
    TOpening{expandInPieces(c.budget, &pieces)}.run(inPieces, site.Root());

    EXPECT_GT(now.Items().Count(), 500);
    EXPECT_EQ(dump(inPieces), dump(now));
    EXPECT_EQ(expandedInPieces, expandedNow);  // a hook per page read and per node opened
    EXPECT_EQ(inPieces.BrokenCount(), now.BrokenCount());
    if (c.budget.steps == 1) {
      EXPECT_GT(pieces, 100);
    }
    expectConsistent(inPieces);
  }
}

// A level's expansions from code in one call, its pages read by the pool
// ahead of the nodes applied: the tree of the expansions one after the
// other, whatever the workers.
TEST(BackgroundExpansion, ALevelInOneCallGivesTheTreeOfItsExpansionsInTurn) {
  const TGeneratedSite site(80, 4);
  auto byLevels = [&](TWebView& view, bool inOrder) {
    view.SetRootPage(site.Root());
    std::vector<TTreeNode*> level{view.Items().GetFirstNode()};
    for (int depth = 0; depth < 4; ++depth) {
      if (inOrder) {
        view.ExpandInOrder(level);
      } else {
        for (TTreeNode* n : level) view.Expand(n, false);
      }
      std::vector<TTreeNode*> next;
      for (TTreeNode* n : level)
        for (int i = 0; i < n->Count(); ++i)
          if (n->Item(i)->HasChildren()) next.push_back(n->Item(i));
      level.swap(next);
    }
  };
  for (const char* rules : {"classic", "web"}) {
    TWebView inTurn;
    inTurn.SetLinkRules(rulesNamed(rules));
    int expandedInTurn = 0;
    inTurn.OnExpanded = [&](TTreeView*, TTreeNode*) { ++expandedInTurn; };
    byLevels(inTurn, false);
    ASSERT_GT(inTurn.Items().Count(), 5000);
    for (int readers : {0, 1, 3}) {
      SCOPED_TRACE(std::string(rules) + ", readers " + std::to_string(readers));
      TWebView pooled;
      pooled.SetLinkRules(rulesNamed(rules));
      pooled.SetPageReaders(readers);
      int expandedPooled = 0;
      pooled.OnExpanded = [&](TTreeView*, TTreeNode*) { ++expandedPooled; };
      byLevels(pooled, true);
      EXPECT_EQ(dump(pooled), dump(inTurn));
      EXPECT_EQ(expandedPooled, expandedInTurn);
      EXPECT_EQ(pooled.BrokenCount(), inTurn.BrokenCount());
      expectConsistent(pooled);
    }
  }
}

// A command between two pieces deletes nodes the work holds: the work lets
// go of them and goes on with what is left, or ends.
TEST(BackgroundExpansion, DeletionsMeanwhileDropTheWorkOnTheNodesThatGo) {
  const TGeneratedSite site(60, 3);
  const TGeneratedSite other(5, 1);
  struct Case {
    const char* name;
    std::function<void(TWebView&)> command;
    bool endsTheWork;
  };
  const Case cases[] = {
      {"collapse all", [](TWebView& v) { v.FullCollapse(); }, false},
      {"the user's collapse of the root",
       [](TWebView& v) { v.UserCollapse(v.Items().GetFirstNode()); }, false},
      {"the root's children deleted",
       [](TWebView& v) { v.DeleteChildren(v.Items().GetFirstNode()); }, true},
      {"clear", [](TWebView& v) { v.Items().Clear(); }, true},
      {"another root", [&](TWebView& v) { v.SetRootPage(other.Root()); }, true},
      {"other rules", [](TWebView& v) { v.SetLinkRules(rulesNamed("classic")); }, true},
  };
  for (const char* rules : {"classic", "web"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(rules) + ": " + c.name);
      TWebView view;
      view.SetLinkRules(rulesNamed(rules));
      view.SetPageReaders(std::string(rules) == "web" ? 3 : 1);
      view.SetRootPage(site.Root());
      view.UserExpand(view.Items().GetFirstNode());
      for (TTreeNode* n : preOrder(view)) view.QueueExpansion(n);
      const TWebView::TExpansionBudget budget{20, 50, 20};
      for (int i = 0; i < 5; ++i) ASSERT_TRUE(view.ContinueExpansion(budget));
      c.command(view);
      if (c.endsTheWork) {
        EXPECT_FALSE(view.ExpansionRunning());
      }
      int pieces = 0;
      while (view.ContinueExpansion(budget)) ASSERT_LT(++pieces, 100000);
      expectConsistent(view);
    }
  }
}

// Cancel keeps what was read; a later expansion of the same nodes ends the
// work as if it had never stopped.
TEST(BackgroundExpansion, CancelKeepsWhatWasReadAndALaterExpansionFinishesIt) {
  const TGeneratedSite site(60, 3);
  for (const char* rules : {"classic", "web"}) {
    SCOPED_TRACE(rules);
    TWebView whole;
    whole.SetLinkRules(rulesNamed(rules));
    TOpening{expandNow}.run(whole, site.Root());

    TWebView view;
    view.SetLinkRules(rulesNamed(rules));
    view.SetRootPage(site.Root());
    expandNow(view, {view.Items().GetFirstNode()});
    const std::vector<TTreeNode*> all = preOrder(view);
    for (TTreeNode* n : all) view.QueueExpansion(n);
    const TWebView::TExpansionBudget budget{30, 100, 30};
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(view.ContinueExpansion(budget));
    const int read = view.ExpansionDone();
    EXPECT_GT(read, 0);
    EXPECT_GT(view.ExpansionTotal(), read);
    view.CancelExpansion();
    EXPECT_FALSE(view.ExpansionRunning());
    EXPECT_FALSE(view.ContinueExpansion(budget));
    expectConsistent(view);
    EXPECT_LT(view.Items().Count(), whole.Items().Count());
  }
}

// A collapse of the node whose children are being read (they have no
// children yet, so nothing is deleted) stops the reading there.
TEST(BackgroundExpansion, ACollapseStopsTheReadingOfTheChildrenItHides) {
  const TGeneratedSite site(60, 3);
  for (const bool opened : {false, true}) {
    SCOPED_TRACE(opened ? "opened by the user" : "queued");
    TWebView view;
    view.SetRootPage(site.Root());
    TTreeNode* root = view.Items().GetFirstNode();
    if (opened) {
      ASSERT_TRUE(view.UserMayExpand(root));
    }
    view.QueueExpansion(root, opened);
    const TWebView::TExpansionBudget budget{TWebView::kPageSteps, 100, 100};
    ASSERT_TRUE(view.ContinueExpansion(budget));
    ASSERT_TRUE(view.UserCollapse(root));
    const int nodes = view.Items().Count();
    EXPECT_FALSE(view.ExpansionRunning());
    EXPECT_FALSE(view.ContinueExpansion(budget));
    EXPECT_EQ(view.Items().Count(), nodes);
    expectConsistent(view);
  }
}
