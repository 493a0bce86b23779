// Checks the web links of a mapped tree as the Check command does, showing the
// progress, and returns when the pass is over.
#pragma once

#include <cstdint>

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
// link checked is recorded in it afterwards.
void CheckWebLinks(TSiteMapView& view, TProgress& progress, const TCacheUse& cache = {});
