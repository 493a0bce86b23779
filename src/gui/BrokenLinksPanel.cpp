/*
 * Shows the links model in one tree view, either flat or grouped by target, and turns its rows
 * into text for the clipboard or a CSV file. Each of the two models sits behind its own sorting
 * proxy, and SetGrouped swaps the proxy the view uses; Shown and Grouped read the current mode
 * back from the view. Commands gather their links through ShownNodes, which maps shown rows back
 * to tree nodes in the order on screen. The title follows the model's CountsChanged, and the
 * enabled actions follow the selection.
 */
#include "BrokenLinksPanel.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QSortFilterProxyModel>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

#include "Application.h"
#include "BrokenLinksModel.h"
#include "BrokenTargetsModel.h"
#include "HtmlTool.h"
#include "IndexFile.h"
#include "SiteTreeModel.h"
#include "twWebView.h"

namespace {

// Each view gets a proxy of its own, so the flat and the grouped list remember separate sort
// columns.
QSortFilterProxyModel* sorter(QAbstractItemModel* source, QObject* parent) {
  auto* proxy = new QSortFilterProxyModel(parent);
  // Rows that come and change during a scan or a check take their sorted place.
  proxy->setDynamicSortFilter(true);
  proxy->setSortCaseSensitivity(Qt::CaseInsensitive);
  proxy->setSourceModel(source);
  return proxy;
}

// As spreadsheets read it: quoted, with quotes doubled, when the field holds
// the delimiter, a quote or a line break.
QString field(const QString& text, QChar delimiter) {
  if (!text.contains(delimiter) && !text.contains(QLatin1Char('"')) &&
      !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
    return text;
  QString quoted = text;
  // Quotes are doubled before the outer pair is added, so that the outer pair stays single: with a
  // comma as delimiter, a,"b" becomes "a,""b""".
  quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

}  // namespace

// The members are built in the order they are declared: targets_ needs model_, and the proxies
// need both.
TBrokenLinksPanel::TBrokenLinksPanel(TWebView* view, QWidget* parent)
    : QDockWidget(parent),
      view_(view),
      model_(new TBrokenLinksModel(view, this)),
      targets_(new TBrokenTargetsModel(model_, this)),
      sortedLinks_(sorter(model_, this)),
      sortedTargets_(sorter(targets_, this)),
      list_(new QTreeView(this)) {
  setObjectName(QStringLiteral("BrokenLinksPanel"));
  // At first the links in the order they were found, the targets with the
  // most links first.
  sortedLinks_->sort(-1);
  sortedTargets_->sort(TBrokenTargetsModel::countColumn, Qt::DescendingOrder);
  list_->setModel(sortedLinks_);
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setAlternatingRowColors(true);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setTextElideMode(Qt::ElideMiddle);
  list_->header()->setStretchLastSection(true);
  list_->header()->setSortIndicatorClearable(true);
  // Turning sorting on sorts at once by the header's indicator, so the indicator is cleared first;
  // otherwise the list would lose the order in which the links were found.
  list_->header()->setSortIndicator(-1, Qt::AscendingOrder);
  list_->setSortingEnabled(true);
  list_->setColumnWidth(TBrokenLinksModel::linkColumn, 200);
  list_->setColumnWidth(TBrokenLinksModel::stateColumn, 70);
  list_->setColumnWidth(TBrokenLinksModel::pageColumn, 200);
  list_->setColumnWidth(TBrokenLinksModel::lineColumn, 45);
  list_->installEventFilter(this);

  auto make = [this](const QString& caption, const QString& hint) {
    auto* action = new QAction(caption, this);
    action->setStatusTip(hint);
    return action;
  };
  group_ = make(QStringLiteral("&Group by Target"),
                QStringLiteral("One row per target with the links that lead to it"));
  group_->setCheckable(true);
  copy_ = make(QStringLiteral("&Copy"), QStringLiteral("Copy the selected rows"));
  copy_->setShortcut(QKeySequence::Copy);
  // Keeps Ctrl+C to the widgets that carry this action and their children, so that other parts of
  // the window can use the same keys.
  copy_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  export_ = make(QStringLiteral("&Export CSV..."), QStringLiteral("Save every row as a CSV file"));
  openFolder_ = make(QStringLiteral("Open Containing &Folder"),
                     QStringLiteral("Open the folder of the selected local target"));
  // SetGrouped checks the action in its turn; the round ends there, because SetGrouped returns
  // when the mode is already the one asked for.
  connect(group_, &QAction::toggled, this, [this](bool on) { SetGrouped(on); });
  // The commands run inside RunCommand, so that a failure, such as a file that cannot be written,
  // ends in an error box instead of leaving the slot as an exception.
  connect(copy_, &QAction::triggered, this, [this] { RunCommand([&] { CopyRows(); }); });
  connect(export_, &QAction::triggered, this, [this] { RunCommand([&] { ExportCsv(); }); });
  connect(openFolder_, &QAction::triggered, this,
          [this] { RunCommand([&] { OpenContainingFolder(); }); });

  list_->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* separator = [this] {
    auto* line = new QAction(this);
    line->setSeparator(true);
    return line;
  }();
  auto* separator2 = new QAction(this);
  separator2->setSeparator(true);
  // With the ActionsContextMenu policy the context menu consists of the list's own actions, in
  // this order.
  list_->addActions({copy_, export_, separator, openFolder_, separator2, group_});

  auto* tools = new QToolBar(this);
  tools->setIconSize(QSize(16, 16));
  tools->setToolButtonStyle(Qt::ToolButtonTextOnly);
  tools->addAction(group_);
  tools->addSeparator();
  tools->addAction(copy_);
  tools->addAction(export_);
  tools->addAction(openFolder_);
  auto* body = new QWidget(this);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(tools);
  column->addWidget(list_, 1);
  setWidget(body);

  // Kept in a public function object, so the dialog can be replaced without touching ExportCsv. An
  // empty result means the user cancelled.
  executeExportDialog = [this]() -> std::optional<QString> {
    QFileDialog dialog(this, QStringLiteral("Export Broken Links"), QString(),
                       QStringLiteral("CSV files (*.csv)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().constFirst();
  };

  connect(list_, &QAbstractItemView::doubleClicked, this, &TBrokenLinksPanel::choose);
  connect(model_, &TBrokenLinksModel::CountsChanged, this, &TBrokenLinksPanel::updateTitle);
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TBrokenLinksPanel::updateActions);
  // The model was filled before its signal was connected, so the title and the actions are set
  // once by hand.
  updateTitle();
  updateActions();
}

QSortFilterProxyModel* TBrokenLinksPanel::Shown() const {
  return Grouped() ? sortedTargets_ : sortedLinks_;
}

bool TBrokenLinksPanel::Grouped() const { return list_->model() == sortedTargets_; }

void TBrokenLinksPanel::SetGrouped(bool grouped) {
  if (grouped == Grouped()) return;
  QSortFilterProxyModel* shown = grouped ? sortedTargets_ : sortedLinks_;
  // Each view keeps its own sorting; the header shows the one of the view shown.
  list_->setSortingEnabled(false);
  // Sorting is off while the model changes, so the old view's sort column is not applied to the
  // new proxy. The indicator is then set from the proxy's own column and order, and turning
  // sorting on again sorts by just those.
  list_->setModel(shown);
  list_->header()->setSortIndicator(shown->sortColumn(), shown->sortOrder());
  list_->setSortingEnabled(true);
  list_->setRootIsDecorated(grouped);
  list_->setColumnWidth(0, 200);
  if (grouped) {
    list_->setColumnWidth(TBrokenTargetsModel::countColumn, 45);
    list_->setColumnWidth(TBrokenTargetsModel::stateColumn, 70);
    list_->setColumnWidth(TBrokenTargetsModel::pageColumn, 200);
    list_->setColumnWidth(TBrokenTargetsModel::lineColumn, 45);
  } else {
    list_->setColumnWidth(TBrokenLinksModel::stateColumn, 70);
    list_->setColumnWidth(TBrokenLinksModel::pageColumn, 200);
    list_->setColumnWidth(TBrokenLinksModel::lineColumn, 45);
  }
  // setModel gives the view a new selection model, so the signal has to be connected again after
  // each switch, or the actions would stop following the selection.
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TBrokenLinksPanel::updateActions, Qt::UniqueConnection);
  // Needed when the mode is changed from code rather than by the action. The toggled signal this
  // raises comes back here and stops at the first test.
  if (group_->isChecked() != grouped) group_->setChecked(grouped);
  updateActions();
}

QString TBrokenLinksPanel::Title(int broken, int unverified) {
  // Title(3, 0) gives "Broken Links (3)" and Title(3, 2) gives "Broken Links (3, 2 unverified)".
  if (unverified == 0) return QStringLiteral("Broken Links (%1)").arg(broken);
  return QStringLiteral("Broken Links (%1, %2 unverified)").arg(broken).arg(unverified);
}

void TBrokenLinksPanel::updateTitle() {
  setWindowTitle(Title(model_->BrokenCount(), model_->UnverifiedCount()));
  // The dock names its menu item after its title: the item keeps its own
  // caption, and with it its access key.
  toggleViewAction()->setText(QStringLiteral("&Broken Links"));
}

TTreeNode* TBrokenLinksPanel::NodeAt(const QModelIndex& shown) const {
  // An index of the proxy not shown is turned down, since mapToSource accepts only indexes of its
  // own proxy.
  if (!shown.isValid() || shown.model() != Shown()) return nullptr;
  const QModelIndex source = Shown()->mapToSource(shown);
  return Grouped() ? targets_->NodeAt(source) : model_->NodeAt(source.row());
}

// Goes through the proxy's rows rather than the selection's ranges, so the result has the sorted
// order whatever order the rows were selected in.
std::vector<TTreeNode*> TBrokenLinksPanel::ShownNodes(bool selectedOnly) const {
  const QSortFilterProxyModel* shown = Shown();
  const QItemSelectionModel* selection = list_->selectionModel();
  std::vector<TTreeNode*> nodes;
  for (int row = 0; row < shown->rowCount(); ++row) {
    const QModelIndex top = shown->index(row, 0);
    const bool picked = !selectedOnly || selection->isRowSelected(row, {});
    if (!Grouped()) {
      if (picked) nodes.push_back(NodeAt(top));
      continue;
    }
    // A link is taken once even if both it and its target are selected. Of a target with three
    // links, selecting the target gives all three, and selecting only the second link gives that
    // one.
    for (int child = 0; child < shown->rowCount(top); ++child)
      if (picked || selection->isRowSelected(child, top))
        nodes.push_back(NodeAt(shown->index(child, 0, top)));
  }
  return nodes;
}

QString TBrokenLinksPanel::RowsText(const std::vector<TTreeNode*>& nodes, QChar delimiter,
                                    const QString& lineEnd) const {
  const int columns[] = {TBrokenLinksModel::linkColumn, TBrokenLinksModel::stateColumn,
                         TBrokenLinksModel::pageColumn, TBrokenLinksModel::lineColumn,
                         TBrokenLinksModel::reasonColumn};
  auto line = [&](const QStringList& fields) {
    QStringList out;
    for (const QString& text : fields) out << field(text, delimiter);
    return out.join(delimiter) + lineEnd;
  };
  QStringList header{QStringLiteral("Target")};
  for (int column : columns) header << model_->headerData(column, Qt::Horizontal).toString();
  QString text = line(header);
  for (const TTreeNode* node : nodes) {
    // The targets model already holds the target of each link it groups; it is worked out afresh
    // only for a node not grouped there.
    QString target = targets_->TargetOf(node);
    if (target.isEmpty()) target = TBrokenTargetsModel::TargetFor(*view_, node);
    QStringList fields{target};
    for (int column : columns) fields << model_->NodeData(node, column, Qt::DisplayRole).toString();
    text += line(fields);
  }
  return text;
}

void TBrokenLinksPanel::CopyRows() {
  const std::vector<TTreeNode*> nodes = ShownNodes(true);
  // With nothing selected the clipboard keeps what it had.
  if (nodes.empty()) return;
  QGuiApplication::clipboard()->setText(RowsText(nodes, QLatin1Char('\t'), QStringLiteral("\n")));
}

void TBrokenLinksPanel::ExportCsv() {
  model_->Flush();  // the rows still to be shown go too
  const std::optional<QString> name = executeExportDialog();
  if (!name) return;
  const std::string shownName = TSiteTreeModel::FromQString(*name);
  const std::string fullName = FullPath(shownName);
  // The rows are gathered after the dialog has closed, so the file holds the list as it is then,
  // in the order shown.
  const std::string text =
      RowsText(ShownNodes(false), QLatin1Char(','), QStringLiteral("\r\n")).toUtf8().toStdString();
  // Refused, as the index is, over a page of the site.
  WriteIndexFile(shownName, fullName, text, [this](std::uint64_t device, std::uint64_t inode) {
    return view_->PageWasRead(device, inode);
  });
}

QString TBrokenLinksPanel::folderOf(const TTreeNode* node) const {
  if (!node) return {};
  const QString file = TBrokenTargetsModel::LocalFileFor(*view_, node);
  if (file.isEmpty()) return {};
  // A missing page's folder may be missing too: the nearest one there is.
  QString folder = QFileInfo(file).absolutePath();
  // With /site/a/b/x.html and only /site in place, this tries /site/a/b, then /site/a, and returns
  // /site. The root is its own parent, which ends the loop when no folder is found.
  while (!QFileInfo(folder).isDir()) {
    const QString up = QFileInfo(folder).path();
    if (up == folder) return {};
    folder = up;
  }
  return folder;
}

void TBrokenLinksPanel::OpenContainingFolder() {
  const std::vector<TTreeNode*> nodes = ShownNodes(true);
  // Of several selected links only the first in shown order counts. updateActions tests the same
  // one, so the two must go on choosing alike.
  const QString folder = nodes.empty() ? QString() : folderOf(nodes.front());
  if (folder.isEmpty() || !openWithDesktop) return;
  openWithDesktop(QUrl::fromLocalFile(folder));
}

void TBrokenLinksPanel::updateActions() {
  const bool any = list_->selectionModel() && list_->selectionModel()->hasSelection();
  copy_->setEnabled(any);
  const std::vector<TTreeNode*> nodes = any ? ShownNodes(true) : std::vector<TTreeNode*>();
  openFolder_->setEnabled(!nodes.empty() && !folderOf(nodes.front()).isEmpty());
}

void TBrokenLinksPanel::choose(const QModelIndex& index) {
  // A target's row has no node, so a double click on it sends no signal.
  if (TTreeNode* node = NodeAt(index)) emit NodeChosen(node);
}

bool TBrokenLinksPanel::eventFilter(QObject* watched, QEvent* event) {
  // The filter sees the key before the list does; returning true keeps the list from handling
  // Enter as well.
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && list_->currentIndex().isValid()) {
      choose(list_->currentIndex());
      return true;
    }
  }
  return QDockWidget::eventFilter(watched, event);
}
