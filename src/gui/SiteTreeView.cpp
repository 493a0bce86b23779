#include "SiteTreeView.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <exception>
#include <vector>

#include "Application.h"
#include "Images.h"

TSiteTreeView::TSiteTreeView(QWidget* parent) : QTreeView(parent) {
  setHeaderHidden(true);
  setRootIsDecorated(true);
  setIndentation(19);
  setUniformRowHeights(true);
  setAnimated(false);
  setIconSize(NodeIconSize());
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Editing in place starts like in a desktop tree: a click on the selected
  // node or F2; a double click opens and closes nodes.
  setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
  // The selection is hidden while the view has no focus.
  QPalette pal = palette();
  pal.setColor(QPalette::Inactive, QPalette::Highlight,
               pal.color(QPalette::Active, QPalette::Base));
  pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
               pal.color(QPalette::Active, QPalette::Text));
  setPalette(pal);
  connect(this, &QTreeView::expanded, this, &TSiteTreeView::onExpanded);
  connect(this, &QTreeView::collapsed, this, &TSiteTreeView::onCollapsed);
}

void TSiteTreeView::SetSiteModel(TSiteTreeModel* model) {
  model_ = model;
  setModel(model);
  connect(model, &TSiteTreeModel::ExpandRequested, this, &TSiteTreeView::followExpand);
  connect(model, &TSiteTreeModel::CollapseRequested, this, &TSiteTreeView::followCollapse);
  connect(model, &TSiteTreeModel::ErrorOccurred, this, &TSiteTreeView::report);
  // The core's selected node is the view's selected node (not merely the
  // current one, which Qt sets on focus without selecting it).
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TSiteTreeView::syncSelection);
  connect(model, &QAbstractItemModel::rowsRemoved, this, &TSiteTreeView::syncSelection);
  connect(model, &QAbstractItemModel::modelReset, this, &TSiteTreeView::syncSelection);
}

void TSiteTreeView::syncSelection() {
  const QModelIndexList rows = selectionModel()->selectedRows();
  model_->Tree()->SetSelected(rows.isEmpty() ? nullptr : model_->NodeFromIndex(rows.first()));
}

void TSiteTreeView::report(const QString& message) {
  failed_ = true;
  ShowErrorBox(message);
}

void TSiteTreeView::followExpand(const QModelIndex& index) {
  if (!index.isValid() || isExpanded(index)) return;
  following_ = true;
  expand(index);
  following_ = false;
}

void TSiteTreeView::followCollapse(const QModelIndex& index) {
  if (!index.isValid() || !isExpanded(index)) return;
  following_ = true;
  collapse(index);
  following_ = false;
}

void TSiteTreeView::onExpanded(const QModelIndex& index) {
  if (following_ || !model_) return;
  try {
    // The rows show now; the core's expanded step runs (it scans the pages of
    // the children), or the node closes again when the core refused it.
    if (!model_->CompleteExpansion(index)) followCollapse(index);
  } catch (const std::exception& e) {
    report(ErrorText(e));
  }
}

void TSiteTreeView::onCollapsed(const QModelIndex& index) {
  if (following_ || !model_) return;
  TTreeNode* node = model_->NodeFromIndex(index);
  if (!node) return;
  try {
    if (!model_->Tree()->UserCollapse(node) && node->Expanded()) followExpand(index);
  } catch (const std::exception& e) {
    report(ErrorText(e));
  }
}

void TSiteTreeView::ExpandBranchByUser(const QModelIndex& index) {
  TTreeNode* top = model_ ? model_->NodeFromIndex(index) : nullptr;
  if (!top) return;
  std::vector<TTreeNode*> nodes;
  std::vector<TTreeNode*> stack{top};
  while (!stack.empty()) {
    TTreeNode* n = stack.back();
    stack.pop_back();
    nodes.push_back(n);
    for (int i = n->Count() - 1; i >= 0; --i) stack.push_back(n->Item(i));
  }
  if (OnExpandBranch) {
    OnExpandBranch(nodes);
    return;
  }
  const quint64 deletions = model_->Deletions();
  failed_ = false;
  for (TTreeNode* n : nodes) {
    // Stop when nodes went away meanwhile or an expansion failed.
    if (failed_ || model_->Deletions() != deletions) break;
    if (!model_->IsShown(n) || n->Expanded() || !n->HasChildren()) continue;
    const QModelIndex i = model_->IndexFromNode(n);
    model_->BeginUserExpansion(i);
    expand(i);
  }
}

void TSiteTreeView::keyPressEvent(QKeyEvent* event) {
  // The tree's own "expand everything below" would open the whole site, and
  // past the core; it opens what is there now, node by node, as the user would.
  if (event->key() == Qt::Key_Asterisk && state() != QAbstractItemView::EditingState) {
    if (currentIndex().isValid()) ExpandBranchByUser(currentIndex());
    event->accept();
    return;
  }
  QTreeView::keyPressEvent(event);
}

bool TSiteTreeView::RevealNode(TTreeNode* node) {
  if (!model_ || !node) return false;
  std::vector<TTreeNode*> parents;
  for (TTreeNode* p = node->Parent(); p; p = p->Parent()) parents.push_back(p);
  const quint64 deletions = model_->Deletions();
  failed_ = false;
  for (auto it = parents.rbegin(); it != parents.rend(); ++it) {
    if (failed_ || model_->Deletions() != deletions) return false;
    const QModelIndex index = model_->IndexFromNode(*it);
    if (!index.isValid()) return false;
    if (isExpanded(index)) continue;
    model_->BeginUserExpansion(index);
    expand(index);
    if (!(*it)->Expanded()) return false;  // refused
  }
  if (failed_ || model_->Deletions() != deletions) return false;
  const QModelIndex index = model_->IndexFromNode(node);
  if (!index.isValid()) return false;
  setCurrentIndex(index);
  scrollTo(index);
  return true;
}

void TSiteTreeView::mousePressEvent(QMouseEvent* event) {
  // A right click selects the node under the pointer, as the menu it opens
  // acts on the selected node.
  if (event->button() == Qt::RightButton) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid()) setCurrentIndex(index);
    event->accept();
    return;
  }
  QTreeView::mousePressEvent(event);
}

void TSiteTreeView::contextMenuEvent(QContextMenuEvent* event) {
  if (!popupMenu_) {
    QTreeView::contextMenuEvent(event);
    return;
  }
  if (event->reason() == QContextMenuEvent::Mouse) {
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid() && index != currentIndex()) setCurrentIndex(index);
  }
  popupMenu_->popup(event->globalPos());
  event->accept();
}
