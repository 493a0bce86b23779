// Tells that the site tree changed, once per turn of the event loop however
// many nodes changed in it: for what shows a summary of the whole tree, such
// as the status bar's counts, which must follow every change (a scan that
// failed half way, each result of a check) and not only the commands' ends.
#pragma once

#include <QObject>

#include "TreeView.h"

class TTreeChanges : public QObject, private TTreeObserver {
  Q_OBJECT

 public:
  explicit TTreeChanges(TTreeView* tree, QObject* parent = nullptr);
  ~TTreeChanges() override;

 signals:
  void Changed();

 private:
  void NodeAdded(TTreeNode*) override { schedule(); }
  void ChildrenDeleted(TTreeNode*) override { schedule(); }
  void AllDeleted() override { schedule(); }
  void NodeChanged(TTreeNode*) override { schedule(); }
  void NodeExpandedChanged(TTreeNode*) override { schedule(); }
  void schedule();

  TTreeView* tree_;
  bool scheduled_ = false;
};
