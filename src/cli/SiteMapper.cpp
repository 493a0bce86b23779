#include "SiteMapper.h"

#include "Exceptions.h"
#include "HtmlTool.h"

namespace {
const std::string kNoPage;
}

// The file ScanPage opens for this node, with the base directory as it stands.
std::string TSiteMapView::fileOf(TTreeNode* node) {
  return DirPart(ResolvePath(BaseDir(), node->Text())) + NamePart(node->Text());
}

bool TSiteMapView::owns(const TTreeNode* node) const {
  const auto page = pageOf_.find(node);
  if (page == pageOf_.end()) return false;
  const auto owner = ownerOf_.find(page->second);
  return owner != ownerOf_.end() && owner->second == node;
}

void TSiteMapView::OpenRoot(const std::string& rootPage) {
  pageOf_.clear();
  ownerOf_.clear();
  scans_ = 0;
  lastScanned_ = nullptr;
  if (OnPageReading) OnPageReading(0);
  ++scans_;
  // The root is resolved against the root of the drive, as the view does.
  const std::string file = DirPart(ResolvePath("\\", rootPage)) + NamePart(rootPage);
  try {
    SetRootPage(rootPage);
  } catch (const Exception&) {
    // The root was read in part: it keeps what it found and is not read again.
    registerRoot(file);
    throw;
  }
  registerRoot(file);
}

void TSiteMapView::registerRoot(const std::string& file) {
  TTreeNode* root = Items().GetFirstNode();
  pageOf_[root] = file;
  ownerOf_[file] = root;
  lastScanned_ = root;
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
    TTreeNode*& slot;
    TTreeNode* old;
    ~Restore() { slot = old; }
  } restore{expanding_, expanding_};
  expanding_ = node;
  TWebView::NodeExpanded(node);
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
  if (readOnce_) {
    const auto [owner, fresh] = ownerOf_.try_emplace(file, node);
    if (!fresh) {
      node->SetStateIndex(owner->second->StateIndex());
      return false;
    }
  }
  pageOf_[node] = file;
  lastScanned_ = node;
  if (OnPageReading) OnPageReading(scans_);
  ++scans_;
  return true;
}

void TSiteMapView::ReleaseChildren(TTreeNode* node) {
  if (!readOnce_) return;
  for (int i = 0; i < node->Count(); ++i) {
    TTreeNode* child = node->Item(i);
    if (child != lastScanned_ && owns(child)) ownerOf_.erase(pageOf_[child]);
  }
}

std::vector<TMapError> MapSite(TSiteMapView& view, int depth) {
  std::vector<TMapError> errors;
  std::vector<TTreeNode*> level;
  if (TTreeNode* root = view.Items().GetFirstNode()) level.push_back(root);
  for (int d = 0; (depth < 0 || d < depth) && !level.empty(); ++d) {
    std::vector<TTreeNode*> next;
    for (TTreeNode* node : level) {
      try {
        view.Expand(node, false);
      } catch (const Exception& e) {
        errors.push_back({view.LastScanned(), e.Message()});
        view.ReleaseChildren(node);
      }
      if (!node->Expanded()) continue;
      for (int i = 0; i < node->Count(); ++i)
        if (node->Item(i)->HasChildren()) next.push_back(node->Item(i));
    }
    level.swap(next);
  }
  return errors;
}
