// The rows of the Broken Links panel: every broken and unverified node of the
// tree, in the order they became so, kept up to date through the tree's
// observer as pages are scanned, links checked, nodes collapsed and deleted.
// New rows are announced together once control is back in the event loop (a
// scan marks thousands of nodes at a time); removals are announced at once, as
// the nodes go.
#pragma once

#include <QAbstractTableModel>
#include <unordered_map>
#include <vector>

#include "LinkVerdict.h"
#include "TreeView.h"

class TWebView;

class TBrokenLinksModel : public QAbstractTableModel, private TTreeObserver {
  Q_OBJECT

 public:
  enum TColumn { linkColumn, stateColumn, pageColumn, lineColumn, reasonColumn, columnTotal };

  explicit TBrokenLinksModel(TWebView* view, QObject* parent = nullptr);
  ~TBrokenLinksModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

  // What the cell of a listed node says in a column; the grouped view shows
  // the same cells.
  QVariant NodeData(const TTreeNode* node, int column, int role) const;
  TWebView* View() const { return view_; }

  TTreeNode* NodeAt(int row) const;
  // The row of a listed node, or -1 (also while its row is still to be announced).
  int RowOf(const TTreeNode* node) const;
  bool Lists(const TTreeNode* node) const { return members_.count(node) != 0; }
  // Nodes listed, rows announced or not.
  int BrokenCount() const { return broken_; }
  int UnverifiedCount() const { return unverified_; }
  // Announces the rows still due now rather than in the event loop.
  void Flush();

 signals:
  // The counts changed; sent when the rows are announced.
  void CountsChanged();

 private:
  void NodeAdded(TTreeNode* node) override { follow(node); }
  void NodeChanged(TTreeNode* node) override { follow(node); }
  void ChildrenAboutToBeDeleted(TTreeNode* node) override;
  void AllAboutToBeDeleted() override;
  void AllDeleted() override;

  // Lists, updates or drops the node after a change of its state.
  void follow(TTreeNode* node);
  void count(TLinkState state, int delta);
  void drop(const TTreeNode* node);
  void schedule();

  TWebView* view_;
  std::vector<TTreeNode*> rows_;     // announced
  std::vector<TTreeNode*> pending_;  // listed, to be announced after rows_
  std::unordered_map<const TTreeNode*, TLinkState> members_;
  int broken_ = 0;
  int unverified_ = 0;
  bool scheduled_ = false;
  bool resetting_ = false;
};
