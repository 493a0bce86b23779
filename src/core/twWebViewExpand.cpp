// The site view's expansions a piece at a time: the user's expansion of each
// queued node, its children classified on this thread in order, their pages
// read ahead by a worker and applied here in the children's order.
#include <algorithm>
#include <optional>

#include "Exceptions.h"
#include "PageReader.h"
#include "UiHooks.h"
#include "twWebView.h"

namespace {

// Pages asked of the reader ahead of the one applied next.
constexpr std::size_t kPagesAhead = 16;

bool isBelow(const TTreeNode* node, const TTreeNode* top) {
  for (const TTreeNode* p = node->Parent(); p; p = p->Parent())
    if (p == top) return true;
  return false;
}

}  // namespace

void TWebView::QueueExpansion(TTreeNode* node, bool opened) {
  if (!node) return;
  if (!ExpansionRunning()) expansionDone_ = 0;
  expansionQueue_.push_back({node, opened});
}

int TWebView::ExpansionTotal() const {
  int total = expansionDone_ + static_cast<int>(inFlight_.size());
  if (expanding_) total += expanding_->Count() - nextChild_;
  for (const TQueuedExpansion& q : expansionQueue_) total += q.node->Count();
  return total;
}

void TWebView::stopCurrentExpansion() {
  if (reader_) reader_->Cancel();
  inFlight_.clear();
  expanding_ = nullptr;
  nextChild_ = 0;
}

void TWebView::CancelExpansion() {
  ++expansionDrops_;
  stopCurrentExpansion();
  expansionQueue_.clear();
}

// Runs before node's descendants (all nodes, when null) are deleted: the work
// lets go of every node that goes.
void TWebView::dropExpansionsAt(TTreeNode* node) {
  if (!ExpansionRunning()) return;
  if (!node) {
    CancelExpansion();
    return;
  }
  // The node being read goes, or the children it reads lose theirs.
  if (expanding_ && (expanding_ == node || isBelow(expanding_, node) || isBelow(node, expanding_)))
    stopCurrentExpansion();
  expansionQueue_.erase(
      std::remove_if(expansionQueue_.begin(), expansionQueue_.end(),
                     [node](const TQueuedExpansion& q) { return isBelow(q.node, node); }),
      expansionQueue_.end());
}

// A collapsed node's children are not read on: the synchronous expansion
// would have read them before the collapse could come.
void TWebView::dropCollapsedExpansions(TTreeNode* node) {
  if (!ExpansionRunning()) return;
  if (expanding_ && (expanding_ == node || isBelow(expanding_, node))) stopCurrentExpansion();
  expansionQueue_.erase(std::remove_if(expansionQueue_.begin(), expansionQueue_.end(),
                                       [node](const TQueuedExpansion& q) {
                                         return q.opened &&
                                                (q.node == node || isBelow(q.node, node));
                                       }),
                        expansionQueue_.end());
}

bool TWebView::ContinueExpansion(const TExpansionBudget& budget) {
  // A message box a page raises runs an event loop, which may call again.
  if (continuing_) return ExpansionRunning();
  struct TGuard {
    bool& flag;
    ~TGuard() { flag = false; }
  } guard{continuing_};
  continuing_ = true;
  // A piece that waits for its pages holds the window as an expansion does:
  // the hourglass. Later pieces are short turns of a window that answers; the
  // front end shows that work goes on in its own way.
  std::optional<THourGlass> cursor;
  if (budget.wait) cursor.emplace();
  if (!reader_) reader_ = std::make_unique<TPageReader>(*fRules_);
  const int startCount = Items().Count();
  int steps = 0;
  int rows = 0;
  try {
    // Another command may have moved the base since the last call.
    if (expanding_ && expanding_->HasChildren()) UpdateBaseDir(expanding_->GetFirstChild());
    while (steps < budget.steps && Items().Count() - startCount < budget.nodes) {
      if (!expanding_) {
        if (expansionQueue_.empty() || rows >= budget.rows) break;
        const TQueuedExpansion next = expansionQueue_.front();
        expansionQueue_.pop_front();
        ++steps;
        TTreeNode* node = next.node;
        if (next.opened && !node->Expanded()) continue;
        if (!next.opened) {
          if (!node->IsVisible() || node->Expanded() || !node->HasChildren()) continue;
          if (!UserMayExpand(node)) continue;
          rows += node->Count();
        }
        expanding_ = node;
        nextChild_ = 0;
        if (node->HasChildren()) UpdateBaseDir(node->GetFirstChild());
        continue;
      }
      // Children ahead are classified and their pages asked for.
      while (inFlight_.size() < kPagesAhead && nextChild_ < expanding_->Count() &&
             steps < budget.steps) {
        TTreeNode* child = expanding_->Item(nextChild_++);
        ++steps;
        if (MayExpand(child)) inFlight_.push_back({child, reader_->Submit(PreparePage(child))});
      }
      if (!inFlight_.empty()) {
        // The worker is behind: this piece ends here rather than wait, once
        // it has done anything (the next one waits for at most one page).
        if (!budget.wait && steps > 0 && !reader_->Ready(inFlight_.front().ticket)) break;
        const TPageInFlight page = inFlight_.front();
        inFlight_.pop_front();
        steps += kPageSteps;
        ++expansionDone_;
        try {
          ApplyPage(page.node, reader_->Take(page.ticket));
        } catch (const Exception& e) {
          if (!ChildScanFailed(page.node, e)) throw;
        }
        continue;
      }
      if (nextChild_ < expanding_->Count()) continue;  // the budget ran out first
      TTreeNode* done = expanding_;
      expanding_ = nullptr;
      TTreeView::NodeExpanded(done);
    }
  } catch (...) {
    CancelExpansion();
    throw;
  }
  return ExpansionRunning();
}
