// The site view: a tree that maps a web site kept on a local disk. Assigning a
// root page scans it; expanding a node scans the pages of its children, one
// level ahead of what the user sees; the view also checks the visible web links
// and writes the visible tree as an HTML site index.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "CheckOutcome.h"
#include "RemoteCheckSettings.h"
#include "TreeView.h"

class THttpClient;
class TRemoteCheckPass;
class TOneByOneCheck;
struct TRemoteCheckHooks;
struct TRemoteLink;

// Image and state indexes: images name the kind of link, states what a scan or
// a check found.
enum : int {
  imgPage = 0,
  imgPageSelected = 1,
  imgWebLink = 2,
  imgMailLink = 3,
  imgNewsLink = 4,
  imgAnchorLink = 5,
  imgOtherLink = 6,
  stFound = 7,
  stBroken = 8,
  stUnknown = 9,
};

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

  // Visible nodes, the root included; nodes marked broken, visible or not.
  int VisibleCount() const { return VisibleNodeCount(); }
  int BrokenCount() const { return NodesWithState(stBroken); }

  // The link target written in the text of a tag.
  std::string GetLinkTarget(const std::string& tagText) const;
  // Sets the base directory to the directory of the page that holds node.
  void UpdateBaseDir(TTreeNode* node);
  // Opens the node's page, marks the node found or broken, adds a child per link.
  void ScanPage(TTreeNode* node);
  const std::string& BaseDir() const { return FBaseDir; }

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
  void StartRemoteCheck(std::function<void()> resultsReady);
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
  const TRemoteCheckSettings& RemoteCheckSettings() const { return FRemoteCheckSettings; }
  void SetRemoteCheckSettings(const TRemoteCheckSettings& settings) {
    FRemoteCheckSettings = settings;
  }
  // The client the check requests through, handed in by the program. Without
  // one no session opens, and every link keeps its state.
  void SetHttpClient(std::shared_ptr<THttpClient> client);
  // Which nodes the check takes: today a text holding "HTTP" in any case.
  virtual bool IsRemoteCheckLink(const TTreeNode* node) const;
  // The address in URL notation that the check requests for a node.
  virtual std::string RemoteAddress(const TTreeNode* node) const;
  // What the last check of the node found, or null when no pass judged it.
  const TCheckOutcome* CheckOutcomeOf(const TTreeNode* node) const;
  // The host of a link in file or link notation.
  std::string ExtractHostName(const std::string& link) const;
  // The state a checked node gets for an outcome.
  static int RemoteCheckState(const TCheckOutcome& outcome, const std::string& nodeText);
  // The host of the link checked last.
  const std::string& HostName() const;

  // Writes the visible tree as an HTML site index.
  void SaveIndex(const std::string& FileName);

  bool MayExpand(TTreeNode* node) override;
  void NodeExpanded(TTreeNode* node) override;
  void NodeCollapsed(TTreeNode* node) override;

 protected:
  void NodesDeleting(TTreeNode* node) override;

 private:
  // GetLinkTarget over a tag text that need not be a string of its own.
  static std::string_view linkTarget(std::string_view tagText);

  std::string FRootPage;
  std::string FRootDrive;
  std::string FBaseDir;

  // ---- remote check state (see twWebViewCheck.cpp) ----
  std::shared_ptr<THttpClient> FHttpClient;
  TRemoteCheckSettings FRemoteCheckSettings;
  std::shared_ptr<TRemoteCheckPass> FRemoteCheck;  // the current or last pass
  std::shared_ptr<TOneByOneCheck> FOneByOne;       // while it runs, and after
  bool FOneByOneLast = false;                      // which of the two ran last
  std::unordered_map<const TTreeNode*, TCheckOutcome> FOutcomes;
  TRemoteCheckHooks checkHooks(std::function<void()> resultsReady);
  std::vector<TRemoteLink> remoteCheckLinks() const;
  void forgetOutcomes(const TTreeNode* node);
};
