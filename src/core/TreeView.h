// The tree layer under the site view: nodes with text, kind, state and an
// expanded flag, the node collection with its absolute (pre-order) index, and the
// expansion and collapse services with the order in which their hooks run.
// The core holds the truth; a view on screen mirrors it through TTreeObserver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "LinkVerdict.h"
#include "TextHash.h"
#include "TextTable.h"

class TTreeView;
class TTreeNodes;
class TNodePool;

// One node of the tree. Nodes are created and deleted by the tree only.
class TTreeNode final {
 public:
  const std::string& Text() const { return *text_; }
  void SetText(const std::string& text);

  // What kind of link the node is; a node starts as a page that no rule has
  // classified yet.
  TLinkKind Kind() const { return kind_; }
  bool Classified() const { return classified_; }
  void SetKind(TLinkKind kind);
  // What a scan or a rule found, and why (see Reason).
  TLinkState State() const { return state_; }
  TReasonCode ReasonCode() const { return reasonCode_; }
  void SetState(TLinkState state, TReasonCode code = TReasonCode::None,
                const char* reason = nullptr);
  // Takes the state and reason of another node (the same page read elsewhere).
  void SetStateAs(const TTreeNode& other) {
    SetState(other.state_, other.reasonCode_, other.Reason());
  }

  TTreeNode* Parent() const { return parent_; }
  TTreeNode* GetFirstChild() const { return branch_ ? branch_->Child(0) : nullptr; }
  bool HasChildren() const { return branch_ != nullptr; }
  int Count() const { return branch_ ? branch_->count : 0; }
  TTreeNode* Item(int i) const { return branch_->Child(i); }
  // Position among its siblings (top-level nodes count among the top level).
  int Index() const { return index_; }
  int Level() const { return parent_ ? parent_->branch_->childLevel : 0; }
  bool Expanded() const { return expanded_; }
  // True when every ancestor is expanded; a top-level node is always visible.
  bool IsVisible() const;
  // Every node sits in a page of its tree's node pool, which starts with the
  // tree's address: a node need not keep it.
  TTreeView* TreeView() const {
    return *reinterpret_cast<TTreeView* const*>(reinterpret_cast<std::uintptr_t>(this) &
                                                ~(kPoolPageBytes - 1));
  }
  static constexpr std::size_t kPoolPageBytes = std::size_t{1} << 16;

  // Line of the page on which the tag that gave this node stood (0 for a root).
  std::int64_t SourceLine() const;
  void SetSourceLine(std::int64_t line);
  // Column (1-based, in bytes) where the link's attribute began, when known
  // (0 when not, and for a column past 2^32 - 1, which is not kept).
  std::int64_t SourceColumn() const { return sourceColumn_; }
  void SetSourceColumn(std::int64_t column) {
    sourceColumn_ =
        column > 0 && column <= INT64_C(0xFFFFFFFF) ? static_cast<std::uint32_t>(column) : 0;
  }
  // What the link resolves to, for rules that resolve links: an absolute URL
  // ("" when it resolves to none, and under rules that keep only the text).
  const std::string& Target() const;
  void SetTarget(std::string target);
  // Why a rule gave the node its state, in its own words (a lasting text), or
  // null when the code's own text says it.
  const char* Reason() const { return hasReason_ ? keptReason() : nullptr; }
  // The reason alone, the state left as it is (a rule may learn why before it judges).
  void SetReason(TReasonCode code, const char* reason = nullptr);
  // A reason text that need not outlive the call: the tree keeps a copy.
  void SetReasonText(TReasonCode code, std::string_view reason);
  // The file the link names, as an id of its view's file table (the rules
  // set it; UINT32_MAX while none did).
  std::uint32_t FileId() const { return fileId_; }
  void SetFileId(std::uint32_t id) { fileId_ = id; }

 private:
  friend class TTreeNodes;
  friend class TTreeView;
  friend class TNodePool;
  // What only a node with children needs: most nodes of a site are links
  // without children, which then keep no counts. A page's links are added one
  // after the other and the pool hands out its slots in order, so the
  // children mostly lie side by side: then the first one says where all are.
  // Otherwise the block ends with an array of them.
  struct TBranch {
    int count;
    int capacity;  // of the array; 0 while the children lie side by side
    int childLevel;
    // Nodes below this one that would show if it were visible and expanded:
    // each child counts 1, plus its own openBelow when it is expanded. Kept up
    // to date so that the visible count reads in constant time.
    int openBelow;
    // The broken nodes among those, kept the same way.
    int brokenBelow;
    int subtreeSize;  // this node and all its descendants
    TTreeNode* run;   // the first child while they lie side by side, else null
    TTreeNode** Array() { return reinterpret_cast<TTreeNode**>(this + 1); }
    TTreeNode* Child(int i) const {
      if (!run) return reinterpret_cast<TTreeNode* const*>(this + 1)[i];
      return std::launder(reinterpret_cast<TTreeNode*>(
          reinterpret_cast<unsigned char*>(run) + sizeof(TTreeNode) * static_cast<std::size_t>(i)));
    }
  };
  TTreeNode(TTreeNode* parent, const std::string* text, int index);
  ~TTreeNode() = default;
  void appendChild(TTreeNode* child);
  // Gives the children's block the size of their count.
  void fitChildren();
  // Deletes every child and everything below them, without recursion (a
  // chain of pages may be as deep as the site is large).
  void deleteChildren();
  // What a node gives up when it is deleted.
  void forget();
  const char* keptReason() const;
  int subtreeSize() const { return branch_ ? branch_->subtreeSize : 1; }
  int openBelow() const { return branch_ ? branch_->openBelow : 0; }
  int brokenBelow() const { return branch_ ? branch_->brokenBelow : 0; }

  // A site holds millions of links, each a node: the texts are shared (see
  // TTreeView::intern), what is rare (a reason of a rule's own, a line past
  // 2^32) is kept by the tree for the few nodes that have it, and the node
  // itself takes 48 bytes.
  TTreeNode* parent_;
  TBranch* branch_ = nullptr;  // null while the node has no children
  const std::string* text_;
  std::uint32_t target_ = 0;      // the text's number in the tree's table
  std::uint32_t sourceLine_ = 0;  // lines past 2^32 - 1 are kept by the tree
  std::uint32_t sourceColumn_ = 0;
  std::uint32_t fileId_ = UINT32_MAX;
  int index_;
  // A byte each keeps a node small, and a site has many of them.
  TLinkKind kind_ = TLinkKind::Page;
  TLinkState state_ = TLinkState::Unchecked;
  TReasonCode reasonCode_ = TReasonCode::None;
  bool classified_ : 1 = false;
  bool expanded_ : 1 = false;
  bool hasReason_ : 1 = false;  // the tree keeps the node's reason
  bool longLine_ : 1 = false;   // the tree keeps the node's line
};

// Told of every change, so that a view on screen can mirror the tree exactly.
class TTreeObserver {
 public:
  virtual ~TTreeObserver() = default;
  // parent is null for a top-level node; row is the new node's position.
  virtual void NodeAboutToBeAdded(TTreeNode* /*parent*/, int /*row*/) {}
  virtual void NodeAdded(TTreeNode* /*node*/) {}
  virtual void ChildrenAboutToBeDeleted(TTreeNode* /*node*/) {}
  virtual void ChildrenDeleted(TTreeNode* /*node*/) {}
  virtual void AllAboutToBeDeleted() {}
  virtual void AllDeleted() {}
  // Text, kind or state changed.
  virtual void NodeChanged(TTreeNode* /*node*/) {}
  virtual void NodeExpandedChanged(TTreeNode* /*node*/) {}
};

// The node collection: all nodes of one tree, addressed by absolute index.
class TTreeNodes {
 public:
  explicit TTreeNodes(TTreeView* owner) : owner_(owner) {}
  ~TTreeNodes();
  TTreeNodes(const TTreeNodes&) = delete;
  TTreeNodes& operator=(const TTreeNodes&) = delete;
  // Adds a top-level node after all existing top-level nodes.
  TTreeNode* Add(std::string text);
  // Adds a node as the last child of parent.
  TTreeNode* AddChild(TTreeNode* parent, std::string text);
  // Deletes every node.
  void Clear();
  // Number of nodes at all depths, visible or not.
  int Count() const { return count_; }
  // The node at absolute index i in pre-order, 0 <= i < Count(). Reading
  // consecutive indexes costs constant time per step.
  TTreeNode* Item(int i) const;
  TTreeNode* GetFirstNode() const { return roots_.empty() ? nullptr : roots_[0]; }
  // The visible node after node in pre-order (visible: every ancestor
  // expanded), or null after the last; node must be visible. A walk from
  // GetFirstNode costs constant time per node however deep the tree runs, where
  // asking IsVisible of every node walks all its ancestors.
  TTreeNode* NextVisible(const TTreeNode* node) const;
  int TopLevelCount() const { return static_cast<int>(roots_.size()); }
  TTreeNode* TopLevelItem(int i) const { return roots_[static_cast<std::size_t>(i)]; }

 private:
  friend class TTreeView;
  TTreeNode* add(TTreeNode* parent, std::string text);
  void deleteRoots();

  TTreeView* owner_;
  std::vector<TTreeNode*> roots_;
  int count_ = 0;
  mutable int lastIndex_ = -1;  // the last absolute index read and its node
  mutable TTreeNode* lastNode_ = nullptr;
};

using TTVExpandingEvent = std::function<void(TTreeView* sender, TTreeNode* node, bool& allow)>;
using TTVExpandedEvent = std::function<void(TTreeView* sender, TTreeNode* node)>;

// A tree view without a screen: the services a site view builds on.
class TTreeView {
 public:
  TTreeView();
  virtual ~TTreeView();
  TTreeView(const TTreeView&) = delete;
  TTreeView& operator=(const TTreeView&) = delete;

  TTreeNodes& Items() { return items_; }
  const TTreeNodes& Items() const { return items_; }

  TTreeNode* Selected() const { return selected_; }
  void SetSelected(TTreeNode* node) { selected_ = node; }

  // Expansion from code: for a node with children, MayExpand is asked; when it
  // answers true NodeExpanded runs, and only then is the node shown expanded.
  // With recurse, every node below it in pre-order follows, one after the other.
  void Expand(TTreeNode* node, bool recurse);
  // Collapse from code, always with the descendants: MayCollapse, then
  // NodeCollapsed, then the node is shown collapsed; then each node below it.
  void Collapse(TTreeNode* node);
  // Collapses each top-level node with its descendants.
  void FullCollapse();
  // Deletes every descendant of node; no hook runs. The node is then collapsed.
  void DeleteChildren(TTreeNode* node);
  // Gives node the children keep lists, in that order (each one of its
  // children now), and deletes the others with everything below them:
  // NodeDeleting is told of each node that goes. For a tree no observer
  // mirrors (a page read again in place); with observers it throws. With
  // none kept the node is then collapsed.
  void KeepChildren(TTreeNode* node, const std::vector<TTreeNode*>& keep);

  // Expansion by the user, in two steps for a view that shows the children in
  // between: UserMayExpand asks MayExpand and, on true, shows the node expanded;
  // UserExpanded then runs NodeExpanded. UserExpand does both.
  bool UserMayExpand(TTreeNode* node);
  void UserExpanded(TTreeNode* node);
  bool UserExpand(TTreeNode* node);
  // Collapse by the user: MayCollapse, the node is shown collapsed, NodeCollapsed.
  bool UserCollapse(TTreeNode* node);
  // In-place edit: the edited text is the node's text from now on.
  void EditText(TTreeNode* node, const std::string& text);

  // Number of visible nodes and of nodes with a given state, in constant time
  // (the visible counts once after a deferral, see below).
  int VisibleNodeCount() const;
  int NodesWithState(TLinkState state) const;
  // The broken nodes among the visible ones.
  int VisibleBrokenCount() const;

  // True only while the view is edited in a form designer.
  bool Designing() const { return designing_; }
  void SetDesigning(bool designing) { designing_ = designing; }
  // Called once after the view's stored properties have been read.
  virtual void Loaded() {}

  // While a TDeferredCounts lives, adding and expanding nodes no longer walks
  // their ancestors to keep subtree sizes and the visible count up to date: a
  // whole site mapped in one go then costs the same per page however deep its
  // chains of pages run. One pass over the tree sets them right when a count
  // or an absolute index is next read, or when a node's children are deleted.
  class TDeferredCounts {
   public:
    explicit TDeferredCounts(TTreeView& view) : view_(view), was_(view.countsDeferred_) {
      view.countsDeferred_ = true;
    }
    ~TDeferredCounts() { view_.countsDeferred_ = was_; }
    TDeferredCounts(const TDeferredCounts&) = delete;
    TDeferredCounts& operator=(const TDeferredCounts&) = delete;

   private:
    TTreeView& view_;
    bool was_;
  };

  void AddObserver(TTreeObserver* observer);
  void RemoveObserver(TTreeObserver* observer);

  TTVExpandingEvent OnExpanding;
  TTVExpandingEvent OnCollapsing;
  TTVExpandedEvent OnExpanded;
  TTVExpandedEvent OnCollapsed;

 protected:
  // The tree view's own hooks: they fire the events and do nothing else.
  virtual bool MayExpand(TTreeNode* node);
  virtual bool MayCollapse(TTreeNode* node);
  virtual void NodeExpanded(TTreeNode* node);
  virtual void NodeCollapsed(TTreeNode* node);
  // Runs before nodes are deleted (node null: all of them), so that work that
  // holds nodes can let go of them first.
  virtual void NodesDeleting(TTreeNode* /*node*/) {}
  // Runs before KeepChildren deletes one node, for each node it deletes.
  virtual void NodeDeleting(const TTreeNode* /*node*/) {}
  // Runs after a node's text was changed, so that what was derived from it
  // can be dropped.
  virtual void NodeTextChanged(TTreeNode* /*node*/) {}

 private:
  friend class TTreeNode;
  friend class TTreeNodes;
  void setExpanded(TTreeNode* node, bool expanded);
  // What node adds to the nodes shown below its parent changed: by nodes
  // visible nodes, broken of them broken.
  void contributionChanged(TTreeNode* node, int nodes, int broken);
  // Subtree sizes, open counts and the visible count from the tree itself.
  void settleCounts() const;
  void countStates(TTreeNode* node, int sign);
  void forgetSelection(TTreeNode* node);
  // node left oldState (null: it is new) for newState.
  void stateChanged(TTreeNode* node, const TLinkState* oldState, TLinkState newState);
  template <typename F>
  void notify(F&& f);

  // The one stored copy of a text or target: equal texts share it. Kept until
  // the whole tree is deleted; a collapsed page read again finds its texts here.
  const std::string* intern(std::string text) { return &texts_.At(texts_.Intern(std::move(text))); }
  TTextTable texts_;
  // The few nodes' reasons and lines a node has no room for.
  std::unordered_map<const TTreeNode*, const char*> reasons_;
  std::unordered_map<const TTreeNode*, std::int64_t> longLines_;
  std::unique_ptr<TNodePool> pool_;
  // The node whose children were added last: its block of children is given
  // its exact size once children go to another node.
  TTreeNode* growing_ = nullptr;

  TTreeNodes items_;
  TTreeNode* selected_ = nullptr;
  bool designing_ = false;
  mutable int visibleCount_ = 0;
  mutable int visibleBroken_ = 0;
  bool countsDeferred_ = false;
  mutable bool countsStale_ = false;  // nodes were added or expanded while deferred
  int stateCounts_[kLinkStateCount] = {};
  std::vector<TTreeObserver*> observers_;
};

inline const std::string& TTreeNode::Target() const { return TreeView()->texts_.At(target_); }
