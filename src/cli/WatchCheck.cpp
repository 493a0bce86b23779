/*
 * Remembers web link outcomes by address across successive maps of one site, so that a later map
 * requests only addresses with no outcome yet. The constructor fills the table from a view already
 * checked. Each later check splits the view's links into known ones, settled from the table at
 * once, and unknown ones, which go through one CheckWebLinks pass and then into the table.
 */
#include "WatchCheck.h"

#include <ctime>
#include <utility>

#include "Progress.h"
#include "ResultCache.h"
#include "WebCheck.h"

namespace {

// The web links a check of view takes: those it shows (with only: those
// among the nodes) that its filter lets through.
std::vector<TTreeNode*> webLinksOf(const TSiteMapView& view, const std::vector<TTreeNode*>* only) {
  std::vector<TTreeNode*> links;
  auto take = [&](TTreeNode* node) {
    if (view.IsRemoteCheckLink(node) && !view.Excluded(node)) links.push_back(node);
  };
  if (only) {
    for (TTreeNode* node : *only)
      if (node->IsVisible()) take(node);
  } else {
    for (TTreeNode* node = view.Items().GetFirstNode(); node; node = view.Items().NextVisible(node))
      take(node);
  }
  return links;
}

}  // namespace

TWatchCheck::TWatchCheck(TWatchCheckSettings settings, const TSiteMapView& first)
    : settings_(std::move(settings)) {
  if (settings_.check) keep(first, webLinksOf(first, nullptr));
}

bool TWatchCheck::Check(TSiteMapView& view, const std::vector<TTreeNode*>* only) {
  if (!settings_.check) return true;
  std::vector<TTreeNode*> unknown;
  for (TTreeNode* node : webLinksOf(view, only)) {
    if (const auto known = outcomes_.find(view.RemoteAddress(node)); known != outcomes_.end())
      view.SettleRemoteLink(node, known->second);
    else
      unknown.push_back(node);
  }
  // With nothing new to ask, the cache file is neither loaded nor rewritten.
  if (unknown.empty()) return true;

  // The cache as a run without --watch uses it: loaded afresh, its found
  // results taken, what is checked recorded, and saved again.
  TResultCache cache;
  TCacheUse use;
  const TIsProtectedFile isPage =
      settings_.cacheFile.empty() ? TIsProtectedFile() : view.SitePages(settings_.siteRoot);
  if (!settings_.cacheFile.empty() && settings_.cacheUsable(isPage)) {
    use.cache = &cache;
    use.now = static_cast<std::int64_t>(std::time(nullptr));
    use.maxAgeSeconds = settings_.maxCacheAgeSeconds;
    cache.Load(settings_.cacheFile, settings_.tell);
  }
  bool whole;
  {
    TProgress progress(TProgress::Wanted());
    whole = CheckWebLinks(view, progress, use, settings_.stopWanted, &unknown);
  }
  if (!whole) settings_.tell("interrupted: the web links not checked are unverified");
  // use.cache stays null when no cache is named or cacheUsable refused it, so a file that was not
  // loaded is not overwritten either.
  if (use.cache) {
    cache.Expire(use.now, use.maxAgeSeconds);
    if (const std::string why = cache.Save(settings_.cacheFile, settings_.cacheGuard(isPage));
        !why.empty())
      settings_.tell("cannot write the cache " + settings_.cacheFile + ": " + why);
  }
  keep(view, unknown);
  return whole;
}

void TWatchCheck::keep(const TSiteMapView& view, const std::vector<TTreeNode*>& links) {
  // A link that an interrupted pass did not reach has no outcome and is passed over, so its
  // address stays unknown and the next check asks for it again. When two links share an address,
  // emplace keeps the outcome stored first.
  for (const TTreeNode* node : links)
    if (const TCheckOutcome* outcome = view.CheckOutcomeOf(node))
      outcomes_.emplace(view.RemoteAddress(node), *outcome);
}
