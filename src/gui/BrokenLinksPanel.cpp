#include "BrokenLinksPanel.h"

#include <QAction>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTreeView>

#include "BrokenLinksModel.h"

TBrokenLinksPanel::TBrokenLinksPanel(TWebView* view, QWidget* parent)
    : QDockWidget(parent), model_(new TBrokenLinksModel(view, this)), list_(new QTreeView(this)) {
  setObjectName(QStringLiteral("BrokenLinksPanel"));
  list_->setModel(model_);
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setAlternatingRowColors(true);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setTextElideMode(Qt::ElideMiddle);
  list_->header()->setStretchLastSection(true);
  list_->setColumnWidth(TBrokenLinksModel::linkColumn, 200);
  list_->setColumnWidth(TBrokenLinksModel::stateColumn, 70);
  list_->setColumnWidth(TBrokenLinksModel::pageColumn, 200);
  list_->setColumnWidth(TBrokenLinksModel::lineColumn, 45);
  list_->installEventFilter(this);
  setWidget(list_);
  connect(list_, &QAbstractItemView::doubleClicked, this, &TBrokenLinksPanel::choose);
  connect(model_, &TBrokenLinksModel::CountsChanged, this, &TBrokenLinksPanel::updateTitle);
  updateTitle();
}

QString TBrokenLinksPanel::Title(int broken, int unverified) {
  if (unverified == 0) return QStringLiteral("Broken Links (%1)").arg(broken);
  return QStringLiteral("Broken Links (%1, %2 unverified)").arg(broken).arg(unverified);
}

void TBrokenLinksPanel::updateTitle() {
  setWindowTitle(Title(model_->BrokenCount(), model_->UnverifiedCount()));
  // The dock names its menu item after its title: the item keeps its own
  // caption, and with it its access key.
  toggleViewAction()->setText(QStringLiteral("&Broken Links"));
}

void TBrokenLinksPanel::choose(const QModelIndex& index) {
  if (TTreeNode* node = model_->NodeAt(index.row())) emit NodeChosen(node);
}

bool TBrokenLinksPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && list_->currentIndex().isValid()) {
      choose(list_->currentIndex());
      return true;
    }
  }
  return QDockWidget::eventFilter(watched, event);
}
