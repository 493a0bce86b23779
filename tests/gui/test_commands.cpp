// The Save, Check Links and About commands of the main window, driven as the user
// drives them: the real save dialog, a check against a web server on 127.0.0.1
// while the window stays usable, and the about box over the window.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../core/TestHttpServer.h"
#include "../support/FileSizeLimit.h"
#include "Aboutdlg.h"
#include "Application.h"
#include "CurlHttpClient.h"
#include "FreshSettings.h"
#include "Main.h"
#include "SiteTreeModel.h"
#include "SiteTreeView.h"
#include "Twabout.h"
#include "UiHooks.h"
#include "twWebView.h"

namespace {

// Runs the event loop until done() holds or the time is up.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QTest::qWait(5);
  }
  return true;
}

QByteArray readFile(const QString& name) {
  QFile file(name);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& name, const QByteArray& bytes) {
  QFile file(name);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << name.toStdString();
  file.write(bytes);
}

// The main window on screen with the dialogs' defaults kept, unless a test
// replaces them.
struct Form {
  TFreshSettings fresh;  // made first: the window reads the settings
  TMainForm form;

  Form() {
    form.WebView1()->SetHttpClient(std::make_shared<TCurlHttpClient>());
    form.openWithDesktop = [](const QUrl&) {};
    form.show();
    form.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
  }
  TWebView* web() { return form.WebView1(); }
  TSiteTreeView* view() { return form.SiteView(); }
  QAbstractItemModel* model() { return form.SiteModel(); }
  QString total() { return form.StatusPanelText(1); }
  QString broken() { return form.StatusPanelText(2); }
  QString progress() { return form.StatusPanelText(3); }
  QToolButton* checkButton() { return form.ToolButton(6); }

  void typeAddress(const QString& address) {
    QLineEdit* edit = form.ComboBox1()->lineEdit();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, address);
    QTest::keyClick(edit, Qt::Key_Return);
    // What the open left to the background is read before the test looks.
    EXPECT_TRUE(waitUntil([&] { return !form.ExpansionRunning(); }, 120000));
  }
  TTreeNode* root() { return web()->Items().GetFirstNode(); }
  // The state the model shows for a child of the root.
  int shownState(int row) {
    return model()
        ->data(model()->index(row, 0, model()->index(0, 0)), TSiteTreeModel::stateIndexRole)
        .toInt();
  }
  QString toolTip(int row) {
    return model()->data(model()->index(row, 0, model()->index(0, 0)), Qt::ToolTipRole).toString();
  }
  // The controls show no pass.
  void expectIdle() {
    EXPECT_FALSE(web()->RemoteCheckRunning());
    EXPECT_EQ(checkButton()->text(), QStringLiteral("Check"));
    EXPECT_EQ(checkButton()->statusTip(), QStringLiteral("Check Remote Link Integrity"));
    EXPECT_TRUE(form.CheckLinks1()->isEnabled());
    EXPECT_TRUE(progress().isEmpty()) << progress().toStdString();
  }
};

// Handles the modal windows that appear while a command runs: each one is given
// to the handler, which closes it.
struct ModalHandler {
  std::function<void(QWidget*)> handle;
  std::vector<QString> seen;  // class names, in order
  QPointer<QWidget> last;
  QTimer timer;

  explicit ModalHandler(std::function<void(QWidget*)> handler) : handle(std::move(handler)) {
    QObject::connect(&timer, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || modal == last || !modal->isVisible()) return;
      last = modal;
      seen.push_back(QString::fromLatin1(modal->metaObject()->className()));
      handle(modal);
    });
    timer.start(10);
  }
};

// Clicks OK in a message box, recording its title and text.
struct ErrorBoxCloser {
  QString title;
  QString text;
  int boxes = 0;
  ModalHandler handler{[this](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box) return;
    ++boxes;
    title = box->windowTitle();
    text = box->text();
    box->button(QMessageBox::Ok)->click();
  }};
};

// ---- Save -------------------------------------------------------------------

// The real save dialog and the real question: a name without an extension
// gets the classic ".htm", and an existing file is replaced only on Yes.
TEST(SaveCommand, TheDialogsNameGetsAnExtensionAndAQuestionGuardsAnOldFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  Form f;
  f.typeAddress(QStringLiteral(SITELARK_TEST_DATA "/gui/site/index.htm"));
  ASSERT_EQ(f.total(), QStringLiteral("Total Links: 9"));
  const QByteArray oldText = "old index, longer than nothing at all";
  writeFile(dir.filePath(QStringLiteral("old.htm")), oldText);
  writeFile(dir.filePath(QStringLiteral("kept.htm")), oldText);

  struct Row {
    const char* typed;    // into the dialog's name box
    const char* written;  // the file the command writes or asks about
    bool asked;
    QMessageBox::StandardButton answer;
  };
  const Row rows[] = {
      {"siteindex", "siteindex.htm", false, QMessageBox::NoButton},
      {"old.htm", "old.htm", true, QMessageBox::Yes},
      {"kept", "kept.htm", true, QMessageBox::No},
      {"map.html", "map.html", false, QMessageBox::NoButton},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.typed);
    const QString name = dir.filePath(QString::fromLatin1(row.written));
    QStringList filters;
    QString question;
    ModalHandler handler([&](QWidget* modal) {
      if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
        filters = dialog->nameFilters();
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        edit->setText(dir.filePath(QString::fromLatin1(row.typed)));
        static_cast<QDialog*>(dialog)->accept();  // the Save button
      } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        question = box->text();
        box->button(row.answer == QMessageBox::NoButton ? QMessageBox::No : row.answer)->click();
      } else {
        modal->close();
      }
    });
    f.form.ToolButton(2)->click();
    std::vector<QString> expected{QStringLiteral("QFileDialog")};
    if (row.asked) expected.push_back(QStringLiteral("QMessageBox"));
    EXPECT_EQ(handler.seen, expected);
    EXPECT_EQ(filters, QStringList{QStringLiteral("HTML files (*.html *.htm)")});
    if (row.asked) {
      EXPECT_TRUE(question.contains(name)) << question.toStdString();
    }
    const QByteArray written = readFile(name);
    if (row.answer == QMessageBox::No) {
      EXPECT_EQ(written, oldText);
    } else {
      EXPECT_TRUE(written.startsWith("<HTML>\r\n")) << written.left(40).toStdString();
      EXPECT_TRUE(written.contains("<STRONG>9</STRONG> links found"));
    }
  }
  const QStringList expected{QStringLiteral("kept.htm"), QStringLiteral("map.html"),
                             QStringLiteral("old.htm"), QStringLiteral("siteindex.htm")};
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);

  // Cancel in the dialog writes nothing.
  ModalHandler canceler([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
  f.form.FileSaveItem()->trigger();
  EXPECT_EQ(canceler.seen, std::vector<QString>{QStringLiteral("QFileDialog")});
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
}

TEST(SaveCommand, AFileThatCannotBeWrittenShowsTheErrorBoxAndKeepsTheOldOne) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  Form f;
  f.typeAddress(QStringLiteral(SITELARK_TEST_DATA "/gui/site/index.htm"));
  const QString old = dir.filePath(QStringLiteral("map.htm"));
  writeFile(old, "old index");

  struct Row {
    const char* what;
    QString target;
    bool limitSize;
  };
  const Row rows[] = {
      {"write fails half way", old, true},
      {"missing directory", dir.filePath(QStringLiteral("missing/map.htm")), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    f.form.executeSaveDialog = [&] { return std::optional<QString>(row.target); };
    f.form.confirmReplace = [](const QString&) { return true; };
    const QString total = f.total();
    ErrorBoxCloser closer;
    {
      std::optional<FileSizeLimit> limit;
      if (row.limitSize) limit.emplace(16);
      f.form.FileSaveItem()->trigger();
    }
    EXPECT_EQ(closer.boxes, 1);
    EXPECT_EQ(closer.title, QStringLiteral("Sitelark"));
    EXPECT_TRUE(closer.text.startsWith(QStringLiteral("Cannot create file \"") + row.target +
                                       QLatin1Char('"')))
        << closer.text.toStdString();
    EXPECT_EQ(readFile(old), QByteArray("old index"));
    EXPECT_EQ(
        QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot),
        QStringList{QStringLiteral("map.htm")});
    EXPECT_EQ(f.total(), total);  // the window goes on as it was
  }
}

// ---- Check Links --------------------------------------------------------------

// A page in a temporary directory whose links lead to the loopback server, with
// a local page whose own web link stays hidden while its node is closed.
struct CheckSite {
  TestHttpServer server;
  QTemporaryDir dir;
  QString index;

  // paths: the web links of the page, in order; the local page comes last.
  explicit CheckSite(const std::vector<std::string>& paths) {
    std::string page = "<HTML><BODY>\n";
    for (const auto& path : paths)
      page += "<P><A HREF=\"" + server.Url(path) + "\">" + path + "</A></P>\n";
    page += "<P><A HREF=\"branch.htm\">Branch</A></P>\n</BODY></HTML>\n";
    index = dir.filePath(QStringLiteral("index.htm"));
    writeFile(index, QByteArray::fromStdString(page));
    writeFile(dir.filePath(QStringLiteral("branch.htm")),
              QByteArray::fromStdString("<A HREF=\"" + server.Url("/hidden.htm") + "\">x</A>\n"));
  }
};

struct QtHooks {
  QtHooks() { InstallUiHooks(); }
  ~QtHooks() {
    InstallCursorHook({});
    InstallMessageBoxHook({});
  }
};

TEST(CheckCommand, MarksTheVisibleWebLinksAndRefreshesTheCounts) {
  QtHooks hooks;
  CheckSite site({"/found.htm", "/nf254.htm", "/gone.htm", "/nothing", "/403.htm"});
  Form f;
  f.typeAddress(site.index);
  ASSERT_EQ(f.total(), QStringLiteral("Total Links: 7"));
  ASSERT_EQ(f.broken(), QStringLiteral("Broken Links: 0"));
  TTreeNode* branch = f.root()->Item(5);
  ASSERT_EQ(branch->Count(), 1);  // read one level ahead, not shown
  ASSERT_FALSE(branch->Expanded());

  f.checkButton()->click();
  ASSERT_TRUE(waitUntil([&] { return !f.web()->RemoteCheckRunning(); }));
  const TLinkState expected[] = {TLinkState::Found, TLinkState::Broken, TLinkState::Broken,
                                 TLinkState::Broken, TLinkState::Unverified};
  // The tooltip says why.
  const char* const reasons[] = {"HTTP 200", "HTTP 200, \"Not Found\" in the answer", "HTTP 404",
                                 "HTTP 404", "HTTP 403"};
  for (int row = 0; row < 5; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(f.root()->Item(row)->State(), expected[row]);
    EXPECT_EQ(f.shownState(row), NodePictures(TLinkKind::Web, true, expected[row]).state);
    QString plain = QTextDocumentFragment::fromHtml(f.toolTip(row)).toPlainText();
    plain.replace(QChar(0xA0), QLatin1Char(' '));
    EXPECT_TRUE(plain.contains(QString::fromLatin1(reasons[row]))) << plain.toStdString();
  }
  EXPECT_FALSE(f.toolTip(5).contains(QStringLiteral("HTTP")));  // a local page: no check
  EXPECT_EQ(branch->Item(0)->State(),
            TLinkState::Unchecked);  // hidden: neither requested nor marked
  EXPECT_EQ(site.server.Hits("/hidden.htm"), 0);
  EXPECT_EQ(f.total(), QStringLiteral("Total Links: 7"));
  EXPECT_EQ(f.broken(), QStringLiteral("Broken Links: 3"));
  f.expectIdle();
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

  // The menu item runs the same pass again.
  f.form.StatusPanel(2)->clear();
  f.form.CheckLinks1()->trigger();
  ASSERT_TRUE(waitUntil([&] { return !f.web()->RemoteCheckRunning(); }));
  EXPECT_EQ(f.broken(), QStringLiteral("Broken Links: 3"));
  EXPECT_EQ(site.server.Hits("/found.htm"), 2);
}

// A pass that waits for a server that never answers: the window stays usable
// and shows how far the pass got, a second Check starts nothing, and each way of
// stopping it keeps what was checked and refreshes the counts.
TEST(CheckCommand, ShowsProgressAndStopsOnCancelOrEscape) {
  QtHooks hooks;
  CheckSite site({"/found.htm", "/gone.htm", "/hang.htm", "/hang.htm?again"});
  Form f;
  TRemoteCheckSettings settings;
  // No answer comes near these under load; they end the test if stopping fails.
  settings.connectTimeoutMs = 10000;
  settings.requestTimeoutMs = 30000;
  f.web()->SetRemoteCheckSettings(settings);
  int before = 0;
  f.web()->BeforeRemoteCheck = [&](TWebView*) { ++before; };
  f.typeAddress(site.index);

  struct Way {
    const char* name;
    std::function<void()> stop;
  };
  const Way ways[] = {
      {"Cancel button", [&] { f.checkButton()->click(); }},
      {"Escape in the tree", [&] { QTest::keyClick(f.view(), Qt::Key_Escape); }},
      {"Escape in the address box",
       [&] { QTest::keyClick(f.form.ComboBox1()->lineEdit(), Qt::Key_Escape); }},
      {"Cancel command", [&] { f.form.CancelCheck(); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    for (int row = 0; row < 4; ++row) f.root()->Item(row)->SetState(TLinkState::Unchecked);
    f.form.RefreshCounts();
    before = 0;
    site.server.ClearRequests();

    f.checkButton()->click();
    ASSERT_TRUE(waitUntil([&] { return f.progress() == QStringLiteral("2/4"); }))
        << f.progress().toStdString();
    ASSERT_TRUE(f.web()->RemoteCheckRunning());
    EXPECT_EQ(f.checkButton()->text(), QStringLiteral("Cancel"));
    EXPECT_FALSE(f.form.CheckLinks1()->isEnabled());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // The counts follow each result, not only the end of the pass.
    EXPECT_TRUE(waitUntil([&] { return f.broken() == QStringLiteral("Broken Links: 1"); }))
        << f.broken().toStdString();

    // The window answers meanwhile.
    f.form.ComboBox1()->lineEdit()->selectAll();
    QTest::keyClicks(f.form.ComboBox1()->lineEdit(), QStringLiteral("typed"));
    EXPECT_EQ(f.form.ComboBox1()->currentText(), QStringLiteral("typed"));
    // A second Check starts no second pass.
    f.form.ToolButton6Click();
    f.form.CheckLinks1()->trigger();
    QTest::qWait(50);
    EXPECT_EQ(before, 1);
    EXPECT_EQ(site.server.Hits("/found.htm"), 1);
    EXPECT_TRUE(f.web()->RemoteCheckRunning());

    way.stop();
    f.expectIdle();
    EXPECT_EQ(f.root()->Item(0)->State(), TLinkState::Found);
    EXPECT_EQ(f.root()->Item(1)->State(), TLinkState::Broken);
    EXPECT_EQ(f.root()->Item(2)->State(), TLinkState::Unchecked);
    EXPECT_EQ(f.root()->Item(3)->State(), TLinkState::Unchecked);
    EXPECT_EQ(f.broken(), QStringLiteral("Broken Links: 1"));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // Nothing arrives afterwards.
    QTest::qWait(100);
    EXPECT_EQ(f.root()->Item(3)->State(), TLinkState::Unchecked);
    f.expectIdle();
  }
  // Escape without a pass is left to the controls.
  QTest::keyClick(f.view(), Qt::Key_Escape);
  f.expectIdle();
  site.server.ReleaseHung();
}

// The status bar's hint follows the Check button under the pointer as it turns
// into Cancel and back: after a Cancel it no longer offers to stop a pass.
TEST(CheckCommand, TheHintFollowsTheButtonUnderThePointer) {
  CheckSite site({"/hang.htm"});
  Form f;
  TRemoteCheckSettings settings;
  settings.requestTimeoutMs = 30000;
  f.web()->SetRemoteCheckSettings(settings);
  f.typeAddress(site.index);
  // A pass started from the menu; then the pointer goes onto the button.
  f.form.CheckLinks1()->trigger();
  ASSERT_TRUE(f.web()->RemoteCheckRunning());
  QToolButton* button = f.checkButton();
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), button->mapToGlobal(QPointF(5, 5)));
  QApplication::sendEvent(button, &enter);  // as the window system tells it
  EXPECT_EQ(f.form.StatusPanelText(0), QStringLiteral("Stop checking remote links"));
  QTest::mouseClick(button, Qt::LeftButton);  // Cancel
  f.expectIdle();
  EXPECT_EQ(f.form.StatusPanelText(0), QStringLiteral("Check Remote Link Integrity"));
  QTest::mouseClick(button, Qt::LeftButton);  // Check again
  ASSERT_TRUE(f.web()->RemoteCheckRunning());
  EXPECT_EQ(f.form.StatusPanelText(0), QStringLiteral("Stop checking remote links"));
  QTest::keyClick(f.view(), Qt::Key_Escape);
  f.expectIdle();
  EXPECT_EQ(f.form.StatusPanelText(0), QStringLiteral("Check Remote Link Integrity"));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(button, &leave);
  EXPECT_TRUE(f.form.StatusPanelText(0).isEmpty());
  site.server.ReleaseHung();
}

// Every command that deletes or replaces nodes stops a running pass first; the
// controls follow and no node is marked afterwards.
TEST(CheckCommand, CommandsThatDeleteNodesStopThePass) {
  CheckSite site({"/found.htm", "/hang.htm", "/hang.htm?again"});
  const QString other = QStringLiteral(SITELARK_TEST_DATA "/gui/outer.htm");
  Form f;
  TRemoteCheckSettings settings;
  settings.requestTimeoutMs = 30000;
  f.web()->SetRemoteCheckSettings(settings);
  int requests = 0;
  int after = 0;
  f.web()->OnRemoteCheck = [&](TWebView*) { ++requests; };
  f.web()->AfterRemoteCheck = [&](TWebView*) { ++after; };

  struct Command {
    const char* name;
    std::function<void()> run;
    int topLevelNodes;  // afterwards
  };
  const Command commands[] = {
      {"Open (Enter in the address box)", [&] { f.typeAddress(other); }, 1},
      {"choosing from the address list",
       [&] {
         const int i = f.form.ComboBox1()->findText(other);
         ASSERT_GE(i, 0);
         f.form.ComboBox1()->setCurrentIndex(i);
         emit f.form.ComboBox1()->activated(i);
       },
       1},
      {"Open (dialog)",
       [&] {
         f.form.executeOpenDialog = [&] { return std::optional<QString>(other); };
         f.form.FileOpenItem()->trigger();
       },
       1},
      {"Clear", [&] { f.form.ToolButton(5)->click(); }, 0},
      {"Collapse", [&] { f.form.ToolButton(4)->click(); }, 1},
      {"user collapse",
       [&] {
         f.view()->setCurrentIndex(f.model()->index(0, 0));
         QTest::keyClick(f.view(), Qt::Key_Left);
       },
       1},
  };
  for (const Command& command : commands) {
    SCOPED_TRACE(command.name);
    f.typeAddress(site.index);
    ASSERT_EQ(f.root()->Item(3)->Count(), 1);  // the branch page has a child to delete
    requests = after = 0;
    f.checkButton()->click();
    ASSERT_TRUE(waitUntil([&] { return f.progress() == QStringLiteral("1/3"); }));
    command.run();
    f.expectIdle();
    EXPECT_EQ(f.web()->Items().TopLevelCount(), command.topLevelNodes);
    std::vector<TLinkState> states;
    for (int i = 0; i < f.web()->Items().Count(); ++i)
      states.push_back(f.web()->Items().Item(i)->State());
    const int seen = requests;
    site.server.ReleaseHung();  // the dropped request ends now
    QTest::qWait(100);
    for (int i = 0; i < f.web()->Items().Count(); ++i)
      EXPECT_EQ(f.web()->Items().Item(i)->State(), states[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(requests, seen);
    EXPECT_EQ(after, 0);
    f.expectIdle();
  }
}

// An exception from a handler of the view stops the pass and reaches the error
// box, whether it comes out of the start or out of the answers judged later; the
// counts are not refreshed, and the window goes on.
TEST(CheckCommand, AnExceptionFromAHandlerReachesTheErrorBox) {
  QtHooks hooks;
  CheckSite site({"/found.htm", "/gone.htm", "/big.htm"});
  Form f;
  TRemoteCheckSettings settings;
  settings.maxParallel = 1;  // later links are taken up as answers come in
  f.web()->SetRemoteCheckSettings(settings);
  f.typeAddress(site.index);

  for (int throwAt : {1, 2}) {
    SCOPED_TRACE(throwAt);
    int calls = 0;
    int after = 0;
    f.web()->OnRemoteCheck = [&](TWebView*) {
      if (++calls == throwAt) throw std::runtime_error("handler failed");
    };
    f.web()->AfterRemoteCheck = [&](TWebView*) { ++after; };
    f.form.StatusPanel(1)->clear();
    f.form.StatusPanel(2)->clear();
    ErrorBoxCloser closer;
    f.checkButton()->click();
    ASSERT_TRUE(waitUntil([&] { return closer.boxes > 0; }));
    EXPECT_EQ(closer.boxes, 1);
    EXPECT_EQ(closer.title, QStringLiteral("Sitelark"));
    EXPECT_EQ(closer.text, QStringLiteral("handler failed"));
    f.expectIdle();
    QTest::qWait(50);
    EXPECT_EQ(calls, throwAt);
    EXPECT_EQ(after, 0);
    // No event told of the end, but the counts are those of the tree as left.
    EXPECT_EQ(f.total(), QStringLiteral("Total Links: %1").arg(f.web()->VisibleCount()));
    EXPECT_EQ(f.broken(), QStringLiteral("Broken Links: %1").arg(f.web()->VisibleBrokenCount()));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  }
  // The window goes on: a pass without failures runs to its end.
  f.web()->OnRemoteCheck = nullptr;
  f.web()->AfterRemoteCheck = [&](TWebView*) { f.form.WebView1AfterRemoteCheck(); };
  f.checkButton()->click();
  ASSERT_TRUE(waitUntil([&] { return !f.web()->RemoteCheckRunning(); }));
  EXPECT_EQ(f.broken(), QStringLiteral("Broken Links: 1"));
}

// ---- About ----------------------------------------------------------------------

// What the user sees of the main window.
struct WindowState {
  std::vector<std::string> nodes;  // text, state, expanded, shown open
  QStringList panels;
  QStringList history;
  QString address;
  std::string selected;
  QModelIndex current;
  QRect geometry;
  QString title;
  bool operator==(const WindowState&) const = default;
};

WindowState stateOf(Form& f) {
  WindowState s;
  TWebView* web = f.web();
  for (int i = 0; i < web->Items().Count(); ++i) {
    TTreeNode* node = web->Items().Item(i);
    const QModelIndex index = f.form.SiteModel()->IndexFromNode(node);
    s.nodes.push_back(node->Text() + ' ' + std::string(LinkStateName(node->State())) +
                      (node->Expanded() ? " open" : " closed") +
                      (index.isValid() && f.view()->isExpanded(index) ? " shown" : ""));
  }
  for (int i = 0; i < 4; ++i) s.panels << f.form.StatusPanelText(i);
  for (int i = 0; i < f.form.ComboBox1()->count(); ++i)
    s.history << f.form.ComboBox1()->itemText(i);
  s.address = f.form.ComboBox1()->currentText();
  s.selected = web->Selected() ? web->Selected()->Text() : std::string("(none)");
  s.current = f.view()->currentIndex();
  s.geometry = f.form.geometry();
  s.title = f.form.windowTitle();
  return s;
}

TEST(AboutCommand, LeavesTheMainWindowUnchanged) {
  Form f;
  f.typeAddress(QStringLiteral(SITELARK_TEST_DATA "/gui/outer.htm"));
  f.typeAddress(QStringLiteral(SITELARK_TEST_DATA "/gui/site/index.htm"));
  // Open the walk guide and select it, as the user does.
  const QModelIndex guide = f.model()->index(1, 0, f.model()->index(0, 0));
  f.view()->setCurrentIndex(guide);
  QTest::keyClick(f.view(), Qt::Key_Right);
  ASSERT_TRUE(f.view()->isExpanded(guide));
  ASSERT_NE(f.web()->Selected(), nullptr);
  const WindowState before = stateOf(f);

  struct Closing {
    const char* name;
    std::function<void(TtwAboutBox*)> close;
  };
  const Closing closings[] = {
      {"OK", [](TtwAboutBox* box) { box->OKButton->click(); }},
      {"Enter", [](TtwAboutBox* box) { QTest::keyClick(box, Qt::Key_Return); }},
      {"close control", [](TtwAboutBox* box) { box->close(); }},
  };
  for (const Closing& closing : closings) {
    SCOPED_TRACE(closing.name);
    bool shown = false;
    ModalHandler handler([&](QWidget* modal) {
      auto* box = qobject_cast<TtwAboutBox*>(modal);
      ASSERT_NE(box, nullptr);
      shown = true;
      closing.close(box);
    });
    f.form.HelpAboutItem()->trigger();
    EXPECT_TRUE(shown);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(f.form.isVisible());
    EXPECT_TRUE(stateOf(f) == before);
    EXPECT_EQ(f.form.findChildren<TtwAboutBox*>().size(), 0);
  }
}

}  // namespace
