// What a desktop user expects of the window: the node's popup commands and
// tooltip, the standard keys, access keys of their own, opening by dropping a
// file, the open dialog's filters, error boxes that name the page, and the
// window kept on the screen at any scale factor.
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <set>

#include "Application.h"
#include "FindBar.h"
#include "HelpWindow.h"
#include "NodeToolTip.h"
#include "ScreenFit.h"
#include "UiHooks.h"
#include "WindowFixture.h"

namespace {

QString clipboard() { return QGuiApplication::clipboard()->text(); }

void writeFile(const QString& name, const QByteArray& bytes) {
  QFile file(name);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << name.toStdString();
  file.write(bytes);
}

// ---- the node's popup menu and tooltip ------------------------------------------

TEST(NodeCommands, RightClickSelectsAndEachCommandActsOnTheNode) {
  WindowFixture w;
  w.typeAddress(fixturePath("site/index.htm"));
  QClipboard* board = QGuiApplication::clipboard();
  struct Case {
    int row;
    QString link;
    QString target;
    QUrl opened;
  };
  const QString site = fixturePath("site/");
  const Case cases[] = {
      {3, QStringLiteral("http://www.example.com/maps.htm"),
       QStringLiteral("http://www.example.com/maps.htm"),
       QUrl(QStringLiteral("http://www.example.com/maps.htm"))},
      {1, QStringLiteral("docs/guide.htm"), site + QStringLiteral("docs/guide.htm"),
       QUrl::fromLocalFile(site + QStringLiteral("docs/guide.htm"))},
      {6, QStringLiteral("about.htm#join"), site + QStringLiteral("about.htm"),
       QUrl(QUrl::fromLocalFile(site + QStringLiteral("about.htm")).toString() +
            QStringLiteral("#join"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    const QModelIndex index = w.at({c.row});
    const QPoint p = w.view()->visualRect(index).center();
    QTest::mouseClick(w.view()->viewport(), Qt::RightButton, {}, p);
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, p, w.view()->viewport()->mapToGlobal(p));
    QApplication::sendEvent(w.view()->viewport(), &menuEvent);
    ASSERT_TRUE(w.form.PopupMenu1()->isVisible());
    w.form.PopupMenu1()->close();
    EXPECT_EQ(w.web()->Selected(), w.root()->Item(c.row));

    board->clear();
    w.form.CopyLinkItem()->trigger();
    EXPECT_EQ(clipboard(), c.link);
    w.form.CopyTargetItem()->trigger();
    EXPECT_EQ(clipboard(), c.target);
    w.opened.clear();
    w.form.OpenInBrowserItem()->trigger();
    ASSERT_EQ(w.opened.size(), 1u);
    EXPECT_EQ(w.opened[0], c.opened);

    // Ctrl+C in the tree copies the link, as Copy Link does.
    board->clear();
    w.view()->setFocus();
    QTest::keyClick(w.view(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard(), c.link);
  }
  // In the address box Ctrl+C keeps copying the box's own text.
  QLineEdit* edit = w.form.ComboBox1()->lineEdit();
  edit->setFocus();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard(), fixturePath("site/index.htm"));
}

TEST(NodeCommands, WithNothingSelectedNothingHappens) {
  WindowFixture w;
  QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
  for (QAction* a : {w.form.CopyLinkItem(), w.form.CopyTargetItem(), w.form.OpenInBrowserItem()})
    a->trigger();
  EXPECT_EQ(clipboard(), QStringLiteral("kept"));
  EXPECT_TRUE(w.opened.empty());
}

// Under the web rules a link is kept as written and resolved; the tooltip shows
// both, the page, line and column, and the state with its reason.
TEST(NodeToolTip, ShowsLinkTargetPlaceAndStateWithReason) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString page = dir.filePath(QStringLiteral("page.html"));
  writeFile(page, "<p>\n  <a href=\"other.html\">o</a>\n<a href=\"http://[bad/\">b</a>\n");
  writeFile(dir.filePath(QStringLiteral("other.html")), "<p>other</p>\n");
  WindowFixture w;
  w.form.WebLinkRulesItem()->trigger();
  w.typeAddress(page);
  ASSERT_EQ(w.root()->Count(), 2);

  const QString local = NodeToolTip(*w.web(), w.root()->Item(0));
  const QStringList lines = local.split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 4) << local.toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("other.html"));
  EXPECT_EQ(lines[1], QStringLiteral("Leads to: ") + dir.filePath(QStringLiteral("other.html")));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^On page: %1, line 2, column \\d+$")
                                     .arg(QRegularExpression::escape(page)))
                  .match(lines[2])
                  .hasMatch())
      << lines[2].toStdString();
  EXPECT_EQ(lines[3], QStringLiteral("Page link, found"));

  const QString bad = NodeToolTip(*w.web(), w.root()->Item(1));
  EXPECT_TRUE(bad.startsWith(QStringLiteral("http://[bad/\nOn page: "))) << bad.toStdString();
  EXPECT_TRUE(bad.endsWith(QStringLiteral("\nOther link, broken: not a valid URL")))
      << bad.toStdString();
  // The tree shows the same text as its tooltip.
  const QString shown =
      w.at({1}).data(Qt::ToolTipRole).toString().replace(QChar::Nbsp, QLatin1Char(' '));
  EXPECT_TRUE(shown.contains(QStringLiteral("not a valid URL"))) << shown.toStdString();
  EXPECT_EQ(NodeToolTip(*w.web(), w.root()).split(QLatin1Char('\n')).value(1),
            QStringLiteral("Root page"));
  // Copy Link copies the link as written under these rules too.
  w.select(w.at({0}));
  w.form.CopyLinkItem()->trigger();
  EXPECT_EQ(clipboard(), QStringLiteral("other.html"));
}

// ---- keys -------------------------------------------------------------------------

TEST(Keys, StandardShortcutsReachTheirCommands) {
  WindowFixture w;
  int opens = 0;
  int saves = 0;
  w.form.executeOpenDialog = [&] {
    ++opens;
    return std::optional<QString>();
  };
  w.form.executeSaveDialog = [&] {
    ++saves;
    return std::optional<QString>();
  };
  w.typeAddress(fixturePath("nolinks.htm"));
  w.view()->setFocus();
  QTest::keyClick(&w.form, Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(opens, 1);
  QTest::keyClick(&w.form, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(saves, 1);

  // F9 runs the check, also from the address box; with no web links it ends at
  // once and refreshes the counts.
  for (QWidget* where :
       {static_cast<QWidget*>(&w.form), static_cast<QWidget*>(w.form.ComboBox1()->lineEdit())}) {
    w.form.StatusPanel(2)->clear();
    QTest::keyClick(where, Qt::Key_F9);
    ASSERT_TRUE(waitFor([&] { return !w.web()->RemoteCheckRunning(); }));
    EXPECT_EQ(w.broken(), QStringLiteral("Broken Links: 0"));
  }
  // F5 and Ctrl+R reload the cleared tree from disk.
  for (const QKeyCombination key : {QKeyCombination(Qt::Key_F5), Qt::CTRL | Qt::Key_R}) {
    w.form.Clear1()->trigger();
    ASSERT_EQ(w.web()->Items().Count(), 0);
    QTest::keyClick(w.view(), key.key(), key.keyboardModifiers());
    EXPECT_EQ(w.web()->Items().Count(), 1);
    EXPECT_EQ(w.form.StatusPanelText(1), QStringLiteral("Total Links: 1"));
  }
  w.view()->setFocus();

  QTest::keyClick(&w.form, Qt::Key_F1);
  THelpWindow* help = w.form.HelpWindow();
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->isVisible());
  QApplication::setActiveWindow(help);
  ASSERT_EQ(QApplication::activeWindow(), help);
  QTest::keyClick(help->Browser(), Qt::Key_W, Qt::ControlModifier);
  EXPECT_FALSE(help->isVisible());

  QApplication::setActiveWindow(&w.form);
  QTest::keyClick(&w.form, Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(w.form.FindBar()->isVisible());
  QTest::keyClick(&w.form, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_FALSE(w.form.isVisible());
}

// Every item of a menu has an access key of its own, and the old ones stay.
TEST(Keys, AccessKeysAreUniqueWithinEachMenu) {
  WindowFixture w;
  for (QAction* header : w.form.menuBar()->actions()) {
    std::set<QChar> keys;
    for (QAction* action : header->menu()->actions()) {
      if (action->isSeparator()) continue;
      const QString text = action->text();
      const qsizetype amp = text.indexOf(QLatin1Char('&'));
      ASSERT_GE(amp, 0) << text.toStdString();
      EXPECT_TRUE(keys.insert(text.at(amp + 1).toLower()).second) << text.toStdString();
    }
  }
  EXPECT_EQ(w.form.Collapse1()->text(), QStringLiteral("&Collapse"));
  EXPECT_EQ(w.form.Clear1()->text(), QStringLiteral("C&lear"));
}

// ---- opening ------------------------------------------------------------------------

TEST(Open, DroppingAFileOpensItAsTheRootPage) {
  WindowFixture w;
  const QString page = fixturePath("site/index.htm");
  QMimeData web;
  web.setUrls({QUrl(QStringLiteral("http://www.example.com/"))});
  QDragEnterEvent refused(QPoint(50, 50), Qt::CopyAction, &web, Qt::LeftButton, {});
  QApplication::sendEvent(&w.form, &refused);
  EXPECT_FALSE(refused.isAccepted());

  QMimeData file;
  file.setUrls({QUrl::fromLocalFile(page)});
  QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &file, Qt::LeftButton, {});
  QApplication::sendEvent(&w.form, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &file, Qt::LeftButton, {});
  QApplication::sendEvent(&w.form, &drop);
  EXPECT_EQ(w.web()->RootPage(), page.toStdString());
  EXPECT_EQ(w.form.ComboBox1()->currentText(), page);
  EXPECT_EQ(w.form.ComboBox1()->itemText(0), page);  // recorded as Enter records it
  EXPECT_TRUE(w.root()->Expanded());
  EXPECT_EQ(w.form.StatusPanelText(1), QStringLiteral("Total Links: 9"));
}

TEST(Open, TheOpenDialogListsHtmlPagesOfBothExtensionsThenAllFiles) {
  TMainForm form;  // the real open dialog
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QStringList filters;
  withModal([&] { form.FileOpenItem()->trigger(); },
            [&](QWidget* modal) {
              auto* dialog = qobject_cast<QFileDialog*>(modal);
              ASSERT_NE(dialog, nullptr);
              filters = dialog->nameFilters();
              dialog->reject();
            });
  EXPECT_EQ(filters, (QStringList{QStringLiteral("HTML files (*.htm *.html)"),
                                  QStringLiteral("All files (*)")}));
  EXPECT_EQ(form.WebView1()->Items().Count(), 0);
}

// ---- errors -------------------------------------------------------------------------

// The error box names the page that failed, after the message, both for the
// root page and for a page read ahead while the user opens a node.
TEST(Errors, TheErrorBoxNamesThePage) {
  InstallUiHooks();
  WindowFixture w;
  struct Case {
    const char* root;
    std::function<void(WindowFixture&)> then;
  };
  const Case cases[] = {
      {"failing.htm", [](WindowFixture&) {}},
      {"outer.htm", [](WindowFixture& f) { f.open(f.at({0})); }},
  };
  for (const Case& c : cases) {
    QString text;
    withModal(
        [&] {
          w.typeAddress(fixturePath(c.root));
          c.then(w);
        },
        [&](QWidget* modal) {
          auto* box = qobject_cast<QMessageBox*>(modal);
          ASSERT_NE(box, nullptr);
          text = box->text();
          box->button(QMessageBox::Ok)->click();
        });
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^Line too long on line \\d+\\n\\nPage: .*%1$")
                               .arg(QRegularExpression::escape(QStringLiteral("failing.htm"))))
            .match(text)
            .hasMatch())
        << c.root << ": " << text.toStdString();
  }
  InstallCursorHook({});
  InstallMessageBoxHook({});
}

// ---- the window on the screen ---------------------------------------------------------

TEST(ScreenFit, FitsARectangleIntoTheRoomThereIs) {
  struct Case {
    QRect wanted;
    QRect available;
    QRect fitted;
  };
  const Case cases[] = {
      {{240, 170, 530, 371}, {0, 0, 1280, 800}, {240, 170, 530, 371}},       // fits: kept
      {{240, 170, 530, 371}, {0, 0, 640, 400}, {110, 29, 530, 371}},         // moved in
      {{240, 170, 530, 371}, {0, 0, 400, 300}, {0, 0, 400, 300}},            // shrunk
      {{240, 170, 530, 371}, {1280, 24, 1280, 776}, {1280, 170, 530, 371}},  // second screen
      {{240, 170, 530, 371}, {}, {240, 170, 530, 371}},                      // no screen known
  };
  for (const Case& c : cases)
    EXPECT_EQ(FitRect(c.wanted, c.available), c.fitted) << c.available.width();
}

// The frame a window manager adds counts: its title bar must not go above the
// screen, nor its bottom edge (the status bar) below it.
TEST(ScreenFit, PlacesTheFrameInsideTheRoomThereIs) {
  const QMargins openbox(1, 20, 1, 5);
  struct Case {
    const char* what;
    QRect available;
    QMargins frame;
    QRect wantedFrame;
    QSize smallest;
    QRect geometry;  // inside the frame
  };
  const Case cases[] = {
      {"fits", {0, 0, 1280, 800}, openbox, {240, 170, 530, 371}, {}, {241, 190, 528, 346}},
      {"no frame known yet", {0, 0, 1280, 800}, {}, {240, 170, 530, 371}, {}, {240, 170, 530, 371}},
      // A 1024 x 768 screen at scale factor 2: 512 x 384 with a task bar of 10.
      {"moved up, frame kept on",
       {0, 0, 512, 374},
       openbox,
       {240, 170, 530, 371},
       {},
       {1, 23, 510, 346}},
      {"shrunk to the room",
       {0, 0, 400, 300},
       openbox,
       {240, 170, 530, 371},
       {},
       {1, 20, 398, 275}},
      {"centred help window",
       {0, 0, 512, 384},
       openbox,
       {-4, -38, 520, 460},
       {},
       {1, 20, 510, 359}},
      {"second screen",
       {1280, 24, 1280, 776},
       openbox,
       {240, 170, 530, 371},
       {},
       {1281, 190, 528, 346}},
      {"cannot shrink so far: the corner stays on",
       {0, 0, 400, 300},
       openbox,
       {240, 170, 530, 371},
       {450, 320},
       {1, 20, 450, 320}},
      {"no screen known", {}, openbox, {240, 170, 530, 371}, {}, {241, 190, 528, 346}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PlacedGeometry(c.available, c.frame, c.wantedFrame, c.smallest), c.geometry)
        << c.what;
}

// Run also with QT_SCALE_FACTOR at 1.5 and 2 (see CMakeLists.txt): the window and
// the help window lie inside the screen's available area, at their designed
// place and size where they fit.
TEST(WindowGeometry, InsideTheAvailableArea) {
  WindowFixture w;
  const QByteArray factor = qgetenv("QT_SCALE_FACTOR");
  if (!factor.isEmpty()) {
    EXPECT_DOUBLE_EQ(w.form.devicePixelRatio(), factor.toDouble());
  }
  const QRect available = w.form.screen()->availableGeometry();
  EXPECT_TRUE(available.contains(w.form.frameGeometry()))
      << available.width() << "x" << available.height() << " window " << w.form.frameGeometry().x()
      << "," << w.form.frameGeometry().y() << " " << w.form.frameGeometry().width() << "x"
      << w.form.frameGeometry().height() << " min " << w.form.minimumSizeHint().width() << "x"
      << w.form.minimumSizeHint().height();
  if (available.contains(kMainFormGeometry)) {
    EXPECT_EQ(w.form.frameGeometry(), kMainFormGeometry);
  }
  w.form.HelpContents();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.form.HelpWindow()));
  const QRect help = w.form.HelpWindow()->frameGeometry();
  EXPECT_TRUE(available.contains(help))
      << help.x() << "," << help.y() << " " << help.width() << "x" << help.height();
  // The dialogs too, title bar and all.
  for (QAction* item : {w.form.HelpAboutItem(), w.form.PreferencesItem()}) {
    QRect shown;
    withModal([&] { item->trigger(); },
              [&](QWidget* modal) {
                shown = modal->frameGeometry();
                static_cast<QDialog*>(modal)->reject();
              });
    EXPECT_TRUE(available.contains(shown))
        << item->text().toStdString() << " " << shown.x() << "," << shown.y() << " "
        << shown.width() << "x" << shown.height();
  }
}

}  // namespace
