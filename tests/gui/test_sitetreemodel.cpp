// The site tree model: rows exist only for nodes the core holds expanded, the
// user's expansion passes the core's may-expand step before any row appears,
// and Qt's own model checker finds nothing wrong while the tree grows and shrinks.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QImage>
#include <QSignalSpy>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "Images.h"
#include "SiteTreeModel.h"
#include "twWebView.h"

namespace {

std::string dataFile(const char* relative) {
  return std::string(SITELARK_TEST_DATA "/gui/") + relative;
}

// Collects what Qt's model checker reports.
class ModelCheckLog {
 public:
  ModelCheckLog() {
    messages() = {};
    previous_ = qInstallMessageHandler(&ModelCheckLog::handler);
  }
  ~ModelCheckLog() { qInstallMessageHandler(previous_); }
  static QStringList& messages() {
    static QStringList list;
    return list;
  }

 private:
  static void handler(QtMsgType, const QMessageLogContext& context, const QString& text) {
    if (context.category && QByteArray(context.category).startsWith("qt.modeltest"))
      messages().append(text);
  }
  QtMessageHandler previous_ = nullptr;
};

struct Site {
  TWebView view;
  TImageList images = MakeNodeImageList();
  std::unique_ptr<TSiteTreeModel> model = std::make_unique<TSiteTreeModel>(&view, &images);

  TTreeNode* root() { return view.Items().GetFirstNode(); }
  TTreeNode* child(int i) { return root()->Item(i); }
  QModelIndex indexOf(const TTreeNode* node) { return model->IndexFromNode(node); }
  // Open as the main window opens a site: root page, then the root one level from code.
  void open(const char* relative) {
    view.SetRootPage(dataFile(relative));
    view.Expand(root(), false);
  }
};

// Every shown node has rows exactly when the core holds it expanded.
void expectMirror(Site& site, const QModelIndex& parent = {}) {
  TSiteTreeModel& model = *site.model;
  const int rows = model.rowCount(parent);
  if (!parent.isValid()) {
    ASSERT_EQ(rows, site.view.Items().TopLevelCount());
  } else {
    const TTreeNode* node = model.NodeFromIndex(parent);
    ASSERT_EQ(rows, node->Expanded() ? node->Count() : 0) << node->Text();
    ASSERT_EQ(model.hasChildren(parent), node->HasChildren()) << node->Text();
  }
  for (int r = 0; r < rows; ++r) expectMirror(site, model.index(r, 0, parent));
}

TEST(SiteTreeModel, RowsExistOnlyForExpandedNodes) {
  Site site;
  QSignalSpy followed(site.model.get(), &TSiteTreeModel::ExpandRequested);
  site.view.SetRootPage(dataFile("site/index.htm"));
  const QModelIndex root = site.indexOf(site.root());
  EXPECT_EQ(site.model->rowCount(root), 0);
  EXPECT_TRUE(site.model->hasChildren(root));
  EXPECT_TRUE(site.model->canFetchMore(root));
  EXPECT_EQ(followed.count(), 0);

  site.view.Expand(site.root(), false);
  EXPECT_EQ(site.model->rowCount(root), 8);
  EXPECT_FALSE(site.model->canFetchMore(root));
  ASSERT_EQ(followed.count(), 1);  // a view is told to show the root open
  EXPECT_EQ(followed.at(0).at(0).value<QModelIndex>(), root);
  // The children were scanned one level ahead: about.htm has children, yet no rows.
  const QModelIndex about = site.model->index(0, 0, root);
  EXPECT_EQ(site.model->data(about).toString(), QStringLiteral("about.htm"));
  EXPECT_TRUE(site.model->hasChildren(about));
  EXPECT_EQ(site.model->rowCount(about), 0);
  expectMirror(site);
}

// What happens, in order, when a node opens: from code the expanded step runs
// before any row shows; for the user the rows show first.
TEST(SiteTreeModel, ExpansionOrderFromCodeAndByUser) {
  struct Case {
    const char* name;
    bool byUser;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"from code", false, {"may expand", "expanded (1 visible, 0 rows)", "rows 3"}},
      {"by the user", true, {"may expand", "rows 3", "expanded (4 visible, 3 rows)"}},
  };
  for (const Case& c : cases) {
    Site site;
    site.open("site/index.htm");
    TTreeNode* guide = site.child(1);  // docs\guide.htm, three links
    ASSERT_EQ(guide->Text(), "docs\\guide.htm");
    const QModelIndex guideIndex = site.indexOf(guide);
    ASSERT_TRUE(guideIndex.isValid());
    // The root's children stay as they are; only guide's part is recorded.
    std::vector<std::string> log;
    site.view.OnExpanding = [&](TTreeView*, TTreeNode* node, bool&) {
      if (node == guide) log.push_back("may expand");
    };
    site.view.OnExpanded = [&](TTreeView*, TTreeNode* node) {
      if (node != guide) return;
      log.push_back("expanded (" + std::to_string(site.view.VisibleCount() - 9 + 1) + " visible, " +
                    std::to_string(site.model->rowCount(guideIndex)) + " rows)");
    };
    QObject::connect(site.model.get(), &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex& parent, int first, int last) {
                       if (parent == guideIndex)
                         log.push_back("rows " + std::to_string(last - first + 1));
                     });
    if (c.byUser) {
      ASSERT_TRUE(site.model->canFetchMore(guideIndex));
      site.model->fetchMore(guideIndex);
      EXPECT_TRUE(site.model->CompleteExpansion(guideIndex));
    } else {
      site.view.Expand(guide, false);
    }
    EXPECT_EQ(log, c.expected) << c.name;
    expectMirror(site);
  }
}

// A refused expansion never shows a row, not even for a moment.
TEST(SiteTreeModel, RefusedExpansionShowsNoRows) {
  struct Case {
    const char* name;
    const char* rootPage;
    bool refuseInHandler;
    int image;
  };
  const Case cases[] = {
      {"a root whose name holds a keyword", "newsroom/index.htm", false, imgNewsLink},
      {"an OnExpanding handler says no", "site/index.htm", true, imgPage},
  };
  for (const Case& c : cases) {
    Site site;
    site.view.SetRootPage(dataFile(c.rootPage));
    if (c.refuseInHandler)
      site.view.OnExpanding = [](TTreeView*, TTreeNode*, bool& allow) { allow = false; };
    const QModelIndex root = site.indexOf(site.root());
    QSignalSpy aboutToInsert(site.model.get(), &QAbstractItemModel::rowsAboutToBeInserted);
    ASSERT_TRUE(site.model->canFetchMore(root)) << c.name;
    site.model->fetchMore(root);
    EXPECT_EQ(aboutToInsert.count(), 0) << c.name;
    EXPECT_EQ(site.model->rowCount(root), 0) << c.name;
    EXPECT_FALSE(site.root()->Expanded()) << c.name;
    EXPECT_EQ(site.view.VisibleCount(), 1) << c.name;
    // The view is told to close the node again; its image was set all the same.
    EXPECT_FALSE(site.model->CompleteExpansion(root)) << c.name;
    EXPECT_EQ(site.model->data(root, TSiteTreeModel::imageIndexRole).toInt(), c.image) << c.name;
    // Not asked twice in one attempt (Qt's view fetches more than once) ...
    site.model->fetchMore(root);
    EXPECT_FALSE(site.model->canFetchMore(root)) << c.name;
    // ... but a later attempt asks again.
    QCoreApplication::processEvents();
    EXPECT_TRUE(site.model->canFetchMore(root)) << c.name;
    EXPECT_EQ(aboutToInsert.count(), 0) << c.name;
  }
}

// Without a view to report it, a fetched expansion still completes once control
// returns to the event loop: the children's pages are read.
TEST(SiteTreeModel, FetchedExpansionCompletesWithoutAView) {
  Site site;
  site.open("site/index.htm");
  TTreeNode* about = site.child(0);
  ASSERT_EQ(about->Count(), 2);  // index.htm, committee.htm: read ahead, not yet scanned
  EXPECT_EQ(about->Item(1)->State(), TLinkState::Unchecked);
  site.model->fetchMore(site.indexOf(about));
  EXPECT_TRUE(about->Expanded());
  EXPECT_EQ(about->Item(1)->State(), TLinkState::Unchecked);
  QCoreApplication::processEvents();
  EXPECT_EQ(about->Item(1)->State(), TLinkState::Found);
  expectMirror(site);
}

TEST(SiteTreeModel, CollapseRemovesRowsAndDeletionUpdatesExpandButtons) {
  Site site;
  site.open("site/index.htm");
  TTreeNode* guide = site.child(1);
  site.view.Expand(guide, false);
  const QModelIndex guideIndex = site.indexOf(guide);
  ASSERT_EQ(site.model->rowCount(guideIndex), 3);

  QSignalSpy removed(site.model.get(), &QAbstractItemModel::rowsRemoved);
  QSignalSpy closed(site.model.get(), &TSiteTreeModel::CollapseRequested);
  QSignalSpy changed(site.model.get(), &QAbstractItemModel::dataChanged);
  ASSERT_TRUE(site.view.UserCollapse(guide));
  ASSERT_GE(removed.count(), 1);
  EXPECT_EQ(removed.at(0).at(0).value<QModelIndex>(), guideIndex);
  EXPECT_EQ(site.model->rowCount(guideIndex), 0);
  EXPECT_EQ(closed.count(), 1);
  // Collapsing deleted what was read below guide's children: ..\index.htm lost
  // its children, which the model reports as a change of that (hidden) node.
  EXPECT_FALSE(guide->Item(0)->HasChildren());
  expectMirror(site);

  // The collapse of the root deletes the children of about.htm while it is
  // shown: its expand button must go.
  const QModelIndex about = site.indexOf(site.child(0));
  changed.clear();
  site.view.FullCollapse();
  bool aboutChanged = false;
  for (const auto& args : changed) aboutChanged |= args.at(0).value<QModelIndex>() == about;
  EXPECT_TRUE(aboutChanged);
  EXPECT_EQ(site.model->rowCount(site.indexOf(site.root())), 0);
  expectMirror(site);
}

TEST(SiteTreeModel, EditingWritesTheNodeText) {
  Site site;
  site.open("site/index.htm");
  const QModelIndex missing = site.model->index(2, 0, site.indexOf(site.root()));
  EXPECT_TRUE(site.model->flags(missing) & Qt::ItemIsEditable);
  QSignalSpy changed(site.model.get(), &QAbstractItemModel::dataChanged);
  EXPECT_TRUE(site.model->setData(missing, QStringLiteral("committee.htm")));
  EXPECT_EQ(site.child(2)->Text(), "committee.htm");
  EXPECT_EQ(site.model->data(missing, Qt::EditRole).toString(), QStringLiteral("committee.htm"));
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>(), missing);
}

TEST(SiteTreeModel, ClearResetsTheModel) {
  Site site;
  site.open("site/index.htm");
  QSignalSpy reset(site.model.get(), &QAbstractItemModel::modelReset);
  site.view.Items().Clear();
  EXPECT_EQ(reset.count(), 1);
  EXPECT_EQ(site.model->rowCount(), 0);
  EXPECT_FALSE(site.model->hasChildren());
}

// Counts the pixels of a kind in a column range of an image.
int countPixels(const QImage& image, int x0, int x1, bool (*kind)(QColor)) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = x0; x < x1; ++x)
      if (kind(image.pixelColor(x, y))) ++n;
  return n;
}
bool greenish(QColor c) { return c.alpha() > 128 && c.green() > 150 && c.red() < 100; }
bool yellowish(QColor c) {
  return c.alpha() > 128 && c.red() > 200 && c.green() > 150 && c.blue() < 120;
}
bool opaque(QColor c) { return c.alpha() > 0; }

TEST(SiteTreeModel, StateImageShowsLeftOfTheKindImage) {
  const TImageList images = MakeNodeImageList();
  ASSERT_EQ(images.Count(), 10);
  for (int i = 0; i < images.Count(); ++i) EXPECT_FALSE(images.Pixmap(i).isNull()) << i;
  const int width = NodeIconSize().width();

  const QImage found = ComposeNodeIcon(images, stFound, imgPage).toImage().scaled(NodeIconSize());
  EXPECT_GT(countPixels(found, 0, 16, greenish), 10);  // the tick on the left
  EXPECT_EQ(countPixels(found, 0, 16, yellowish), 0);
  EXPECT_GT(countPixels(found, 18, width, yellowish), 40);  // the folder on the right
  EXPECT_EQ(countPixels(found, 18, width, greenish), 0);

  const QImage none = ComposeNodeIcon(images, -1, imgPage).toImage().scaled(NodeIconSize());
  EXPECT_EQ(countPixels(none, 0, 16, opaque), 0);  // the slot stays, empty
  EXPECT_GT(countPixels(none, 18, width, yellowish), 40);

  // A local page shows the open folder while selected.
  Site site;
  site.open("site/index.htm");
  const QIcon icon = site.model->data(site.indexOf(site.root()), Qt::DecorationRole).value<QIcon>();
  const QImage normal = icon.pixmap(NodeIconSize(), QIcon::Normal).toImage();
  const QImage selected = icon.pixmap(NodeIconSize(), QIcon::Selected).toImage();
  EXPECT_TRUE(site.root()->Classified());
  EXPECT_NE(normal, selected);
}

// Qt's model checker watches while the tree is opened, expanded, edited,
// collapsed and cleared. It fetches every node it can, as a user opening
// everything would.
TEST(SiteTreeModel, PassesQtsModelChecker) {
  ModelCheckLog log;
  Site site;
  QAbstractItemModelTester tester(site.model.get(),
                                  QAbstractItemModelTester::FailureReportingMode::Warning);
  site.open("site/index.htm");
  QCoreApplication::processEvents();
  expectMirror(site);
  site.view.Expand(site.child(1), false);
  site.view.EditText(site.child(2), "about.htm");
  site.view.UserCollapse(site.child(1));
  QCoreApplication::processEvents();
  expectMirror(site);
  site.view.FullCollapse();
  site.view.Items().Clear();
  site.open("newsroom/index.htm");
  QCoreApplication::processEvents();
  expectMirror(site);
  EXPECT_TRUE(ModelCheckLog::messages().isEmpty())
      << ModelCheckLog::messages().join(QLatin1Char('\n')).toStdString();
}

}  // namespace
