// The site view: a tree that maps a web site kept on a local disk. Assigning a
// root page scans it; expanding a node scans the pages of its children, one
// level ahead of what the user sees; the view also checks the visible web links
// and writes the visible tree as an HTML site index.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "TreeView.h"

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

  // Writes the visible tree as an HTML site index.
  void SaveIndex(const std::string& FileName);

  bool MayExpand(TTreeNode* node) override;
  void NodeExpanded(TTreeNode* node) override;
  void NodeCollapsed(TTreeNode* node) override;

 protected:
  void NodesDeleting(TTreeNode* node) override;

 private:
  std::string FRootPage;
  std::string FRootDrive;
  std::string FBaseDir;

  // ---- remote check state (see twWebViewCheck.cpp) ----
  std::string FHostName;
  std::vector<char> FResponse;
};
