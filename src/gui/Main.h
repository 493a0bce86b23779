// The main window: the site view under a menu bar and a cool bar with the tool
// bar and the address box, the status bar with the link counts below, and the
// commands behind them.
#pragma once

#include <QMainWindow>
#include <QRect>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Images.h"
#include "NodeLinks.h"
#include "NodePaths.h"
#include "WindowSettings.h"

class QAction;
class QComboBox;
class QLabel;
class QMimeData;
class QMenu;
class QMenuBar;
class QStatusBar;
class QTimer;
class QToolBar;
class QToolButton;
class TAboutDlg;
class TBrokenLinksPanel;
class TCheckProgress;
class TCoolBar;
class TExpandProgress;
class TFindBar;
class TFollowChanges;
class THelpWindow;
class TSiteTreeModel;
class TSiteTreeView;
class TTreeChanges;
class TTreeNode;
class TWebView;

// The most entries the address history holds after a recording.
constexpr int HistoryLimit = 8;

// The window's designed place and outer size, where the screen has room.
constexpr QRect kMainFormGeometry(240, 170, 530, 371);

// The file of a drag that may be opened as a root page: the first local file
// it carries ("" when none).
QString DroppedPage(const QMimeData* data);

// The name Save writes: extension added to a name that has none.
QString WithDefaultExtension(const QString& fileName, const QString& extension);

class TMainForm : public QMainWindow {
  Q_OBJECT

 public:
  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  // ---- commands ----
  void FileOpen();
  // File > Open Address: the address box takes the keys, its text selected.
  void FileOpenAddress();
  // File > Reload: reads the site again from disk, opening again the nodes that
  // were open and selecting the node that was selected, where they still exist.
  void FileReload();
  // The save dialog, the extension added to a name without one and a question
  // before an existing file is replaced, then WriteIndexFile.
  void FileSaveAs();
  void WriteIndexFile(const QString& fileName);
  void FileExit();
  void HelpContents();
  void HelpAbout();
  void SpeedButton8Click();  // Clear
  void ToolButton4Click();   // Collapse
  void ToolButton6Click();   // Check Links; nothing while a pass runs
  void CancelCheck();        // Escape, or the Check button while a pass runs
  // The user's expansion of each node in order, read in the background: a
  // piece per turn of the event loop, the first at once (a small expansion
  // ends within the call). Open, "*" and the user's own expansions go
  // through it. Commands stay safe meanwhile: Clear, Open and a collapse drop
  // the work on the nodes they delete; a check runs beside it.
  // With then, it runs once all this work has ended, not when it was dropped
  // (see TExpandProgress::Expand): a reload expands level after level so.
  void ExpandInBackground(const std::vector<TTreeNode*>& nodes, std::function<void()> then = {});
  // Escape, or the Cancel button in the status bar: the rest of the
  // expansion is dropped, what was read stays.
  void CancelExpansion();
  // True until the work and what was to run after it have ended.
  bool ExpansionRunning() const;
  void ComboBox1Click();
  void ComboBox1KeyDown(int key, Qt::KeyboardModifiers shift);
  void Edit1Click();
  // The selected node's commands of the popup menu (nothing without a selection):
  // the target in the browser, the link as written or its resolved target to the
  // clipboard.
  void OpenInBrowserClick();
  void CopyLinkClick();
  void CopyTargetClick();
  // Checks the selected web link alone, as Check Links checks them all.
  void CheckThisLinkClick();
  // View > Find: the find bar over the tree.
  void FindClick();
  // View > Follow Changes: while checked, a change on disk to a page the tree
  // read or a file its links name reads the site again (as Reload does, after
  // the reading, expansion or check under way); kept in the settings.
  void FollowChangesClick();
  // Opens a dropped page as the root, as if typed into the address box.
  void OpenDroppedPage(const QString& fileName);
  // Tools > Web Link Rules: reads pages as a browser does, or by the classic
  // rules when unchecked; the current root page is opened again.
  void WebLinkRulesClick();
  // Edit > Preferences: the settings dialog; what it accepts is applied and kept.
  void PreferencesClick();
  // Takes settings for the rules and the check and keeps them; the current root
  // page is opened again when the rules change.
  void ApplySettings(const TWindowSettings& settings);
  const TWindowSettings& Settings() const { return settings_; }
  void WebView1Expanded(TTreeNode* node);
  void WebView1AfterRemoteCheck();
  void AddToHistory(const QString& address);
  // Root page, first node expanded one level, counts.
  void OpenSite(const QString& address);
  void RefreshCounts();

  // ---- components ----
  TWebView* WebView1() const { return webView_.get(); }
  TSiteTreeView* SiteView() const { return siteView_; }
  TSiteTreeModel* SiteModel() const { return siteModel_; }
  QComboBox* ComboBox1() const { return comboBox1_; }
  QStatusBar* StatusBar1() const { return statusBar1_; }
  QLabel* StatusPanel(int index) const;  // 0 to 3
  QString StatusPanelText(int index) const;
  TCoolBar* CoolBar1() const { return coolBar1_; }
  QToolBar* ToolBar1() const { return toolBar1_; }
  // ToolButton1, 2, 4, 5, 6, 7 by number; null for 3 (a separator) and others.
  QToolButton* ToolButton(int number) const;
  QMenu* PopupMenu1() const { return popupMenu1_; }
  QAction* FileOpenItem() const { return fileOpenItem_; }
  QAction* FileOpenAddressItem() const { return fileOpenAddress_; }
  QAction* FileReloadItem() const { return fileReloadItem_; }
  QAction* FileSaveItem() const { return fileSaveItem_; }
  QAction* FileExitItem() const { return fileExitItem_; }
  QAction* HelpContentsItem() const { return helpContentsItem_; }
  QAction* HelpAboutItem() const { return helpAboutItem_; }
  QAction* Collapse1() const { return collapse1_; }
  QAction* Clear1() const { return clear1_; }
  QAction* CheckLinks1() const { return checkLinks1_; }
  QAction* WebLinkRulesItem() const { return webLinkRules_; }
  QAction* Edit1() const { return edit1_; }
  QAction* OpenInBrowserItem() const { return openInBrowser_; }
  QAction* CopyLinkItem() const { return copyLink_; }
  QAction* CopyTargetItem() const { return copyTarget_; }
  QAction* CheckThisLinkItem() const { return checkThisLink_; }
  QAction* FindItem() const { return find_; }
  QAction* FollowChangesItem() const { return followChanges_; }
  TFollowChanges* FollowChanges() const { return follow_; }
  QAction* PreferencesItem() const { return preferences_; }
  QMenu* RecentSitesMenu() const { return recentSites_; }
  QAction* BrokenLinksItem() const;
  TBrokenLinksPanel* BrokenLinksPanel() const { return brokenLinks_; }
  TFindBar* FindBar() const { return findBar_; }
  TAboutDlg* AboutDlg1() const { return aboutDlg1_; }
  THelpWindow* HelpWindow() const { return helpWindow_; }
  TCheckProgress* CheckProgress() const { return checkProgress_; }
  TExpandProgress* ExpandProgress() const { return expandProgress_; }
  const TImageList& ImageList() const { return imageList_; }
  const TImageList& ToolImageList() const { return toolImageList_; }

  // ---- the dialogs and the desktop, replaceable by tests ----
  // The open dialog: the chosen file name, or nothing when the user cancels.
  std::function<std::optional<QString>()> executeOpenDialog;
  // The save dialog: the same, the name as typed (FileSaveAs adds the extension
  // and asks about an existing file).
  std::function<std::optional<QString>()> executeSaveDialog;
  // The question before Save replaces the file of that name: true for yes.
  std::function<bool(const QString&)> confirmReplace;
  // The desktop's opener for Edit and Open in Browser.
  std::function<void(const QUrl&)> openWithDesktop;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void createActions();
  void createMenus();
  void createCoolBar();
  void createStatusBar();
  QToolButton* addToolButton(const QString& caption, const QString& hint, int image,
                             bool showTooltip, void (TMainForm::*handler)());
  // Connects a menu item or button to a handler through the default exception handler.
  void wire(QAction* action, void (TMainForm::*handler)());
  // The Check button doubles as Cancel while a pass runs.
  void checkButtonClick();
  // Opens again the nodes at these paths, parents first, where they still
  // exist, from the paths of that depth down; done runs at the end (not when
  // the work was dropped).
  void expandPaths(std::vector<TNodePath> paths, std::size_t depth, std::function<void()> done);
  // ".html" under the web rules, ".htm" under the classic ones.
  QString indexExtension() const;
  // The popup's items that need a node are greyed without one.
  void updatePopupMenu();
  // File > Recent Sites: the address box's list, chosen as from the list.
  void updateRecentSites();
  // "index.html — Sitelark" while a site is shown, the classic caption without.
  void updateTitle();
  // Status panel 0 tells why the root page was not read (or not to its end).
  void showRootReason();
  // While changes are followed and no reading runs: the due reload, else the
  // follow set brought up to the tree.
  void followTick();

  TImageList imageList_;
  TImageList toolImageList_;
  std::unique_ptr<TWebView> webView_;
  TSiteTreeModel* siteModel_ = nullptr;
  TSiteTreeView* siteView_ = nullptr;
  TAboutDlg* aboutDlg1_ = nullptr;
  THelpWindow* helpWindow_ = nullptr;
  TCheckProgress* checkProgress_ = nullptr;
  TExpandProgress* expandProgress_ = nullptr;
  TBrokenLinksPanel* brokenLinks_ = nullptr;
  TFindBar* findBar_ = nullptr;
  TTreeChanges* treeChanges_ = nullptr;
  TFollowChanges* follow_ = nullptr;
  QTimer* followTimer_ = nullptr;
  bool reloadDue_ = false;    // a followed file changed since the last reload
  bool noticeShown_ = false;  // the watcher's notice goes to the status bar once
  // What the follow set was last made from: a new tree, other nodes.
  std::uint64_t followedOpens_ = ~std::uint64_t{0};
  int followedNodes_ = 0;
  std::uint64_t opens_ = 0;      // OpenSite's calls
  std::int64_t openedAt_ = 0;    // when the last OpenSite began (FileClockNow)
  std::int64_t followedAt_ = 0;  // when the follow set was last made

  QMenu* fileMenu_ = nullptr;
  QMenu* viewMenu_ = nullptr;
  QMenu* tools1_ = nullptr;
  QMenu* helpMenu_ = nullptr;
  QMenu* popupMenu1_ = nullptr;
  QAction* fileOpenItem_ = nullptr;
  QAction* fileOpenAddress_ = nullptr;
  QAction* fileReloadItem_ = nullptr;
  QAction* fileSaveItem_ = nullptr;
  QAction* n4_ = nullptr;
  QAction* fileExitItem_ = nullptr;
  QAction* collapse1_ = nullptr;
  QAction* clear1_ = nullptr;
  QAction* checkLinks1_ = nullptr;
  QAction* helpContentsItem_ = nullptr;
  QAction* n3_ = nullptr;
  QAction* helpAboutItem_ = nullptr;
  QAction* edit1_ = nullptr;
  QAction* webLinkRules_ = nullptr;
  QAction* openInBrowser_ = nullptr;
  QAction* copyLink_ = nullptr;
  QAction* copyTarget_ = nullptr;
  QAction* checkThisLink_ = nullptr;
  QAction* find_ = nullptr;
  QAction* followChanges_ = nullptr;
  QMenu* editMenu_ = nullptr;
  QAction* preferences_ = nullptr;
  QMenu* recentSites_ = nullptr;
  TWindowSettings settings_;

  TCoolBar* coolBar1_ = nullptr;
  QToolBar* toolBar1_ = nullptr;
  QToolButton* toolButtons_[8] = {};
  QAction* toolButton3_ = nullptr;  // the separator
  QComboBox* comboBox1_ = nullptr;
  QStatusBar* statusBar1_ = nullptr;
  QLabel* panels_[4] = {};
  QString rootMessage_;  // what showRootReason last wrote
  int editingEnds_ = 0;  // inside the address box's end of editing
  bool placed_ = false;
};
