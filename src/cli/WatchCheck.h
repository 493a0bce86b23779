// The web links of a watched site are checked once: the outcome of each
// address checked is kept for the maps that follow, and only an address no
// map has checked yet is requested, through the cache when one is given.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "CheckOutcome.h"
#include "SafeWrite.h"
#include "SiteMapView.h"

struct TWatchCheckSettings {
  bool check = false;     // without it the web links are left unchecked
  std::string cacheFile;  // absolute, in the host's notation; "" for none
  std::int64_t maxCacheAgeSeconds = 0;
  std::string siteRoot;  // the directory that holds the pages of the site
  // Whether the cache may be written beside these pages (telling why not),
  // and the guard its save goes under.
  std::function<bool(const TIsProtectedFile& isPage)> cacheUsable;
  std::function<TWriteGuard(TIsProtectedFile isPage)> cacheGuard;
  std::function<void(const std::string&)> tell;
  std::function<bool()> stopWanted;  // asked a few times a second while links are checked
};

class TWatchCheck {
 public:
  // Keeps the outcomes the first map's check gave its links.
  TWatchCheck(TWatchCheckSettings settings, const TSiteMapView& first);

  // Gives every web link of view the view shows (with only: every one among
  // those nodes) whose address was checked before that outcome without a
  // request, and checks the others, one request per address, keeping what
  // they give. Returns false when stopWanted cut the check short: the links
  // not checked are then unverified, as in an interrupted run.
  bool Check(TSiteMapView& view, const std::vector<TTreeNode*>* only = nullptr);

  // The addresses whose outcome is kept.
  std::size_t Known() const { return outcomes_.size(); }

 private:
  void keep(const TSiteMapView& view, const std::vector<TTreeNode*>& links);

  TWatchCheckSettings settings_;
  std::unordered_map<std::string, TCheckOutcome> outcomes_;  // by the address requested
};
