// The main window driven as a user drives it: typing addresses, clicking and
// pressing keys in the site view, the commands of the menus and buttons.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Aboutdlg.h"
#include "Application.h"
#include "BrokenLinksPanel.h"
#include "CoolBar.h"
#include "FreshSettings.h"
#include "HelpWindow.h"
#include "HtmlTool.h"
#include "Main.h"
#include "SiteTreeModel.h"
#include "SiteTreeView.h"
#include "UiHooks.h"
#include "twWebView.h"

namespace {

// The pieces are joined as string literals at compile time, and the relative part is appended
// exactly as given. A trailing slash therefore survives: dataPath("site/") can be extended with
// "docs/guide.htm". An empty argument would name the folder itself and not an empty address.
QString dataPath(const char* relative) {
  return QString::fromLocal8Bit(SITELARK_TEST_DATA "/gui/") + QString::fromLocal8Bit(relative);
}

// Lists the entries in the order of the box, so comparing the result checks their order as well as
// their texts. The text in the edit line is not part of it.
QStringList historyOf(TMainForm& form) {
  QStringList list;
  for (int i = 0; i < form.ComboBox1()->count(); ++i) list << form.ComboBox1()->itemText(i);
  return list;
}

// A main window on screen, with the desktop's opener replaced by a recorder.
struct Form {
  TFreshSettings fresh;  // made first: the window reads the settings
  TMainForm form;
  std::vector<QUrl> opened;

  // Both file dialogs answer "cancelled" unless a test replaces them, so no test can hang in a
  // modal file dialog. The opener lambda keeps a pointer to this struct, which must therefore stay
  // where it was built. The window is shown and activated because the tests click into it and ask
  // which widget has the focus.
  Form() {
    form.openWithDesktop = [this](const QUrl& url) { opened.push_back(url); };
    form.executeOpenDialog = [] { return std::optional<QString>(); };
    form.executeSaveDialog = [] { return std::optional<QString>(); };
    form.show();
    form.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
  }
  TSiteTreeView* view() { return form.SiteView(); }
  QAbstractItemModel* model() { return form.SiteModel(); }
  TWebView* web() { return form.WebView1(); }
  // Both count panels are empty until the counts are first shown. Tests use that to tell "never
  // refreshed" (empty) from "refreshed to zero" ("Total Links: 0").
  QString total() { return form.StatusPanelText(1); }
  QString broken() { return form.StatusPanelText(2); }

  // Types an address into the address box and presses Enter.
  void typeAddress(const QString& address, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QLineEdit* edit = form.ComboBox1()->lineEdit();
    // Emptying the line first matters most for an empty address: no characters are typed then, and
    // without the Backspace Enter would confirm the text left from the address before.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, address);
    QTest::keyClick(edit, Qt::Key_Return, modifiers);
  }
  // The node at a path of rows below the first top-level node.
  QModelIndex at(std::initializer_list<int> rows) {
    // An empty list gives the root itself, {2} its third link. Qt takes an invalid index as parent
    // to mean the top level, so a path through a row that does not exist may start again at the
    // root; the rows above the wanted one must be open.
    QModelIndex index = model()->index(0, 0);
    for (int row : rows) index = model()->index(row, 0, index);
    return index;
  }
  // The rectangle is in viewport coordinates, which is why the mouse events go to the viewport and
  // not to the view. It is only useful for a node that is shown, so its parents have to be open.
  QPoint textPoint(const QModelIndex& index) { return view()->visualRect(index).center(); }
  // The expand button left of a node.
  QPoint buttonPoint(const QModelIndex& index) {
    // The button sits in the indentation before the text, so the point is half an indentation left
    // of it: with the indentation of 19, 19 / 2 gives 9 pixels, and text starting at x = 38 is
    // clicked at x = 29.
    const QRect r = view()->visualRect(index);
    return QPoint(r.left() - view()->indentation() / 2, r.center().y());
  }
  void clickButton(const QModelIndex& index) {
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, buttonPoint(index));
  }
  // Selects a node by clicking its text, then presses a key in the view.
  void select(const QModelIndex& index) {
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, textPoint(index));
  }
  // As the window system delivers a double click: press, release, double
  // click, release.
  void doubleClick(const QModelIndex& index) {
    QWidget* viewport = view()->viewport();
    const QPoint p = textPoint(index);
    QTest::mousePress(viewport, Qt::LeftButton, {}, p);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, p);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, p);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, p);
  }
  void key(const QModelIndex& index, Qt::Key key) {
    // The key acts on the view's current node, so the node is made current directly. No mouse
    // event is involved that could itself open or close something.
    view()->setCurrentIndex(index);
    QTest::keyClick(view(), key);
  }
  // This is what the view shows. The tree's own node keeps its state separately (Expanded()), and
  // tests of refused or failed steps compare the two.
  bool shownOpen(const QModelIndex& index) { return view()->isExpanded(index); }
};

// Closes the next modal window when it appears and tells what it showed.
struct ModalCloser {
  QString title;
  QString text;
  QString className;
  bool seen = false;

  // Has to be called before the step that brings up the modal window: that step does not return
  // until the window closes, and the timer fires in the window's own event loop. The timers hold a
  // plain pointer to the closer, so it must live until a window was seen or the polling has ended.
  void arm() {
    QTimer::singleShot(20, [this] { poll(0); });
  }
  void poll(int tries) {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) {
      // Polls every 20 ms and gives up after try 200, about 4 seconds after arm(). In that case
      // seen stays false, which the tests check before they look at the title and text.
      if (tries < 200) QTimer::singleShot(20, [this, tries] { poll(tries + 1); });
      return;
    }
    seen = true;
    // Everything is copied before the window is closed, because closing it lets the blocked code
    // go on and the window may be gone after that.
    title = modal->windowTitle();
    className = QString::fromLatin1(modal->metaObject()->className());
    // A message box is ended through its OK button, so it must have one; other modal windows are
    // simply closed.
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      text = box->text();
      box->button(QMessageBox::Ok)->click();  // the user's OK
    } else {
      modal->close();  // the window's close control
    }
  }
};

// Most expected counts come from this site. The root has eight links, so opening it shows 1 + 8 =
// 9 nodes, and one of the links, missing.htm, is broken. Opening docs\guide.htm adds three nodes
// (12) and a second broken link. Changing the data changes these numbers in many tests.
constexpr const char* kSite = "site/index.htm";

// The core's pointer and message box mapped onto Qt, as the program maps them,
// for the length of a test.
struct QtHooks {
  // The destructor puts empty hooks back so that later tests do not run with these. Tests declare
  // this object before their Form: it is then destroyed last, and the hooks stay in place for as
  // long as the window lives.
  QtHooks() { InstallUiHooks(); }
  ~QtHooks() {
    InstallCursorHook({});
    InstallMessageBoxHook({});
  }
};

// ---- layout -----------------------------------------------------------------

TEST(MainWindow, IsLaidOutAsDesigned) {
  Form f;
  TMainForm& form = f.form;
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Sitelark and Link Checker"));
  EXPECT_EQ(form.frameGeometry().size(), QSize(530, 371));
  EXPECT_EQ(form.frameGeometry().topLeft(), QPoint(240, 170));
  EXPECT_FALSE(form.windowIcon().isNull());

  struct Item {
    QString menu;
    QString caption;
    QString hint;
  };
  const std::vector<Item> items = {
      {QStringLiteral("&File"), QStringLiteral("&Open..."),
       QStringLiteral("Open an existing file")},
      {QStringLiteral("&File"), QStringLiteral("Open &Address"),
       QStringLiteral("Type the file or web address of a site's root page")},
      {QStringLiteral("&File"), QStringLiteral("Recen&t Sites"), QString()},
      {QStringLiteral("&File"), QStringLiteral("&Reload"),
       QStringLiteral("Read the site again, keeping what is open")},
      {QStringLiteral("&File"), QStringLiteral("&Save"), QStringLiteral("Save current file")},
      {QStringLiteral("&File"), QString(), QString()},
      {QStringLiteral("&File"), QStringLiteral("E&xit"), QStringLiteral("Exit this application")},
      {QStringLiteral("&Edit"), QStringLiteral("&Preferences..."),
       QStringLiteral("Choose the rules and how links are checked")},
      {QStringLiteral("&View"), QStringLiteral("&Broken Links"),
       QStringLiteral("List the broken and unverified links")},
      {QStringLiteral("&View"), QStringLiteral("&Find..."),
       QStringLiteral("Find links in the tree")},
      {QStringLiteral("&View"), QString(), QString()},
      {QStringLiteral("&View"), QStringLiteral("Follow &Changes"),
       QStringLiteral("Read the site again when its files change on disk")},
      {QStringLiteral("&Tools"), QStringLiteral("&Collapse"), QString()},
      {QStringLiteral("&Tools"), QStringLiteral("C&lear"), QString()},
      {QStringLiteral("&Tools"), QStringLiteral("Chec&k Links"), QString()},
      {QStringLiteral("&Tools"), QString(), QString()},
      {QStringLiteral("&Tools"), QStringLiteral("&Web Link Rules"),
       QStringLiteral("Read pages as a browser does and check their anchors")},
      {QStringLiteral("&Help"), QStringLiteral("&Contents"),
       QStringLiteral("Display the help contents screen")},
      {QStringLiteral("&Help"), QString(), QString()},
      {QStringLiteral("&Help"), QStringLiteral("&About..."),
       QStringLiteral("Show program information")},
  };
  std::vector<Item> shown;
  for (QAction* header : form.menuBar()->actions())
    for (QAction* action : header->menu()->actions())
      shown.push_back({header->text(), action->isSeparator() ? QString() : action->text(),
                       action->statusTip()});
  ASSERT_EQ(shown.size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(shown[i].menu, items[i].menu) << i;
    EXPECT_EQ(shown[i].caption, items[i].caption) << i;
    EXPECT_EQ(shown[i].hint, items[i].hint) << i;
  }
  for (QAction* action : {form.Collapse1(), form.Clear1(), form.Edit1()})
    EXPECT_TRUE(action->shortcut().isEmpty());
  EXPECT_FALSE(form.BrokenLinksItem()->isChecked());  // the panel is off at start
  QStringList popup;
  for (QAction* action : form.PopupMenu1()->actions()) popup << action->text();
  EXPECT_EQ(popup,
            (QStringList{QStringLiteral("&Edit"), QStringLiteral("Open in &Browser"), QString(),
                         QStringLiteral("&Copy Link"), QStringLiteral("Copy &Target"), QString(),
                         QStringLiteral("Check T&his Link")}));

  struct Button {
    int number;
    QString caption;
    QString hint;
    bool tooltip;
  };
  const Button buttons[] = {
      {1, QStringLiteral("Open"), QStringLiteral("Open a file"), true},
      {2, QStringLiteral("Save"), QStringLiteral("Save Html Index"), true},
      {4, QStringLiteral("Collapse"), QStringLiteral("Collapse Website View"), true},
      {5, QStringLiteral("Clear"), QStringLiteral("Clear Website view"), true},
      {6, QStringLiteral("Check"), QStringLiteral("Check Remote Link Integrity"), false},
      {7, QStringLiteral("Help"), QStringLiteral("Help Contents"), false},
  };
  int previousRight = -1;
  for (const Button& b : buttons) {
    QToolButton* button = form.ToolButton(b.number);
    ASSERT_NE(button, nullptr) << b.number;
    EXPECT_EQ(button->text(), b.caption);
    EXPECT_EQ(button->statusTip(), b.hint);
    EXPECT_EQ(button->toolTip(), b.tooltip ? b.hint : QString());
    EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    EXPECT_EQ(button->iconSize(), QSize(16, 16));
    EXPECT_FALSE(button->icon().isNull());
    EXPECT_GE(button->width(), 47);
    EXPECT_GE(button->height(), 36);
    EXPECT_GT(button->x(), previousRight) << "buttons in order, " << b.number;
    previousRight = button->x();
  }
  EXPECT_EQ(form.ToolButton(3), nullptr);  // the separator
  EXPECT_EQ(form.ToolImageList().Count(), 6);
  EXPECT_EQ(form.ImageList().Count(), 10);

  // The address band and the site view below the cool bar.
  EXPECT_EQ(form.CoolBar1()->BandCount(), 2);
  EXPECT_TRUE(form.ComboBox1()->isEditable());
  // 425 pixels wide where the window leaves room, and nearly so at its first size.
  EXPECT_GE(form.ComboBox1()->width(), 400);
  EXPECT_LE(form.ComboBox1()->width(), 425);
  EXPECT_EQ(form.ComboBox1()->count(), 0);
  EXPECT_TRUE(form.ComboBox1()->currentText().isEmpty());
  auto* label = form.CoolBar1()->Band(1)->findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), QStringLiteral("Address (Local):"));
  EXPECT_LT(label->x(), form.ComboBox1()->x());
  EXPECT_GE(form.SiteView()->y(), form.CoolBar1()->y() + form.CoolBar1()->height());
  EXPECT_EQ(form.SiteView()->indentation(), 19);
  EXPECT_EQ(form.WebView1()->Items().Count(), 0);

  const int widths[] = {220, 95, 95};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(form.StatusPanel(i)->width(), widths[i]) << i;
  EXPECT_GE(form.StatusPanel(3)->width(), 50);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(form.StatusPanelText(i).isEmpty()) << i;
  EXPECT_EQ(QApplication::focusWidget(), form.SiteView());
  // The address box grows with the window.
  form.resize(800, 400);
  QCoreApplication::processEvents();
  EXPECT_GT(form.ComboBox1()->width(), 600);
}

// Hints of buttons and menu items go into panel 0, also those without tooltips.
TEST(MainWindow, HintsReachTheFirstPanel) {
  Form f;
  QToolButton* check = f.form.ToolButton(6);
  // The enter and leave events are sent directly, so the test does not depend on where the real
  // pointer is. Qt answers an enter event on a widget with a status tip event carrying its hint,
  // and a leave event with an empty one.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), check->mapToGlobal(QPointF(5, 5)));
  QApplication::sendEvent(check, &enter);
  EXPECT_EQ(f.form.StatusPanelText(0), QStringLiteral("Check Remote Link Integrity"));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(check, &leave);
  EXPECT_TRUE(f.form.StatusPanelText(0).isEmpty());
  // Sends the same kind of status tip event that pointing at the item in an open menu would send.
  f.form.FileOpenItem()->showStatusText(f.form.menuBar());
  EXPECT_EQ(f.form.StatusPanelText(0), QStringLiteral("Open an existing file"));
  // The hint must arrive in the panel and not as a temporary message of the status bar, which
  // would cover ordinary widgets placed there.
  EXPECT_TRUE(f.form.StatusBar1()->currentMessage().isEmpty());
}

// ---- opening a site -----------------------------------------------------------

TEST(MainWindow, TypingAnAddressAndEnterOpensTheSite) {
  struct Case {
    const char* name;
    Qt::KeyboardModifiers modifiers;
  };
  const Case cases[] = {{"Enter", Qt::NoModifier},
                        {"Shift+Enter", Qt::ShiftModifier},
                        {"Ctrl+Enter", Qt::ControlModifier}};
  // Each case gets a window of its own, so counts and history start empty.
  for (const Case& c : cases) {
    Form f;
    f.typeAddress(dataPath(kSite), c.modifiers);
    EXPECT_EQ(f.total(), QStringLiteral("Total Links: 9")) << c.name;
    EXPECT_EQ(f.broken(), QStringLiteral("Broken Links: 1")) << c.name;
    EXPECT_EQ(historyOf(f.form), QStringList{dataPath(kSite)}) << c.name;
    EXPECT_EQ(f.form.ComboBox1()->currentText(), dataPath(kSite)) << c.name;
    // The root shows open with its eight links; their pages were read ahead.
    const QModelIndex root = f.at({});
    EXPECT_TRUE(f.shownOpen(root)) << c.name;
    EXPECT_EQ(f.model()->rowCount(root), 8) << c.name;
    EXPECT_EQ(f.model()->data(f.at({2})).toString(), QStringLiteral("missing.htm")) << c.name;
    // The state is known although missing.htm was never opened: showing the root already looked at
    // its links. The web link in the next row is told by its image and does not add to the one
    // broken link counted above.
    EXPECT_EQ(f.model()->data(f.at({2}), TSiteTreeModel::stateIndexRole).toInt(), stBroken);
    EXPECT_EQ(f.model()->data(f.at({3}), TSiteTreeModel::imageIndexRole).toInt(), imgWebLink);
  }
}

TEST(MainWindow, LargeCountsWidenTheirPanelsInsteadOfBeingCut) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString root = dir.filePath(QStringLiteral("index.htm"));
  QFile page(root);
  ASSERT_TRUE(page.open(QIODevice::WriteOnly));
  // 123456 links and the root itself make the 123457 expected below.
  for (int i = 0; i < 123456; ++i) page.write("<a href=\"http://example.com/\">\n");
  // Closing writes out what is still buffered; the form reads the page from disk.
  page.close();
  Form f;
  f.typeAddress(root, Qt::NoModifier);
  EXPECT_EQ(f.total(), QStringLiteral("Total Links: 123457"));
  for (int i : {1, 2}) {
    QLabel* panel = f.form.StatusPanel(i);
    EXPECT_GE(panel->width(), 95) << i;
    EXPECT_GE(panel->width(), panel->fontMetrics().horizontalAdvance(panel->text())) << i;
  }
  // Small counts go back to the designed width, or what their text needs.
  const int wide = f.form.StatusPanel(1)->width();
  // Reuses the same window on purpose: the panel was widened by the large count and has to shrink
  // again, but never below 95.
  f.typeAddress(dataPath(kSite), Qt::NoModifier);
  QLabel* total = f.form.StatusPanel(1);
  EXPECT_LT(total->width(), wide);
  EXPECT_GE(total->width(), 95);
}

TEST(MainWindow, OtherKeysInTheAddressBoxOpenNothing) {
  Form f;
  QLineEdit* edit = f.form.ComboBox1()->lineEdit();
  // The address is typed in full but not confirmed. Leaving the box with Tab must not open it or
  // record it in the history.
  QTest::keyClicks(edit, dataPath(kSite));
  QTest::keyClick(edit, Qt::Key_Tab);
  EXPECT_EQ(f.web()->Items().Count(), 0);
  EXPECT_EQ(f.form.ComboBox1()->count(), 0);
  EXPECT_TRUE(f.total().isEmpty());
}

TEST(MainWindow, PagesWithoutLinksAndMissingPages) {
  struct Case {
    const char* page;
    const char* total;
    const char* broken;
  };
  // The root counts as a link, so a page without links gives a total of 1, and a page that cannot
  // be read is itself the one broken link.
  const Case cases[] = {
      {"nolinks.htm", "Total Links: 1", "Broken Links: 0"},
      {"no-such-page.htm", "Total Links: 1", "Broken Links: 1"},
      {"", "Total Links: 1", "Broken Links: 1"},  // an empty address opens the empty name
  };
  for (const Case& c : cases) {
    Form f;
    // dataPath("") would give the path of the data folder, so the empty case passes an empty
    // string instead. It is still recorded: the history then holds one entry with no text.
    const QString address = *c.page ? dataPath(c.page) : QString();
    f.typeAddress(address);
    EXPECT_EQ(f.total(), QString::fromLatin1(c.total)) << c.page;
    EXPECT_EQ(f.broken(), QString::fromLatin1(c.broken)) << c.page;
    EXPECT_EQ(historyOf(f.form), QStringList{address}) << c.page;
    EXPECT_FALSE(f.shownOpen(f.at({}))) << c.page;
  }
}

TEST(MainWindow, FileOpenUsesTheDialogsName) {
  struct Case {
    const char* name;
    std::optional<QString> chosen;
    const char* total;
  };
  // After a cancel the total is the empty text and not "Total Links: 0", because nothing was
  // opened and no counts were shown. A name that does not exist is opened all the same and gives
  // the lone root.
  const Case cases[] = {
      {"cancel", std::nullopt, ""},
      {"a site", dataPath(kSite), "Total Links: 9"},
      {"a typed name of a missing file", dataPath("nothing-here.htm"), "Total Links: 1"},
  };
  for (const Case& c : cases) {
    Form f;
    // Replaces the cancelling dialog from Form's constructor. The lambda refers to the current
    // case, which is enough because the dialog is asked for during the click below.
    f.form.executeOpenDialog = [&] { return c.chosen; };
    f.form.ToolButton(1)->click();
    EXPECT_EQ(f.total(), QString::fromLatin1(c.total)) << c.name;
    if (c.chosen) {
      EXPECT_EQ(f.form.ComboBox1()->currentText(), *c.chosen) << c.name;
      EXPECT_EQ(historyOf(f.form), QStringList{*c.chosen}) << c.name;
      EXPECT_EQ(f.web()->RootPage(), c.chosen->toStdString()) << c.name;
    } else {
      EXPECT_EQ(f.web()->Items().Count(), 0) << c.name;
      EXPECT_EQ(f.form.ComboBox1()->count(), 0) << c.name;
    }
  }
}

// ---- the address history ---------------------------------------------------------

TEST(MainWindow, AddressHistoryRecordsAsTheUserTypes) {
  auto names = [](std::initializer_list<const char*> list) {
    QStringList result;
    for (const char* n : list) result << QStringLiteral("/nowhere/%1.htm").arg(QLatin1String(n));
    return result;
  };
  struct Case {
    const char* name;
    QStringList typed;
    QStringList expected;
  };
  // The list holds at most eight entries. Typing b, c, b gives [b, c] and then moves b last: [c,
  // b]. PAGE finds Page regardless of case, moves it last and keeps the first spelling. When a is
  // typed into the full list b..i it sorts first and is the entry deleted at once. In the last
  // case b moves behind i, so j makes c the first entry to go, not b.
  const Case cases[] = {
      {"the same address twice: one entry, now last", names({"b", "c", "b"}), names({"c", "b"})},
      {"a new address takes its sorted place", names({"d", "b", "c"}), names({"b", "c", "d"})},
      {"a ninth address deletes the first entry",
       names({"1", "2", "3", "4", "5", "6", "7", "8", "9"}),
       names({"2", "3", "4", "5", "6", "7", "8", "9"})},
      {"addresses differing in case are one entry", names({"Page", "other", "PAGE"}),
       names({"other", "Page"})},
      {"into a full list, an address that sorts first does not stay",
       names({"b", "c", "d", "e", "f", "g", "h", "i", "a"}),
       names({"b", "c", "d", "e", "f", "g", "h", "i"})},
      {"a moved entry ends last even out of order, and is deleted first no more",
       names({"b", "c", "d", "e", "f", "g", "h", "i", "b", "j"}),
       names({"d", "e", "f", "g", "h", "i", "b", "j"})},
  };
  for (const Case& c : cases) {
    Form f;
    for (const QString& address : c.typed) f.typeAddress(address);
    EXPECT_EQ(historyOf(f.form), c.expected) << c.name;
    // The box still shows what was typed last, even when the list let it go.
    EXPECT_EQ(f.form.ComboBox1()->currentText(), c.typed.last()) << c.name;
    // None of these pages exists, so every tree is just its broken root.
    EXPECT_EQ(f.total(), QStringLiteral("Total Links: 1")) << c.name;
  }
}

TEST(MainWindow, ChoosingAnEntryOpensItAndKeepsTheOrder) {
  Form f;
  f.typeAddress(dataPath(kSite));
  f.typeAddress(dataPath("nolinks.htm"));
  const QStringList before = historyOf(f.form);
  // nolinks.htm was typed second but stands first, since new addresses are sorted in.
  ASSERT_EQ(before, (QStringList{dataPath("nolinks.htm"), dataPath(kSite)}));
  // nolinks.htm is open; the arrow keys move through the list.
  f.form.ComboBox1()->setCurrentIndex(0);
  QTest::keyClick(f.form.ComboBox1(), Qt::Key_Down);
  EXPECT_EQ(f.web()->RootPage(), dataPath(kSite).toStdString());
  EXPECT_EQ(f.total(), QStringLiteral("Total Links: 9"));
  QTest::keyClick(f.form.ComboBox1(), Qt::Key_Up);
  EXPECT_EQ(f.web()->RootPage(), dataPath("nolinks.htm").toStdString());
  EXPECT_EQ(f.total(), QStringLiteral("Total Links: 1"));
  // Unlike typing an address again, choosing it from the list does not move it to the end.
  EXPECT_EQ(historyOf(f.form), before);
}

// ---- expanding and collapsing as a user does -----------------------------------

TEST(MainWindow, UserExpandsAndCollapsesWithClicksAndKeys) {
  Form f;
  f.typeAddress(dataPath(kSite));
  const QModelIndex guide = f.at({1});
  ASSERT_EQ(f.model()->data(guide).toString(), QStringLiteral("docs\\guide.htm"));

  // Its expand button: the three links show, and their pages are read.
  f.clickButton(guide);
  EXPECT_TRUE(f.shownOpen(guide));
  EXPECT_EQ(f.model()->rowCount(guide), 3);
  EXPECT_EQ(f.total(), QStringLiteral("Total Links: 12"));
  EXPECT_EQ(f.broken(), QStringLiteral("Broken Links: 2"));  // ..\gone.htm

  // Left closes it; the hidden broken link no longer counts, as the hidden
  // links do not.
  f.key(guide, Qt::Key_Left);
  EXPECT_FALSE(f.shownOpen(guide));
  EXPECT_EQ(f.model()->rowCount(guide), 0);
  EXPECT_EQ(f.total(), QStringLiteral("Total Links: 9"));
  EXPECT_EQ(f.broken(), QStringLiteral("Broken Links: 1"));

  // Right and "+" open, "-" closes.
  f.key(guide, Qt::Key_Right);
  EXPECT_TRUE(f.shownOpen(guide));
  EXPECT_EQ(f.total(), QStringLiteral("Total Links: 12"));
  f.key(guide, Qt::Key_Minus);
  EXPECT_FALSE(f.shownOpen(guide));
  EXPECT_EQ(f.total(), QStringLiteral("Total Links: 9"));
  f.key(guide, Qt::Key_Plus);
  EXPECT_TRUE(f.shownOpen(guide));
  EXPECT_EQ(f.total(), QStringLiteral("Total Links: 12"));

  // A click on the button of an open node closes it.
  f.clickButton(guide);
  EXPECT_FALSE(f.shownOpen(guide));
  EXPECT_EQ(f.total(), QStringLiteral("Total Links: 9"));

  // A double click on about.htm opens it: index.htm and committee.htm.
  const QModelIndex about = f.at({0});
  f.doubleClick(about);
  EXPECT_TRUE(f.shownOpen(about));
  EXPECT_EQ(f.total(), QStringLiteral("Total Links: 11"));
  EXPECT_EQ(f.web()->Items().GetFirstNode()->Item(0)->Item(1)->State(), TLinkState::Found);
}

// Qt's view may report a node open before it asked the model for its rows
// (while a layout of its own is still due); the user's expansion then runs from
// there, in the same order.
TEST(MainWindow, UserExpansionWhileTheViewsLayoutIsDue) {
  struct Case {
    const char* page;
    std::initializer_list<int> node;
    bool opens;
    const char* total;
  };
  const Case cases[] = {
      {kSite, {1}, true, "Total Links: 12"},                // docs\guide.htm
      {"newsroom/index.htm", {}, false, "Total Links: 1"},  // refused
  };
  for (const Case& c : cases) {
    Form f;
    f.typeAddress(dataPath(c.page));
    const QModelIndex node = f.at(c.node);
    f.view()->setAutoScroll(false);  // scrolling would lay out at once
    // Makes the node current without selecting it; the key below works on the current node.
    f.view()->selectionModel()->setCurrentIndex(node, QItemSelectionModel::NoUpdate);
    // A new icon size makes the view's layout due until the event loop runs.
    f.view()->setIconSize(QSize(1, 1));
    f.view()->setIconSize(NodeIconSize());
    QTest::keyClick(f.view(), Qt::Key_Plus);
    EXPECT_EQ(f.shownOpen(node), c.opens) << c.page;
    EXPECT_EQ(f.model()->rowCount(node), c.opens ? 3 : 0) << c.page;
    EXPECT_EQ(f.total(), QString::fromLatin1(c.total)) << c.page;
    // Lets the layout that was due take place. It must neither open the refused node nor close the
    // opened one.
    QCoreApplication::processEvents();
    EXPECT_EQ(f.shownOpen(node), c.opens) << c.page;
  }
}

// "*" opens the node and what is below it now, through the same path, and ends
// even though the site links back to itself.
TEST(MainWindow, AsteriskOpensWhatIsThereNodeByNode) {
  Form f;
  f.typeAddress(dataPath(kSite));
  const QModelIndex about = f.at({0});
  f.key(about, Qt::Key_Asterisk);
  // about.htm opens (2 links) and so does its index.htm (8 links); committee.htm
  // has none. The pages index.htm links to were read, but stay closed.
  EXPECT_TRUE(f.shownOpen(about));
  const QModelIndex index = f.model()->index(0, 0, about);
  EXPECT_TRUE(f.shownOpen(index));
  // 9 nodes were shown before; about.htm adds 2 and the index.htm below it adds 8, which makes 19.
  EXPECT_EQ(f.total(), QStringLiteral("Total Links: 19"));
  const QModelIndex innerAbout = f.model()->index(0, 0, index);
  // A node can report children and still have no rows: the model says that it can be opened, but
  // gives the rows only once it is open.
  EXPECT_TRUE(f.model()->hasChildren(innerAbout));
  EXPECT_FALSE(f.shownOpen(innerAbout));
  EXPECT_EQ(f.model()->rowCount(innerAbout), 0);
}

TEST(MainWindow, RefusedExpansionNeverShowsChildren) {
  Form f;
  f.typeAddress(dataPath("newsroom/index.htm"));
  const QModelIndex root = f.at({});
  EXPECT_TRUE(f.model()->hasChildren(root));  // read, but it is a news link by its name
  EXPECT_FALSE(f.shownOpen(root));
  EXPECT_EQ(f.total(), QStringLiteral("Total Links: 1"));
  // Counts insertions as they are announced, so rows that appeared briefly and were taken back
  // would be noticed too. The checks at the end alone would miss them.
  QSignalSpy inserted(f.model(), &QAbstractItemModel::rowsAboutToBeInserted);
  f.clickButton(root);
  f.key(root, Qt::Key_Right);
  f.key(root, Qt::Key_Asterisk);
  f.doubleClick(root);
  EXPECT_EQ(inserted.count(), 0);
  EXPECT_FALSE(f.shownOpen(root));
  EXPECT_EQ(f.model()->rowCount(root), 0);
  EXPECT_EQ(f.web()->VisibleCount(), 1);
  EXPECT_EQ(f.model()->data(root, TSiteTreeModel::imageIndexRole).toInt(), imgNewsLink);
}

// A collapse the site view refuses leaves the node shown open.
TEST(MainWindow, RefusedCollapseKeepsTheNodeOpen) {
  Form f;
  f.typeAddress(dataPath(kSite));
  // Refuses every collapse from here on. The click on the open root then asks for one, and view,
  // model and tree must all still agree that it is open, with 1 + 8 = 9 nodes visible.
  f.web()->OnCollapsing = [](TTreeView*, TTreeNode*, bool& allow) { allow = false; };
  const QModelIndex root = f.at({});
  f.clickButton(root);
  EXPECT_TRUE(f.shownOpen(root));
  EXPECT_EQ(f.model()->rowCount(root), 8);
  EXPECT_TRUE(f.web()->Items().GetFirstNode()->Expanded());
  EXPECT_EQ(f.web()->VisibleCount(), 9);
}

// ---- commands ---------------------------------------------------------------------

TEST(MainWindow, CollapseClosesEveryNodeAndShowsTheCollapsedCounts) {
  struct Case {
    const char* name;
    std::function<void(TMainForm&)> collapse;
  };
  const Case cases[] = {
      {"Collapse button", [](TMainForm& form) { form.ToolButton(4)->click(); }},
      {"Tools > Collapse", [](TMainForm& form) { form.Collapse1()->trigger(); }},
  };
  for (const Case& c : cases) {
    Form f;
    f.typeAddress(dataPath(kSite));
    f.clickButton(f.at({1}));
    ASSERT_EQ(f.total(), QStringLiteral("Total Links: 12"));
    c.collapse(f.form);
    EXPECT_FALSE(f.shownOpen(f.at({}))) << c.name;
    EXPECT_EQ(f.model()->rowCount(f.at({})), 0) << c.name;
    TTreeNode* root = f.web()->Items().GetFirstNode();
    EXPECT_EQ(root->Count(), 8) << c.name;
    for (int i = 0; i < root->Count(); ++i) EXPECT_FALSE(root->Item(i)->HasChildren()) << c.name;
    // The root alone shows: missing.htm is kept, hidden, and does not count.
    EXPECT_EQ(f.total(), QStringLiteral("Total Links: 1")) << c.name;
    EXPECT_EQ(f.broken(), QStringLiteral("Broken Links: 0")) << c.name;
  }
  // On an empty tree it does nothing.
  Form f;
  f.form.ToolButton(4)->click();
  EXPECT_TRUE(f.total().isEmpty());
  EXPECT_EQ(f.web()->Items().Count(), 0);
}

TEST(MainWindow, ClearEmptiesTheViewAndKeepsTheAddress) {
  struct Case {
    const char* name;
    bool open;
  };
  for (const Case& c : {Case{"empty tree", false}, Case{"full tree", true}}) {
    Form f;
    if (c.open) f.typeAddress(dataPath(kSite));
    const QString text = f.form.ComboBox1()->currentText();
    const QStringList history = historyOf(f.form);
    f.form.ToolButton(5)->click();
    EXPECT_EQ(f.web()->Items().Count(), 0) << c.name;
    EXPECT_EQ(f.model()->rowCount(), 0) << c.name;
    EXPECT_EQ(f.total(), QStringLiteral("Total Links: 0")) << c.name;
    EXPECT_EQ(f.broken(), QStringLiteral("Broken Links: 0")) << c.name;
    EXPECT_EQ(f.form.ComboBox1()->currentText(), text) << c.name;
    EXPECT_EQ(historyOf(f.form), history) << c.name;
    if (c.open) {
      // Clearing removes the nodes but not the root page's name.
      EXPECT_EQ(f.web()->RootPage(), dataPath(kSite).toStdString());
    }
  }
}

TEST(MainWindow, EditHandsTheSelectedNodeToTheDesktop) {
  Form f;
  f.form.Edit1()->trigger();  // nothing selected: nothing happens
  f.typeAddress(dataPath(kSite));
  // Opening a site selects no node, so there is still nothing to hand over.
  f.form.Edit1()->trigger();
  EXPECT_TRUE(f.opened.empty());

  // A right click selects the node and opens the popup menu for it.
  const QModelIndex web = f.at({3});
  QTest::mouseClick(f.view()->viewport(), Qt::RightButton, {}, f.textPoint(web));
  // The context menu event is built and sent by hand, at the point of the click, because the
  // simulated click only delivers press and release.
  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, f.textPoint(web),
                              f.view()->viewport()->mapToGlobal(f.textPoint(web)));
  QApplication::sendEvent(f.view()->viewport(), &menuEvent);
  // The menu is shown without blocking: sendEvent has returned and the menu is still open, so the
  // test closes it itself.
  EXPECT_TRUE(f.form.PopupMenu1()->isVisible());
  f.form.PopupMenu1()->close();
  EXPECT_EQ(f.web()->Selected(), f.web()->Items().GetFirstNode()->Item(3));
  f.form.Edit1()->trigger();
  f.select(f.at({}));
  f.form.Edit1()->trigger();
  ASSERT_EQ(f.opened.size(), 2u);
  EXPECT_EQ(f.opened[0], QUrl(QStringLiteral("http://www.example.com/maps.htm")));
  EXPECT_EQ(f.opened[1], QUrl::fromLocalFile(dataPath(kSite)));
}

TEST(MainWindow, EditTargetsForTheDesktop) {
  // Relative links are resolved against the current directory, so it is moved to the site's folder
  // and put back at the end. It belongs to the whole process, and other tests would otherwise run
  // in the wrong place.
  const std::string saved = CurrentDirectory();
  ASSERT_TRUE(SetCurrentDirectory(SITELARK_TEST_DATA "/gui/site"));
  const QString here = dataPath("site/");
  struct Case {
    std::string text;
    QString expected;
  };
  // Backslashes become slashes in web and file links alike. "..\nolinks.htm" climbs from site to
  // gui, and "#join" stays a fragment behind the file's address and does not become part of the
  // file name. An empty text gives an empty address.
  const Case cases[] = {
      {"http:\\\\www.example.com\\maps.htm", QStringLiteral("http://www.example.com/maps.htm")},
      {"mailto:secretary@example.com", QStringLiteral("mailto:secretary@example.com")},
      {"news:uk.rec.walking", QStringLiteral("news:uk.rec.walking")},
      {"ftp:\\\\ftp.example.com\\pub\\routes.zip",
       QStringLiteral("ftp://ftp.example.com/pub/routes.zip")},
      {"docs\\guide.htm", QUrl::fromLocalFile(here + QStringLiteral("docs/guide.htm")).toString()},
      {"..\\nolinks.htm", QUrl::fromLocalFile(dataPath("nolinks.htm")).toString()},
      {"about.htm#join", QUrl::fromLocalFile(here + QStringLiteral("about.htm")).toString() +
                             QStringLiteral("#join")},
      {"/var/www/page.htm", QStringLiteral("file:///var/www/page.htm")},
      {"", QString()},
  };
  // EXPECT and not ASSERT: a failed case must not leave the test before the directory is restored.
  for (const Case& c : cases) EXPECT_EQ(EditTarget(c.text).toString(), c.expected) << c.text;
  SetCurrentDirectory(saved);
}

TEST(MainWindow, EditingInPlaceWritesTheNodeText) {
  Form f;
  f.typeAddress(dataPath(kSite));
  const QModelIndex missing = f.at({2});
  f.select(missing);
  QTest::keyClick(f.view(), Qt::Key_F2);
  // F2 opens the view's editor on the clicked node and gives it the focus, which is how the test
  // gets hold of it.
  auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(editor, nullptr);
  editor->selectAll();
  QTest::keyClicks(editor, QStringLiteral("committee.htm"));
  QTest::keyClick(editor, Qt::Key_Return);
  QCoreApplication::processEvents();  // the view commits the edit right after the key
  EXPECT_EQ(f.web()->Items().GetFirstNode()->Item(2)->Text(), "committee.htm");
  EXPECT_EQ(f.model()->data(missing).toString(), QStringLiteral("committee.htm"));
}

// A page whose scan fails half way: the message reaches an error box titled with
// the application title, what ran before stays done, and the program goes on.
TEST(MainWindow, FailureInTheMiddleOfAScanShowsTheErrorBox) {
  QtHooks hooks;
  Form f;
  ModalCloser closer;
  closer.arm();
  f.typeAddress(dataPath("failing.htm"));
  ASSERT_TRUE(closer.seen);
  EXPECT_EQ(closer.title, QStringLiteral("Sitelark"));
  EXPECT_TRUE(closer.text.startsWith(QStringLiteral("Line too long"))) << closer.text.toStdString();
  // History recorded and root page set; the root keeps the links read before
  // the failure and is not opened; the counts show what the failure left.
  EXPECT_EQ(historyOf(f.form), QStringList{dataPath("failing.htm")});
  EXPECT_EQ(f.web()->RootPage(), dataPath("failing.htm").toStdString());
  TTreeNode* root = f.web()->Items().GetFirstNode();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->State(), TLinkState::Found);
  EXPECT_EQ(root->Count(), 3);
  EXPECT_FALSE(root->Expanded());
  EXPECT_FALSE(f.shownOpen(f.at({})));
  EXPECT_EQ(f.total(), QStringLiteral("Total Links: 1"));
  EXPECT_EQ(f.broken(), QStringLiteral("Broken Links: 0"));
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  // The program goes on.
  f.typeAddress(dataPath(kSite));
  EXPECT_EQ(f.total(), QStringLiteral("Total Links: 9"));
}

TEST(MainWindow, FailureWhileTheUserExpandsLeavesTheNodeOpen) {
  QtHooks hooks;
  Form f;
  f.typeAddress(dataPath("outer.htm"));
  ASSERT_EQ(f.total(), QStringLiteral("Total Links: 3"));
  const QModelIndex middle = f.at({0});
  ModalCloser closer;
  closer.arm();
  f.key(middle, Qt::Key_Right);  // reading failing.htm fails
  ASSERT_TRUE(closer.seen);
  EXPECT_EQ(closer.title, QStringLiteral("Sitelark"));
  EXPECT_TRUE(closer.text.startsWith(QStringLiteral("Line too long")));
  EXPECT_TRUE(f.shownOpen(middle));
  EXPECT_EQ(f.model()->rowCount(middle), 2);
  // The rows shown are counted, a turn of the event loop after the change.
  QCoreApplication::processEvents();
  EXPECT_EQ(f.total(), QStringLiteral("Total Links: 5"));
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(MainWindow, HourglassWhileReadingAndMessageBoxOfTheCore) {
  QtHooks hooks;
  // Qt stacks override pointers, so setting the hourglass twice without care would need two
  // restores. A single crDefault has to clear it completely.
  for (int i = 0; i < 2; ++i) SetScreenCursor(crHourGlass);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  SetScreenCursor(crDefault);  // the default pointer, however often it was set
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

  // While the user's expansion reads pages the pointer is the hourglass.
  Form f;
  f.typeAddress(dataPath(kSite));
  std::vector<Qt::CursorShape> shapes;
  // Notes the pointer each time the model reports changed nodes, which happens in the middle of
  // the expansion. An arrow stands for "no hourglass".
  QObject::connect(f.model(), &QAbstractItemModel::dataChanged, [&] {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    shapes.push_back(cursor ? cursor->shape() : Qt::ArrowCursor);
  });
  f.clickButton(f.at({1}));
  // Without at least one recorded shape the loop below would pass without checking anything.
  ASSERT_FALSE(shapes.empty());
  for (Qt::CursorShape shape : shapes) EXPECT_EQ(shape, Qt::WaitCursor);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

  // The tokenizer's own message box.
  ModalCloser closer;
  closer.arm();
  ShowErrorMessageBox("Error", "FSourcePtr^ = x");
  ASSERT_TRUE(closer.seen);
  EXPECT_EQ(closer.title, QStringLiteral("Error"));
  EXPECT_EQ(closer.text, QStringLiteral("FSourcePtr^ = x"));
}

TEST(MainWindow, HelpContentsShowsTheHelpDocument) {
  Form f;
  EXPECT_EQ(f.form.HelpWindow(), nullptr);
  f.form.ToolButton(7)->click();
  THelpWindow* help = f.form.HelpWindow();
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->isVisible());
  EXPECT_EQ(help->Browser()->source().fragment(), QStringLiteral("CONTENTS"));
  EXPECT_EQ(help->Browser()->documentTitle(), QStringLiteral("Sitelark"));
  const QString text = help->Browser()->toPlainText();
  for (const char* topic : {"Open", "Save", "Exit", "Collapse", "Clear", "Check Links", "Contents",
                            "About", "Edit", "Address (Local):", "Total Links", "Broken Links"})
    EXPECT_TRUE(text.contains(QLatin1String(topic))) << topic;
  // Every item of the menus, the node's menu and the panel, and every key they
  // answer to, is told of.
  std::vector<QAction*> actions;
  for (QAction* header : f.form.menuBar()->actions()) {
    actions.push_back(header);
    for (QAction* action : header->menu()->actions()) actions.push_back(action);
  }
  for (QAction* action : f.form.PopupMenu1()->actions()) actions.push_back(action);
  for (QAction* action : f.form.BrokenLinksPanel()->List()->actions()) actions.push_back(action);
  for (QAction* action : actions) {
    if (action->isSeparator()) continue;
    QString caption = action->text().remove(QLatin1Char('&'));
    if (caption.endsWith(QStringLiteral("..."))) caption.chop(3);
    EXPECT_TRUE(text.contains(caption)) << caption.toStdString();
    for (const QKeySequence& key : action->shortcuts())
      EXPECT_TRUE(text.contains(key.toString(QKeySequence::NativeText)))
          << key.toString().toStdString();
  }
  for (const char* topic : {"Drop", "Web rules", "Classic rules", "Group by Target", "Cancel"})
    EXPECT_TRUE(text.contains(QLatin1String(topic))) << topic;
  EXPECT_FALSE(text.contains(QStringLiteral("File, Tools and Help")));
  // The topics are anchors the window can show.
  help->ShowTopic(QStringLiteral("EDIT"));
  EXPECT_GT(help->Browser()->verticalScrollBar()->value(), 0);
  f.form.HelpContentsItem()->trigger();
  EXPECT_EQ(f.form.HelpWindow(), help);  // one help window
  EXPECT_EQ(help->Browser()->source().fragment(), QStringLiteral("CONTENTS"));
}

TEST(MainWindow, AboutShowsTheAboutBox) {
  Form f;
  EXPECT_EQ(f.form.AboutDlg1()->Title(), QStringLiteral("Sitelark"));
  EXPECT_EQ(f.form.AboutDlg1()->Copyright(), QStringLiteral("1998"));
  ModalCloser closer;
  closer.arm();
  f.form.HelpAboutItem()->trigger();
  // The closer only finds modal windows, so this shows that the box appeared and was modal.
  // Closing it must leave the main window open.
  EXPECT_TRUE(closer.seen);
  EXPECT_TRUE(f.form.isVisible());
  EXPECT_EQ(f.form.windowTitle(), QStringLiteral("Sitelark and Link Checker"));
}

// A name without an extension gets the one of the rule set's index; a name
// with one keeps it; the question comes only for a file that exists.
TEST(MainWindow, SaveAddsTheExtensionAndAsksBeforeReplacing) {
  struct Row {
    bool webRules;
    const char* typed;
    const char* written;
  };
  const Row rows[] = {
      {false, "siteindex", "siteindex.htm"}, {true, "siteindex", "siteindex.html"},
      {false, "index.", "index.htm"},        {true, "map.v2", "map.v2"},
      {true, "old.HTM", "old.HTM"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.typed);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Form f;
    if (row.webRules) f.form.WebLinkRulesItem()->trigger();
    f.typeAddress(dataPath(kSite));
    std::vector<QString> asked;
    f.form.confirmReplace = [&](const QString& name) {
      asked.push_back(name);
      return false;
    };
    f.form.executeSaveDialog = [] { return std::optional<QString>(); };
    f.form.ToolButton(2)->click();
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    const QString typed = dir.filePath(QString::fromLatin1(row.typed));
    const QString written = dir.filePath(QString::fromLatin1(row.written));
    f.form.executeSaveDialog = [&] { return std::optional<QString>(typed); };
    f.form.FileSaveItem()->trigger();
    EXPECT_TRUE(asked.empty());
    QFile file(written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith("<HTML>\r\n"));
    file.close();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
              QStringList{QString::fromLatin1(row.written)});

    // Again: now the file exists, and No leaves it as it is.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("mine");
    file.close();
    f.form.FileSaveItem()->trigger();
    EXPECT_EQ(asked, std::vector<QString>{written});
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("mine"));
  }
}

TEST(MainWindow, CheckRefreshesTheCountsWhenThePassEnds) {
  Form f;
  f.typeAddress(dataPath("nolinks.htm"));
  // Opening the page already filled both panels with these same texts. They are emptied so that
  // the check itself has to write them again.
  f.form.StatusPanel(1)->clear();
  f.form.StatusPanel(2)->clear();
  f.form.ToolButton(6)->click();  // no web links: the pass ends at once
  EXPECT_EQ(f.total(), QStringLiteral("Total Links: 1"));
  EXPECT_EQ(f.broken(), QStringLiteral("Broken Links: 0"));
}

TEST(MainWindow, ExitClosesTheWindow) {
  Form f;
  f.form.FileExitItem()->trigger();
  // Form holds the window by value, so it can still be asked after it has closed.
  EXPECT_FALSE(f.form.isVisible());
}

}  // namespace
