// The site tree on screen: a Qt item model that mirrors the core tree through its
// observer. A node's rows exist in the model only while the core holds the node
// expanded, so a view can never show children the core has not opened. The
// user's expansion reaches the core through fetchMore (the may-expand step, before
// any row appears) and completeExpansion (the expanded step, once the view shows
// the rows); expansions and collapses from code reach the view through the
// expandRequested and collapseRequested signals.
#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QIcon>
#include <functional>
#include <string>
#include <unordered_set>

#include "Images.h"
#include "TreeView.h"

class TSiteTreeModel : public QAbstractItemModel, private TTreeObserver {
  Q_OBJECT

 public:
  // The indexes of a node's images, for whoever needs the numbers.
  enum TRole {
    imageIndexRole = Qt::UserRole + 1,
    stateIndexRole,
  };

  // images: the node and state images (may be null: no decoration).
  TSiteTreeModel(TTreeView* tree, const TImageList* images, QObject* parent = nullptr);
  ~TSiteTreeModel() override;

  TTreeView* Tree() const { return tree_; }
  TTreeNode* NodeFromIndex(const QModelIndex& index) const;
  // The index of a node the model shows, or an invalid index.
  QModelIndex IndexFromNode(const TTreeNode* node) const;
  // True when the node is shown: a top-level node, or a child of an opened node.
  bool IsShown(const TTreeNode* node) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // A closed node with children can be fetched: fetching is the user's attempt to
  // open it. The core's may-expand step runs; on yes the rows appear, on no they
  // never do and the node cannot be fetched again until control returns to the
  // event loop (or beginUserExpansion is called for it).
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

  // The view reports that it shows the node open. Runs the core's expanded step
  // when the node was just opened by the user; answers false when the node must
  // be shown closed again (the core refused). Exceptions from the core travel on.
  bool CompleteExpansion(const QModelIndex& index);
  // Allows one more fetch attempt for a node that was refused earlier.
  void BeginUserExpansion(const QModelIndex& index);

  // The expanded step of the user's expansion, in place of the core's own
  // (TTreeView::UserExpanded): a window hands it to its background work.
  std::function<void(TTreeNode*)> OnExpandedStep;

  // Counts every node deletion; work that holds nodes checks it to stop in time.
  quint64 Deletions() const { return deletions_; }

  // Text conversions between the core's byte strings and Qt.
  static QString ToQString(const std::string& text);
  static std::string FromQString(const QString& text);

 signals:
  // The core opened or closed a node the view shows, not at the user's request:
  // the view follows.
  void ExpandRequested(const QModelIndex& index);
  void CollapseRequested(const QModelIndex& index);
  // An exception left the core during a fetch.
  void ErrorOccurred(const QString& message);

 private:
  // TTreeObserver
  void NodeAboutToBeAdded(TTreeNode* parent, int row) override;
  void NodeAdded(TTreeNode* node) override;
  void ChildrenAboutToBeDeleted(TTreeNode* node) override;
  void ChildrenDeleted(TTreeNode* node) override;
  void AllAboutToBeDeleted() override;
  void AllDeleted() override;
  void NodeChanged(TTreeNode* node) override;
  void NodeExpandedChanged(TTreeNode* node) override;

  bool isOpen(const TTreeNode* node) const { return open_.count(node) != 0; }
  // Marks node open with every expanded node below it; collects them in pre-order.
  void openSubtree(TTreeNode* node, std::vector<TTreeNode*>& opened);
  void closeSubtree(const TTreeNode* node);
  void forgetBelow(const TTreeNode* node);
  void clearPending();
  void notifyChanged(TTreeNode* node);
  void expandedStep(TTreeNode* node);
  QIcon iconFor(const TNodePictures& pictures) const;

  TTreeView* tree_;
  const TImageList* images_;
  // The nodes whose rows the model shows (the invariant: expanded in the core
  // and shown).
  std::unordered_set<const TTreeNode*> open_;
  bool inserting_ = false;
  bool removing_ = false;
  // Set while the core or the model is in the middle of a change: nothing is
  // fetched then (Qt's checkers fetch from within change notifications).
  int changing_ = 0;
  // The user's expansions in progress: the node being fetched, the nodes whose
  // expanded step is still due, and the nodes whose expansion was refused.
  TTreeNode* fetching_ = nullptr;
  std::unordered_set<const TTreeNode*> pending_;
  std::unordered_set<const TTreeNode*> refused_;
  quint64 deletions_ = 0;
  mutable QHash<quint64, QIcon> icons_;
};
