#include "SiteMapView.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>

#include "AsciiText.h"
#include "CrawlScope.h"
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

std::uint32_t TSiteMapView::keyIdOf(std::string key) {
  const auto [it, fresh] = keyIds_.try_emplace(std::move(key), 0);
  if (fresh) {
    it->second = static_cast<std::uint32_t>(ownerOf_.size());
    ownerOf_.push_back(nullptr);
    scanned_.push_back(0);
  }
  return it->second;
}

namespace {

std::uint32_t& slot(std::vector<std::uint32_t>& byFile, std::uint32_t file) {
  if (file >= byFile.size()) byFile.resize(file + 1, TFileTable::kUnknown);
  return byFile[file];
}

std::uint32_t at(const std::vector<std::uint32_t>& byFile, std::uint32_t file) {
  return file < byFile.size() ? byFile[file] : TFileTable::kUnknown;
}

// Ends a log of settled links with the scope that began it.
class TLogScope {
 public:
  explicit TLogScope(std::vector<std::pair<const TTreeNode*, const TTreeNode*>>*& log)
      : log_(log) {}
  ~TLogScope() { log_ = nullptr; }
  TLogScope(const TLogScope&) = delete;
  TLogScope& operator=(const TLogScope&) = delete;

 private:
  std::vector<std::pair<const TTreeNode*, const TTreeNode*>>*& log_;
};

// Names the node whose children MayExpand is asked about, for one call.
class TExpanding {
 public:
  TExpanding(TTreeNode*& slot, TTreeNode* node) : slot_(slot), old_(slot) { slot = node; }
  ~TExpanding() { slot_ = old_; }
  TExpanding(const TExpanding&) = delete;
  TExpanding& operator=(const TExpanding&) = delete;

 private:
  TTreeNode*& slot_;
  TTreeNode* old_;
};

}  // namespace

std::uint32_t TSiteMapView::keyOf(std::uint32_t file, TTreeNode* node) {
  if (const std::uint32_t known = at(keyOfFile_, file); known != TFileTable::kUnknown) return known;
  TFileTable& table = Files();
  std::uint32_t& host = slot(hostFileOf_, file);
  if (host == TFileTable::kUnknown) host = table.IdOf(HostPath(table.Path(file)));
  // A page served over HTTP is known by its address alone.
  static const TFileFacts kServed{ENOENT};
  const TFileFacts& facts = IsServedName(table.Path(file)) ? kServed : table.Facts(host);
  if (facts.Exists()) {
    std::string key = std::to_string(facts.device) + ':' + std::to_string(facts.inode);
    if (LinkRules().PagesByPlace()) {
      // The directory as the path names it (a symlinked one leads to its
      // target); the files of a directory share it.
      const std::string& path = table.Path(host);
      std::string dir = DirPart(path);
      auto [place, fresh] = keyOfDir_.try_emplace(std::move(dir));
      struct stat dirSt {};
      if (fresh && ::stat(place->first.empty() ? "." : place->first.c_str(), &dirSt) == 0)
        place->second = " in " + std::to_string(dirSt.st_dev) + ':' + std::to_string(dirSt.st_ino);
      key += place->second;
    }
    const std::uint32_t id = keyIdOf(std::move(key));
    slot(keyOfFile_, file) = id;
    return id;
  }
  const std::string& name = table.Path(file);
  if (facts.error == ELOOP && !IsServedName(name))
    notes_.push_back({node, "cannot open " + name + ": " + std::strerror(ELOOP)});
  std::uint32_t& byName = slot(nameKeyOfFile_, file);
  if (byName == TFileTable::kUnknown) byName = keyIdOf("name:" + name);
  return byName;
}

std::uint32_t TSiteMapView::knownKeyOf(std::uint32_t file) const {
  const std::uint32_t found = at(keyOfFile_, file);
  return found != TFileTable::kUnknown ? found : at(nameKeyOfFile_, file);
}

bool TSiteMapView::owns(const TTreeNode* node) const {
  const auto key = keyOfNode_.find(node);
  return key != keyOfNode_.end() && ownerOf_[key->second] == node;
}

bool TSiteMapView::scannedAt(const TTreeNode* node, std::uint32_t file) const {
  if (!readOnce_) return scannedNodes_.contains(node);
  const std::uint32_t key = knownKeyOf(file);
  return key < ownerOf_.size() && ownerOf_[key] == node;
}

void TSiteMapView::OpenRoot(const std::string& rootPage) {
  scannedNodes_.clear();
  keyOfNode_.clear();
  ownerOf_.clear();
  opened_.clear();
  keyIds_.clear();
  keyOfFile_.clear();
  nameKeyOfFile_.clear();
  hostFileOf_.clear();
  keyOfDir_.clear();
  errors_.clear();
  notes_.clear();
  excluded_.clear();
  scanned_.clear();
  scannedCount_ = 0;
  // One run: what the disk said of a path holds until the next root.
  Files().SetDiskHoldsStill(true);
  if (OnPageReading) OnPageReading(0);
  try {
    SetRootPage(rootPage);
  } catch (const Exception& e) {
    if (!Items().GetFirstNode()) throw;  // the rules refused the root: nothing was read
    // Read in part: the root keeps what it found.
    registerRoot();
    errors_.push_back({Items().GetFirstNode(), e.Message()});
    return;
  }
  registerRoot();
}

// The URL of a top-level node: the web rules take a top-level node with a
// target for a page of its own; the classic rules read its name, absolute
// already.
static std::string topLevelTarget(const std::string& name) {
  return IsServedName(name) ? ResolveUrl(name, name).value_or(name) : FileUrlOfPath(HostPath(name));
}

void TSiteMapView::AddRoot(const std::string& rootPage) {
  TTreeNode* node = Items().Add(rootPage);
  node->SetTarget(topLevelTarget(rootPage));
  addTopLevel(node);
}

void TSiteMapView::AddSitemap(const std::string& sitemap) {
  TTreeNode* node = Items().Add(sitemap);
  node->SetTarget(topLevelTarget(sitemap));
  LinkRules().ReadAsSitemap(node);
  addTopLevel(node);
  if (node->State() == TLinkState::Broken)
    errors_.push_back(
        {nullptr, "cannot read the sitemap " + sitemap + " (" + VerdictOf(node).text + ")"});
}

void TSiteMapView::addTopLevel(TTreeNode* node) {
  node->SetKind(TLinkKind::Page);
  const std::uint32_t key = keyOf(LinkRules().FileIdOf(*this, node), node);
  if (readOnce_) {
    if (TTreeNode* owner = ownerOf_[key]) {
      node->SetStateAs(*owner);
      return;
    }
    ownerOf_[key] = node;
  }
  keyOfNode_[node] = key;
  if (!readOnce_) scannedNodes_.insert(node);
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
  const std::uint32_t key = keyOf(LinkRules().FileIdOf(*this, root), root);
  keyOfNode_[root] = key;
  ownerOf_[key] = root;
  if (!readOnce_) scannedNodes_.insert(root);
  if (!scanned_[key]) ++scannedCount_;
  scanned_[key] = 1;
}

void TSiteMapView::scanning(std::uint32_t key) {
  // A page read again at another node (without read-once mode) is no new page.
  if (OnPageReading) OnPageReading(scannedCount_);
  if (!scanned_[key]) ++scannedCount_;
  scanned_[key] = 1;
}

const std::string& TSiteMapView::PageOf(const TTreeNode* node) const {
  const std::uint32_t file = LinkRules().KnownFileIdOf(*this, node);
  if (file >= Files().Count() || !scannedAt(node, file)) return kNoPage;
  return Files().Path(file);
}

void TSiteMapView::PageOpened(TTreeNode* node, bool opened) {
  const auto [it, fresh] = opened_.try_emplace(node, opened);
  if (fresh || it->second != opened) ++openedChanges_;
  it->second = opened;
}

const TTreeNode* TSiteMapView::EarlierReaderOf(const TTreeNode* node,
                                               const std::string& address) const {
  if (!readOnce_) return nullptr;
  const std::uint32_t file = Files().Find(address);
  const std::uint32_t key = file == TFileTable::kUnknown ? file : knownKeyOf(file);
  if (key >= ownerOf_.size()) return nullptr;
  const TTreeNode* owner = ownerOf_[key];
  if (owner && owner != node && readBefore(owner, node)) return owner;
  const auto redirected = redirectReader_.find(key);
  return redirected != redirectReader_.end() && redirected->second != node &&
                 readBefore(redirected->second, node)
             ? redirected->second
             : nullptr;
}

void TSiteMapView::RedirectMapped(const TTreeNode* node, const std::string& address) {
  if (!readOnce_) return;
  const std::uint32_t key = keyOf(Files().IdOf(address), const_cast<TTreeNode*>(node));
  redirectReader_.try_emplace(key, node);
}

int TSiteMapView::pagesWhere(bool opened) const {
  // A page read at several nodes (without read-once mode) is one page.
  std::unordered_set<std::uint32_t> read, failed;
  for (const auto& [node, open] : opened_) {
    const auto key = keyOfNode_.find(node);
    if (key != keyOfNode_.end()) (open ? read : failed).insert(key->second);
  }
  if (opened) return static_cast<int>(read.size());
  // Gone at one node and there at another: it was read.
  int count = 0;
  for (const std::uint32_t key : failed) count += read.count(key) == 0 ? 1 : 0;
  return count;
}

int TSiteMapView::PagesRead() const { return pagesWhere(true); }

int TSiteMapView::PagesFailed() const { return pagesWhere(false); }

void TSiteMapView::NodeExpanded(TTreeNode* node) {
  // Inside, MayExpand is asked for each child before its page is scanned.
  const TExpanding expanding(expanding_, node);
  TWebView::NodeExpanded(node);
}

bool TSiteMapView::MayScanChild(TTreeNode* child) {
  // Asked as the expansion of its parent reaches it, as NodeExpanded asks.
  const TExpanding expanding(expanding_, child->Parent());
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
  const std::uint32_t fileId = LinkRules().FileIdOf(*this, node);
  if (filter_ && pageExcluded(Files().Path(fileId))) {
    const std::string& file = Files().Path(fileId);
    // A served page left out of the crawl is checked as a web link is.
    if (IsServedName(file)) {
      node->SetKind(TLinkKind::Web);
      return false;
    }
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
  const std::uint32_t key = keyOf(fileId, node);
  if (readOnce_) {
    const TTreeNode* owner = ownerOf_[key];
    if (!owner)
      if (const auto redirected = redirectReader_.find(key);
          redirected != redirectReader_.end() && redirected->second->Level() < node->Level())
        owner = redirected->second;
    if (owner) {
      settledBy_ = owner;
      if (settledLog_) settledLog_->emplace_back(node, owner);
      SettleReadElsewhere(node, owner);
      return false;
    }
    // The crawl of a served site ends: beyond its page limit a page is
    // checked, not followed.
    if (maxPages_ > 0 && scannedCount_ >= maxPages_ && IsServedName(Files().Path(fileId))) {
      pageLimitReached_ = true;
      node->SetKind(TLinkKind::Web);
      node->SetState(TLinkState::Unverified, TReasonCode::PageLimit);
      return false;
    }
    ownerOf_[key] = node;
  }
  keyOfNode_[node] = key;
  if (!readOnce_) scannedNodes_.insert(node);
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
    const bool local = resolved ? IsFileUrl(*resolved) || IsServedName(*resolved)
                                : !ClassicRemoteKeyword(node->Text());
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
  if (IsServedName(file)) return ServedPageName(PageOf(Items().GetFirstNode()), file);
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
  TFileTable& table = Files();
  std::vector<char> seen;  // by id: many links name the same file
  for (int i = 0; i < Items().Count(); ++i) {
    TTreeNode* node = Items().Item(i);
    if (!node->Parent()) continue;  // read, if it opened
    std::uint32_t file = LinkRules().KnownFileIdOf(*this, node);
    if (file == TFileTable::kUnknown) {
      UpdateBaseDir(node);  // the level's base, as the scan took it
      file = table.IdOf(LocalFileOf(node));
    }
    if (file == TFileTable::kNoFile) continue;
    std::uint32_t& host = slot(hostFileOf_, file);
    if (host == TFileTable::kUnknown) host = table.IdOf(HostPath(table.Path(file)));
    if (host >= seen.size()) seen.resize(table.Count(), 0);
    if (seen[host]) continue;
    seen[host] = 1;
    const std::string& path = table.Path(host);
    if (path.empty() || IsServedName(path) || path.compare(0, dir.size(), dir) != 0 ||
        !hasPageExtension(path))
      continue;
    if (const TFileFacts& facts = table.Facts(host); facts.Exists() && facts.regular)
      named->insert({facts.device, facts.inode});
  }
  return [this, named](std::uint64_t device, std::uint64_t inode) {
    return PageWasRead(device, inode) || named->count({device, inode}) != 0;
  };
}

// ---- a page read again in place ----

TTreeNode* TSiteMapView::OwnerOfPage(const std::string& file) {
  if (!readOnce_) return nullptr;
  TFileTable& table = Files();
  auto ownerOf = [&](std::uint32_t id) -> TTreeNode* {
    const std::uint32_t key = knownKeyOf(id);
    if (key < ownerOf_.size() && ownerOf_[key] && HostPath(PageOf(ownerOf_[key])) == file)
      return ownerOf_[key];
    return nullptr;
  };
  if (const std::uint32_t id = table.Find(file); id != TFileTable::kUnknown)
    if (TTreeNode* owner = ownerOf(id)) return owner;
  // Rules whose names are not the host's own.
  for (std::uint32_t id = 0; id < table.Count(); ++id)
    if (HostPath(table.Path(id)) == file)
      if (TTreeNode* owner = ownerOf(id)) return owner;
  return nullptr;
}

void TSiteMapView::IndexLinksByFile() {
  const std::uint32_t files = Files().Count();
  namedStart_.assign(files + 1, 0);
  auto fileOf = [this](const TTreeNode* node) { return LinkRules().KnownFileIdOf(*this, node); };
  for (int i = 0; i < Items().Count(); ++i)
    if (const std::uint32_t f = fileOf(Items().Item(i)); f < files) ++namedStart_[f + 1];
  for (std::uint32_t f = 0; f < files; ++f) namedStart_[f + 1] += namedStart_[f];
  named_.assign(namedStart_[files], nullptr);
  std::vector<std::uint32_t> next(namedStart_.begin(), namedStart_.end() - 1);
  for (int i = 0; i < Items().Count(); ++i) {
    const TTreeNode* node = Items().Item(i);
    if (const std::uint32_t f = fileOf(node); f < files) named_[next[f]++] = node;
  }
  namedIndexed_ = true;
}

std::size_t TSiteMapView::LinkIndexBytes() const {
  std::size_t bytes =
      namedStart_.capacity() * sizeof(std::uint32_t) + named_.capacity() * sizeof(const TTreeNode*);
  for (const auto& [file, nodes] : namedLater_)
    bytes += sizeof(file) + sizeof(nodes) + nodes.capacity() * sizeof(const TTreeNode*);
  return bytes;
}

std::vector<TTreeNode*> TSiteMapView::NodesNaming(const TTreeNode* owner) {
  if (!namedIndexed_) IndexLinksByFile();
  std::vector<TTreeNode*> nodes;
  const auto key = keyOfNode_.find(owner);
  if (key == keyOfNode_.end()) return nodes;
  // Every name of the page's file: its key is theirs.
  for (std::uint32_t f = 0; f < Files().Count(); ++f) {
    if (knownKeyOf(f) != key->second) continue;
    const std::vector<TTreeNode*> named = nodesOfFile(f);
    nodes.insert(nodes.end(), named.begin(), named.end());
  }
  return nodes;
}

std::vector<TTreeNode*> TSiteMapView::nodesOfFile(std::uint32_t f) {
  std::vector<TTreeNode*> nodes;
  if (f >= Files().Count()) return nodes;
  if (f + 1 < namedStart_.size())
    for (std::uint32_t i = namedStart_[f]; i < namedStart_[f + 1]; ++i)
      if (named_[i]) nodes.push_back(const_cast<TTreeNode*>(named_[i]));
  if (const auto later = namedLater_.find(f); later != namedLater_.end())
    for (const TTreeNode* node : later->second) nodes.push_back(const_cast<TTreeNode*>(node));
  return nodes;
}

void TSiteMapView::NodeDeleting(const TTreeNode* node) {
  TWebView::NodeDeleting(node);
  excluded_.erase(node);
  opened_.erase(node);
  scannedNodes_.erase(node);
  if (const auto key = keyOfNode_.find(node); key != keyOfNode_.end()) {
    if (ownerOf_[key->second] == node) ownerOf_[key->second] = nullptr;
    keyOfNode_.erase(key);
  }
  std::erase_if(redirectReader_, [node](const auto& entry) { return entry.second == node; });
  if (!namedIndexed_) return;
  const std::uint32_t f = LinkRules().KnownFileIdOf(*this, node);
  if (f >= Files().Count()) return;
  if (f + 1 < namedStart_.size())
    for (std::uint32_t i = namedStart_[f]; i < namedStart_[f + 1]; ++i)
      if (named_[i] == node) named_[i] = nullptr;
  if (const auto later = namedLater_.find(f); later != namedLater_.end())
    std::erase(later->second, node);
}

bool TSiteMapView::readBefore(const TTreeNode* a, const TTreeNode* b) {
  if (a->Level() != b->Level()) return a->Level() < b->Level();
  // Up to the children of the first ancestor they share.
  while (a->Parent() != b->Parent()) {
    a = a->Parent();
    b = b->Parent();
  }
  return a->Index() < b->Index();
}

bool TSiteMapView::droppable(const TTreeNode* top, bool butTop) {
  // The subtree's nodes, and the pages read in it.
  std::unordered_set<const TTreeNode*> inside;
  std::vector<const TTreeNode*> pages;
  std::vector<const TTreeNode*> rest{top};
  while (!rest.empty()) {
    const TTreeNode* node = rest.back();
    rest.pop_back();
    inside.insert(node);
    if (owns(node)) pages.push_back(node);
    for (int i = 0; i < node->Count(); ++i) rest.push_back(node->Item(i));
  }
  for (const TTreeNode* page : pages) {
    if (butTop && page == top) continue;
    for (const TTreeNode* node : NodesNaming(page))
      if (!inside.count(node) && node->Classified() && !Excluded(node)) return false;
  }
  return true;
}

bool TSiteMapView::ReadAgain(TTreeNode* owner, int depth, std::vector<TTreeNode*>& reached,
                             const std::function<void(const TTreeNode*)>& dropping) {
  if (!readOnce_ || !owns(owner)) return false;
  // A fragment judged by this page's ids for a link to another page.
  if (LinkRules().RedirectStubsLeadTo(*this, LinkRules().KnownFileIdOf(*this, owner))) return false;
  if (!namedIndexed_) IndexLinksByFile();
  // From here on a name is looked up as the disk is now, not as it was listed.
  Files().SetDiskHoldsStill(false);
  const bool wasOpen = owner->Expanded();
  const int oldCount = owner->Count();
  // The pages the old links read, by the key of their file.
  std::unordered_map<std::uint32_t, TTreeNode*> readers;
  for (int i = 0; i < oldCount; ++i)
    if (TTreeNode* child = owner->Item(i); owns(child)) readers[keyOfNode_.at(child)] = child;
  std::erase_if(errors_, [owner](const TMapError& e) { return e.node == owner; });
  if (!keyAgain(owner)) return false;
  UpdateBaseDir(owner);
  try {
    ScanPage(owner);
  } catch (const Exception& e) {
    errors_.push_back({owner, e.Message()});
  }
  const std::size_t firstReached = reached.size();  // those before are another page's
  std::vector<TTreeNode*> fresh;
  for (int i = oldCount; i < owner->Count(); ++i) fresh.push_back(owner->Item(i));
  // A page that gained its first link or lost its last one opens or closes.
  if (wasOpen != !fresh.empty() && (wasOpen || oldCount == 0)) return false;
  std::vector<TTreeNode*> keep;
  std::vector<char> keptFresh;  // by place in keep: a new node, not an old one
  keep.reserve(fresh.size());
  if (wasOpen) {
    const TExpanding expanding(expanding_, owner);
    UpdateBaseDir(fresh.front());
    for (TTreeNode* child : fresh) {
      const std::optional<bool> reads = judgeLink(child);
      if (!reads) return false;
      if (*reads) {
        // A page no node read: this link read it.
        reached.push_back(child);
        keep.push_back(child);
        keptFresh.push_back(1);
        continue;
      }
      const TTreeNode* reader = settledBy_;
      TTreeNode* in = child;
      if (reader && reader->Parent() == owner && reader->Index() < oldCount) {
        // The first link here to a page an old link read takes that node's
        // place, its subtree and all; the links to it after that are read elsewhere.
        const auto old = readers.find(keyOfNode_.at(reader));
        if (old != readers.end()) {
          if (reader->Text() != child->Text() || reader->Kind() != child->Kind()) return false;
          TTreeNode* kept = old->second;
          kept->SetSourceLine(child->SourceLine());
          kept->SetSourceColumn(child->SourceColumn());
          readers.erase(old);
          in = kept;
        }
      } else if (reader && !readBefore(reader, child)) {
        return false;  // a fresh map would read that page here
      }
      keep.push_back(in);
      keptFresh.push_back(in == child);
    }
    // A page an old link read and no new one reaches goes with all it reads,
    // unless a link elsewhere names one of them: it may be read there now.
    for (const auto& [key, old] : readers)
      if (!droppable(old)) return false;
    for (const auto& [key, old] : readers) {
      std::vector<const TTreeNode*> rest{old};
      while (!rest.empty()) {
        const TTreeNode* node = rest.back();
        rest.pop_back();
        if (owns(node) && dropping) dropping(node);
        for (int i = node->Count() - 1; i >= 0; --i) rest.push_back(node->Item(i));
      }
    }
  } else {
    keep = fresh;  // beyond the depth: never opened, never judged
    keptFresh.assign(keep.size(), 1);
  }
  KeepChildren(owner, keep);
  for (std::size_t i = 0; i < keep.size(); ++i)
    if (keptFresh[i]) indexLater(keep[i]);
  if (!openReached(firstReached, depth, reached)) return false;
  // The links elsewhere that take their state from this page's read.
  for (TTreeNode* node : NodesNaming(owner)) {
    if (node == owner || node->Parent() == owner || !node->Classified() || Excluded(node)) continue;
    if (owns(node)) continue;
    if (!node->Parent())
      node->SetStateAs(*owner);  // a further root, as AddRoot settles it
    else
      SettleReadElsewhere(node, owner);
  }
  return true;
}

bool TSiteMapView::openReached(std::size_t first, int depth, std::vector<TTreeNode*>& reached) {
  // The pages newly reached, opened level by level as a map opens them; a
  // link among them that a fresh map would read rather than where it is read
  // now says no. Those from first on are of one level.
  if (first == reached.size()) return true;
  std::vector<std::pair<const TTreeNode*, const TTreeNode*>> settled;
  settledLog_ = &settled;
  const TLogScope logScope(settledLog_);
  std::vector<TTreeNode*> level(reached.begin() + static_cast<std::ptrdiff_t>(first),
                                reached.end());
  for (int d = level.front()->Level(); !level.empty() && (depth < 0 || d < depth); ++d) {
    std::vector<TTreeNode*> next;
    for (TTreeNode* node : level) {
      if (!node->HasChildren()) continue;
      settled.clear();
      Expand(node, false);
      for (const auto& [child, reader] : settled)
        if (!readBefore(reader, child)) return false;
      for (int i = 0; i < node->Count(); ++i)
        if (TTreeNode* child = node->Item(i); owns(child)) {
          reached.push_back(child);
          if (child->HasChildren()) next.push_back(child);
        }
    }
    level.swap(next);
  }
  for (std::size_t k = first; k < reached.size(); ++k)
    for (int i = 0; i < reached[k]->Count(); ++i) indexLater(reached[k]->Item(i));
  return true;
}

std::vector<std::uint32_t> TSiteMapView::NamesOfFile(const std::string& file) {
  TFileTable& table = Files();
  const std::uint32_t f = table.Find(file);
  if (f == TFileTable::kUnknown) return {};
  // The names of the file: the one told, those that come to it through
  // "..", those the map knew as the same file, and for a file made, those
  // where the disk finds the same file now (a directory reached by a link).
  namespace fs = std::filesystem;
  const std::string normal = fs::path(file).lexically_normal().string();
  const std::string leaf = fs::path(file).filename().string();
  const TFileFacts now = TFileTable::StatNow(file);
  const std::uint32_t told = knownKeyOf(f);
  std::vector<std::uint32_t> ids{f};
  for (std::uint32_t id = 0; id < table.Count(); ++id) {
    if (id == f) continue;
    if (told != TFileTable::kUnknown && knownKeyOf(id) == told) {
      ids.push_back(id);
      continue;
    }
    const std::string path = HostPath(table.Path(id));
    if (!path.ends_with(leaf) || fs::path(path).filename().string() != leaf) continue;
    const TFileFacts there = now.Exists() ? TFileTable::StatNow(path) : TFileFacts{};
    if (fs::path(path).lexically_normal().string() == normal ||
        (now.Exists() && there.Exists() && there.device == now.device && there.inode == now.inode))
      ids.push_back(id);
  }
  return ids;
}

std::vector<TTreeNode*> TSiteMapView::NodesNamingNames(const std::vector<std::uint32_t>& names) {
  if (!namedIndexed_) IndexLinksByFile();
  std::vector<TTreeNode*> nodes;
  for (const std::uint32_t id : names)
    for (TTreeNode* node : nodesOfFile(id)) nodes.push_back(node);
  return nodes;
}

bool TSiteMapView::FileAgain(const std::string& file, int depth, std::vector<TTreeNode*>& reached,
                             const std::function<void(const TTreeNode*)>& dropping) {
  if (!readOnce_) return false;
  TFileTable& table = Files();
  const std::uint32_t f = table.Find(file);
  // A directory's index page answers for the links to the directory.
  if (f == TFileTable::kUnknown ||
      LowerCase(std::filesystem::path(file).filename().string()).starts_with("index."))
    return false;
  // A stub may lead there (or led there): its fragments were judged by it.
  if (LinkRules().FragmentsJudgedThroughStubs()) return false;
  // A directory's links are judged by its index page.
  if (const TFileFacts* was = table.KnownFacts(f); was && was->directory) return false;
  if (TFileTable::StatNow(file).directory) return false;
  if (!namedIndexed_) IndexLinksByFile();
  table.SetDiskHoldsStill(false);
  const std::vector<std::uint32_t> ids = NamesOfFile(file);
  std::vector<TTreeNode*> nodes = NodesNamingNames(ids);
  std::erase_if(nodes, [this](const TTreeNode* n) { return !n->Classified() || Excluded(n); });
  for (const TTreeNode* node : nodes)
    if (!node->Parent()) return false;  // a root: named by the user, read as such
  std::sort(nodes.begin(), nodes.end(), readBefore);
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  // The nodes that read it (or failed to, by one of its names): what they
  // read goes, and they are judged again with the others.
  std::vector<std::uint32_t> oldKeys;
  for (const std::uint32_t id : ids)
    if (const std::uint32_t key = knownKeyOf(id);
        key < ownerOf_.size() && std::find(oldKeys.begin(), oldKeys.end(), key) == oldKeys.end())
      oldKeys.push_back(key);
  for (const std::uint32_t oldKey : oldKeys) {
    TTreeNode* old = ownerOf_[oldKey];
    if (!old) continue;
    if (old->HasChildren()) {
      if (!droppable(old, true)) return false;
      std::unordered_set<const TTreeNode*> going;
      std::vector<const TTreeNode*> rest{old};
      while (!rest.empty()) {
        const TTreeNode* node = rest.back();
        rest.pop_back();
        if (node != old) going.insert(node);
        if (owns(node) && dropping) dropping(node);
        for (int i = node->Count() - 1; i >= 0; --i) rest.push_back(node->Item(i));
      }
      // A link below it that names the file goes with it.
      std::erase_if(nodes, [&going](const TTreeNode* n) { return going.count(n) > 0; });
      KeepChildren(old, {});
    } else if (dropping) {
      dropping(old);  // read, or not opened: a page of the report either way
    }
    ownerOf_[oldKey] = nullptr;
    keyOfNode_.erase(old);
    opened_.erase(old);
    scannedNodes_.erase(old);
    std::erase_if(errors_, [old](const TMapError& e) { return e.node == old; });
  }
  // What the disk and the rules said of the file is asked again.
  std::vector<std::string> paths;
  for (const std::uint32_t id : ids) {
    std::uint32_t& host = slot(hostFileOf_, id);
    if (host == TFileTable::kUnknown) host = table.IdOf(HostPath(table.Path(id)));
    paths.push_back(HostPath(table.Path(id)));
    for (const std::uint32_t name : {id, host}) {
      table.Forget(name);
      LinkRules().ForgetFile(name);
      slot(keyOfFile_, name) = TFileTable::kUnknown;
      slot(nameKeyOfFile_, name) = TFileTable::kUnknown;
    }
  }
  // A file made may have the inode of a page another node reads by another
  // name (a link): that is no page read elsewhere here.
  if (const std::uint32_t key = keyOf(f, nullptr); ownerOf_[key]) {
    const std::string at = HostPath(PageOf(ownerOf_[key]));
    if (std::find(paths.begin(), paths.end(), at) == paths.end()) return false;
  }
  // Each link judged as the expansion of its page judged it, in the order a
  // map reaches them: the first to a page made reads it.
  for (TTreeNode* node : nodes) {
    std::optional<bool> reads;
    {
      // As the expansion of its page asks, and no further: what it reads is
      // opened below as a page of its own.
      const TExpanding expanding(expanding_, node->Parent());
      UpdateBaseDir(node);
      reads = judgeLink(node);
    }
    if (!reads) return false;
    if (*reads) {
      const std::size_t first = reached.size();
      reached.push_back(node);
      if (!openReached(first, depth, reached)) return false;
    } else if (settledBy_ && !readBefore(settledBy_, node)) {
      return false;
    }
  }
  return true;
}

std::optional<bool> TSiteMapView::judgeLink(TTreeNode* node) {
  settledBy_ = nullptr;
  bool reads = false;
  try {
    reads = MayExpand(node);
  } catch (const Exception&) {
    return std::nullopt;
  }
  if (reads) {
    try {
      ScanPage(node);
    } catch (const Exception& e) {
      ChildScanFailed(node, e);
    }
  }
  return reads;
}

bool TSiteMapView::KeyAgain(const std::string& file) {
  if (!readOnce_) return true;  // no page is read in place: keys decide nothing later
  TTreeNode* owner = OwnerOfPage(file);
  return owner && keyAgain(owner);
}

bool TSiteMapView::keyAgain(TTreeNode* owner) {
  // A page saved by rename has another inode, and its old one may come back
  // for a file made later: the page is known by the inode it has now.
  const std::uint32_t file = LinkRules().KnownFileIdOf(*this, owner);
  if (file >= Files().Count()) return false;
  const std::uint32_t old = keyOfNode_.at(owner);
  std::uint32_t& host = slot(hostFileOf_, file);
  if (host == TFileTable::kUnknown) host = Files().IdOf(HostPath(Files().Path(file)));
  Files().Forget(host);
  Files().Forget(file);
  slot(keyOfFile_, file) = TFileTable::kUnknown;
  const std::uint32_t key = keyOf(file, owner);
  if (key == old) return true;
  if (ownerOf_[key] != nullptr) return false;  // another page's key: mapped afresh
  // Every name that led to the old key leads to the new one.
  for (std::uint32_t& k : keyOfFile_)
    if (k == old) k = key;
  ownerOf_[old] = nullptr;
  ownerOf_[key] = owner;
  keyOfNode_[owner] = key;
  if (!scanned_[key]) ++scannedCount_;
  scanned_[key] = 1;
  return true;
}

void TSiteMapView::indexLater(const TTreeNode* node) {
  if (const std::uint32_t f = LinkRules().KnownFileIdOf(*this, node); f < Files().Count())
    namedLater_[f].push_back(node);
}
