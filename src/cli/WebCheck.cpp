#include "WebCheck.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace {
// Shared with the worker that reports answers, which may outlive this call.
struct TSignal {
  std::mutex mutex;
  std::condition_variable ready;
  bool pending = false;
};

bool checkAll(TWebView& view, TProgress& progress, const std::function<bool()>& stopWanted);

}  // namespace

bool CheckWebLinks(TSiteMapView& view, TProgress& progress, const TCacheUse& cache,
                   const std::function<bool()>& stopWanted, const std::vector<TTreeNode*>* only) {
  // With only, the links of the pass, each once.
  std::vector<TTreeNode*> given;
  std::unordered_set<const TTreeNode*> givenSet;
  if (only)
    for (TTreeNode* node : *only)
      if (node->IsVisible() && view.IsRemoteCheckLink(node) && !view.Excluded(node) &&
          givenSet.insert(node).second)
        given.push_back(node);
  const auto forEachLink = [&](const auto& f) {
    if (only) {
      for (TTreeNode* node : given) f(node);
      return;
    }
    for (TTreeNode* node = view.Items().GetFirstNode(); node; node = view.Items().NextVisible(node))
      if (view.IsRemoteCheckLink(node) && !view.Excluded(node)) f(node);
  };
  // Found results the cache holds settle their links before the pass starts.
  std::unordered_set<const TTreeNode*> fromCache;
  if (cache.cache)
    forEachLink([&](TTreeNode* node) {
      if (const auto outcome =
              cache.cache->FreshFound(view.RemoteAddress(node), cache.now, cache.maxAgeSeconds)) {
        view.SettleRemoteLink(node, *outcome);
        fromCache.insert(node);
      }
    });
  view.SetRemoteCheckSkip([&](const TTreeNode* node) {
    return (only ? givenSet.count(node) == 0 : view.Excluded(node)) || fromCache.count(node) != 0;
  });
  const bool whole = checkAll(view, progress, stopWanted);
  view.SetRemoteCheckSkip(nullptr);
  // A web link the pass did not get to says so, rather than looking like a
  // run without --check.
  if (!whole)
    forEachLink([&](TTreeNode* node) {
      if (!view.CheckOutcomeOf(node) && node->State() == TLinkState::Unchecked)
        node->SetState(TLinkState::Unverified, TReasonCode::None,
                       "not checked: the run was interrupted");
    });
  if (!cache.cache) return whole;
  const auto record = [&](const TTreeNode* node) {
    if (fromCache.count(node)) return;
    if (const TCheckOutcome* outcome = view.CheckOutcomeOf(node))
      cache.cache->Record(view.RemoteAddress(node), *outcome, node->State(), cache.now);
  };
  if (only)
    for (const TTreeNode* node : given) record(node);
  else
    for (int i = 0; i < view.Items().Count(); ++i) record(view.Items().Item(i));
  return whole;
}

namespace {

bool checkAll(TWebView& view, TProgress& progress, const std::function<bool()>& stopWanted) {
  if (stopWanted && stopWanted()) return false;
  const auto signal = std::make_shared<TSignal>();
  view.StartRemoteCheck([signal] {
    {
      std::lock_guard lock(signal->mutex);
      signal->pending = true;
    }
    signal->ready.notify_one();
  });
  progress.Links(view.RemoteCheckDone(), view.RemoteCheckTotal());
  while (view.RemoteCheckRunning()) {
    if (stopWanted && stopWanted()) {
      view.DeliverRemoteCheckResults();  // answers already in are kept
      view.CancelRemoteCheck();
      return false;
    }
    {
      std::unique_lock lock(signal->mutex);
      // The time-out only redraws the line; answers wake us at once.
      signal->ready.wait_for(lock, std::chrono::milliseconds(100), [&] { return signal->pending; });
      signal->pending = false;
    }
    view.DeliverRemoteCheckResults();
    progress.Links(view.RemoteCheckDone(), view.RemoteCheckTotal());
  }
  return true;
}

}  // namespace
