// The Broken Links panel sorted and grouped by target: a target that many
// pages link is one row with its count, opening to the links; grouping and
// sorting stay right while scans and checks add, change and take rows; the
// rows go to the clipboard and to a CSV file as spreadsheets read them; a
// local target's folder opens on the desktop.
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QTreeView>
#include <algorithm>
#include <string>

#include "../core/TestHttpServer.h"
#include "BrokenLinksModel.h"
#include "BrokenLinksPanel.h"
#include "BrokenTargetsModel.h"
#include "WindowFixture.h"

using namespace Qt::StringLiterals;

namespace {

bool writePage(const QString& name, const std::string& text) {
  QFile file(name);
  return file.open(QIODevice::WriteOnly) &&
         file.write(QByteArray::fromStdString(text)) == static_cast<qint64>(text.size());
}

QString cell(const QAbstractItemModel* model, int row, int column, const QModelIndex& parent = {}) {
  return model->data(model->index(row, column, parent)).toString();
}

// A target's row as "target | links | state", each of its links below it as
// "  link | page | line", in the order the model has them.
QStringList groupsOf(const QAbstractItemModel* model) {
  QStringList lines;
  for (int row = 0; row < model->rowCount(); ++row) {
    lines << cell(model, row, TBrokenTargetsModel::targetColumn) + QStringLiteral(" | ") +
                 cell(model, row, TBrokenTargetsModel::countColumn) + QStringLiteral(" | ") +
                 cell(model, row, TBrokenTargetsModel::stateColumn);
    const QModelIndex target = model->index(row, 0);
    for (int child = 0; child < model->rowCount(target); ++child)
      lines << QStringLiteral("  ") +
                   cell(model, child, TBrokenTargetsModel::targetColumn, target) +
                   QStringLiteral(" | ") +
                   cell(model, child, TBrokenTargetsModel::pageColumn, target) +
                   QStringLiteral(" | ") +
                   cell(model, child, TBrokenTargetsModel::lineColumn, target);
  }
  return lines;
}

// The same groups whatever their order: what a model built afresh must show.
QStringList canonical(const QAbstractItemModel* model) {
  QStringList groups;
  const QStringList lines = groupsOf(model);
  QStringList current;
  auto close = [&] {
    if (current.isEmpty()) return;
    QStringList children = current.mid(1);
    children.sort();
    groups << (QStringList{current.front()} + children).join(QLatin1Char('\n'));
    current.clear();
  };
  for (const QString& line : lines) {
    if (!line.startsWith(QStringLiteral("  "))) close();
    current << line;
  }
  close();
  groups.sort();
  return groups;
}

// Lines compared as one text, which a failure prints readably.
std::string text(const QStringList& lines) { return lines.join(QLatin1Char('\n')).toStdString(); }

struct PanelWindow : WindowFixture {
  TBrokenLinksPanel* panel() { return form.BrokenLinksPanel(); }
  TBrokenLinksModel* rows() { return panel()->Model(); }
  QSortFilterProxyModel* shown() { return panel()->Shown(); }
  PanelWindow() { form.BrokenLinksItem()->trigger(); }
  // The live groups agree with groups made now from the list of links.
  void expectGroupsRight() {
    rows()->Flush();
    TBrokenTargetsModel fresh(rows());
    EXPECT_EQ(text(canonical(panel()->Targets())), text(canonical(&fresh)));
    EXPECT_EQ(text(canonical(panel()->Targets())), text(canonical(panel()->Shown())));
  }
  void selectShownRow(int row, const QModelIndex& parent = {}) {
    panel()->List()->selectionModel()->select(
        shown()->index(row, 0, parent),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
};

// Each row the list shows as "link | line".
QStringList linksShown(QAbstractItemModel* shown) {
  QStringList lines;
  for (int row = 0; row < shown->rowCount(); ++row)
    lines << cell(shown, row, TBrokenLinksModel::linkColumn) + QStringLiteral(" | ") +
                 cell(shown, row, TBrokenLinksModel::lineColumn);
  return lines;
}

// Four pages link one missing gone/changelog.htm, in two spellings; the
// index links two more missing pages.
TEST(BrokenTargets, SortsAndGroupsTheLinksOfOneMissingTarget) {
  PanelWindow w;
  const QString dir = fixturePath("grouped");
  w.typeAddress(dir + QStringLiteral("/index.htm"));
  for (int row : {0, 1, 2}) w.open(w.at({row}));
  w.rows()->Flush();
  QTreeView* list = w.panel()->List();
  // At first in the order found.
  EXPECT_EQ(text(linksShown(w.shown())),
            text(QStringList{u"zeta.htm | 5"_s, u"sub/lost.htm | 6"_s, u"gone/changelog.htm | 2"_s,
                             u"gone/changelog.htm | 2"_s, u"gone/changelog.htm | 12"_s,
                             u"../gone/changelog.htm | 2"_s}));
  list->sortByColumn(TBrokenLinksModel::linkColumn, Qt::AscendingOrder);
  EXPECT_EQ(text(linksShown(w.shown())),
            text(QStringList{u"../gone/changelog.htm | 2"_s, u"gone/changelog.htm | 2"_s,
                             u"gone/changelog.htm | 2"_s, u"gone/changelog.htm | 12"_s,
                             u"sub/lost.htm | 6"_s, u"zeta.htm | 5"_s}));
  // Lines sort as numbers (the links on line 2 come in any order).
  list->sortByColumn(TBrokenLinksModel::lineColumn, Qt::DescendingOrder);
  const QStringList byLine = linksShown(w.shown());
  EXPECT_EQ(text(byLine.mid(0, 3)), text(QStringList{u"gone/changelog.htm | 12"_s,
                                                     u"sub/lost.htm | 6"_s, u"zeta.htm | 5"_s}));
  for (const QString& line : byLine.mid(3)) EXPECT_TRUE(line.endsWith(u" | 2"_s)) << text({line});

  const QString gone = dir + QStringLiteral("/gone/changelog.htm");
  const QString zeta = dir + QStringLiteral("/zeta.htm");
  const QString lost = dir + QStringLiteral("/sub/lost.htm");
  const QString index = dir + QStringLiteral("/index.htm");
  w.panel()->GroupItem()->trigger();
  ASSERT_TRUE(w.panel()->Grouped());
  EXPECT_TRUE(list->rootIsDecorated());
  // The most linked target first.
  EXPECT_EQ(
      groupsOf(w.shown()),
      (QStringList{gone + u" | 4 | broken"_s, u"  gone/changelog.htm | a.htm | 2"_s,
                   u"  gone/changelog.htm | b.htm | 2"_s, u"  gone/changelog.htm | b.htm | 12"_s,
                   u"  ../gone/changelog.htm | sub\\c.htm | 2"_s, zeta + u" | 1 | broken"_s,
                   u"  zeta.htm | "_s + index + u" | 5"_s, lost + u" | 1 | broken"_s,
                   u"  sub/lost.htm | "_s + index + u" | 6"_s}));
  list->sortByColumn(TBrokenTargetsModel::targetColumn, Qt::AscendingOrder);
  EXPECT_EQ(
      groupsOf(w.shown()),
      (QStringList{gone + u" | 4 | broken"_s, u"  ../gone/changelog.htm | sub\\c.htm | 2"_s,
                   u"  gone/changelog.htm | a.htm | 2"_s, u"  gone/changelog.htm | b.htm | 2"_s,
                   u"  gone/changelog.htm | b.htm | 12"_s, lost + u" | 1 | broken"_s,
                   u"  sub/lost.htm | "_s + index + u" | 6"_s, zeta + u" | 1 | broken"_s,
                   u"  zeta.htm | "_s + index + u" | 5"_s}));
  w.expectGroupsRight();

  // A double click on a link selects its node; on a target it only opens it.
  const QModelIndex goneRow = w.shown()->index(0, 0);
  list->expand(goneRow);
  const QModelIndex fromC = w.shown()->index(0, 0, goneRow);
  list->scrollTo(fromC);
  const QPoint p = list->visualRect(fromC).center();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, p);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, p);
  ASSERT_NE(w.web()->Selected(), nullptr);
  EXPECT_EQ(w.web()->Selected(), w.root()->Item(2)->Item(0));

  // Open Containing Folder: the folder of a missing page, or the nearest one
  // there is; a target's row stands for its links.
  struct Folder {
    int row;
    int child;  // -1: the target's row
    QString folder;
  };
  const Folder folders[] = {{1, -1, dir + QStringLiteral("/sub")}, {0, 1, dir}, {0, -1, dir}};
  for (const Folder& f : folders) {
    w.opened.clear();
    if (f.child < 0)
      w.selectShownRow(f.row);
    else
      w.selectShownRow(f.child, w.shown()->index(f.row, 0));
    ASSERT_TRUE(w.panel()->OpenFolderItem()->isEnabled());
    w.panel()->OpenFolderItem()->trigger();
    EXPECT_EQ(w.opened, std::vector<QUrl>{QUrl::fromLocalFile(f.folder)}) << f.row << f.child;
  }

  // Back to the list: it keeps its own sorting.
  w.panel()->GroupItem()->trigger();
  EXPECT_FALSE(w.panel()->Grouped());
  EXPECT_EQ(list->header()->sortIndicatorSection(), TBrokenLinksModel::lineColumn);
  EXPECT_EQ(linksShown(w.shown()).value(0), u"gone/changelog.htm | 12"_s);

  // Collapse takes the links of the pages below the root; opening the root
  // and b.htm again brings two of them back.
  w.panel()->SetGrouped(true);
  w.form.Collapse1()->trigger();
  w.expectGroupsRight();
  EXPECT_EQ(w.panel()->Targets()->rowCount(), 2);
  w.open(w.at({}));
  w.open(w.at({1}));
  w.expectGroupsRight();
  // In its sorted place, though it came last.
  EXPECT_EQ(text(groupsOf(w.shown()).mid(0, 1)), text({gone + u" | 2 | broken"_s}));
  // So do the links the list got meanwhile: still by line, the highest first.
  w.panel()->SetGrouped(false);
  QList<int> lines;
  for (int row = 0; row < w.shown()->rowCount(); ++row)
    lines << cell(w.shown(), row, TBrokenLinksModel::lineColumn).toInt();
  EXPECT_EQ(lines, (QList<int>{12, 6, 5, 2}));
}

// Links to a web server on 127.0.0.1 under both rule sets: the targets fill
// in as the answers come, and a pass whose answers change takes a target away.
TEST(BrokenTargets, GroupingStaysRightWhileACheckAddsAndTakesRows) {
  for (const bool webRules : {false, true}) {
    SCOPED_TRACE(webRules ? "web rules" : "classic rules");
    TestHttpServer server;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::string page;
    for (const char* path :
         {"/gone.htm", "/found.htm", "/403.htm", "/gone.htm", "/403.htm", "/gone.htm"})
      page += "<A HREF=\"" + server.Url(path) + "\">x</A>\n";
    const QString index = dir.filePath(QStringLiteral("index.htm"));
    ASSERT_TRUE(writePage(index, page));

    PanelWindow w;
    if (webRules) w.form.WebLinkRulesItem()->trigger();
    w.panel()->SetGrouped(true);
    w.typeAddress(index);
    // After every change the list announces, the groups hold exactly its links.
    int wrong = 0;
    int changes = 0;
    auto compare = [&] {
      ++changes;
      int grouped = 0;
      const TBrokenTargetsModel* targets = w.panel()->Targets();
      for (int row = 0; row < targets->rowCount(); ++row)
        grouped += targets->rowCount(targets->index(row, 0));
      if (grouped != w.rows()->rowCount() || w.shown()->rowCount() != targets->rowCount()) ++wrong;
    };
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
      QObject::connect(w.rows(), signal, w.panel(), compare);
    QObject::connect(w.rows(), &QAbstractItemModel::dataChanged, w.panel(), compare);

    w.form.CheckLinks1()->trigger();
    ASSERT_TRUE(waitFor([&] { return !w.web()->RemoteCheckRunning(); }));
    w.expectGroupsRight();
    const QString goneUrl = QString::fromStdString(server.Url("/gone.htm"));
    const QString forbiddenUrl = QString::fromStdString(server.Url("/403.htm"));
    const QStringList groups = groupsOf(w.shown());
    ASSERT_EQ(groups.size(), 7) << groups.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(groups[0], goneUrl + u" | 3 | broken"_s);
    EXPECT_EQ(groups[4], forbiddenUrl + u" | 2 | unverified"_s);
    EXPECT_GT(changes, 0);
    EXPECT_EQ(wrong, 0);

    // A web link has no folder.
    w.selectShownRow(0);
    EXPECT_FALSE(w.panel()->OpenFolderItem()->isEnabled());
    w.panel()->OpenContainingFolder();
    EXPECT_TRUE(w.opened.empty());

    TestHttpAnswer fine;
    fine.body = "fine";
    server.Route("/gone.htm", fine);
    w.form.CheckLinks1()->trigger();
    ASSERT_TRUE(waitFor([&] { return !w.web()->RemoteCheckRunning(); }));
    w.expectGroupsRight();
    EXPECT_EQ(groupsOf(w.shown()).value(0), forbiddenUrl + u" | 2 | unverified"_s);
    EXPECT_EQ(w.shown()->rowCount(), 1);
    EXPECT_EQ(wrong, 0);
  }
}

// A link whose name holds a comma, a quote and a line break: the clipboard
// gets tab-separated lines and the CSV file RFC 4180 fields, each with a
// header line, and neither loses or splits a field.
TEST(BrokenTargets, CopyAndExportQuoteWhatNeedsIt) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString index = dir.filePath(QStringLiteral("index.htm"));
  ASSERT_TRUE(
      writePage(index, "<A HREF='we,ird\"na\nme.htm'>x</A>\n<A HREF=\"plain.htm\">y</A>\n"));
  PanelWindow w;
  w.typeAddress(index);
  w.rows()->Flush();
  ASSERT_EQ(w.rows()->rowCount(), 2);
  // The classic rules take the whole quoted name, whatever the quotes.
  const QString link =
      w.rows()
          ->NodeData(w.rows()->NodeAt(0), TBrokenLinksModel::linkColumn, Qt::DisplayRole)
          .toString();
  ASSERT_EQ(link.toStdString(), "A HREF='we,ird\"na\nme.htm'");
  const QString hostile = dir.filePath(link);
  auto quoted = [](QString text) { return u"\""_s + text.replace(u"\""_s, u"\"\""_s) + u"\""_s; };
  const QString plain = dir.filePath(u"plain.htm"_s);
  const QString reason =
      w.rows()
          ->NodeData(w.rows()->NodeAt(0), TBrokenLinksModel::reasonColumn, Qt::DisplayRole)
          .toString();

  // Ctrl+C in the list copies the selected rows, in the order shown.
  QTreeView* list = w.panel()->List();
  list->setFocus();
  list->selectAll();
  QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
  const QString copied = QGuiApplication::clipboard()->text();
  const QString header = u"Target\tLink\tState\tPage\tLine\tReason\n"_s;
  EXPECT_EQ(copied.toStdString(),
            (header + quoted(hostile) + u"\t"_s + quoted(link) + u"\tbroken\t"_s + index +
             u"\t1\t"_s + reason + u"\n"_s + plain + u"\tplain.htm\tbroken\t"_s + index +
             u"\t3\t"_s + reason + u"\n"_s)
                .toStdString());
  // Only the selection.
  w.selectShownRow(1);
  w.panel()->CopyItem()->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
            (header + plain + u"\tplain.htm\tbroken\t"_s + index + u"\t3\t"_s + reason + u"\n"_s)
                .toStdString());

  // Export writes every row, whatever is selected, as CSV with CR LF lines.
  const QString csv = dir.filePath(u"broken.csv"_s);
  w.panel()->executeExportDialog = [&] { return std::optional<QString>(csv); };
  w.panel()->ExportItem()->trigger();
  QFile file(csv);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString expected = u"Target,Link,State,Page,Line,Reason\r\n"_s + quoted(hostile) + u","_s +
                           quoted(link) + u",broken,"_s + index + u",1,"_s + reason + u"\r\n"_s +
                           plain + u",plain.htm,broken,"_s + index + u",3,"_s + reason + u"\r\n"_s;
  EXPECT_EQ(QString::fromUtf8(file.readAll()).toStdString(), expected.toStdString());

  // Never over a page of the site: the export is refused and the page kept.
  w.panel()->executeExportDialog = [&] { return std::optional<QString>(index); };
  EXPECT_ANY_THROW(w.panel()->ExportCsv());
  QFile page(index);
  ASSERT_TRUE(page.open(QIODevice::ReadOnly));
  EXPECT_TRUE(page.readAll().startsWith("<A HREF='we,ird"));
  // Cancel writes nothing.
  w.panel()->executeExportDialog = [] { return std::optional<QString>(); };
  w.panel()->ExportCsv();
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            (QStringList{u"broken.csv"_s, u"index.htm"_s}));
}

}  // namespace
