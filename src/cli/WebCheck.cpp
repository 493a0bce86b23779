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
                   const std::function<bool()>& stopWanted) {
  // Found results the cache holds settle their links before the pass starts.
  std::unordered_set<const TTreeNode*> fromCache;
  for (TTreeNode* node = cache.cache ? view.Items().GetFirstNode() : nullptr; node;
       node = view.Items().NextVisible(node)) {
    if (!view.IsRemoteCheckLink(node) || view.Excluded(node)) continue;
    if (const auto outcome =
            cache.cache->FreshFound(view.RemoteAddress(node), cache.now, cache.maxAgeSeconds)) {
      view.SettleRemoteLink(node, *outcome);
      fromCache.insert(node);
    }
  }
  view.SetRemoteCheckSkip([&view, &fromCache](const TTreeNode* node) {
    return view.Excluded(node) || fromCache.count(node) != 0;
  });
  const bool whole = checkAll(view, progress, stopWanted);
  view.SetRemoteCheckSkip(nullptr);
  // A web link the pass did not get to says so, rather than looking like a
  // run without --check.
  for (TTreeNode* node = whole ? nullptr : view.Items().GetFirstNode(); node;
       node = view.Items().NextVisible(node)) {
    if (view.IsRemoteCheckLink(node) && !view.Excluded(node) && !view.CheckOutcomeOf(node) &&
        node->State() == TLinkState::Unchecked)
      node->SetState(TLinkState::Unverified, TReasonCode::None,
                     "not checked: the run was interrupted");
  }
  if (!cache.cache) return whole;
  for (int i = 0; i < view.Items().Count(); ++i) {
    const TTreeNode* node = view.Items().Item(i);
    if (fromCache.count(node)) continue;
    if (const TCheckOutcome* outcome = view.CheckOutcomeOf(node))
      cache.cache->Record(view.RemoteAddress(node), *outcome, node->State(), cache.now);
  }
  return whole;
}

namespace {

bool checkAll(TWebView& view, TProgress& progress, const std::function<bool()>& stopWanted) {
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
