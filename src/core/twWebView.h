// The site view: a tree that maps a web site kept on a local disk. Assigning a
// root page scans it; expanding a node scans the pages of its children, one
// level ahead of what the user sees; the view also checks the visible web links
// and writes the visible tree as an HTML site index.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "CheckOutcome.h"
#include "FileTable.h"
#include "LinkRules.h"
#include "LinkVerdict.h"
#include "PageLinks.h"
#include "RemoteCheckSettings.h"
#include "TreeView.h"

class Exception;
class THttpClient;
class TRemoteCheckPass;
class TOneByOneCheck;
class TPageFetcher;
class TPageReader;
class TPageStore;
class TServedMemo;
struct TRemoteCheckHooks;
struct TRemoteLink;

class TWebView;
using TNotifyEvent = std::function<void(TWebView* sender)>;

class TWebView : public TTreeView {
 public:
  TWebView();
  ~TWebView() override;

  const std::string& RootPage() const { return FRootPage; }
  // Stores the name and, outside design mode, rebuilds the tree from that page.
  void SetRootPage(const std::string& fileName);
  // After the stored properties were read: empties the tree, then rebuilds it
  // from the root page when there is one.
  void Loaded() override;

  // Visible nodes, the root included; nodes marked broken, visible or not
  // (VisibleBrokenCount: the visible ones).
  int VisibleCount() const { return VisibleNodeCount(); }
  int BrokenCount() const { return NodesWithState(TLinkState::Broken); }

  // The rules by which pages are read and links told apart (the classic rules
  // unless replaced). Takes effect from the next root page on.
  void SetLinkRules(std::unique_ptr<TLinkRules> rules);
  TLinkRules& LinkRules() const { return *fRules_; }

  // The link target written in the text of a tag.
  std::string GetLinkTarget(const std::string& tagText) const;
  // GetLinkTarget over a tag text that need not be a string of its own.
  static std::string_view LinkTarget(std::string_view tagText);
  // Sets the base directory to the directory of the page that holds node.
  void UpdateBaseDir(TTreeNode* node);
  // Opens the node's page, marks the node found or broken, adds a child per link:
  // PreparePage, ReadPageLinks and ApplyPage in a row. The read between the
  // other two may run on any thread; the other two run on the tree's.
  void ScanPage(TTreeNode* node);
  TPageRequest PreparePage(TTreeNode* node);
  void ApplyPage(TTreeNode* node, TPageLinks page);
  const std::string& BaseDir() const { return FBaseDir; }
  // The drive of the root page, until a resolved directory holds it.
  const std::string& RootDrive() const { return FRootDrive; }
  // The local file a node names, as ScanPage opens it ("" when none): the one
  // answer the scan, the command line and the index share. Nodes below the root
  // are taken against the base set by UpdateBaseDir for their level.
  std::string LocalFileOf(const TTreeNode* node) const;
  // A node's link as reports show it, and what it leads to: a local file or
  // an address.
  std::string ShownLink(const TTreeNode* node) const { return fRules_->ShownLink(node); }
  std::string ShownTarget(const TTreeNode* node) const { return fRules_->ShownTarget(*this, node); }
  // The distinct files the tree's links name (see TTreeNode::FileId), kept
  // until the tree is emptied. Answers are learnt on reading, so a const view
  // may add to it.
  TFileTable& Files() const { return files_; }

  // Remote check of the visible web links.
  void CheckRemoteLinks();
  TNotifyEvent BeforeRemoteCheck;
  TNotifyEvent OnRemoteCheck;
  TNotifyEvent AfterRemoteCheck;

  // ---- remote check: the pass without blocking, settings (twWebViewCheck.cpp) ----
  // CheckRemoteLinks runs a whole pass and returns when it is over. A window
  // drives the same pass without blocking: StartRemoteCheck fires
  // BeforeRemoteCheck, takes the visible web links and sends the first
  // requests (with nothing to check it fires AfterRemoteCheck and is done).
  // Whenever answers are in, resultsReady is called on a worker thread; the
  // caller must then call DeliverRemoteCheckResults on its own thread, which
  // marks the nodes, fires OnRemoteCheck for the links it takes up and, after
  // the last link, AfterRemoteCheck. An exception from a handler stops the pass
  // and travels on out of the call that fired it.
  // With only, the pass takes that one node when it is a web link (and
  // nothing otherwise) instead of every visible web link.
  void StartRemoteCheck(std::function<void()> resultsReady, TTreeNode* only = nullptr);
  // Returns whether the pass still runs. Harmless when nothing waits.
  bool DeliverRemoteCheckResults();
  // Stops a running pass: the nodes checked so far keep their states, no event
  // fires, no node is touched afterwards. Every deletion of nodes calls it first.
  void CancelRemoteCheck();
  bool RemoteCheckRunning() const;
  int RemoteCheckDone() const;   // links done (or passed over) by the current or last pass
  int RemoteCheckTotal() const;  // links that pass takes
  // The links one after the other on the calling thread (TOneByOneCheck); every
  // node gets the state the parallel pass gives it. For comparison and measurement.
  void CheckRemoteLinksOneByOne();
  const TRemoteCheckSettings& RemoteCheckSettings() const { return fRemoteCheckSettings_; }
  void SetRemoteCheckSettings(const TRemoteCheckSettings& settings) {
    fRemoteCheckSettings_ = settings;
  }
  // The client the check requests through, handed in by the program. Without
  // one no session opens, and every link keeps its state.
  void SetHttpClient(std::shared_ptr<THttpClient> client);
  // Which nodes the check takes, and the address in URL notation it requests
  // for a node: the link rules say.
  bool IsRemoteCheckLink(const TTreeNode* node) const;
  std::string RemoteAddress(const TTreeNode* node) const;
  // Nodes the next passes leave alone although the rules would check them (a
  // front end's filter, an answer it already holds); null: none.
  void SetRemoteCheckSkip(std::function<bool(const TTreeNode*)> skip) {
    fRemoteCheckSkip_ = std::move(skip);
  }
  // Gives a node an outcome learnt without a request, as a pass would have.
  void SettleRemoteLink(TTreeNode* node, const TCheckOutcome& outcome);
  // What the last check of the node found, or null when no pass judged it.
  const TCheckOutcome* CheckOutcomeOf(const TTreeNode* node) const;
  // A node's kind, state and the reason shown for it: what the last check
  // found, else what a rule said. Every front end and report reads this.
  TLinkVerdict VerdictOf(const TTreeNode* node) const;
  // The host of the link checked last.
  const std::string& HostName() const;

  // Writes the visible tree as an HTML site index. Refuses (EFCreateError,
  // naming the file) anything but a regular file or a new name, a page this
  // view has read, a symlink planted by another user and a file the user may
  // not write; a replaced file keeps its mode, owner and group.
  void SaveIndex(const std::string& FileName);
  // The text SaveIndex writes for an index of that name (links are written
  // relative to its directory).
  std::string IndexText(const std::string& FileName);
  // Whether a page with this device and inode was opened by a scan since the
  // tree was last emptied.
  bool PageWasRead(std::uint64_t device, std::uint64_t inode) const {
    return fPagesRead_.count({device, inode}) != 0;
  }

  // ---- pages served over HTTP (a root that is an http: or https: address) ----
  // The fetcher such pages are read through: one made for each root over the
  // client, with the check's settings and the page size cap.
  std::shared_ptr<TPageFetcher> PageFetcher();
  // The most of a page's body read (50 MB unless set); the rest is left.
  void SetMaxPageBytes(std::uint64_t bytes) { fMaxPageBytes_ = bytes; }
  std::uint64_t MaxPageBytes() const { return fMaxPageBytes_; }
  // Pages kept between runs: asked for with their validators, and an
  // unchanged page's kept links used without a read. Null: none.
  void SetPageStore(std::shared_ptr<TPageStore> store) { fPageStore_ = std::move(store); }
  // Whether the pages fetched are kept until the tree is emptied, so that a
  // page read at many nodes is fetched once (on unless a front end that reads
  // each page once turns it off).
  void SetKeepServedPages(bool keep) { fKeepServed_ = keep; }

  // ---- expansion a piece at a time (twWebViewExpand.cpp) ----
  // The user's expansion (UserExpand) of the node, queued after the work
  // queued before: when its turn comes, a node that is hidden, open already
  // or without children is passed over. With opened, UserMayExpand has shown
  // the node open already and only its expanded step (NodeExpanded) is due.
  void QueueExpansion(TTreeNode* node, bool opened = false);
  // How much one call of ContinueExpansion does at most: steps (a node taken
  // up, a child classified, a page applied), nodes added and children shown
  // by the nodes it opens. A page is applied whole and a node opens with all
  // its children, so the last page or node of a call may pass its bound.
  // A page applied counts kPageSteps steps: it waits for its read when the
  // worker is behind.
  static constexpr int kPageSteps = 8;
  // With wait, a call waits for the pages it applies rather than end when
  // the worker is behind: it then does the same whatever the timing.
  struct TExpansionBudget {
    int steps = 256;
    int nodes = 20000;
    int rows = 2000;
    bool wait = false;
  };
  // Does the queued work on this thread, within the budget; the pages are
  // read ahead on a worker, and a call that has done something ends rather
  // than wait for a page the worker has not read yet (unless budget.wait).
  // Returns whether work remains. The tree then
  // equals what UserExpand gives node after node, hooks and states alike; the
  // hooks of one node's children may run in another order (the children
  // ahead are classified while pages behind are still read). An exception
  // from a hook or a page stops all queued work and travels on.
  bool ContinueExpansion(const TExpansionBudget& budget);
  bool ContinueExpansion() { return ContinueExpansion(TExpansionBudget()); }
  // Drops the queued work: what was applied stays. Every deletion of the
  // nodes the work holds drops their part of it, Items().Clear() all of it;
  // a collapse drops the reading of the children it hides.
  void CancelExpansion();
  bool ExpansionRunning() const { return expanding_ != nullptr || !expansionQueue_.empty(); }
  // Counts the times queued work was dropped whole (CancelExpansion, and so
  // every Items().Clear()): a front end that waits for the work to end tells
  // an end from a drop by it.
  std::uint64_t ExpansionDrops() const { return expansionDrops_; }
  // Pages read by the current work so far, and the pages it has in view so
  // far (a queued node counts its children).
  int ExpansionDone() const { return expansionDone_; }
  int ExpansionTotal() const;

  // ---- pages read by a pool of workers (twWebViewExpand.cpp) ----
  // The workers that read pages: ExpandInOrder's (0: it reads on the calling
  // thread, as Expand does) and the queued work's (at least one). Set while
  // no expansion runs.
  void SetPageReaders(int workers);
  int PageReaders() const { return readers_; }
  // Expands each node in turn as Expand(node, false) does, the pages of their
  // children read ahead by the workers and applied on this thread in order,
  // across the nodes: the tree, every state and every reason, the messages
  // and ChildScanFailed's calls are those of the nodes expanded one after the
  // other. The children are classified (MayScanChild) in the same order, but
  // ahead of the pages applied; a link settled by a page read at another node
  // waits for that page (SettleReadElsewhere). A node is shown open before
  // its children's pages are applied. The hooks must not delete nodes.
  void ExpandInOrder(const std::vector<TTreeNode*>& nodes);

  bool MayExpand(TTreeNode* node) override;
  void NodeExpanded(TTreeNode* node) override;
  void NodeCollapsed(TTreeNode* node) override;

 protected:
  // Whether a child's page is scanned, asked when the expansion of its parent
  // reaches it (MayExpand unless replaced).
  virtual bool MayScanChild(TTreeNode* child) { return MayExpand(child); }
  // Gives node the state of its page read at reader (the rules'
  // SettleReadElsewhere): at once, or, while ExpandInOrder has pages in hand,
  // once the pages classified before node are applied.
  void SettleReadElsewhere(TTreeNode* node, const TTreeNode* reader);
  void NodesDeleting(TTreeNode* node) override;
  void NodeDeleting(const TTreeNode* node) override;
  // A child's scan raised e during NodeExpanded. Answer true to go on with the
  // next child; by default the exception travels on.
  virtual bool ChildScanFailed(TTreeNode* /*child*/, const Exception& /*e*/) { return false; }
  // A scan opened the node's page (opened) or could not; told before its
  // links are read, whatever state the read then gives the node.
  virtual void PageOpened(TTreeNode* /*node*/, bool /*opened*/) {}
  // A served page redirected to address: the node that read that page before
  // node in the order pages are read, or null (the node then maps the page).
  virtual const TTreeNode* EarlierReaderOf(const TTreeNode* /*node*/,
                                           const std::string& /*address*/) const {
    return nullptr;
  }
  // A served page redirected to address is mapped at node.
  virtual void RedirectMapped(const TTreeNode* /*node*/, const std::string& /*address*/) {}
  void NodeTextChanged(TTreeNode* node) override;

 private:
  // The directory of the page node names, resolved once and kept until a
  // deletion or an edit; the directory it was resolved against is kept too, so
  // that a kept answer leaves the current directory as a fresh one would.
  const std::string& pageDirOf(TTreeNode* node);
  struct TPageDir {
    std::string against;
    std::string dir;
  };

  std::unique_ptr<TLinkRules> fRules_;
  mutable TFileTable files_;
  // ---- expansion work (twWebViewExpand.cpp) ----
  struct TQueuedExpansion {
    TTreeNode* node;
    bool opened;
  };
  struct TPageInFlight {
    TTreeNode* node;
    std::uint64_t ticket;
  };
  std::deque<TQueuedExpansion> expansionQueue_;
  TTreeNode* expanding_ = nullptr;  // the node whose children are being read
  int nextChild_ = 0;               // its next child to classify
  std::deque<TPageInFlight> inFlight_;
  std::unique_ptr<TPageReader> reader_;  // reads with fRules_: declared after it
  int readers_ = 1;
  // ExpandInOrder's steps in the order the expansions one after the other
  // take them: a page to apply, a child's failure to tell, a link to settle
  // as read elsewhere, a node whose children are all in.
  struct TOrderedStep {
    enum class TWhat { Page, Failure, Settle, Done };
    TWhat what;
    TTreeNode* node;
    std::uint64_t ticket = 0;
    const TTreeNode* reader = nullptr;
    std::exception_ptr failure;
  };
  std::deque<TOrderedStep> ordered_;
  std::size_t orderedPages_ = 0;  // the steps of ordered_ that are pages
  void order(TOrderedStep step);
  void takeOrderedStep();
  void takeReadySteps();
  int expansionDone_ = 0;
  std::uint64_t expansionDrops_ = 0;
  bool continuing_ = false;
  void dropExpansionsAt(TTreeNode* node);
  void dropCollapsedExpansions(TTreeNode* node);
  void stopCurrentExpansion();
  std::string FRootPage;
  std::string FRootDrive;
  std::string FBaseDir;
  std::unordered_map<const TTreeNode*, TPageDir> fPageDirs_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> fPagesRead_;  // device, inode

  std::shared_ptr<TPageFetcher> fPageFetcher_;
  std::shared_ptr<TPageStore> fPageStore_;
  std::shared_ptr<TServedMemo> fServedMemo_;
  bool fKeepServed_ = true;
  std::uint64_t fMaxPageBytes_ = std::uint64_t{50} * 1000 * 1000;

  // ---- remote check state (see twWebViewCheck.cpp) ----
  std::shared_ptr<THttpClient> fHttpClient_;
  TRemoteCheckSettings fRemoteCheckSettings_;
  std::shared_ptr<TRemoteCheckPass> fRemoteCheck_;  // the current or last pass
  std::shared_ptr<TOneByOneCheck> fOneByOne_;       // while it runs, and after
  bool fOneByOneLast_ = false;                      // which of the two ran last
  std::unordered_map<const TTreeNode*, TCheckOutcome> fOutcomes_;
  std::function<bool(const TTreeNode*)> fRemoteCheckSkip_;
  TRemoteCheckHooks checkHooks(std::function<void()> resultsReady);
  std::vector<TRemoteLink> remoteCheckLinks(TTreeNode* only) const;
  // The settings a check runs with: the user agent the rules name unless one was set.
  TRemoteCheckSettings checkSettings() const;
  void forgetOutcomes(const TTreeNode* node);
  void forgetOutcomeOf(const TTreeNode* node) { fOutcomes_.erase(node); }
  // The rules' SettleReadElsewhere, the reader's answer shown for the link too.
  void settleAsReader(TTreeNode* node, const TTreeNode* reader);
  // The links of a page read: the rules' AddLinks, messages and failures told.
  void applyLinks(TTreeNode* node, TPageLinks& page);
};
