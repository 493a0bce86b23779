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

void checkAll(TWebView& view, TProgress& progress);

}  // namespace

void CheckWebLinks(TSiteMapView& view, TProgress& progress, const TCacheUse& cache) {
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
  checkAll(view, progress);
  view.SetRemoteCheckSkip(nullptr);
  if (!cache.cache) return;
  for (int i = 0; i < view.Items().Count(); ++i) {
    const TTreeNode* node = view.Items().Item(i);
    if (fromCache.count(node)) continue;
    if (const TCheckOutcome* outcome = view.CheckOutcomeOf(node))
      cache.cache->Record(view.RemoteAddress(node), *outcome, node->State(), cache.now);
  }
}

namespace {

void checkAll(TWebView& view, TProgress& progress) {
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
    {
      std::unique_lock lock(signal->mutex);
      // The time-out only redraws the line; answers wake us at once.
      signal->ready.wait_for(lock, std::chrono::milliseconds(100), [&] { return signal->pending; });
      signal->pending = false;
    }
    view.DeliverRemoteCheckResults();
    progress.Links(view.RemoteCheckDone(), view.RemoteCheckTotal());
  }
}

}  // namespace
