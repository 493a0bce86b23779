#include "WebCheck.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace {
// Shared with the worker that reports answers, which may outlive this call.
struct Signal {
  std::mutex mutex;
  std::condition_variable ready;
  bool pending = false;
};
}  // namespace

void CheckWebLinks(TWebView& view, TProgress& progress) {
  const auto signal = std::make_shared<Signal>();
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
