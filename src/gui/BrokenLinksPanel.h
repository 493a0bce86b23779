// The Broken Links panel: a dockable list of the tree's broken and unverified
// links with their pages, lines and reasons, its counts in its title. A double
// click or Enter on a row asks for the node in the tree.
#pragma once

#include <QDockWidget>

class QTreeView;
class TBrokenLinksModel;
class TTreeNode;
class TWebView;

class TBrokenLinksPanel : public QDockWidget {
  Q_OBJECT

 public:
  explicit TBrokenLinksPanel(TWebView* view, QWidget* parent = nullptr);

  TBrokenLinksModel* Model() const { return model_; }
  QTreeView* List() const { return list_; }
  // "Broken Links (B)", with ", U unverified" when there are such links.
  static QString Title(int broken, int unverified);

 signals:
  void NodeChosen(TTreeNode* node);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void choose(const QModelIndex& index);
  void updateTitle();

  TBrokenLinksModel* model_;
  QTreeView* list_;
};
