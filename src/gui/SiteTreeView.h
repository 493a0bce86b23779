// The site view on screen: a tree view over TSiteTreeModel that sends the user's
// expansions and collapses through the core, so that the core's hooks run in
// their order and a refused expansion never shows the node's children.
#pragma once

#include <QTreeView>
#include <functional>
#include <vector>

#include "SiteTreeModel.h"

class QMenu;

class TSiteTreeView : public QTreeView {
  Q_OBJECT

 public:
  explicit TSiteTreeView(QWidget* parent = nullptr);

  void SetSiteModel(TSiteTreeModel* model);
  TSiteTreeModel* SiteModel() const { return model_; }
  // The menu shown on a right click anywhere in the view; a click on a node
  // selects it first.
  void SetPopupMenu(QMenu* menu) { popupMenu_ = menu; }
  QMenu* PopupMenu() const { return popupMenu_; }

  // The user's expansion of the node at index and then of every node below it
  // that exists now, each as if the user had opened it; new nodes that the
  // expansions add are not visited, so a site that links back to itself ends.
  void ExpandBranchByUser(const QModelIndex& index);
  // Takes the nodes of ExpandBranchByUser (in pre-order) instead of opening
  // them here one after the other, e.g. to open them in the background.
  std::function<void(const std::vector<TTreeNode*>&)> OnExpandBranch;
  // Opens the node's closed parents as the user would, then selects the node and
  // scrolls to it. False when a parent did not open or nodes went away meanwhile.
  bool RevealNode(TTreeNode* node);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void onExpanded(const QModelIndex& index);
  void onCollapsed(const QModelIndex& index);
  // The view follows the core without asking it again.
  void followExpand(const QModelIndex& index);
  void followCollapse(const QModelIndex& index);
  void report(const QString& message);
  void syncSelection();

  TSiteTreeModel* model_ = nullptr;
  QMenu* popupMenu_ = nullptr;
  bool following_ = false;
  bool failed_ = false;  // an expansion failed during the current command
};
