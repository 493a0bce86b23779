// The site view's pages read by a pool of workers, in two ways: the window's
// expansions a piece at a time (the user's expansion of each queued node, its
// children classified on this thread in order, their pages read ahead and
// applied here in the children's order), and the expansions from code of a
// whole level in one call (ExpandInOrder), read ahead across its nodes.
#include <algorithm>
#include <optional>

#include "Exceptions.h"
#include "PageReader.h"
#include "UiHooks.h"
#include "twWebView.h"

namespace {

// Pages asked of the reader ahead of the one applied next: enough to keep
// every worker busy while the tree's thread applies, few enough that the
// pages in hand cost little memory.
std::size_t pagesAhead(int workers) {
  return std::max<std::size_t>(16, 4 * static_cast<std::size_t>(workers));
}

// Steps ExpandInOrder holds at most: links settled behind a page in hand
// wait with it.
constexpr std::size_t kMostSteps = 1024;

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
  if (!reader_) reader_ = std::make_unique<TPageReader>(*fRules_, readers_);
  const std::size_t ahead = pagesAhead(reader_->Workers());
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
      while (inFlight_.size() < ahead && nextChild_ < expanding_->Count() && steps < budget.steps) {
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

void TWebView::SetPageReaders(int workers) {
  if (ExpansionRunning()) CancelExpansion();
  readers_ = std::max(0, workers);
  reader_.reset();
}

void TWebView::SettleReadElsewhere(TTreeNode* node, const TTreeNode* reader) {
  // The reader's page may be in hand still: its state is not in yet.
  order({TOrderedStep::TWhat::Settle, node, 0, reader, nullptr});
}

// A step runs at once when nothing is ahead of it, else after those ahead.
void TWebView::order(TOrderedStep step) {
  if (ordered_.empty() && step.what == TOrderedStep::TWhat::Settle) {
    settleAsReader(step.node, step.reader);
    return;
  }
  if (ordered_.empty() && step.what != TOrderedStep::TWhat::Page) {
    ordered_.push_back(std::move(step));
    takeOrderedStep();
    return;
  }
  if (step.what == TOrderedStep::TWhat::Page) ++orderedPages_;
  ordered_.push_back(std::move(step));
}

void TWebView::takeOrderedStep() {
  TOrderedStep step = std::move(ordered_.front());
  ordered_.pop_front();
  if (step.what == TOrderedStep::TWhat::Done) {
    TTreeView::NodeExpanded(step.node);
    return;
  }
  try {
    switch (step.what) {
      case TOrderedStep::TWhat::Page:
        --orderedPages_;
        ApplyPage(step.node, reader_->Take(step.ticket));
        break;
      case TOrderedStep::TWhat::Failure:
        std::rethrow_exception(step.failure);
      case TOrderedStep::TWhat::Settle:
        settleAsReader(step.node, step.reader);
        break;
      case TOrderedStep::TWhat::Done:
        break;
    }
  } catch (const Exception& e) {
    if (!ChildScanFailed(step.node, e)) throw;
  }
}

// Takes the steps whose turn has come and that need not wait: a link settled
// or a page read while its neighbours were still hot in the caches, and the
// steps in hand stay few.
void TWebView::takeReadySteps() {
  while (!ordered_.empty()) {
    const TOrderedStep& front = ordered_.front();
    if (front.what == TOrderedStep::TWhat::Page && !reader_->Ready(front.ticket)) return;
    takeOrderedStep();
  }
}

void TWebView::ExpandInOrder(const std::vector<TTreeNode*>& nodes) {
  if (readers_ < 1) {
    for (TTreeNode* node : nodes) Expand(node, false);
    return;
  }
  if (!reader_) reader_ = std::make_unique<TPageReader>(*fRules_, readers_);
  const std::size_t ahead = pagesAhead(reader_->Workers());
  try {
    for (TTreeNode* node : nodes) {
      if (!UserMayExpand(node)) continue;
      UpdateBaseDir(node->GetFirstChild());
      for (int i = 0; i < node->Count(); ++i) {
        takeReadySteps();
        while (orderedPages_ >= ahead || ordered_.size() >= kMostSteps) takeOrderedStep();
        TTreeNode* child = node->Item(i);
        try {
          if (MayScanChild(child))
            order({TOrderedStep::TWhat::Page, child, reader_->Submit(PreparePage(child)), nullptr,
                   nullptr});
        } catch (const Exception&) {
          order({TOrderedStep::TWhat::Failure, child, 0, nullptr, std::current_exception()});
        }
      }
      order({TOrderedStep::TWhat::Done, node, 0, nullptr, nullptr});
    }
    while (!ordered_.empty()) takeOrderedStep();
  } catch (...) {
    reader_->Cancel();
    ordered_.clear();
    orderedPages_ = 0;
    throw;
  }
}

void TWebView::settleAsReader(TTreeNode* node, const TTreeNode* reader) {
  fRules_->SettleReadElsewhere(*this, node, reader);
  // A served page's answer speaks for every link to it that nothing more
  // (a fragment) judged: each shows the status and redirect its reader got.
  const TCheckOutcome* outcome = CheckOutcomeOf(reader);
  if (outcome && node->State() == reader->State() && node->ReasonCode() == reader->ReasonCode())
    fOutcomes_[node] = *outcome;
}
