#include "TreeView.h"

#include <algorithm>
#include <cassert>

// ---- node pool -------------------------------------------------------------

namespace {

// Nodes are carved from large blocks and recycled through a free list, per
// thread (a tree is built on one thread). A deleted node only waits for the
// next scan: deletions come from collapsing and reopening, which reads the same
// pages again and needs the same nodes; a block could be freed only once all
// its 4096 nodes were, which a free list scattered across blocks hardly ever
// allows. Once no node of the thread lives (a tree emptied), every block goes
// back to the heap. Sanitizer builds use the plain heap,
// so that a node used after its deletion is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPoolNodes = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPoolNodes = false;
#else
constexpr bool kPoolNodes = true;
#endif
#else
constexpr bool kPoolNodes = true;
#endif

class TNodePool {
 public:
  void* Allocate() {
    ++live_;
    if (free_) {
      TFreeSlot* slot = free_;
      free_ = slot->next;
      return slot;
    }
    if (used_ == kNodesPerBlock) {
      blocks_.push_back(std::make_unique<TSlot[]>(kNodesPerBlock));
      used_ = 0;
    }
    return &blocks_.back()[used_++];
  }
  void Release(void* node) {
    auto* slot = static_cast<TFreeSlot*>(node);
    slot->next = free_;
    free_ = slot;
    --live_;
  }
  // Gives every block back when no node lives.
  void ReleaseIfUnused() {
    if (live_ != 0 || blocks_.empty()) return;
    std::vector<std::unique_ptr<TSlot[]>>().swap(blocks_);
    used_ = kNodesPerBlock;
    free_ = nullptr;
  }

 private:
  struct TFreeSlot {
    TFreeSlot* next;
  };
  struct TSlot {
    alignas(TTreeNode) unsigned char bytes[sizeof(TTreeNode)];
  };
  static constexpr std::size_t kNodesPerBlock = 4096;
  std::vector<std::unique_ptr<TSlot[]>> blocks_;
  std::size_t used_ = kNodesPerBlock;
  TFreeSlot* free_ = nullptr;
  std::size_t live_ = 0;
};

// Never destroyed: a tree in static storage may outlive the thread's locals.
TNodePool& nodePool() {
  thread_local TNodePool* pool = new TNodePool;
  return *pool;
}

}  // namespace

void TTreeNode::ReleaseUnusedPool() {
  if (kPoolNodes) nodePool().ReleaseIfUnused();
}

void* TTreeNode::operator new(std::size_t size) {
  if (!kPoolNodes) return ::operator new(size);
  return nodePool().Allocate();
}

void TTreeNode::operator delete(void* node) noexcept {
  if (!kPoolNodes) return ::operator delete(node);
  nodePool().Release(node);
}

// ---- TTreeNode ------------------------------------------------------------

namespace {
const std::string& emptyText() {
  static const std::string empty;
  return empty;
}
}  // namespace

TTreeNode::TTreeNode(TTreeView* owner, TTreeNode* parent, const std::string* text, int index)
    : owner_(owner),
      parent_(parent),
      text_(text),
      target_(&emptyText()),
      index_(index),
      level_(parent ? parent->level_ + 1 : 0) {}

void TTreeNode::appendChild(TTreeNode* child) {
  // Full exactly when the count is a power of two (or 0): then double.
  const auto count = static_cast<std::size_t>(childCount_);
  if ((count & (count - 1)) == 0) {
    auto** grown = new TTreeNode*[count == 0 ? 1 : 2 * count];
    std::copy(children_, children_ + count, grown);
    delete[] children_;
    children_ = grown;
  }
  children_[count] = child;
  ++childCount_;
}

void TTreeNode::deleteChildren() {
  std::vector<TTreeNode*> rest(children_, children_ + childCount_);
  delete[] children_;
  children_ = nullptr;
  childCount_ = 0;
  while (!rest.empty()) {
    TTreeNode* node = rest.back();
    rest.pop_back();
    rest.insert(rest.end(), node->children_, node->children_ + node->childCount_);
    delete[] node->children_;
    delete node;
  }
}

void TTreeNode::SetTarget(std::string target) {
  target_ = target.empty() ? &emptyText() : owner_->intern(std::move(target));
}

bool TTreeNode::IsVisible() const {
  for (const TTreeNode* p = parent_; p; p = p->parent_)
    if (!p->expanded_) return false;
  return true;
}

void TTreeNode::SetText(const std::string& text) {
  text_ = owner_->intern(text);
  owner_->NodeTextChanged(this);
  owner_->notify([this](TTreeObserver* o) { o->NodeChanged(this); });
}

void TTreeNode::SetKind(TLinkKind kind) {
  if (kind_ == kind && classified_) return;
  kind_ = kind;
  classified_ = true;
  owner_->notify([this](TTreeObserver* o) { o->NodeChanged(this); });
}

void TTreeNode::SetState(TLinkState state, TReasonCode code, const char* reason) {
  reasonCode_ = code;
  reason_ = reason;
  if (state_ == state) return;
  owner_->stateChanged(this, &state_, state);
  state_ = state;
  owner_->notify([this](TTreeObserver* o) { o->NodeChanged(this); });
}

void TTreeNode::SetReasonText(TReasonCode code, std::string_view reason) {
  SetReason(code, owner_->intern(std::string(reason))->c_str());
}

// ---- TTreeNodes -----------------------------------------------------------

TTreeNodes::~TTreeNodes() { deleteRoots(); }

void TTreeNodes::deleteRoots() {
  for (TTreeNode* root : roots_) {
    root->deleteChildren();
    delete root;
  }
  roots_.clear();
}

TTreeNode* TTreeNodes::Add(std::string text) { return add(nullptr, std::move(text)); }

TTreeNode* TTreeNodes::AddChild(TTreeNode* parent, std::string text) {
  assert(parent);
  return add(parent, std::move(text));
}

TTreeNode* TTreeNodes::add(TTreeNode* parent, std::string text) {
  const int row = parent ? parent->childCount_ : static_cast<int>(roots_.size());
  owner_->notify([&](TTreeObserver* o) { o->NodeAboutToBeAdded(parent, row); });
  auto* node = new TTreeNode(owner_, parent, owner_->intern(std::move(text)), row);
  try {
    if (parent)
      parent->appendChild(node);
    else
      roots_.push_back(node);
  } catch (...) {
    delete node;
    throw;
  }
  ++count_;
  lastIndex_ = -1;
  if (owner_->countsDeferred_) {
    owner_->countsStale_ = true;
  } else {
    for (TTreeNode* p = parent; p; p = p->parent_) ++p->subtreeSize_;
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
  decltype(owner_->texts_)().swap(owner_->texts_);
  TTreeNode::ReleaseUnusedPool();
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
    TTreeNode* const* level = roots_.data();
    std::size_t levelSize = roots_.size();
    for (;;) {
      for (std::size_t k = 0; k < levelSize; ++k) {
        TTreeNode* candidate = level[k];
        if (rest < candidate->subtreeSize_) {
          node = candidate;
          break;
        }
        rest -= candidate->subtreeSize_;
      }
      if (rest == 0) break;
      --rest;  // the node itself comes before its children
      level = node->children_;
      levelSize = static_cast<std::size_t>(node->childCount_);
    }
  }
  lastIndex_ = i;
  lastNode_ = node;
  return node;
}

// ---- TTreeView ------------------------------------------------------------

TTreeView::TTreeView() : items_(this) {}

TTreeView::~TTreeView() = default;

const std::string* TTreeView::intern(std::string text) {
  if (const auto kept = texts_.find(std::string_view(text)); kept != texts_.end()) return &*kept;
  return &*texts_.insert(std::move(text)).first;
}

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
    rest.insert(rest.end(), n->children_, n->children_ + n->childCount_);
  }
}

void TTreeView::contributionChanged(TTreeNode* node, int nodes, int broken) {
  if (nodes == 0 && broken == 0) return;
  // Up to the first closed parent: above it nothing of this shows.
  for (TTreeNode* p = node->parent_; p; node = p, p = p->parent_) {
    p->openBelow_ += nodes;
    p->brokenBelow_ += broken;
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
      if (const int next = stack.back().second++; next < node->childCount_) {
        stack.emplace_back(node->children_[next], 0);
        continue;
      }
      stack.pop_back();
      node->subtreeSize_ = 1;
      node->openBelow_ = 0;
      node->brokenBelow_ = 0;
      for (int i = 0; i < node->childCount_; ++i) {
        const TTreeNode* child = node->children_[i];
        node->subtreeSize_ += child->subtreeSize_;
        node->openBelow_ += 1 + (child->expanded_ ? child->openBelow_ : 0);
        node->brokenBelow_ += (child->state_ == TLinkState::Broken ? 1 : 0) +
                              (child->expanded_ ? child->brokenBelow_ : 0);
      }
    }
    visible += 1 + (root->expanded_ ? root->openBelow_ : 0);
    visibleBroken +=
        (root->state_ == TLinkState::Broken ? 1 : 0) + (root->expanded_ ? root->brokenBelow_ : 0);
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
    contributionChanged(node, node->openBelow_, node->brokenBelow_);
  else
    contributionChanged(node, -node->openBelow_, -node->brokenBelow_);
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
  for (int i = 0; i < node->childCount_; ++i) countStates(node->children_[i], -1);
  const int removed = node->subtreeSize_ - 1;
  for (TTreeNode* p = node; p; p = p->parent_) p->subtreeSize_ -= removed;
  items_.count_ -= removed;
  items_.lastIndex_ = -1;
  items_.lastNode_ = nullptr;
  // Collapse first (the open part goes from the visible count), then empty it.
  const bool wasExpanded = node->expanded_;
  node->expanded_ = false;
  if (wasExpanded) contributionChanged(node, -node->openBelow_, -node->brokenBelow_);
  node->openBelow_ = 0;
  node->brokenBelow_ = 0;
  node->deleteChildren();
  notify([node](TTreeObserver* o) { o->ChildrenDeleted(node); });
  if (wasExpanded) notify([node](TTreeObserver* o) { o->NodeExpandedChanged(node); });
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
