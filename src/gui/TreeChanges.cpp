/*
 * Folds bursts of tree notifications into one Changed signal: the first starts a zero-delay timer,
 * and scheduled_ holds back the rest.
 */
#include "TreeChanges.h"

#include <QTimer>

TTreeChanges::TTreeChanges(TTreeView* tree, QObject* parent) : QObject(parent), tree_(tree) {
  tree_->AddObserver(this);
}

TTreeChanges::~TTreeChanges() { tree_->RemoveObserver(this); }

void TTreeChanges::schedule() {
  if (scheduled_) return;
  scheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    scheduled_ = false;
    emit Changed();
  });
}
