#include "TreeView.h"

#include <sys/mman.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <unordered_set>

// Sanitizer builds keep deleted nodes poisoned (see TNodePool).
#if defined(__SANITIZE_ADDRESS__)
#define SITELARK_ASAN_POOL 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SITELARK_ASAN_POOL 1
#endif
#endif
#ifndef SITELARK_ASAN_POOL
#define SITELARK_ASAN_POOL 0
#endif
#if SITELARK_ASAN_POOL
#include <sanitizer/asan_interface.h>
#endif

// ---- node pool -------------------------------------------------------------

// Nodes are carved from large aligned blocks owned by their tree and recycled
// through a free list. A deleted node only waits for the next scan: deletions
// come from collapsing and reopening, which reads the same pages again and
// needs the same nodes. When the tree is emptied every block goes back.
// Each 64 KiB page of a block starts with the tree's address, so that a node
// finds its tree from its own address. The first blocks are one page each (a
// small tree stays small); later ones are 2 MiB, aligned for the kernel to back
// them with huge pages: a site's millions of nodes then cost few page faults.
// Sanitizer builds poison a deleted node and never hand it out again, so that
// a node used after its deletion is still caught.
class TNodePool {
 public:
  explicit TNodePool(TTreeView* owner) : owner_(owner) {}
  ~TNodePool() {
    for (const auto& [block, bytes] : blocks_) {
      unpoison(block, bytes);
      std::free(block);
    }
  }
  TNodePool(const TNodePool&) = delete;
  TNodePool& operator=(const TNodePool&) = delete;

  void* Allocate() {
    if (free_) {
      TFreeSlot* slot = free_;
      free_ = slot->next;
      return slot;
    }
    if (next_ + sizeof(TTreeNode) > pageEnd_) newPage();
    void* slot = next_;
    next_ += sizeof(TTreeNode);
    return slot;
  }
  void Release(void* node) {
    if (kSanitized) {
      poison(node, sizeof(TTreeNode));
      return;
    }
    auto* slot = static_cast<TFreeSlot*>(node);
    slot->next = free_;
    free_ = slot;
  }

 private:
  struct TFreeSlot {
    TFreeSlot* next;
  };
  static constexpr std::size_t kPageBytes = TTreeNode::kPoolPageBytes;
  static constexpr std::size_t kBigBlockBytes = std::size_t{2} << 20;
  static constexpr std::size_t kSmallBlocks = 8;  // then only big blocks
  static constexpr std::size_t kHeaderBytes = alignof(TTreeNode) > sizeof(TTreeView*)
                                                  ? alignof(TTreeNode)
                                                  : sizeof(TTreeView*);
  static constexpr bool kSanitized = SITELARK_ASAN_POOL != 0;
  static void poison([[maybe_unused]] void* at, [[maybe_unused]] std::size_t bytes) {
#if SITELARK_ASAN_POOL
    ASAN_POISON_MEMORY_REGION(at, bytes);
#endif
  }
  static void unpoison([[maybe_unused]] void* at, [[maybe_unused]] std::size_t bytes) {
#if SITELARK_ASAN_POOL
    ASAN_UNPOISON_MEMORY_REGION(at, bytes);
#endif
  }

  void newPage() {
    if (blockNext_ == blockEnd_) newBlock();
    auto* page = blockNext_;
    blockNext_ += kPageBytes;
    new (page) TTreeView*(owner_);
    next_ = page + kHeaderBytes;
    pageEnd_ = page + kPageBytes;
  }
  void newBlock() {
    const std::size_t bytes = blocks_.size() < kSmallBlocks ? kPageBytes : kBigBlockBytes;
    void* block = std::aligned_alloc(bytes, bytes);
    if (!block) throw std::bad_alloc();
    try {
      blocks_.emplace_back(block, bytes);
    } catch (...) {
      std::free(block);
      throw;
    }
#if defined(MADV_HUGEPAGE)
    if (bytes == kBigBlockBytes) ::madvise(block, bytes, MADV_HUGEPAGE);  // a hint only
#endif
    blockNext_ = static_cast<unsigned char*>(block);
    blockEnd_ = blockNext_ + bytes;
  }

  TTreeView* owner_;
  std::vector<std::pair<void*, std::size_t>> blocks_;
  unsigned char* blockNext_ = nullptr;  // the block's next unused page
  unsigned char* blockEnd_ = nullptr;
  unsigned char* next_ = nullptr;  // the page's next unused slot
  unsigned char* pageEnd_ = nullptr;
  TFreeSlot* free_ = nullptr;
};

// ---- TTreeNode ------------------------------------------------------------

namespace {
constexpr std::size_t branchBytes(int capacity) {
  return sizeof(TTreeNode*) * static_cast<std::size_t>(capacity);
}
}  // namespace

TTreeNode::TTreeNode(TTreeNode* parent, const std::string* text, int index)
    : parent_(parent), text_(text), index_(index) {}

// A site holds millions of nodes: each must stay this small.
static_assert(sizeof(TTreeNode) <= 48);

void TTreeNode::appendChild(TTreeNode* child) {
  if (!branch_) {
    branch_ = static_cast<TBranch*>(::operator new(sizeof(TBranch)));
    *branch_ = TBranch{1, 0, Level() + 1, 0, 0, 1, child};
    return;
  }
  TBranch& branch = *branch_;
  if (branch.run) {
    const auto next = reinterpret_cast<std::uintptr_t>(branch.run) +
                      sizeof(TTreeNode) * static_cast<std::size_t>(branch.count);
    if (reinterpret_cast<std::uintptr_t>(child) == next) {
      ++branch.count;
      return;
    }
  }
  if (branch.count == branch.capacity || branch.run) {
    const int capacity = 2 * branch.count;
    auto* grown = static_cast<TBranch*>(::operator new(sizeof(TBranch) + branchBytes(capacity)));
    *grown = branch;
    for (int i = 0; i < branch.count; ++i) grown->Array()[i] = branch.Child(i);
    grown->capacity = capacity;
    grown->run = nullptr;
    ::operator delete(branch_);
    branch_ = grown;
  }
  branch_->Array()[branch_->count++] = child;
}

void TTreeNode::fitChildren() {
  if (!branch_ || branch_->run || branch_->count == branch_->capacity) return;
  auto* fitted =
      static_cast<TBranch*>(::operator new(sizeof(TBranch) + branchBytes(branch_->count)));
  *fitted = *branch_;
  fitted->capacity = fitted->count;
  std::copy(branch_->Array(), branch_->Array() + branch_->count, fitted->Array());
  ::operator delete(branch_);
  branch_ = fitted;
}

void TTreeNode::deleteChildren() {
  if (!branch_) return;
  TTreeView* tree = TreeView();
  std::vector<TTreeNode*> rest;
  rest.reserve(static_cast<std::size_t>(branch_->count));
  for (int i = 0; i < branch_->count; ++i) rest.push_back(branch_->Child(i));
  ::operator delete(branch_);
  branch_ = nullptr;
  while (!rest.empty()) {
    TTreeNode* node = rest.back();
    rest.pop_back();
    if (TBranch* branch = node->branch_) {
      for (int i = 0; i < branch->count; ++i) rest.push_back(branch->Child(i));
      ::operator delete(branch);
    }
    node->forget();
    node->~TTreeNode();
    tree->pool_->Release(node);
  }
}

void TTreeNode::forget() {
  TTreeView* tree = TreeView();
  if (hasReason_) tree->reasons_.erase(this);
  if (longLine_) tree->longLines_.erase(this);
  if (tree->growing_ == this) tree->growing_ = nullptr;
}

const char* TTreeNode::keptReason() const { return TreeView()->reasons_.find(this)->second; }

void TTreeNode::SetReason(TReasonCode code, const char* reason) {
  reasonCode_ = code;
  if (reason) {
    TreeView()->reasons_[this] = reason;
    hasReason_ = true;
  } else if (hasReason_) {
    TreeView()->reasons_.erase(this);
    hasReason_ = false;
  }
}

std::int64_t TTreeNode::SourceLine() const {
  return longLine_ ? TreeView()->longLines_.find(this)->second : sourceLine_;
}

void TTreeNode::SetSourceLine(std::int64_t line) {
  if (line >= 0 && line <= INT64_C(0xFFFFFFFF)) {
    sourceLine_ = static_cast<std::uint32_t>(line);
    if (longLine_) TreeView()->longLines_.erase(this);
    longLine_ = false;
    return;
  }
  TreeView()->longLines_[this] = line;
  sourceLine_ = 0;
  longLine_ = true;
}

void TTreeNode::SetTarget(std::string target) {
  target_ = TreeView()->texts_.Intern(std::move(target));
}

bool TTreeNode::IsVisible() const {
  for (const TTreeNode* p = parent_; p; p = p->parent_)
    if (!p->expanded_) return false;
  return true;
}

void TTreeNode::SetText(const std::string& text) {
  TTreeView* tree = TreeView();
  text_ = tree->intern(text);
  tree->NodeTextChanged(this);
  tree->notify([this](TTreeObserver* o) { o->NodeChanged(this); });
}

void TTreeNode::SetKind(TLinkKind kind) {
  if (kind_ == kind && classified_) return;
  kind_ = kind;
  classified_ = true;
  TreeView()->notify([this](TTreeObserver* o) { o->NodeChanged(this); });
}

void TTreeNode::SetState(TLinkState state, TReasonCode code, const char* reason) {
  SetReason(code, reason);
  if (state_ == state) return;
  TTreeView* tree = TreeView();
  tree->stateChanged(this, &state_, state);
  state_ = state;
  tree->notify([this](TTreeObserver* o) { o->NodeChanged(this); });
}

void TTreeNode::SetReasonText(TReasonCode code, std::string_view reason) {
  SetReason(code, TreeView()->intern(std::string(reason))->c_str());
}

// ---- TTreeNodes -----------------------------------------------------------

TTreeNodes::~TTreeNodes() { deleteRoots(); }

void TTreeNodes::deleteRoots() {
  for (TTreeNode* root : roots_) {
    root->deleteChildren();
    root->forget();
    root->~TTreeNode();
    owner_->pool_->Release(root);
  }
  roots_.clear();
}

TTreeNode* TTreeNodes::Add(std::string text) { return add(nullptr, std::move(text)); }

TTreeNode* TTreeNodes::AddChild(TTreeNode* parent, std::string text) {
  assert(parent);
  return add(parent, std::move(text));
}

TTreeNode* TTreeNodes::add(TTreeNode* parent, std::string text) {
  const int row = parent ? parent->Count() : static_cast<int>(roots_.size());
  owner_->notify([&](TTreeObserver* o) { o->NodeAboutToBeAdded(parent, row); });
  const std::string* kept = owner_->intern(std::move(text));
  void* slot = owner_->pool_->Allocate();
  auto* node = new (slot) TTreeNode(parent, kept, row);
  try {
    if (parent) {
      // A page's links come one after the other: once another node is given
      // children, the block of the last one is as large as it will stay.
      if (owner_->growing_ != parent) {
        if (owner_->growing_) owner_->growing_->fitChildren();
        owner_->growing_ = parent;
      }
      parent->appendChild(node);
    } else {
      roots_.push_back(node);
    }
  } catch (...) {
    node->~TTreeNode();
    owner_->pool_->Release(slot);
    throw;
  }
  ++count_;
  lastIndex_ = -1;
  if (owner_->countsDeferred_) {
    owner_->countsStale_ = true;
  } else {
    for (TTreeNode* p = parent; p; p = p->parent_) ++p->branch_->subtreeSize;
    owner_->contributionChanged(node, 1, 0);  // a new node is not broken
  }
  owner_->stateChanged(node, nullptr, node->state_);
  owner_->notify([node](TTreeObserver* o) { o->NodeAdded(node); });
  return node;
}

void TTreeNodes::Clear() {
  owner_->NodesDeleting(nullptr);
  owner_->notify([](TTreeObserver* o) { o->AllAboutToBeDeleted(); });
  deleteRoots();
  std::vector<TTreeNode*>().swap(roots_);
  // The texts' table and the nodes' blocks go back to the heap (a new tree
  // grows them again), so that an emptied tree holds no memory.
  owner_->texts_.Clear();
  decltype(owner_->reasons_)().swap(owner_->reasons_);
  decltype(owner_->longLines_)().swap(owner_->longLines_);
  owner_->pool_ = std::make_unique<TNodePool>(owner_);
  owner_->growing_ = nullptr;
  count_ = 0;
  lastIndex_ = -1;
  lastNode_ = nullptr;
  owner_->selected_ = nullptr;
  owner_->visibleCount_ = 0;
  owner_->visibleBroken_ = 0;
  owner_->countsStale_ = false;
  std::fill(std::begin(owner_->stateCounts_), std::end(owner_->stateCounts_), 0);
  owner_->notify([](TTreeObserver* o) { o->AllDeleted(); });
}

namespace {
// The node after n in pre-order, or null at the end of the tree; with
// descend false, n's children are passed over.
TTreeNode* nextInPreOrder(const TTreeNodes& items, const TTreeNode* n, bool descend = true) {
  if (descend && n->HasChildren()) return n->GetFirstChild();
  for (; n; n = n->Parent()) {
    const int next = n->Index() + 1;
    if (TTreeNode* p = n->Parent()) {
      if (next < p->Count()) return p->Item(next);
    } else if (next < items.TopLevelCount()) {
      return items.TopLevelItem(next);
    }
  }
  return nullptr;
}
}  // namespace

TTreeNode* TTreeNodes::NextVisible(const TTreeNode* node) const {
  return nextInPreOrder(*this, node, node->Expanded());
}

TTreeNode* TTreeNodes::Item(int i) const {
  if (i < 0 || i >= count_) return nullptr;
  if (owner_->countsStale_) owner_->settleCounts();
  if (lastIndex_ >= 0 && i == lastIndex_) return lastNode_;
  TTreeNode* node = nullptr;
  if (lastIndex_ >= 0 && i == lastIndex_ + 1) {
    node = nextInPreOrder(*this, lastNode_);
  } else {
    // Descend by subtree sizes: skip whole siblings until the one holding i.
    int rest = i;
    const TTreeNode* parent = nullptr;  // the top level first
    std::size_t levelSize = roots_.size();
    for (;;) {
      for (std::size_t k = 0; k < levelSize; ++k) {
        TTreeNode* candidate = parent ? parent->Item(static_cast<int>(k)) : roots_[k];
        if (rest < candidate->subtreeSize()) {
          node = candidate;
          break;
        }
        rest -= candidate->subtreeSize();
      }
      if (rest == 0) break;
      --rest;  // the node itself comes before its children
      parent = node;
      levelSize = static_cast<std::size_t>(node->branch_->count);
    }
  }
  lastIndex_ = i;
  lastNode_ = node;
  return node;
}

// ---- TTreeView ------------------------------------------------------------

TTreeView::TTreeView() : pool_(std::make_unique<TNodePool>(this)), items_(this) {}

TTreeView::~TTreeView() = default;

template <typename F>
void TTreeView::notify(F&& f) {
  for (TTreeObserver* o : observers_) f(o);
}

void TTreeView::AddObserver(TTreeObserver* observer) { observers_.push_back(observer); }

void TTreeView::RemoveObserver(TTreeObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

int TTreeView::NodesWithState(TLinkState state) const {
  return stateCounts_[static_cast<std::size_t>(state)];
}

void TTreeView::stateChanged(TTreeNode* node, const TLinkState* oldState, TLinkState newState) {
  if (oldState) --stateCounts_[static_cast<std::size_t>(*oldState)];
  ++stateCounts_[static_cast<std::size_t>(newState)];
  const bool was = oldState && *oldState == TLinkState::Broken;
  const bool is = newState == TLinkState::Broken;
  if (was == is) return;
  if (countsDeferred_)
    countsStale_ = true;
  else
    contributionChanged(node, 0, is ? 1 : -1);
}

void TTreeView::countStates(TTreeNode* node, int sign) {
  // A stack of our own: a chain of pages may be as deep as the site is large.
  std::vector<TTreeNode*> rest{node};
  while (!rest.empty()) {
    TTreeNode* n = rest.back();
    rest.pop_back();
    stateCounts_[static_cast<std::size_t>(n->state_)] += sign;
    for (int i = 0; i < n->Count(); ++i) rest.push_back(n->Item(i));
  }
}

void TTreeView::contributionChanged(TTreeNode* node, int nodes, int broken) {
  if (nodes == 0 && broken == 0) return;
  // Up to the first closed parent: above it nothing of this shows.
  for (TTreeNode* p = node->parent_; p; node = p, p = p->parent_) {
    p->branch_->openBelow += nodes;
    p->branch_->brokenBelow += broken;
    if (!p->expanded_) return;
  }
  visibleCount_ += nodes;
  visibleBroken_ += broken;
}

int TTreeView::VisibleNodeCount() const {
  if (countsStale_) settleCounts();
  return visibleCount_;
}

int TTreeView::VisibleBrokenCount() const {
  if (countsStale_) settleCounts();
  return visibleBroken_;
}

void TTreeView::settleCounts() const {
  // Children before their parent, with a stack of our own: a chain of pages
  // may be as deep as the site is large.
  std::vector<std::pair<TTreeNode*, int>> stack;  // a node and its next child
  int visible = 0;
  int visibleBroken = 0;
  for (TTreeNode* root : items_.roots_) {
    stack.emplace_back(root, 0);
    while (!stack.empty()) {
      TTreeNode* node = stack.back().first;
      if (const int next = stack.back().second++; next < node->Count()) {
        stack.emplace_back(node->Item(next), 0);
        continue;
      }
      stack.pop_back();
      TTreeNode::TBranch* branch = node->branch_;
      if (!branch) continue;  // a leaf's counts are constant
      branch->subtreeSize = 1;
      branch->openBelow = 0;
      branch->brokenBelow = 0;
      for (int i = 0; i < branch->count; ++i) {
        const TTreeNode* child = branch->Child(i);
        branch->subtreeSize += child->subtreeSize();
        branch->openBelow += 1 + (child->expanded_ ? child->openBelow() : 0);
        branch->brokenBelow += (child->state_ == TLinkState::Broken ? 1 : 0) +
                               (child->expanded_ ? child->brokenBelow() : 0);
      }
    }
    visible += 1 + (root->expanded_ ? root->openBelow() : 0);
    visibleBroken +=
        (root->state_ == TLinkState::Broken ? 1 : 0) + (root->expanded_ ? root->brokenBelow() : 0);
  }
  visibleCount_ = visible;
  visibleBroken_ = visibleBroken;
  countsStale_ = false;
}

void TTreeView::setExpanded(TTreeNode* node, bool expanded) {
  if (node->expanded_ == expanded) return;
  node->expanded_ = expanded;
  // While expanded the node adds what is open below it to what its parent shows.
  if (countsDeferred_)
    countsStale_ = true;
  else if (expanded)
    contributionChanged(node, node->openBelow(), node->brokenBelow());
  else
    contributionChanged(node, -node->openBelow(), -node->brokenBelow());
  notify([node](TTreeObserver* o) { o->NodeExpandedChanged(node); });
}

void TTreeView::forgetSelection(TTreeNode* node) {
  for (TTreeNode* s = selected_; s; s = s->parent_)
    if (s->parent_ == node) {
      selected_ = nullptr;
      return;
    }
}

void TTreeView::DeleteChildren(TTreeNode* node) {
  if (!node->HasChildren()) {
    setExpanded(node, false);
    return;
  }
  if (countsStale_) settleCounts();  // the walks below start from true counts
  NodesDeleting(node);
  notify([node](TTreeObserver* o) { o->ChildrenAboutToBeDeleted(node); });
  forgetSelection(node);
  for (int i = 0; i < node->Count(); ++i) countStates(node->Item(i), -1);
  const int removed = node->subtreeSize() - 1;
  for (TTreeNode* p = node; p; p = p->parent_) p->branch_->subtreeSize -= removed;
  items_.count_ -= removed;
  items_.lastIndex_ = -1;
  items_.lastNode_ = nullptr;
  // Collapse first (the open part goes from the visible count), then empty it.
  const bool wasExpanded = node->expanded_;
  node->expanded_ = false;
  if (wasExpanded) contributionChanged(node, -node->openBelow(), -node->brokenBelow());
  node->deleteChildren();  // the counts go with the children's block
  notify([node](TTreeObserver* o) { o->ChildrenDeleted(node); });
  if (wasExpanded) notify([node](TTreeObserver* o) { o->NodeExpandedChanged(node); });
}

void TTreeView::KeepChildren(TTreeNode* node, const std::vector<TTreeNode*>& keep) {
  if (!observers_.empty()) throw std::logic_error("KeepChildren on a tree with observers");
  if (countsStale_) settleCounts();  // the sums below start from true counts
  std::unordered_set<const TTreeNode*> kept(keep.begin(), keep.end());
  std::vector<TTreeNode*> going;
  for (int i = 0; i < node->Count(); ++i)
    if (!kept.count(node->Item(i))) going.push_back(node->Item(i));
  for (TTreeNode* child : going) {
    // Below it first, then the node itself.
    std::vector<const TTreeNode*> below{child};
    while (!below.empty()) {
      const TTreeNode* n = below.back();
      below.pop_back();
      NodeDeleting(n);
      for (int i = 0; i < n->Count(); ++i) below.push_back(n->Item(i));
    }
    forgetSelection(child);
    if (selected_ == child) selected_ = nullptr;
    countStates(child, -1);
    const int removed = child->subtreeSize();
    for (TTreeNode* p = node; p; p = p->parent_) p->branch_->subtreeSize -= removed;
    items_.count_ -= removed;
    contributionChanged(child, -(1 + (child->expanded_ ? child->openBelow() : 0)),
                        -((child->state_ == TLinkState::Broken ? 1 : 0) +
                          (child->expanded_ ? child->brokenBelow() : 0)));
  }
  items_.lastIndex_ = -1;
  items_.lastNode_ = nullptr;
  if (growing_ == node) growing_ = nullptr;
  TTreeNode::TBranch* old = node->branch_;
  if (keep.empty()) {
    node->branch_ = nullptr;
    node->expanded_ = false;  // as DeleteChildren leaves it: nothing below shows
  } else {
    const int count = static_cast<int>(keep.size());
    auto* branch = static_cast<TTreeNode::TBranch*>(
        ::operator new(sizeof(TTreeNode::TBranch) + sizeof(TTreeNode*) * keep.size()));
    *branch = *old;
    branch->count = count;
    branch->capacity = count;
    branch->run = nullptr;
    for (int i = 0; i < count; ++i) {
      branch->Array()[i] = keep[static_cast<std::size_t>(i)];
      keep[static_cast<std::size_t>(i)]->index_ = i;
    }
    node->branch_ = branch;
  }
  ::operator delete(old);
  for (TTreeNode* child : going) {
    child->deleteChildren();
    child->forget();
    child->~TTreeNode();
    pool_->Release(child);
  }
}

bool TTreeView::MayExpand(TTreeNode* node) {
  bool allow = true;
  if (OnExpanding) OnExpanding(this, node, allow);
  return allow;
}

bool TTreeView::MayCollapse(TTreeNode* node) {
  bool allow = true;
  if (OnCollapsing) OnCollapsing(this, node, allow);
  return allow;
}

void TTreeView::NodeExpanded(TTreeNode* node) {
  if (OnExpanded) OnExpanded(this, node);
}

void TTreeView::NodeCollapsed(TTreeNode* node) {
  if (OnCollapsed) OnCollapsed(this, node);
}

namespace {
// Calls visit for each node below top in pre-order. Each next node is taken
// only after the previous one has been handled, so nodes added meanwhile are
// visited too and nodes deleted meanwhile are not.
template <typename Visit>
void forEachBelow(const TTreeNodes& items, TTreeNode* top, Visit visit) {
  for (TTreeNode* n = top;;) {
    n = nextInPreOrder(items, n);
    if (!n) return;
    bool below = false;
    for (TTreeNode* p = n->Parent(); p && !below; p = p->Parent()) below = p == top;
    if (!below) return;
    visit(n);
  }
}
}  // namespace

void TTreeView::Expand(TTreeNode* node, bool recurse) {
  // From code the hooks run before the node is shown open.
  auto expandOne = [this](TTreeNode* n) {
    if (!n->HasChildren()) return;
    if (MayExpand(n)) {
      NodeExpanded(n);
      setExpanded(n, true);
    }
  };
  expandOne(node);
  if (recurse) forEachBelow(items_, node, expandOne);
}

void TTreeView::Collapse(TTreeNode* node) {
  auto collapseOne = [this](TTreeNode* n) {
    if (!n->HasChildren()) return;
    if (MayCollapse(n)) {
      NodeCollapsed(n);
      setExpanded(n, false);
    }
  };
  collapseOne(node);
  forEachBelow(items_, node, collapseOne);
}

void TTreeView::FullCollapse() {
  for (int i = 0; i < items_.TopLevelCount(); ++i) Collapse(items_.TopLevelItem(i));
}

bool TTreeView::UserMayExpand(TTreeNode* node) {
  if (!node->HasChildren() || node->expanded_) return false;
  if (!MayExpand(node)) return false;
  setExpanded(node, true);
  return true;
}

void TTreeView::UserExpanded(TTreeNode* node) { NodeExpanded(node); }

bool TTreeView::UserExpand(TTreeNode* node) {
  if (!UserMayExpand(node)) return false;
  UserExpanded(node);
  return true;
}

bool TTreeView::UserCollapse(TTreeNode* node) {
  if (!node->HasChildren() || !node->expanded_) return false;
  if (!MayCollapse(node)) return false;
  setExpanded(node, false);
  NodeCollapsed(node);
  return true;
}

void TTreeView::EditText(TTreeNode* node, const std::string& text) { node->SetText(text); }
