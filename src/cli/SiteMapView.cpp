#include "SiteMapView.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <unordered_set>
#include <utility>

#include "AsciiText.h"
#include "Exceptions.h"
#include "HtmlTool.h"
#include "LinkRules.h"
#include "WebUrl.h"

namespace {

const std::string kNoPage;

bool hasPageExtension(const std::string& name) {
  for (const char* ext : {".html", ".htm", ".xhtml", ".shtml"})
    if (EndsWithIgnoringCase(name, ext)) return true;
  return false;
}

}  // namespace

std::string TSiteMapView::keyOf(const std::string& file, TTreeNode* node) {
  const auto known = keyOfFile_.find(file);
  if (known != keyOfFile_.end()) return known->second;
  const std::string path = HostPath(file);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    std::string key = std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino);
    if (LinkRules().PagesByPlace()) {
      // The directory as the path names it (a symlinked one leads to its
      // target); the files of a directory share it.
      std::string dir = DirPart(path);
      auto [place, fresh] = keyOfDir_.try_emplace(std::move(dir));
      struct stat dirSt {};
      if (fresh && ::stat(place->first.empty() ? "." : place->first.c_str(), &dirSt) == 0)
        place->second = " in " + std::to_string(dirSt.st_dev) + ':' + std::to_string(dirSt.st_ino);
      key += place->second;
    }
    return keyOfFile_[file] = std::move(key);
  }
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
  opened_.clear();
  keyOfFile_.clear();
  keyOfDir_.clear();
  errors_.clear();
  notes_.clear();
  excluded_.clear();
  scanned_.clear();
  if (OnPageReading) OnPageReading(0);
  try {
    SetRootPage(rootPage);
  } catch (const Exception& e) {
    // Read in part: the root keeps what it found.
    registerRoot();
    errors_.push_back({Items().GetFirstNode(), e.Message()});
    return;
  }
  registerRoot();
}

void TSiteMapView::AddRoot(const std::string& rootPage) {
  TTreeNode* node = Items().Add(rootPage);
  // The web rules take a top-level node with a target for a page of its own;
  // the classic rules read its name, absolute already.
  node->SetTarget(FileUrlOfPath(HostPath(rootPage)));
  node->SetKind(TLinkKind::Page);
  const std::string file = LocalFileOf(node);
  const std::string key = keyOf(file, node);
  if (readOnce_) {
    const auto [owner, fresh] = ownerOf_.try_emplace(key, node);
    if (!fresh) {
      node->SetStateAs(*owner->second);
      return;
    }
  }
  keyOfNode_[node] = key;
  pageOf_[node] = file;
  scanning(key);
  UpdateBaseDir(node);
  try {
    ScanPage(node);
  } catch (const Exception& e) {
    errors_.push_back({node, e.Message()});
  }
}

void TSiteMapView::registerRoot() {
  TTreeNode* root = Items().GetFirstNode();
  const std::string file = LocalFileOf(root);
  pageOf_[root] = file;
  const std::string key = keyOf(file, root);
  keyOfNode_[root] = key;
  ownerOf_[key] = root;
  scanned_.insert(key);
}

void TSiteMapView::scanning(const std::string& key) {
  // A page read again at another node (without read-once mode) is no new page.
  if (OnPageReading) OnPageReading(static_cast<int>(scanned_.size()));
  scanned_.insert(key);
}

const std::string& TSiteMapView::PageOf(const TTreeNode* node) const {
  const auto it = pageOf_.find(node);
  return it == pageOf_.end() ? kNoPage : it->second;
}

void TSiteMapView::PageOpened(TTreeNode* node, bool opened) { opened_[node] = opened; }

int TSiteMapView::pagesWhere(bool opened) const {
  // A page read at several nodes (without read-once mode) is one page.
  std::unordered_set<std::string_view> read, failed;
  for (const auto& [node, open] : opened_) {
    const auto key = keyOfNode_.find(node);
    if (key != keyOfNode_.end()) (open ? read : failed).insert(key->second);
  }
  if (opened) return static_cast<int>(read.size());
  // Gone at one node and there at another: it was read.
  int count = 0;
  for (const std::string_view key : failed) count += read.count(key) == 0 ? 1 : 0;
  return count;
}

int TSiteMapView::PagesRead() const { return pagesWhere(true); }

int TSiteMapView::PagesFailed() const { return pagesWhere(false); }

void TSiteMapView::NodeExpanded(TTreeNode* node) {
  // Inside, MayExpand is asked for each child before its page is scanned.
  struct TRestore {
    TTreeNode*& slot;
    TTreeNode* old;
    ~TRestore() { slot = old; }
  } restore{expanding_, expanding_};
  expanding_ = node;
  TWebView::NodeExpanded(node);
}

bool TSiteMapView::MayScanChild(TTreeNode* child) {
  // Asked as the expansion of its parent reaches it, as NodeExpanded asks.
  struct TRestore {
    TTreeNode*& slot;
    TTreeNode* old;
    ~TRestore() { slot = old; }
  } restore{expanding_, expanding_};
  expanding_ = child->Parent();
  return MayExpand(child);
}

// One bad page does not hide the rest of the site: the expansion goes on.
bool TSiteMapView::ChildScanFailed(TTreeNode* child, const Exception& e) {
  errors_.push_back({child, e.Message()});
  return true;
}

bool TSiteMapView::MayExpand(TTreeNode* node) {
  const bool result = TWebView::MayExpand(node);
  const bool aboutToScan = expanding_ != nullptr && node->Parent() == expanding_;
  if (!aboutToScan) {
    // Asked before the node itself opens: only the owner of a page opens.
    return result && (!readOnce_ || owns(node));
  }
  if (!result || Excluded(node)) return false;
  const std::string file = LocalFileOf(node);
  if (pageExcluded(file)) {
    // Left out of the crawl, but the link to it is still found or broken.
    struct stat st {};
    const bool known = ::stat(HostPath(file).c_str(), &st) == 0;
    if (known && !S_ISDIR(st.st_mode))
      node->SetState(TLinkState::Found);
    else
      node->SetState(TLinkState::Broken,
                     known ? TReasonCode::IsDirectory : ReasonOfFileError(errno));
    return false;
  }
  const std::string key = keyOf(file, node);
  if (readOnce_) {
    const auto [owner, fresh] = ownerOf_.try_emplace(key, node);
    if (!fresh) {
      SettleReadElsewhere(node, owner->second);
      return false;
    }
  }
  keyOfNode_[node] = key;
  pageOf_[node] = file;
  scanning(key);
  return true;
}

bool TSiteMapView::Excluded(const TTreeNode* node) const {
  if (!filter_ || !node->Parent()) return false;
  const auto [it, fresh] = excluded_.try_emplace(node, false);
  if (fresh) {
    // A local link is matched by its place in the site, a web link by its
    // address; the folder the site lies in must decide nothing.
    const std::optional<std::string> resolved = LinkRules().ResolvedAddress(node);
    const bool local = resolved ? IsFileUrl(*resolved) : !ClassicRemoteKeyword(node->Text());
    const std::string file = local ? LocalFileOf(node) : std::string();
    const std::string target = file.empty() ? resolved.value_or(ShownTarget(node)) : SitePath(file);
    it->second = filter_->Excludes(ShownLink(node), target);
  }
  return it->second;
}

bool TSiteMapView::pageExcluded(const std::string& file) const {
  if (!filter_) return false;
  return filter_->ExcludesPage(SitePath(file));
}

std::string TSiteMapView::SitePath(const std::string& file) const {
  // RelativePath takes the directory of its first name.
  std::string base = siteRoot_.empty() ? DirPart(PageOf(Items().GetFirstNode())) : siteRoot_;
  if (base.empty() || (base.back() != '/' && base.back() != '\\')) base += '/';
  return DosToUrl(RelativePath(base, file));
}

void TSiteMapView::Map(int depth) {
  // Nothing reads a count until the map is made: deep chains cost no more per page.
  const TDeferredCounts deferred(*this);
  std::vector<TTreeNode*> level;
  for (int i = 0; i < Items().TopLevelCount(); ++i) level.push_back(Items().TopLevelItem(i));
  for (int d = 0; (depth < 0 || d < depth) && !level.empty(); ++d) {
    // The level's pages are read by the workers, and applied in this order.
    ExpandInOrder(level);
    std::vector<TTreeNode*> next;
    for (TTreeNode* node : level) {
      if (!node->Expanded()) continue;
      for (int i = 0; i < node->Count(); ++i)
        if (node->Item(i)->HasChildren()) next.push_back(node->Item(i));
    }
    level.swap(next);
  }
}

TIsProtectedFile TSiteMapView::SitePages(const std::string& siteRoot) {
  std::string dir = HostPath(siteRoot);
  if (dir.empty() || dir.back() != '/') dir += '/';
  auto named = std::make_shared<std::set<std::pair<std::uint64_t, std::uint64_t>>>();
  std::unordered_set<std::string> seen;  // many links name the same file
  for (int i = 0; i < Items().Count(); ++i) {
    TTreeNode* node = Items().Item(i);
    if (!node->Parent()) continue;  // read, if it opened
    UpdateBaseDir(node);            // the level's base, as the scan took it
    const std::string file = HostPath(LocalFileOf(node));
    if (file.empty() || !seen.insert(file).second) continue;
    if (file.compare(0, dir.size(), dir) != 0 || !hasPageExtension(file)) continue;
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      named->insert({st.st_dev, st.st_ino});
  }
  return [this, named](std::uint64_t device, std::uint64_t inode) {
    return PageWasRead(device, inode) || named->count({device, inode}) != 0;
  };
}
