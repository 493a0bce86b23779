#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "TreeView.h"

namespace {

// Reference walks: what the counts must give, computed the slow way.
void preOrder(TTreeNode* n, std::vector<TTreeNode*>& out) {
  // The parent goes in before its children, so a node's place in the list is the index the view
  // must give it.
  out.push_back(n);
  for (int i = 0; i < n->Count(); ++i) preOrder(n->Item(i), out);
}

// Built from the top-level and child lists alone, so it does not lean on the totals it is used to
// check.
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
    // Its place among its siblings, its depth and its tree, read in constant time.
    const TTreeNode* parent = nodes[i]->Parent();
    const int row = nodes[i]->Index();
    ASSERT_EQ(parent ? parent->Item(row) : view.Items().TopLevelItem(row), nodes[i]);
    ASSERT_EQ(nodes[i]->Level(), parent ? parent->Level() + 1 : 0);
    ASSERT_EQ(nodes[i]->TreeView(), &view);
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
        } else if (op < 88) {
          view.DeleteChildren(node);
        } else if (op < 90) {
          // Some of the children kept, in another order; the rest deleted.
          std::vector<TTreeNode*> keep;
          for (int i = 0; i < node->Count(); ++i)
            if (std::uniform_int_distribution<int>(0, 2)(rng) > 0) keep.push_back(node->Item(i));
          std::shuffle(keep.begin(), keep.end(), rng);
          view.KeepChildren(node, keep);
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
  // The hooks capture this recorder, so it must be alive whenever the view expands or collapses a
  // node.
  explicit Recorder(TTreeView& view) : view_(view) {
    view.AddObserver(this);
    view.OnExpanding = [this](TTreeView*, TTreeNode* n, bool& allow) {
      log.push_back("expanding " + n->Text());
      allow = allowExpand;
    };
    view.OnExpanded = [this](TTreeView* v, TTreeNode* n) {
      // The visible count shows whether the node was already open when the hook ran.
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
  // Here visible=2 stands for root and leaf: the child is still hidden, since an open root would
  // make it 3.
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
  // With a single top node, visible=2 means root and its child, so the node was open before the
  // hook ran; closed, it would be 1.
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
  // One entry per attempt: after a refusal neither the second hook nor the observer is called.
  EXPECT_EQ(rec.log, (std::vector<std::string>{"expanding root", "expanding root"}));
}

TEST(TreeHooks, ExpandWithDescendantsVisitsNodesAddedMeanwhile) {
  TTreeView view;
  TTreeNode* root = view.Items().Add("root");
  view.Items().AddChild(root, "a");
  view.Items().Add("other");
  // Each expansion adds one child below the first child, two levels deep.
  view.OnExpanded = [](TTreeView* v, TTreeNode* n) {
    // The level limit ends the growth. Root at level 0 and "a" at level 1 each add a node, and the
    // one at level 2 adds none; without the limit the expansion would go on without end.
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
  // The selected node is a grandchild, so the deletion has to clear a selection at any depth.
  // Afterwards a and b point to destroyed nodes, and only root may be used.
  view.SetSelected(b);
  view.DeleteChildren(root);
  EXPECT_EQ(view.Selected(), nullptr);
  EXPECT_FALSE(root->Expanded());
  EXPECT_FALSE(root->HasChildren());
  EXPECT_EQ(view.Items().Count(), 1);
  EXPECT_EQ(view.VisibleNodeCount(), 1);
}

// Nodes of two trees built side by side, thousands of them (more than one
// block of the nodes' pool): each finds its own tree and keeps its own target,
// line and reason; what a deleted node had is not found on a node added after
// it (it may take the deleted one's place).
// KeepChildren drops the selection with the node that held it, tells each
// node it deletes, and refuses a tree that observers mirror.
class TDeletionsTold : public TTreeView {
 public:
  std::vector<std::string> told;

 protected:
  void NodeDeleting(const TTreeNode* node) override { told.push_back(node->Text()); }
};

TEST(TreeNodes, KeepingSomeChildrenDeletesTheOthersWithWhatIsBelowThem) {
  TDeletionsTold view;
  TTreeNode* root = view.Items().Add("root");
  TTreeNode* a = view.Items().AddChild(root, "a");
  TTreeNode* b = view.Items().AddChild(root, "b");
  TTreeNode* c = view.Items().AddChild(root, "c");
  view.Items().AddChild(b, "b1");
  view.SetSelected(b->Item(0));
  view.KeepChildren(root, {c, a});
  EXPECT_EQ(root->Count(), 2);
  EXPECT_EQ(root->Item(0), c);
  EXPECT_EQ(c->Index(), 0);
  EXPECT_EQ(a->Index(), 1);
  EXPECT_EQ(view.Items().Count(), 3);
  EXPECT_EQ(view.Selected(), nullptr);
  EXPECT_EQ(view.told, (std::vector<std::string>{"b", "b1"}));
  TTreeObserver mirror;
  view.AddObserver(&mirror);
  EXPECT_THROW(view.KeepChildren(root, {a}), std::logic_error);
  view.RemoveObserver(&mirror);
}

TEST(TreeNodes, EachNodeKeepsItsOwnFactsAcrossTreesAndDeletions) {
  TTreeView one, two;
  TTreeNode* roots[] = {one.Items().Add("root"), two.Items().Add("root")};
  TTreeView* trees[] = {&one, &two};
  static const char* const kReason = "a rule's own reason";
  const std::int64_t longLine = INT64_C(5) << 32;
  std::vector<TTreeNode*> pages[2];
  for (int page = 0; page < 300; ++page)
    for (int t = 0; t < 2; ++t) {
      TTreeNode* parent = trees[t]->Items().AddChild(roots[t], "page");
      pages[t].push_back(parent);
      for (int i = 0; i < 40; ++i) {
        TTreeNode* link = trees[t]->Items().AddChild(parent, "link");
        link->SetTarget("file:///" + std::to_string(t) + "/" + std::to_string(i));
        link->SetSourceLine(i % 7 == 0 ? longLine + i : i);
        if (i % 5 == 0) link->SetState(TLinkState::Broken, TReasonCode::None, kReason);
      }
    }
  for (int t = 0; t < 2; ++t) {
    ASSERT_EQ(trees[t]->Items().Count(), 1 + 300 * 41);
    for (TTreeNode* parent : pages[t])
      for (int i = 0; i < parent->Count(); ++i) {
        const TTreeNode* link = parent->Item(i);
        ASSERT_EQ(link->TreeView(), trees[t]);
        ASSERT_EQ(link->Target(), "file:///" + std::to_string(t) + "/" + std::to_string(i));
        ASSERT_EQ(link->SourceLine(), i % 7 == 0 ? longLine + i : i);
        ASSERT_EQ(link->Reason(), i % 5 == 0 ? kReason : nullptr);
      }
  }
  // Taken back one by one, and after a deletion of the page's links.
  TTreeNode* page = pages[0][0];
  page->Item(0)->SetSourceLine(3);
  page->Item(0)->SetReason(TReasonCode::None);
  EXPECT_EQ(page->Item(0)->SourceLine(), 3);
  EXPECT_EQ(page->Item(0)->Reason(), nullptr);
  one.DeleteChildren(page);
  for (int i = 0; i < 40; ++i) {
    const TTreeNode* link = one.Items().AddChild(page, "again");
    EXPECT_EQ(link->Target(), "");
    EXPECT_EQ(link->SourceLine(), 0);
    EXPECT_EQ(link->Reason(), nullptr);
    EXPECT_EQ(link->Level(), 2);
  }
  EXPECT_EQ(pages[1][0]->Item(0)->Reason(), kReason);
  one.Items().Clear();
  EXPECT_EQ(pages[1][0]->Item(7)->SourceLine(), longLine + 7);
  EXPECT_EQ(two.NodesWithState(TLinkState::Broken), 300 * 8);
}

}  // namespace
