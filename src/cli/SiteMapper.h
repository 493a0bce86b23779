// Maps a site from its root page the way the window would if a user expanded
// nodes level by level: every expansion is an expansion from code of the site
// view, so resolution, classification and scanning are the core's own.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "twWebView.h"

// A site view that remembers the file each scanned node read. In read-once
// mode every distinct file is read at one node only, its owner: the first place
// where an expansion meets it. Anywhere else the link is a leaf, never expanded,
// and shows the state its page got where it was read, so a link to a missing
// page is broken wherever it stands. Files are told apart by their absolute
// name as the scan opens it.
class TSiteMapView : public TWebView {
 public:
  explicit TSiteMapView(bool readOnce) : readOnce_(readOnce) {}

  // Assigns the root page and records it as read. A root read in part raises
  // the core's exception, with the root recorded all the same.
  void OpenRoot(const std::string& rootPage);
  // The absolute name of the file a node read; empty for a node never scanned.
  const std::string& PageOf(const TTreeNode* node) const;
  int Scans() const { return scans_; }  // pages opened or tried so far
  int PagesRead() const;                // pages that opened
  // The node being scanned when an expansion failed, or null.
  TTreeNode* LastScanned() const { return lastScanned_; }
  // After an expansion of node failed half-way: its children give up the pages
  // they own, so that those pages can be read where they are met next, except
  // the page that failed, which is not read again.
  void ReleaseChildren(TTreeNode* node);

  // Called before each page is read, with the number of pages read so far.
  std::function<void(int)> OnPageReading;

  bool MayExpand(TTreeNode* node) override;
  void NodeExpanded(TTreeNode* node) override;

 private:
  std::string fileOf(TTreeNode* node);
  void registerRoot(const std::string& file);
  bool owns(const TTreeNode* node) const;

  bool readOnce_;
  int scans_ = 0;
  TTreeNode* expanding_ = nullptr;
  TTreeNode* lastScanned_ = nullptr;
  std::unordered_map<const TTreeNode*, std::string> pageOf_;
  std::unordered_map<std::string, TTreeNode*> ownerOf_;
};

// A page that could not be read to its end: the core's message.
struct TMapError {
  const TTreeNode* node;  // the node whose page failed, or null
  std::string message;
};

// Expands the tree breadth first, one level after the other, up to depth levels
// below the root (depth < 0: until nothing is left to expand). An expansion
// that fails is recorded and the walk goes on with the next node; the failed
// node stays closed, as it does in the window.
std::vector<TMapError> MapSite(TSiteMapView& view, int depth);
