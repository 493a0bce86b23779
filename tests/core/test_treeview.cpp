#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "TreeView.h"

namespace {

// Reference walks: what the counts must give, computed the slow way.
void preOrder(TTreeNode* n, std::vector<TTreeNode*>& out) {
  out.push_back(n);
  for (int i = 0; i < n->Count(); ++i) preOrder(n->Item(i), out);
}

std::vector<TTreeNode*> allNodes(const TTreeView& view) {
  std::vector<TTreeNode*> out;
  for (int i = 0; i < view.Items().TopLevelCount(); ++i)
    preOrder(view.Items().TopLevelItem(i), out);
  return out;
}

void expectConsistent(const TTreeView& view) {
  const std::vector<TTreeNode*> nodes = allNodes(view);
  ASSERT_EQ(view.Items().Count(), static_cast<int>(nodes.size()));
  int visible = 0;
  int broken = 0;
  int visibleBroken = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // Consecutive reads and a read out of order must both find the node.
    ASSERT_EQ(view.Items().Item(static_cast<int>(i)), nodes[i]) << "index " << i;
    if (nodes[i]->IsVisible()) ++visible;
    if (nodes[i]->State() == TLinkState::Broken) ++broken;
    if (nodes[i]->IsVisible() && nodes[i]->State() == TLinkState::Broken) ++visibleBroken;
  }
  if (!nodes.empty()) {
    const int mid = static_cast<int>(nodes.size() / 2);
    ASSERT_EQ(view.Items().Item(mid), nodes[static_cast<std::size_t>(mid)]);
    ASSERT_EQ(view.Items().Item(0), nodes[0]);
  }
  ASSERT_EQ(view.VisibleNodeCount(), visible);
  ASSERT_EQ(view.NodesWithState(TLinkState::Broken), broken);
  ASSERT_EQ(view.VisibleBrokenCount(), visibleBroken);
  // The walk over visible nodes meets exactly those IsVisible accepts, in order.
  std::vector<TTreeNode*> walked;
  for (TTreeNode* n = view.Items().GetFirstNode(); n; n = view.Items().NextVisible(n))
    walked.push_back(n);
  std::vector<TTreeNode*> shown;
  for (TTreeNode* n : nodes)
    if (n->IsVisible()) shown.push_back(n);
  ASSERT_EQ(walked, shown);
}

// With the counts deferred they are checked every 25 steps only, so that
// runs of additions, expansions and collapses happen on counts not yet settled.
TEST(TreeCounts, MatchAReferenceWalkOverRandomOperations) {
  for (const bool deferred : {false, true})
    for (unsigned seed = 1; seed <= 40; ++seed) {
      std::mt19937 rng(seed);
      TTreeView view;
      std::optional<TTreeView::TDeferredCounts> deferral;
      if (deferred) deferral.emplace(view);
      // A node reached by a random descent: no count is read on the way.
      auto pick = [&]() -> TTreeNode* {
        const int tops = view.Items().TopLevelCount();
        if (tops == 0) return nullptr;
        TTreeNode* n =
            view.Items().TopLevelItem(std::uniform_int_distribution<int>(0, tops - 1)(rng));
        while (n->Count() > 0 && std::uniform_int_distribution<int>(0, 2)(rng) > 0)
          n = n->Item(std::uniform_int_distribution<int>(0, n->Count() - 1)(rng));
        return n;
      };
      for (int step = 0; step < 400; ++step) {
        const int op = std::uniform_int_distribution<int>(0, 99)(rng);
        TTreeNode* node = pick();
        if (!node || op < 5) {
          view.Items().Add("top");
        } else if (op < 45) {
          view.Items().AddChild(node, "child");
        } else if (op < 55) {
          node->SetState(static_cast<TLinkState>(
              std::uniform_int_distribution<int>(0, kLinkStateCount - 1)(rng)));
        } else if (op < 65) {
          view.Expand(node, false);
        } else if (op < 70) {
          view.UserExpand(node);
        } else if (op < 78) {
          view.UserCollapse(node);
        } else if (op < 83) {
          view.Collapse(node);
        } else if (op < 90) {
          view.DeleteChildren(node);
        } else if (op < 92) {
          view.FullCollapse();
        } else if (op < 93) {
          view.Items().Clear();
        } else {
          view.Expand(node, true);
        }
        if (!deferred || step % 25 == 24) {
          ASSERT_NO_FATAL_FAILURE(expectConsistent(view))
              << "seed " << seed << " step " << step << (deferred ? " deferred" : "");
        }
      }
    }
}

// Records the hooks and the moment the node is shown expanded or collapsed.
class Recorder : public TTreeObserver {
 public:
  explicit Recorder(TTreeView& view) : view_(view) {
    view.AddObserver(this);
    view.OnExpanding = [this](TTreeView*, TTreeNode* n, bool& allow) {
      log.push_back("expanding " + n->Text());
      allow = allowExpand;
    };
    view.OnExpanded = [this](TTreeView* v, TTreeNode* n) {
      log.push_back("expanded " + n->Text() + " visible=" + std::to_string(v->VisibleNodeCount()));
    };
    view.OnCollapsing = [this](TTreeView*, TTreeNode* n, bool&) {
      log.push_back("collapsing " + n->Text());
    };
    view.OnCollapsed = [this](TTreeView*, TTreeNode* n) {
      log.push_back("collapsed " + n->Text());
    };
  }
  ~Recorder() override { view_.RemoveObserver(this); }
  void NodeExpandedChanged(TTreeNode* n) override {
    log.push_back((n->Expanded() ? "shown open " : "shown closed ") + n->Text());
  }

  std::vector<std::string> log;
  bool allowExpand = true;

 private:
  TTreeView& view_;
};

TEST(TreeHooks, FromCodeTheHooksRunBeforeTheNodeOpens) {
  TTreeView view;
  TTreeNode* root = view.Items().Add("root");
  view.Items().AddChild(root, "a");
  TTreeNode* leaf = view.Items().Add("leaf");
  Recorder rec(view);
  view.Expand(leaf, false);  // no children: no hook at all
  view.Expand(root, false);
  view.Collapse(root);
  const std::vector<std::string> expected = {
      "expanding root",  "expanded root visible=2", "shown open root",
      "collapsing root", "collapsed root",          "shown closed root",
  };
  EXPECT_EQ(rec.log, expected);
}

TEST(TreeHooks, ByTheUserTheHooksRunAfterTheNodeOpens) {
  TTreeView view;
  TTreeNode* root = view.Items().Add("root");
  view.Items().AddChild(root, "a");
  Recorder rec(view);
  EXPECT_TRUE(view.UserExpand(root));
  EXPECT_TRUE(view.UserCollapse(root));
  const std::vector<std::string> expected = {
      "expanding root",  "shown open root",   "expanded root visible=2",
      "collapsing root", "shown closed root", "collapsed root",
  };
  EXPECT_EQ(rec.log, expected);
}

TEST(TreeHooks, ARefusedExpansionLeavesTheNodeClosed) {
  TTreeView view;
  TTreeNode* root = view.Items().Add("root");
  view.Items().AddChild(root, "a");
  Recorder rec(view);
  rec.allowExpand = false;
  EXPECT_FALSE(view.UserExpand(root));
  view.Expand(root, false);
  EXPECT_FALSE(root->Expanded());
  EXPECT_EQ(view.VisibleNodeCount(), 1);
  EXPECT_EQ(rec.log, (std::vector<std::string>{"expanding root", "expanding root"}));
}

TEST(TreeHooks, ExpandWithDescendantsVisitsNodesAddedMeanwhile) {
  TTreeView view;
  TTreeNode* root = view.Items().Add("root");
  view.Items().AddChild(root, "a");
  view.Items().Add("other");
  // Each expansion adds one child below the first child, two levels deep.
  view.OnExpanded = [](TTreeView* v, TTreeNode* n) {
    if (n->Level() < 2) v->Items().AddChild(n->Item(0), "added");
  };
  view.Expand(root, true);
  EXPECT_TRUE(root->Expanded());
  EXPECT_TRUE(root->Item(0)->Expanded());
  EXPECT_EQ(root->Item(0)->Item(0)->Text(), "added");
  EXPECT_EQ(root->Item(0)->Item(0)->Item(0)->Text(), "added");
  EXPECT_FALSE(view.Items().TopLevelItem(1)->Expanded());
}

TEST(TreeNodes, DeletingChildrenForgetsTheSelectionAndCollapses) {
  TTreeView view;
  TTreeNode* root = view.Items().Add("root");
  TTreeNode* a = view.Items().AddChild(root, "a");
  TTreeNode* b = view.Items().AddChild(a, "b");
  view.Expand(root, true);
  view.SetSelected(b);
  view.DeleteChildren(root);
  EXPECT_EQ(view.Selected(), nullptr);
  EXPECT_FALSE(root->Expanded());
  EXPECT_FALSE(root->HasChildren());
  EXPECT_EQ(view.Items().Count(), 1);
  EXPECT_EQ(view.VisibleNodeCount(), 1);
}

}  // namespace
