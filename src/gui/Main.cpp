#include "Main.h"

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "Aboutdlg.h"
#include "Application.h"
#include "BrokenLinksPanel.h"
#include "CheckProgress.h"
#include "CoolBar.h"
#include "ExpandProgress.h"
#include "FindBar.h"
#include "FollowChanges.h"
#include "HelpWindow.h"
#include "HtmlTool.h"
#include "ScreenFit.h"
#include "SettingsDialog.h"
#include "SiteTreeModel.h"
#include "SiteTreeView.h"
#include "TreeChanges.h"
#include "twWebView.h"

namespace {
QString toQ(const std::string& text) { return TSiteTreeModel::ToQString(text); }
std::string fromQ(const QString& text) { return TSiteTreeModel::FromQString(text); }
}  // namespace

QString DroppedPage(const QMimeData* data) {
  if (!data || !data->hasUrls()) return {};
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    const QString file = url.toLocalFile();
    if (!QFileInfo(file).isDir()) return file;
  }
  return {};
}

QString WithDefaultExtension(const QString& fileName, const QString& extension) {
  const QString name = QFileInfo(fileName).fileName();
  if (name.isEmpty()) return fileName;  // a folder, which the save refuses
  // "map." has no extension either; the dot is not doubled.
  if (name.endsWith(QLatin1Char('.'))) return fileName + extension.mid(1);
  if (!QFileInfo(fileName).suffix().isEmpty()) return fileName;
  return fileName + extension;
}

TMainForm::TMainForm(QWidget* parent)
    : QMainWindow(parent),
      imageList_(MakeNodeImageList()),
      toolImageList_(MakeToolImageList()),
      webView_(std::make_unique<TWebView>()) {
  setWindowTitle(QStringLiteral("Sitelark and Link Checker"));
  setWindowIcon(ProgramIcon());
  QFont face = font();
  face.setPixelSize(11);
  setFont(face);

  // The layout stores no root page: the tree starts empty.
  webView_->Loaded();
  // The background reading takes a worker per core.
  webView_->SetPageReaders(QThread::idealThreadCount());
  webView_->OnExpanded = [this](TTreeView*, TTreeNode* node) { WebView1Expanded(node); };
  webView_->OnCollapsed = [this](TTreeView*, TTreeNode* node) { WebView1Expanded(node); };
  webView_->AfterRemoteCheck = [this](TWebView*) { WebView1AfterRemoteCheck(); };

  aboutDlg1_ = new TAboutDlg(this);
  aboutDlg1_->SetTitle(QStringLiteral("Sitelark"));
  aboutDlg1_->SetCopyright(QStringLiteral("1998"));
  aboutDlg1_->SetWebPage(QStringLiteral(SITELARK_WEB_PAGE));

  createActions();
  createMenus();

  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  createCoolBar();
  column->addWidget(coolBar1_);
  siteModel_ = new TSiteTreeModel(webView_.get(), &imageList_, this);
  siteView_ = new TSiteTreeView(central);
  siteView_->SetSiteModel(siteModel_);
  siteView_->SetPopupMenu(popupMenu1_);
  // Ctrl+C in the tree copies the selected link; elsewhere it keeps its meaning.
  copyLink_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  siteView_->addAction(copyLink_);
  findBar_ = new TFindBar(siteView_, central);
  column->addWidget(findBar_);
  column->addWidget(siteView_, 1);
  setCentralWidget(central);
  createStatusBar();
  brokenLinks_ = new TBrokenLinksPanel(webView_.get(), this);
  addDockWidget(Qt::BottomDockWidgetArea, brokenLinks_);
  brokenLinks_->hide();  // off until the saved state says otherwise
  // Open Containing Folder goes through the window's opener, whoever set it.
  brokenLinks_->openWithDesktop = [this](const QUrl& url) { openWithDesktop(url); };
  QAction* brokenLinksItem = brokenLinks_->toggleViewAction();
  brokenLinksItem->setStatusTip(QStringLiteral("List the broken and unverified links"));
  viewMenu_->insertAction(find_, brokenLinksItem);
  connect(brokenLinks_, &TBrokenLinksPanel::NodeChosen, this, [this](TTreeNode* node) {
    RunCommand([&] {
      if (siteView_->RevealNode(node)) siteView_->setFocus(Qt::OtherFocusReason);
    });
  });
  setAcceptDrops(true);
  checkProgress_ =
      new TCheckProgress(webView_.get(), toolButtons_[6], checkLinks1_, panels_[3], this);
  // A stopped pass fires no event: the counts show what it did so far.
  checkProgress_->OnCanceled = [this] { RefreshCounts(); };
  // The counts follow every change of the tree, also those that no event
  // tells of: a scan that failed half way, each result of a check.
  treeChanges_ = new TTreeChanges(webView_.get(), this);
  connect(treeChanges_, &TTreeChanges::Changed, this, &TMainForm::RefreshCounts);
  expandProgress_ = new TExpandProgress(webView_.get(), statusBar1_, this);
  expandProgress_->OnPiece = [this] { RefreshCounts(); };
  expandProgress_->OnCanceled = [this] { RefreshCounts(); };
  siteModel_->OnExpandedStep = [this](TTreeNode* node) { expandProgress_->ExpandOpened(node); };
  siteView_->OnExpandBranch = [this](const std::vector<TTreeNode*>& nodes) {
    ExpandInBackground(nodes);
  };

  executeOpenDialog = [this]() -> std::optional<QString> {
    QFileDialog dialog(this, QStringLiteral("Select file to index"));
    // A folder of ".html" pages must not look empty.
    dialog.setNameFilters(
        {QStringLiteral("HTML files (*.htm *.html)"), QStringLiteral("All files (*)")});
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A typed name of a missing file is returned too: its root shows broken.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().constFirst();
  };
  executeSaveDialog = [this]() -> std::optional<QString> {
    QFileDialog dialog(this, QString(), QString(), QStringLiteral("HTML files (*.html *.htm)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The name as typed: FileSaveAs adds the extension and then asks about the
    // file it will really write, once.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setDefaultSuffix(QString());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().constFirst();
  };
  confirmReplace = [this](const QString& fileName) {
    return QMessageBox::question(
               this, QStringLiteral("Confirm Save As"),
               QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(fileName),
               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
  };
  openWithDesktop = [](const QUrl& url) { QDesktopServices::openUrl(url); };

  // What the last run left: the rules and the check's settings, the recent
  // sites (in their order, the address box still empty), the place and panels.
  settings_ = LoadWindowSettings();
  webLinkRules_->setChecked(settings_.ruleSet == QStringLiteral("web"));
  webView_->SetLinkRules(MakeRules(settings_));
  webView_->SetRemoteCheckSettings(CheckSettingsFrom(settings_, webView_->RemoteCheckSettings()));
  webView_->SetRemoteCheckSkip(CheckSkipFrom(settings_, *webView_));
  QStringList sites = LoadRecentSites();
  if (sites.size() > HistoryLimit) sites = sites.mid(sites.size() - HistoryLimit);
  comboBox1_->addItems(sites);
  comboBox1_->setCurrentIndex(-1);
  // A screen may have shrunk since: the saved place is fitted as the designed one is.
  FitToScreen(this, RestoreWindowPlace(*this).value_or(kMainFormGeometry));
  siteView_->setFocus();

  // Changes on disk are heard on the watcher's thread and acted on here.
  follow_ = new TFollowChanges(this);
  connect(follow_, &TFollowChanges::Changed, this, [this] {
    reloadDue_ = true;
    followTick();
  });
  connect(follow_, &TFollowChanges::NoticeGiven, this, [this](const QString& notice) {
    if (noticeShown_) return;
    noticeShown_ = true;
    panels_[0]->setText(notice);
  });
  // A reload waits for the reading under way; the set follows what the
  // reading added. Both are looked at a few times a second, never waited for.
  followTimer_ = new QTimer(this);
  followTimer_->setInterval(250);
  connect(followTimer_, &QTimer::timeout, this, &TMainForm::followTick);
  followChanges_->setChecked(LoadFollowChanges());
  if (followChanges_->isChecked()) {
    follow_->Start();
    followTimer_->start();
  }
}

TMainForm::~TMainForm() {
  // The address box ends its editing when its focus goes with the window: no
  // handler of the window may run then.
  comboBox1_->lineEdit()->disconnect(this);
  comboBox1_->disconnect(this);
  // The watcher's thread ends before anything it might report to.
  delete followTimer_;
  delete follow_;
  // The work, the check, the panel, the view and its model let go of the core
  // before it goes.
  siteModel_->OnExpandedStep = nullptr;
  siteView_->OnExpandBranch = nullptr;
  delete expandProgress_;
  delete treeChanges_;
  delete checkProgress_;
  delete brokenLinks_;
  delete siteView_;
  delete siteModel_;
  webView_->OnExpanded = nullptr;
  webView_->OnCollapsed = nullptr;
  webView_->AfterRemoteCheck = nullptr;
}

void TMainForm::wire(QAction* action, void (TMainForm::*handler)()) {
  connect(action, &QAction::triggered, this,
          [this, handler] { RunCommand([&] { (this->*handler)(); }); });
}

void TMainForm::createActions() {
  auto make = [this](const QString& caption, const QString& hint) {
    auto* action = new QAction(caption, this);
    if (!hint.isEmpty()) action->setStatusTip(hint);
    return action;
  };
  fileOpenItem_ = make(QStringLiteral("&Open..."), QStringLiteral("Open an existing file"));
  fileOpenAddress_ = make(QStringLiteral("Open &Address"),
                          QStringLiteral("Type the file or web address of a site's root page"));
  fileReloadItem_ =
      make(QStringLiteral("&Reload"), QStringLiteral("Read the site again, keeping what is open"));
  fileSaveItem_ = make(QStringLiteral("&Save"), QStringLiteral("Save current file"));
  fileExitItem_ = make(QStringLiteral("E&xit"), QStringLiteral("Exit this application"));
  collapse1_ = make(QStringLiteral("&Collapse"), QString());
  clear1_ = make(QStringLiteral("C&lear"), QString());
  // "L" stays with Clear, which had it first.
  checkLinks1_ = make(QStringLiteral("Chec&k Links"), QString());
  helpContentsItem_ =
      make(QStringLiteral("&Contents"), QStringLiteral("Display the help contents screen"));
  helpAboutItem_ = make(QStringLiteral("&About..."), QStringLiteral("Show program information"));
  edit1_ = make(QStringLiteral("&Edit"), QString());
  webLinkRules_ = make(QStringLiteral("&Web Link Rules"),
                       QStringLiteral("Read pages as a browser does and check their anchors"));
  webLinkRules_->setCheckable(true);  // as the settings say
  preferences_ = make(QStringLiteral("&Preferences..."),
                      QStringLiteral("Choose the rules and how links are checked"));
  preferences_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  openInBrowser_ = make(QStringLiteral("Open in &Browser"),
                        QStringLiteral("Open what the link leads to in the web browser"));
  copyLink_ = make(QStringLiteral("&Copy Link"), QStringLiteral("Copy the link as written"));
  copyTarget_ = make(QStringLiteral("Copy &Target"),
                     QStringLiteral("Copy the file or address the link leads to"));
  checkThisLink_ =
      make(QStringLiteral("Check T&his Link"), QStringLiteral("Check the selected web link"));
  find_ = make(QStringLiteral("&Find..."), QStringLiteral("Find links in the tree"));
  followChanges_ = make(QStringLiteral("Follow &Changes"),
                        QStringLiteral("Read the site again when its files change on disk"));
  followChanges_->setCheckable(true);  // as the settings say

  // The keys a desktop program answers to; Escape still stops a check.
  fileOpenItem_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  // Ctrl+L, as a browser's key for its address bar.
  fileOpenAddress_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
  fileSaveItem_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  fileExitItem_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  // F5 and Ctrl+R reload, as in a browser; Check takes F9, which no text box
  // claims (Ctrl+K deletes to the end of the line in the address box).
  fileReloadItem_->setShortcuts({QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R)});
  checkLinks1_->setShortcut(QKeySequence(Qt::Key_F9));
  helpContentsItem_->setShortcut(QKeySequence(Qt::Key_F1));
  copyLink_->setShortcut(QKeySequence::Copy);
  find_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));

  wire(fileOpenItem_, &TMainForm::FileOpen);
  wire(fileOpenAddress_, &TMainForm::FileOpenAddress);
  wire(fileReloadItem_, &TMainForm::FileReload);
  wire(fileSaveItem_, &TMainForm::FileSaveAs);
  wire(fileExitItem_, &TMainForm::FileExit);
  wire(collapse1_, &TMainForm::ToolButton4Click);
  wire(clear1_, &TMainForm::SpeedButton8Click);
  wire(checkLinks1_, &TMainForm::ToolButton6Click);
  wire(helpContentsItem_, &TMainForm::HelpContents);
  wire(helpAboutItem_, &TMainForm::HelpAbout);
  wire(edit1_, &TMainForm::Edit1Click);
  wire(webLinkRules_, &TMainForm::WebLinkRulesClick);
  wire(openInBrowser_, &TMainForm::OpenInBrowserClick);
  wire(copyLink_, &TMainForm::CopyLinkClick);
  wire(copyTarget_, &TMainForm::CopyTargetClick);
  wire(checkThisLink_, &TMainForm::CheckThisLinkClick);
  wire(find_, &TMainForm::FindClick);
  wire(followChanges_, &TMainForm::FollowChangesClick);
  wire(preferences_, &TMainForm::PreferencesClick);
}

void TMainForm::createMenus() {
  QMenuBar* bar = menuBar();
  fileMenu_ = bar->addMenu(QStringLiteral("&File"));
  fileMenu_->addAction(fileOpenItem_);
  fileMenu_->addAction(fileOpenAddress_);
  recentSites_ = fileMenu_->addMenu(QStringLiteral("Recen&t Sites"));
  connect(fileMenu_, &QMenu::aboutToShow, this, &TMainForm::updateRecentSites);
  fileMenu_->addAction(fileReloadItem_);
  fileMenu_->addAction(fileSaveItem_);
  n4_ = fileMenu_->addSeparator();
  fileMenu_->addAction(fileExitItem_);
  editMenu_ = bar->addMenu(QStringLiteral("&Edit"));
  editMenu_->addAction(preferences_);
  viewMenu_ = bar->addMenu(QStringLiteral("&View"));
  viewMenu_->addAction(find_);  // the panel's item goes before it
  viewMenu_->addSeparator();
  viewMenu_->addAction(followChanges_);
  tools1_ = bar->addMenu(QStringLiteral("&Tools"));
  tools1_->addAction(collapse1_);
  tools1_->addAction(clear1_);
  tools1_->addAction(checkLinks1_);
  tools1_->addSeparator();
  tools1_->addAction(webLinkRules_);
  helpMenu_ = bar->addMenu(QStringLiteral("&Help"));
  helpMenu_->addAction(helpContentsItem_);
  n3_ = helpMenu_->addSeparator();
  helpMenu_->addAction(helpAboutItem_);
  popupMenu1_ = new QMenu(this);
  popupMenu1_->addAction(edit1_);
  popupMenu1_->addAction(openInBrowser_);
  popupMenu1_->addSeparator();
  popupMenu1_->addAction(copyLink_);
  popupMenu1_->addAction(copyTarget_);
  popupMenu1_->addSeparator();
  popupMenu1_->addAction(checkThisLink_);
  connect(popupMenu1_, &QMenu::aboutToShow, this, &TMainForm::updatePopupMenu);
}

void TMainForm::updatePopupMenu() {
  const bool node = webView_->Selected() != nullptr;
  for (QAction* action : {openInBrowser_, copyTarget_}) action->setEnabled(node);
  TTreeNode* selected = webView_->Selected();
  checkThisLink_->setEnabled(selected && webView_->IsRemoteCheckLink(selected) &&
                             !checkProgress_->Running());
}

QToolButton* TMainForm::addToolButton(const QString& caption, const QString& hint, int image,
                                      bool showTooltip, void (TMainForm::*handler)()) {
  auto* button = new QToolButton(toolBar1_);
  button->setText(caption);
  button->setIcon(toolImageList_.Icon(image));
  button->setIconSize(toolImageList_.Size());
  button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::NoFocus);
  button->setStatusTip(hint);
  if (showTooltip) button->setToolTip(hint);
  button->setMinimumSize(47, 36);
  connect(button, &QToolButton::clicked, this,
          [this, handler] { RunCommand([&] { (this->*handler)(); }); });
  toolBar1_->addWidget(button);
  return button;
}

void TMainForm::createCoolBar() {
  coolBar1_ = new TCoolBar(this);
  toolBar1_ = new QToolBar(coolBar1_);
  toolBar1_->setObjectName(QStringLiteral("ToolBar1"));
  toolBar1_->setMovable(false);
  toolBar1_->setFloatable(false);
  toolBar1_->setIconSize(toolImageList_.Size());
  toolBar1_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  // Flat and transparent: the cool bar's background shows through.
  toolBar1_->setStyleSheet(
      QStringLiteral("QToolBar#ToolBar1 { background: transparent; border: none; spacing: 0px; "
                     "padding: 0px; }"));
  toolButtons_[1] = addToolButton(QStringLiteral("Open"), QStringLiteral("Open a file"), 0, true,
                                  &TMainForm::FileOpen);
  toolButtons_[2] = addToolButton(QStringLiteral("Save"), QStringLiteral("Save Html Index"), 1,
                                  true, &TMainForm::FileSaveAs);
  toolButton3_ = toolBar1_->addSeparator();
  toolButtons_[4] =
      addToolButton(QStringLiteral("Collapse"), QStringLiteral("Collapse Website View"), 2, true,
                    &TMainForm::ToolButton4Click);
  toolButtons_[5] = addToolButton(QStringLiteral("Clear"), QStringLiteral("Clear Website view"), 3,
                                  true, &TMainForm::SpeedButton8Click);
  // The last two leave tooltips to their parents, which show none.
  toolButtons_[6] =
      addToolButton(QStringLiteral("Check"), QStringLiteral("Check Remote Link Integrity"), 4,
                    false, &TMainForm::checkButtonClick);
  toolButtons_[7] = addToolButton(QStringLiteral("Help"), QStringLiteral("Help Contents"), 5, false,
                                  &TMainForm::HelpContents);
  coolBar1_->AddBand(toolBar1_, 36);

  comboBox1_ = new QComboBox(coolBar1_);
  // Qt's combo box also "activates" the entry that matches its text when
  // editing ends, that is when the focus leaves the box (for an error box, or
  // for a menu opened by its shortcut). That is no choice of the user's, and
  // opening the page from there showed its error box a second time, or ran it
  // inside the menu bar's shortcut, which crashed when the box was answered.
  // Handlers run in the order they were connected: two around the box's own
  // tell those activations apart.
  auto* address = new QLineEdit(comboBox1_);
  connect(address, &QLineEdit::editingFinished, this, [this] { ++editingEnds_; });
  comboBox1_->setLineEdit(address);
  connect(address, &QLineEdit::editingFinished, this, [this] { --editingEnds_; });
  // The history is kept by AddToHistory alone; no completion, no insertion by Qt.
  comboBox1_->setInsertPolicy(QComboBox::NoInsert);
  comboBox1_->setCompleter(nullptr);
  comboBox1_->setDuplicatesEnabled(true);
  // As wide as the window leaves room for: about 425 pixels at its first size.
  comboBox1_->setMinimumWidth(100);
  comboBox1_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  comboBox1_->setMinimumHeight(21);
  comboBox1_->lineEdit()->installEventFilter(this);
  comboBox1_->installEventFilter(this);
  connect(comboBox1_, &QComboBox::activated, this, [this] {
    if (editingEnds_ == 0) RunCommand([&] { ComboBox1Click(); });
  });
  coolBar1_->AddBand(comboBox1_, 21, QStringLiteral("Address (Local):"));
}

QToolButton* TMainForm::ToolButton(int number) const {
  if (number < 1 || number > 7) return nullptr;
  return toolButtons_[number];
}

void TMainForm::createStatusBar() {
  statusBar1_ = new QStatusBar(this);
  const int widths[4] = {220, 95, 95, 50};
  for (int i = 0; i < 4; ++i) {
    panels_[i] = new QLabel(statusBar1_);
    panels_[i]->setObjectName(QStringLiteral("Panel%1").arg(i));
    panels_[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panels_[i]->setIndent(2);
    if (i < 3) {
      panels_[i]->setFixedWidth(widths[i]);
      statusBar1_->addWidget(panels_[i]);
    } else {
      // The last panel reaches to the size grip.
      panels_[i]->setMinimumWidth(widths[i]);
      statusBar1_->addWidget(panels_[i], 1);
    }
  }
  // What the counts count (see RefreshCounts).
  panels_[1]->setToolTip(QStringLiteral(
      "Links the tree shows, the root page included; links under closed nodes do not count"));
  panels_[2]->setToolTip(
      QStringLiteral("Broken links the tree shows; broken links under closed nodes do not count"));
  // On a small screen (or a large scale factor) the window may be narrower than
  // the panels: they are cut at the right instead of pushing it off the screen.
  statusBar1_->setMinimumWidth(1);
  setStatusBar(statusBar1_);
}

QLabel* TMainForm::StatusPanel(int index) const {
  return index >= 0 && index < 4 ? panels_[index] : nullptr;
}

QString TMainForm::StatusPanelText(int index) const {
  const QLabel* panel = StatusPanel(index);
  return panel ? panel->text() : QString();
}

bool TMainForm::event(QEvent* event) {
  // Automatic hints: the hint of the control or menu item under the pointer
  // goes into panel 0, which is a panel of its own.
  if (event->type() == QEvent::StatusTip) {
    panels_[0]->setText(static_cast<QStatusTipEvent*>(event)->tip());
    return true;
  }
  return QMainWindow::event(event);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == comboBox1_ || watched == comboBox1_->lineEdit()) &&
      event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      RunCommand([&] { ComboBox1KeyDown(key->key(), key->modifiers()); });
      // Taken here: Qt's combo box would otherwise treat Enter as choosing an
      // entry and open the address a second time.
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void TMainForm::updateRecentSites() {
  recentSites_->clear();
  for (int i = 0; i < comboBox1_->count(); ++i) {
    QString caption = comboBox1_->itemText(i);
    caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
    QAction* item = recentSites_->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(caption));
    connect(item, &QAction::triggered, this, [this, i] {
      RunCommand([&] {
        comboBox1_->setCurrentIndex(i);
        ComboBox1Click();
      });
    });
  }
  recentSites_->menuAction()->setEnabled(comboBox1_->count() > 0);
}

void TMainForm::updateTitle() {
  const QString page = QFileInfo(toQ(webView_->RootPage())).fileName();
  if (page.isEmpty() || webView_->Items().Count() == 0)
    setWindowTitle(QStringLiteral("Sitelark and Link Checker"));
  else
    setWindowTitle(page + QStringLiteral(" \u2014 ") + ApplicationTitle());
}

void TMainForm::closeEvent(QCloseEvent* event) {
  SaveWindowPlace(*this);
  QMainWindow::closeEvent(event);
}

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (placed_) return;
  placed_ = true;
  siteView_->setFocus();
}

// ---- commands -----------------------------------------------------------------

namespace {
// The count panels keep their designed width of 95 pixels and widen only when
// a count no longer fits: a large site must not show a cut-off number.
void setCountText(QLabel* panel, const QString& text) {
  panel->setText(text);
  const int needed = panel->fontMetrics().horizontalAdvance(text) + 2 * panel->frameWidth() +
                     2 * panel->indent() + 2;
  panel->setFixedWidth(std::max(95, needed));
}
}  // namespace

// Both counts describe the tree as the user sees it: what lies under a closed
// node is neither counted nor counted broken.
void TMainForm::RefreshCounts() {
  setCountText(panels_[1], QStringLiteral("Total Links: %1").arg(webView_->VisibleCount()));
  setCountText(panels_[2], QStringLiteral("Broken Links: %1").arg(webView_->VisibleBrokenCount()));
}

void TMainForm::FileOpenAddress() {
  // The address box takes a root page's name or address; Enter opens it.
  QLineEdit* edit = comboBox1_->lineEdit();
  edit->setFocus(Qt::ShortcutFocusReason);
  edit->selectAll();
}

void TMainForm::OpenSite(const QString& address) {
  // Every scan refreshes the counts through the expanded notification; a
  // failure ends the sequence where it happened, with the counts of what it
  // left. The title names the root page even when reading it fails.
  const auto title = qScopeGuard([this] { updateTitle(); });
  ++opens_;  // a new tree: the follow set is made again
  openedAt_ = FileClockNow();
  try {
    webView_->SetRootPage(fromQ(address));
    if (TTreeNode* first = webView_->Items().GetFirstNode()) ExpandInBackground({first});
  } catch (...) {
    RefreshCounts();
    showRootReason();
    throw;
  }
  RefreshCounts();
  showRootReason();
}

void TMainForm::showRootReason() {
  // A root that could not be read says why where the user looks after an
  // open; the message goes when the next open reads its root well.
  QString message;
  if (const TTreeNode* root = webView_->Items().GetFirstNode()) {
    const TLinkVerdict verdict = webView_->VerdictOf(root);
    const QString reason = QString::fromUtf8(verdict.text.c_str());
    if (verdict.state == TLinkState::Broken)
      message = QStringLiteral("Root page broken: %1").arg(reason);
    else if (verdict.reason == TReasonCode::NotReadToEnd)
      message = QStringLiteral("Root page not read to its end: %1").arg(reason);
  }
  if (!message.isEmpty())
    panels_[0]->setText(message);
  else if (!rootMessage_.isEmpty() && panels_[0]->text() == rootMessage_)
    panels_[0]->clear();
  rootMessage_ = message;
}

void TMainForm::ExpandInBackground(const std::vector<TTreeNode*>& nodes,
                                   std::function<void()> then) {
  expandProgress_->Expand(nodes, std::move(then));
}

void TMainForm::CancelExpansion() { expandProgress_->Cancel(); }

bool TMainForm::ExpansionRunning() const { return expandProgress_->Busy(); }

void TMainForm::AddToHistory(const QString& address) {
  const QString text = comboBox1_->currentText();
  int found = -1;
  for (int i = 0; i < comboBox1_->count(); ++i)
    if (comboBox1_->itemText(i).compare(address, Qt::CaseInsensitive) == 0) {
      found = i;
      break;
    }
  if (found < 0) {
    // Sorted insertion, letter case ignored: before the first entry that
    // sorts after the address.
    int position = comboBox1_->count();
    for (int i = 0; i < comboBox1_->count(); ++i)
      if (comboBox1_->itemText(i).compare(address, Qt::CaseInsensitive) > 0) {
        position = i;
        break;
      }
    comboBox1_->insertItem(position, address);
  } else if (found != comboBox1_->count() - 1) {
    // A recorded address moves to the end, out of alphabetical order.
    const QString entry = comboBox1_->itemText(found);
    comboBox1_->removeItem(found);
    comboBox1_->addItem(entry);
  }
  if (comboBox1_->count() > HistoryLimit) comboBox1_->removeItem(0);
  QStringList sites;
  for (int i = 0; i < comboBox1_->count(); ++i) sites.append(comboBox1_->itemText(i));
  SaveRecentSites(sites);
  // The box keeps showing what was typed, whatever the list did.
  if (comboBox1_->currentText() != text) comboBox1_->setEditText(text);
}

void TMainForm::FileOpen() {
  const std::optional<QString> name = executeOpenDialog();
  if (!name) return;
  comboBox1_->setEditText(*name);
  AddToHistory(comboBox1_->currentText());
  OpenSite(*name);
}

void TMainForm::ComboBox1KeyDown(int key, Qt::KeyboardModifiers /*shift*/) {
  if (key != Qt::Key_Return && key != Qt::Key_Enter) return;
  AddToHistory(comboBox1_->currentText());
  OpenSite(comboBox1_->currentText());
}

void TMainForm::ComboBox1Click() { OpenSite(comboBox1_->currentText()); }

void TMainForm::FileReload() {
  const std::string root = webView_->RootPage();
  if (root.empty()) return;
  std::vector<TNodePath> open = ExpandedPaths(*webView_);
  const TTreeNode* selected = webView_->Selected();
  std::optional<TNodePath> selectedPath =
      selected ? std::optional<TNodePath>(PathOf(selected)) : std::nullopt;
  OpenSite(toQ(root));
  expandPaths(std::move(open), 1, [this, selectedPath = std::move(selectedPath)] {
    if (selectedPath) siteView_->RevealNode(NearestNodeAtPath(*webView_, *selectedPath));
    RefreshCounts();
  });
}

void TMainForm::expandPaths(std::vector<TNodePath> paths, std::size_t depth,
                            std::function<void()> done) {
  // A level at a time, in the background: the nodes of a level exist only
  // once the level above has been read.
  std::vector<TTreeNode*> nodes;
  bool deeper = false;
  for (const TNodePath& path : paths) {
    if (path.size() > depth) deeper = true;
    if (path.size() != depth) continue;
    TTreeNode* node = NodeAtPath(*webView_, path);
    if (node && !node->Expanded()) nodes.push_back(node);
  }
  ExpandInBackground(
      nodes, [this, paths = std::move(paths), depth, deeper, done = std::move(done)]() mutable {
        if (deeper)
          expandPaths(std::move(paths), depth + 1, std::move(done));
        else
          done();
      });
}

QString TMainForm::indexExtension() const {
  // The classic rules write the index of the old program, which named its
  // files ".htm"; the web rules write for today's servers.
  return webLinkRules_->isChecked() ? QStringLiteral(".html") : QStringLiteral(".htm");
}

void TMainForm::FileSaveAs() {
  const std::optional<QString> name = executeSaveDialog();
  if (!name) return;
  const QString fileName = WithDefaultExtension(*name, indexExtension());
  if (QFileInfo::exists(fileName) && !confirmReplace(fileName)) return;
  WriteIndexFile(fileName);
}

void TMainForm::WriteIndexFile(const QString& fileName) { webView_->SaveIndex(fromQ(fileName)); }

void TMainForm::FileExit() { close(); }

void TMainForm::HelpContents() {
  if (!helpWindow_) helpWindow_ = new THelpWindow(this);
  helpWindow_->ShowTopic(QStringLiteral("CONTENTS"));
}

void TMainForm::HelpAbout() { aboutDlg1_->Execute(); }

void TMainForm::SpeedButton8Click() {
  webView_->Items().Clear();
  updateTitle();
  RefreshCounts();
}

void TMainForm::ToolButton4Click() {
  if (webView_->Items().Count() == 0) return;  // nothing to collapse, nothing to tell
  webView_->FullCollapse();
  // The collapsed notification comes before the children are hidden; the
  // status bar shows the tree as the user now sees it.
  RefreshCounts();
}

void TMainForm::ToolButton6Click() {
  // The pass goes on while the window stays usable; AfterRemoteCheck
  // refreshes the counts at its end.
  checkProgress_->Start();
}

void TMainForm::CancelCheck() { checkProgress_->Cancel(); }

void TMainForm::checkButtonClick() {
  if (checkProgress_->Running())
    CancelCheck();
  else
    ToolButton6Click();
}

void TMainForm::WebView1AfterRemoteCheck() { RefreshCounts(); }

// While an expansion runs, its pieces refresh the counts, not each page.
void TMainForm::WebView1Expanded(TTreeNode* /*node*/) {
  if (!webView_->ExpansionRunning()) RefreshCounts();
}

void TMainForm::WebLinkRulesClick() {
  TWindowSettings next = settings_;
  next.ruleSet = webLinkRules_->isChecked() ? QStringLiteral("web") : QStringLiteral("classic");
  ApplySettings(next);
}

void TMainForm::PreferencesClick() {
  TSettingsDialog dialog(settings_, this);
  if (dialog.exec() != QDialog::Accepted) return;
  ApplySettings(dialog.Settings());
}

void TMainForm::ApplySettings(const TWindowSettings& settings) {
  const bool reread = RulesDiffer(settings_, settings);
  settings_ = settings;
  SaveWindowSettings(settings_);
  webLinkRules_->setChecked(settings_.ruleSet == QStringLiteral("web"));
  webView_->SetRemoteCheckSettings(CheckSettingsFrom(settings_, webView_->RemoteCheckSettings()));
  webView_->SetRemoteCheckSkip(CheckSkipFrom(settings_, *webView_));
  if (!reread) return;
  webView_->Items().Clear();  // a running check lets go of the nodes first
  webView_->SetLinkRules(MakeRules(settings_));
  const std::string root = webView_->RootPage();
  if (!root.empty()) OpenSite(toQ(root));
}

void TMainForm::Edit1Click() {
  const TTreeNode* node = webView_->Selected();
  if (!node) return;
  const QUrl target = NodeUrl(*webView_, *node);
  if (target.isEmpty()) return;
  openWithDesktop(target);
}

void TMainForm::OpenInBrowserClick() {
  // The desktop hands web addresses and file: URLs of pages to the browser.
  Edit1Click();
}

void TMainForm::CopyLinkClick() {
  const TTreeNode* node = webView_->Selected();
  if (!node) return;
  QGuiApplication::clipboard()->setText(LinkAsWritten(*webView_, *node));
}

void TMainForm::CopyTargetClick() {
  const TTreeNode* node = webView_->Selected();
  if (!node) return;
  const QString target = NodeTargetText(*webView_, *node);
  if (!target.isEmpty()) QGuiApplication::clipboard()->setText(target);
}

void TMainForm::CheckThisLinkClick() {
  TTreeNode* node = webView_->Selected();
  if (!node || !webView_->IsRemoteCheckLink(node)) return;
  checkProgress_->Start(node);  // AfterRemoteCheck refreshes the counts
}

void TMainForm::FindClick() { findBar_->Open(); }

void TMainForm::FollowChangesClick() {
  const bool on = followChanges_->isChecked();
  SaveFollowChanges(on);
  if (!on) {
    followTimer_->stop();
    follow_->Stop();
    reloadDue_ = false;
    return;
  }
  follow_->Start();
  followTimer_->start();
  // What changed while nothing was followed is read now.
  reloadDue_ = !webView_->RootPage().empty();
  followTick();
}

void TMainForm::followTick() {
  // A reload would stop a check: it waits, as it waits for a reading.
  if (!follow_->Running() || ExpansionRunning() || checkProgress_->Running()) return;
  if (reloadDue_) {
    reloadDue_ = false;
    RunCommand([&] { FileReload(); });
    return;  // the set is made again once the reload has read the tree
  }
  // Made again only when the tree may name other files: a new tree, new nodes.
  const int nodes = webView_->Items().Count();
  if (opens_ == followedOpens_ && nodes == followedNodes_) return;
  const std::int64_t now = FileClockNow();
  TFollowSet set = FollowSetOf(*webView_);
  // A file the last set lacked was read since it was made (or since the open
  // began): a change it had meanwhile came before it was followed. Files are
  // stamped by a coarser clock, hence the slack.
  constexpr std::int64_t kStampSlackNs = 20'000'000;
  const std::int64_t since = (opens_ != followedOpens_ ? openedAt_ : followedAt_) - kStampSlackNs;
  if (NewFilesChangedSince(follow_->Followed(), set, since)) reloadDue_ = true;
  follow_->Follow(std::move(set));
  followedAt_ = now;
  followedOpens_ = opens_;
  followedNodes_ = nodes;
}

QAction* TMainForm::BrokenLinksItem() const { return brokenLinks_->toggleViewAction(); }

void TMainForm::OpenDroppedPage(const QString& fileName) {
  comboBox1_->setEditText(fileName);
  ComboBox1KeyDown(Qt::Key_Return, Qt::NoModifier);
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
  if (!DroppedPage(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TMainForm::dragMoveEvent(QDragMoveEvent* event) {
  if (!DroppedPage(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event) {
  const QString file = DroppedPage(event->mimeData());
  if (file.isEmpty()) return;
  event->acceptProposedAction();
  RunCommand([&] { OpenDroppedPage(file); });
}
