// The Broken Links panel: its rows follow the tree as pages are scanned, links
// checked, nodes collapsed and the tree cleared, and a row leads to its node.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QTreeView>
#include <string>

#include "../core/TestHttpServer.h"
#include "BrokenLinksModel.h"
#include "BrokenLinksPanel.h"
#include "WindowFixture.h"

namespace {

bool writePage(const QString& name, const std::string& text) {
  QFile file(name);
  return file.open(QIODevice::WriteOnly) &&
         file.write(QByteArray::fromStdString(text)) == static_cast<qint64>(text.size());
}

// Each row as "link | state | page | line | reason".
QStringList rowsOf(TBrokenLinksModel* model) {
  model->Flush();
  QStringList rows;
  for (int row = 0; row < model->rowCount(); ++row) {
    QStringList cells;
    for (int column = 0; column < TBrokenLinksModel::columnTotal; ++column)
      cells << model->data(model->index(row, column)).toString();
    rows << cells.join(QStringLiteral(" | "));
  }
  return rows;
}

struct PanelWindow : WindowFixture {
  TBrokenLinksPanel* panel() { return form.BrokenLinksPanel(); }
  TBrokenLinksModel* rows() { return panel()->Model(); }
  // The panel counts the broken links it lists, which are all the tree holds;
  // the status bar those the tree shows.
  void expectCountsAgree() {
    rows()->Flush();
    EXPECT_EQ(rows()->BrokenCount(), web()->BrokenCount());
    EXPECT_EQ(QStringLiteral("Broken Links: %1").arg(web()->VisibleBrokenCount()), broken());
    EXPECT_TRUE(panel()->windowTitle().startsWith(
        QStringLiteral("Broken Links (%1").arg(rows()->BrokenCount())))
        << panel()->windowTitle().toStdString();
  }
};

TEST(BrokenLinksPanel, OffAtStartAndShownFromTheViewMenu) {
  PanelWindow w;
  EXPECT_FALSE(w.panel()->isVisible());
  w.form.BrokenLinksItem()->trigger();
  EXPECT_TRUE(w.panel()->isVisible());
  EXPECT_EQ(w.panel()->windowTitle(), QStringLiteral("Broken Links (0)"));
}

// The title holds the counts; the View menu's item keeps its caption and its
// access key: Alt+V, B shows the panel.
TEST(BrokenLinksPanel, TheMenuItemKeepsItsAccessKeyWhenTheTitleCounts) {
  PanelWindow w;
  w.typeAddress(fixturePath("site/index.htm"));
  w.rows()->Flush();
  EXPECT_EQ(w.panel()->windowTitle(), QStringLiteral("Broken Links (1)"));
  EXPECT_EQ(w.form.BrokenLinksItem()->text(), QStringLiteral("&Broken Links"));
  ASSERT_FALSE(w.panel()->isVisible());
  QTest::keyClick(&w.form, Qt::Key_V, Qt::AltModifier);
  auto* view = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(view, nullptr);
  QTest::keyClick(view, Qt::Key_B);
  EXPECT_TRUE(w.panel()->isVisible());
}

TEST(BrokenLinksPanel, RowsFollowScanCollapseAndClear) {
  PanelWindow w;
  w.form.BrokenLinksItem()->trigger();
  w.typeAddress(fixturePath("site/index.htm"));
  const QString index = fixturePath("site/index.htm");
  EXPECT_EQ(rowsOf(w.rows()),
            QStringList{QStringLiteral("missing.htm | broken | %1 | 7 | not found").arg(index)});
  w.expectCountsAgree();

  // Opening docs/guide.htm reads its pages one level ahead: ../gone.htm is missing.
  w.open(w.at({1}));
  EXPECT_EQ(
      rowsOf(w.rows()),
      (QStringList{QStringLiteral("missing.htm | broken | %1 | 7 | not found").arg(index),
                   QStringLiteral("../gone.htm | broken | docs\\guide.htm | 5 | not found")}));
  w.expectCountsAgree();
  EXPECT_EQ(w.panel()->windowTitle(), QStringLiteral("Broken Links (2)"));

  // Collapse deletes the grandchildren of the root, and their rows with them;
  // missing.htm is listed still, but no longer shown in the tree.
  w.form.Collapse1()->trigger();
  EXPECT_EQ(rowsOf(w.rows()),
            QStringList{QStringLiteral("missing.htm | broken | %1 | 7 | not found").arg(index)});
  w.expectCountsAgree();
  EXPECT_EQ(w.broken(), QStringLiteral("Broken Links: 0"));

  w.form.Clear1()->trigger();
  EXPECT_TRUE(rowsOf(w.rows()).isEmpty());
  QCoreApplication::processEvents();
  EXPECT_EQ(w.panel()->windowTitle(), QStringLiteral("Broken Links (0)"));
  w.expectCountsAgree();
}

// A page with web links checked against a server on 127.0.0.1: broken and
// unverified links come in as the answers do; the title counts both.
TEST(BrokenLinksPanel, RowsFollowTheRemoteCheck) {
  TestHttpServer server;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  std::string page;
  for (const char* path : {"/found.htm", "/gone.htm", "/nothing", "/403.htm"})
    page += "<A HREF=\"" + server.Url(path) + "\">x</A>\n";
  const QString index = dir.filePath(QStringLiteral("index.htm"));
  ASSERT_TRUE(writePage(index, page));

  PanelWindow w;
  w.form.BrokenLinksItem()->trigger();
  w.typeAddress(index);
  EXPECT_TRUE(rowsOf(w.rows()).isEmpty());
  w.form.CheckLinks1()->trigger();
  ASSERT_TRUE(waitFor([&] { return !w.web()->RemoteCheckRunning(); }));
  const QStringList rows = rowsOf(w.rows());
  ASSERT_EQ(rows.size(), 3) << rows.join(QLatin1Char('\n')).toStdString();
  QStringList states;
  for (int row = 0; row < w.rows()->rowCount(); ++row) {
    EXPECT_NE(w.rows()->NodeAt(row), w.root()->Item(0)) << "the page that was found";
    states << w.rows()->data(w.rows()->index(row, TBrokenLinksModel::stateColumn)).toString();
  }
  states.sort();
  // A 404 is broken whatever the address; a 403 proves nothing.
  EXPECT_EQ(states, (QStringList{QStringLiteral("broken"), QStringLiteral("broken"),
                                 QStringLiteral("unverified")}));
  QCoreApplication::processEvents();
  EXPECT_EQ(w.panel()->windowTitle(), QStringLiteral("Broken Links (2, 1 unverified)"));
  w.expectCountsAgree();

  // A pass whose answers change takes rows away again.
  TestHttpAnswer fine;
  fine.body = "fine";
  server.Route("/gone.htm", fine);
  w.form.CheckLinks1()->trigger();
  ASSERT_TRUE(waitFor([&] { return !w.web()->RemoteCheckRunning(); }));
  EXPECT_EQ(rowsOf(w.rows()).size(), 2);
  w.expectCountsAgree();
}

// A double click or Enter on a row selects its node in the tree, opening the
// closed parent that hides it.
TEST(BrokenLinksPanel, DoubleClickAndEnterSelectTheNode) {
  PanelWindow w;
  w.form.BrokenLinksItem()->trigger();
  w.typeAddress(fixturePath("site/index.htm"));
  w.open(w.at({1}));
  // Closing docs/guide.htm keeps its children (and their rows) but hides them.
  w.view()->collapse(w.at({1}));
  TTreeNode* guide = w.root()->Item(1);
  ASSERT_FALSE(guide->Expanded());
  ASSERT_EQ(rowsOf(w.rows()).size(), 2);
  QTreeView* list = w.panel()->List();

  const QModelIndex gone = w.panel()->Shown()->mapFromSource(w.rows()->index(1, 0));
  const QPoint p = list->visualRect(gone).center();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, p);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, p);
  EXPECT_TRUE(guide->Expanded());
  EXPECT_EQ(w.web()->Selected(), guide->Item(2));
  EXPECT_EQ(w.view()->currentIndex(), w.model()->IndexFromNode(guide->Item(2)));

  list->setFocus();
  list->setCurrentIndex(w.panel()->Shown()->mapFromSource(w.rows()->index(0, 0)));
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(w.web()->Selected(), w.root()->Item(2));
  EXPECT_EQ(QApplication::focusWidget(), w.view());
}

}  // namespace

namespace {

// The node menu's Check This Link: one request for the selected web link, no
// other link touched, and the panel and the counts follow.
TEST(CheckThisLink, ChecksTheSelectedWebLinkAlone) {
  TestHttpServer server;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string page = "<A HREF=\"" + server.Url("/found.htm") + "\">x</A>\n<A HREF=\"" +
                           server.Url("/gone.htm") + "\">y</A>\n<A HREF=\"local.htm\">z</A>\n";
  const QString index = dir.filePath(QStringLiteral("index.htm"));
  ASSERT_TRUE(writePage(index, page));

  PanelWindow w;
  w.typeAddress(index);
  // A page is no web link: nothing to check there.
  w.select(w.at({2}));
  w.form.PopupMenu1()->aboutToShow();
  EXPECT_FALSE(w.form.CheckThisLinkItem()->isEnabled());

  w.select(w.at({1}));
  w.form.PopupMenu1()->aboutToShow();
  ASSERT_TRUE(w.form.CheckThisLinkItem()->isEnabled());
  w.form.CheckThisLinkItem()->trigger();
  ASSERT_TRUE(waitFor([&] { return !w.web()->RemoteCheckRunning(); }));
  EXPECT_EQ(w.root()->Item(1)->State(), TLinkState::Broken);
  EXPECT_EQ(w.root()->Item(0)->State(), TLinkState::Unchecked);
  EXPECT_EQ(server.Hits("/found.htm"), 0);
  EXPECT_EQ(server.Hits("/gone.htm"), 1);
  EXPECT_EQ(w.broken(), QStringLiteral("Broken Links: 2"));  // gone.htm and local.htm
}

}  // namespace
