/*
 * Maps a site as a tree by expanding nodes level by level, keeping for each scanned node the file
 * it read and that file's key. Expanding a node leads to MayExpand for its children just before
 * their pages are scanned, and there a page gets its owner. OpenRoot comes before Map, as it
 * clears the records and registers the root as owner of its page.
 */
#include "SiteMapper.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "Exceptions.h"
#include "HtmlTool.h"

namespace {
// PageOf returns a reference, so its empty answer must outlive the call.
const std::string kNoPage;
}

// The file ScanPage opens for this node, with the base directory as it stands.
std::string TSiteMapView::fileOf(TTreeNode* node) {
  return DirPart(ResolvePath(BaseDir(), node->Text())) + NamePart(node->Text());
}

// Two names of one file, say a symlink and its target, both give "device:inode", such as
// "2049:77". The "name:" prefix keeps names apart from such keys.
std::string TSiteMapView::keyOf(const std::string& file, TTreeNode* node) {
  struct stat st {};
  if (::stat(HostPath(file).c_str(), &st) == 0)
    return std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino);
  if (errno == ELOOP) notes_.push_back({node, "cannot open " + file + ": " + std::strerror(ELOOP)});
  return "name:" + file;
}

bool TSiteMapView::owns(const TTreeNode* node) const {
  const auto key = keyOfNode_.find(node);
  if (key == keyOfNode_.end()) return false;
  const auto owner = ownerOf_.find(key->second);
  return owner != ownerOf_.end() && owner->second == node;
}

void TSiteMapView::OpenRoot(const std::string& rootPage) {
  pageOf_.clear();
  keyOfNode_.clear();
  ownerOf_.clear();
  errors_.clear();
  notes_.clear();
  scans_ = 0;
  if (OnPageReading) OnPageReading(scans_);
  ++scans_;
  // The root is resolved against the root of the drive, as the view does.
  const std::string file = DirPart(ResolvePath("\\", rootPage)) + NamePart(rootPage);
  try {
    SetRootPage(rootPage);
  } catch (const Exception& e) {
    // Read in part: the root keeps what it found.
    registerRoot(file);
    errors_.push_back({Items().GetFirstNode(), e.Message()});
    return;
  }
  registerRoot(file);
}

void TSiteMapView::registerRoot(const std::string& file) {
  TTreeNode* root = Items().GetFirstNode();
  pageOf_[root] = file;
  const std::string key = keyOf(file, root);
  keyOfNode_[root] = key;
  ownerOf_[key] = root;
}

const std::string& TSiteMapView::PageOf(const TTreeNode* node) const {
  const auto it = pageOf_.find(node);
  return it == pageOf_.end() ? kNoPage : it->second;
}

int TSiteMapView::PagesRead() const {
  int read = 0;
  for (const auto& [node, file] : pageOf_) read += node->StateIndex() == stFound ? 1 : 0;
  return read;
}

void TSiteMapView::NodeExpanded(TTreeNode* node) {
  // Inside, MayExpand is asked for each child before its page is scanned.
  struct Restore {
    // Put back on return and on throw alike; left set, it would make MayExpand take a later
    // question about a child for a scan.
    TTreeNode*& slot;
    TTreeNode* old;
    ~Restore() { slot = old; }
  } restore{expanding_, expanding_};
  expanding_ = node;
  lastScanned_ = nullptr;
  try {
    TWebView::NodeExpanded(node);
    return;
  } catch (const Exception& e) {
    // Without a scanned child of this node there is no place to resume from, so the caller gets
    // the exception.
    if (!lastScanned_ || lastScanned_->Parent() != node) throw;
    errors_.push_back({lastScanned_, e.Message()});
  }
  // The children after the one that failed, as the view takes them.
  for (int i = lastScanned_->Index() + 1; i < node->Count(); ++i) {
    TTreeNode* child = node->Item(i);
    try {
      if (MayExpand(child)) ScanPage(child);
    } catch (const Exception& e) {
      errors_.push_back({child, e.Message()});
    }
  }
  // TWebView's version would scan the children again.
  TTreeView::NodeExpanded(node);
}

bool TSiteMapView::MayExpand(TTreeNode* node) {
  const bool result = TWebView::MayExpand(node);
  const bool aboutToScan = expanding_ != nullptr && node->Parent() == expanding_;
  if (!aboutToScan) {
    // Asked before the node itself opens: only the owner of a page opens.
    return result && (!readOnce_ || owns(node));
  }
  if (!result) return false;
  const std::string file = fileOf(node);
  const std::string key = keyOf(file, node);
  if (readOnce_) {
    // The first link to a key becomes its owner: if pages a and b both link to c, c is scanned
    // under a, and the node under b copies its state.
    const auto [owner, fresh] = ownerOf_.try_emplace(key, node);
    if (!fresh) {
      node->SetStateIndex(owner->second->StateIndex());
      return false;
    }
  }
  keyOfNode_[node] = key;
  pageOf_[node] = file;
  // Set before the scan, so that NodeExpanded knows which child failed.
  lastScanned_ = node;
  if (OnPageReading) OnPageReading(scans_);
  ++scans_;
  return true;
}

// Depth 0 expands nothing; depth 1 expands the root alone, which scans its children.
void TSiteMapView::Map(int depth) {
  std::vector<TTreeNode*> level;
  if (TTreeNode* root = Items().GetFirstNode()) level.push_back(root);
  for (int d = 0; (depth < 0 || d < depth) && !level.empty(); ++d) {
    std::vector<TTreeNode*> next;
    for (TTreeNode* node : level) {
      Expand(node, false);
      // A node that stayed closed adds nothing to the next level.
      if (!node->Expanded()) continue;
      for (int i = 0; i < node->Count(); ++i)
        if (node->Item(i)->HasChildren()) next.push_back(node->Item(i));
    }
    level.swap(next);
  }
}
