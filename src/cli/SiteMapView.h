// Maps a site from its root page the way the window would if a user expanded
// nodes level by level: every expansion is an expansion from code of the site
// view, so resolution, classification and scanning are the core's own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "LinkFilter.h"
#include "SafeWrite.h"
#include "twWebView.h"

// A page that could not be read to its end, with the core's message.
struct TMapError {
  const TTreeNode* node;  // the node whose page failed, or null
  std::string message;
};

// A site view that remembers the file each scanned node read. In read-once
// mode every distinct file is read at one node only, its owner: the first place
// where an expansion meets it. Anywhere else the link is a leaf, never expanded,
// and shows the state its page got where it was read, so a link to a missing
// page is broken wherever it stands. Files are told apart by device and inode,
// and, when the rules know pages by place, so is the directory the file is
// reached through: a file reached through two directories is read in each,
// a page reached through a symlink cycle is still read once. A name that
// does not open is told apart by its absolute name.
//
// A page that fails half-way keeps the links read before the failure, as in the
// window; unlike the window, the expansion then goes on with the next link, so
// that one bad page does not hide the rest of the site. Failures are recorded.
class TSiteMapView : public TWebView {
 public:
  // In read-once mode each page is read at one node: nothing is kept of a
  // served page once it is applied.
  explicit TSiteMapView(bool readOnce) : readOnce_(readOnce) { SetKeepServedPages(!readOnce); }

  // Assigns the root page and records it as read.
  void OpenRoot(const std::string& rootPage);
  // Adds a further root page (absolute) beside the first, as a top-level node
  // mapped as the first is: orphan pages no link reaches. In read-once mode a
  // page an earlier root is stays a leaf with that root's state.
  void AddRoot(const std::string& rootPage);
  // Adds a sitemap (an address, or an absolute file) beside the roots, as a
  // top-level node whose links are its entries, mapped as the roots' links are.
  void AddSitemap(const std::string& sitemap);
  // Expands the tree breadth first, one level after the other, up to depth
  // levels below the roots (depth < 0: until nothing is left to expand).
  void Map(int depth);

  // The absolute name of the file a node read; empty for a node never scanned.
  const std::string& PageOf(const TTreeNode* node) const;
  // Pages whose scan opened them (read in part or whole, whatever state their
  // node then got), and pages no scan could open; each page (each place, for
  // rules that know pages by place) counted once.
  int PagesRead() const;
  int PagesFailed() const;
  // Counts the times a scan's open came out otherwise than before at its
  // node (or at a new node): while it stands still, so do the two above.
  std::uint64_t OpenedChanges() const { return openedChanges_; }
  const std::vector<TMapError>& Errors() const { return errors_; }
  // Why a page could not be opened where that is worth a word (a symlink loop).
  const std::vector<TMapError>& Notes() const { return notes_; }

  // Links the filter leaves out are neither followed nor checked; pages it
  // leaves out are not read (their links are found or broken as their file
  // is). The filter must outlive the view; null: none.
  void SetFilter(const TLinkFilter* filter) { filter_ = filter; }
  // Whether the filter leaves out the link of a node below the root.
  bool Excluded(const TTreeNode* node) const;
  // The directory the site's pages are named from (absolute); "" for the
  // root page's.
  void SetSiteRoot(const std::string& dir) { siteRoot_ = dir; }
  // A file's name relative to the site root, in URL notation, as the filter
  // matches it.
  std::string SitePath(const std::string& file) const;

  // The pages of the site, which no file this program writes may replace:
  // every page read, and every file under siteRoot (absolute) with a page
  // extension that a link of the tree names, read or not (beyond the depth,
  // left out by the filter, a leaf of read-once mode). Taken from the tree
  // as it is now.
  TIsProtectedFile SitePages(const std::string& siteRoot);

  // A crawl of a site served over HTTP reads at most this many pages in
  // read-once mode (0: no bound); a page beyond is a web link, checked and
  // not followed, unverified until a check judges it.
  void SetMaxPages(int pages) { maxPages_ = pages; }
  bool PageLimitReached() const { return pageLimitReached_; }

  // Called before each page is read, with the number of pages read so far,
  // each page counted once however often it is read.
  std::function<void(int)> OnPageReading;

  bool MayExpand(TTreeNode* node) override;
  void NodeExpanded(TTreeNode* node) override;

  // ---- a page read again in place, for a map that follows the disk ----
  // The node that reads the file (absolute, as PageOf names it) in
  // read-once mode, or null.
  TTreeNode* OwnerOfPage(const std::string& file);
  // Every node that names the page owner reads, the owner among them: the
  // links a read of that page judges.
  std::vector<TTreeNode*> NodesNaming(const TTreeNode* owner);
  // The names (ids of Files()) FileAgain judges the file by: its own, those
  // that come to it through "..", those the map knew as the same file, and
  // for a file there now, those where the disk finds it too; and their nodes.
  std::vector<std::uint32_t> NamesOfFile(const std::string& file);
  std::vector<TTreeNode*> NodesNamingNames(const std::vector<std::uint32_t>& names);
  // Indexes the tree's nodes by the file they name (NodesNaming and
  // ReadAgain make it when it is not made; kept up to date after), and the
  // bytes the index takes.
  void IndexLinksByFile();
  std::size_t LinkIndexBytes() const;
  // Reads the page owner reads once more and puts its links in place of the
  // old ones, each link read elsewhere that names the page judged again: the
  // pages it newly reaches are read and opened as a map of depth levels (< 0:
  // all) opens them (each node that reads one is added to reached), and a page
  // it no longer reaches goes with what it reads when no other link names any
  // of those (dropping is told of each node that reads one, before it goes).
  // That is the tree a fresh map of the disk as it is now gives, as long as no
  // page read before would be read at another node. Returns false when one
  // would (a page no longer reached from here that another link names, a link
  // a fresh map would read rather than the node that reads it now, a page
  // that gained its first or lost its last link); the view must then be
  // mapped afresh. Names are looked up as the disk is now from the first call on.
  bool ReadAgain(TTreeNode* owner, int depth, std::vector<TTreeNode*>& reached,
                 const std::function<void(const TTreeNode*)>& dropping = nullptr);
  // Gives the page the file holds (absolute, host notation) the key of its
  // inode now, for a page saved by rename and not read again; false when
  // that is another page's or the file is no page the map read (always true
  // without read-once mode, where nothing is read in place).
  bool KeyAgain(const std::string& file);
  // A file links name (absolute, host notation) that was made or is gone
  // since the map: every link that names it judged again in the order a map
  // reaches them, the first to a page made reading it and opening what it
  // newly reaches, the node that read a page gone losing what it read (as
  // ReadAgain, with reached and dropping). False where ReadAgain says no, and
  // for a file that is no id of the map, a directory's index page, another
  // name of a file the map named, or a file a root names.
  bool FileAgain(const std::string& file, int depth, std::vector<TTreeNode*>& reached,
                 const std::function<void(const TTreeNode*)>& dropping = nullptr);

 private:
  bool MayScanChild(TTreeNode* child) override;
  void NodeDeleting(const TTreeNode* node) override;
  // Whether a comes before b in the order a map reads them: by level, then
  // by the place of their parents' pages in the level above.
  static bool readBefore(const TTreeNode* a, const TTreeNode* b);
  void indexLater(const TTreeNode* node);
  // Classifies a link as the expansion of its page does (expanding_ names
  // that page): true when it is the first to reach a page, which it then
  // reads a level ahead; nullopt when the classification raised.
  std::optional<bool> judgeLink(TTreeNode* node);
  std::vector<TTreeNode*> nodesOfFile(std::uint32_t file);
  // Gives the page owner reads the key of its file as the disk has it now;
  // false when that key is another page's.
  bool keyAgain(TTreeNode* owner);
  // Whether the subtree below top (an old link of a page read again) can go:
  // no link outside it names a page read in it (but top's own, with butTop).
  bool droppable(const TTreeNode* top, bool butTop = false);
  // Opens the pages reached from first on (of one level), as a map opens
  // them; false when a link among them would be read elsewhere than now.
  bool openReached(std::size_t first, int depth, std::vector<TTreeNode*>& reached);
  bool ChildScanFailed(TTreeNode* child, const Exception& e) override;
  void PageOpened(TTreeNode* node, bool opened) override;
  // Only a reader before node counts: which later links are classified by
  // the time node's page is applied depends on the timing of the reads.
  const TTreeNode* EarlierReaderOf(const TTreeNode* node,
                                   const std::string& address) const override;
  // Links of the levels below take the page from node rather than fetch it
  // again: by the time they are classified every page of node's level is in.
  void RedirectMapped(const TTreeNode* node, const std::string& address) override;
  int pagesWhere(bool opened) const;
  // The read-once key of a file (by id): its device and inode (and its
  // directory's, for rules that know pages by place), or its name; as an id.
  std::uint32_t keyOf(std::uint32_t file, TTreeNode* node);
  // The key keyOf gave the file last, kUnknown when none.
  std::uint32_t knownKeyOf(std::uint32_t file) const;
  std::uint32_t keyIdOf(std::string key);
  void registerRoot();
  void addTopLevel(TTreeNode* node);
  bool owns(const TTreeNode* node) const;
  bool scannedAt(const TTreeNode* node, std::uint32_t file) const;

  bool pageExcluded(const std::string& file) const;
  void scanning(std::uint32_t key);

  const TLinkFilter* filter_ = nullptr;
  int maxPages_ = 0;
  // By key: the node that mapped a page it was redirected to.
  std::unordered_map<std::uint32_t, const TTreeNode*> redirectReader_;
  bool pageLimitReached_ = false;
  std::string siteRoot_;
  mutable std::unordered_map<const TTreeNode*, bool> excluded_;
  bool readOnce_;
  // Keys by id: a page's file (by its id in Files()) leads to its key, the
  // key to the node that owns it, so no link is looked up by name.
  std::unordered_map<std::string, std::uint32_t> keyIds_;
  std::vector<char> scanned_;  // by key: a page with it was read
  int scannedCount_ = 0;
  TTreeNode* expanding_ = nullptr;  // whose children MayExpand is asked about
  // Scanned nodes beside the owners (without read-once mode a page is read
  // at every node that reaches it).
  std::unordered_set<const TTreeNode*> scannedNodes_;
  std::unordered_map<const TTreeNode*, std::uint32_t> keyOfNode_;  // scanned nodes
  std::vector<TTreeNode*> ownerOf_;                                // by key
  std::unordered_map<const TTreeNode*, bool> opened_;  // scanned nodes: did the page open
  // A run maps the disk as it was when a page was first named: the pages of a
  // site link to the same pages many times over. By file id: the key of a
  // file found, the key of its name, the id of its name in host notation.
  std::vector<std::uint32_t> keyOfFile_;
  std::vector<std::uint32_t> nameKeyOfFile_;
  std::vector<std::uint32_t> hostFileOf_;
  std::unordered_map<std::string, std::string> keyOfDir_;  // " in device:inode", or ""
  std::vector<TMapError> errors_;
  std::vector<TMapError> notes_;
  std::uint64_t openedChanges_ = 0;
  const TTreeNode* settledBy_ = nullptr;  // the owner MayExpand took the last link's state from
  // While ReadAgain opens pages: each link settled as read elsewhere, and its reader.
  std::vector<std::pair<const TTreeNode*, const TTreeNode*>>* settledLog_ = nullptr;
  // The nodes by the file they name (made by the first ReadAgain, kept up to
  // date after): nodes of file f at namedStart_[f] .. namedStart_[f + 1] of
  // named_ (null where one was deleted), and those added since in namedLater_.
  bool namedIndexed_ = false;
  std::vector<std::uint32_t> namedStart_;
  std::vector<const TTreeNode*> named_;
  std::unordered_map<std::uint32_t, std::vector<const TTreeNode*>> namedLater_;
};
