// Checks the web links of a mapped tree as the Check command does, showing the
// progress, and returns when the pass is over.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Progress.h"
#include "ResultCache.h"
#include "SiteMapView.h"

// What a run keeps of earlier checks (--cache): found results younger than
// maxAgeSeconds are taken from it instead of asked for again.
struct TCacheUse {
  TResultCache* cache = nullptr;  // null: no cache
  std::int64_t now = 0;           // seconds since 1970
  std::int64_t maxAgeSeconds = 0;
};

// Links the view's filter leaves out are not requested. With a cache, every
// link checked is recorded in it afterwards. When stopWanted says so (it is
// asked a few times a second) the pass is cancelled: the links checked keep
// their results, and only they are recorded. Returns false when it stopped so
// (or was to stop before it began: then nothing is requested).
// With only, the pass is for those of the nodes that are web links the view
// shows; every other node keeps its state and is neither taken from the
// cache nor recorded in it.
bool CheckWebLinks(TSiteMapView& view, TProgress& progress, const TCacheUse& cache = {},
                   const std::function<bool()>& stopWanted = nullptr,
                   const std::vector<TTreeNode*>* only = nullptr);
