// Expansions as the window runs them: a piece of the work per turn of the
// event loop (TWebView::ContinueExpansion), so that the window answers while
// a large site is read. While work runs, the status bar shows "Reading pages:
// done / total" and a Cancel button; Escape cancels too.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <vector>

#include "twWebView.h"

class QLabel;
class QStatusBar;
class QToolButton;
class QWidget;

class TExpandProgress : public QObject {
  Q_OBJECT

 public:
  // The label and the button go into bar; Escape is taken from window.
  TExpandProgress(TWebView* view, QStatusBar* bar, QWidget* window);
  ~TExpandProgress() override;

  // The user's expansion of each node in order, after the work queued
  // before. The first piece runs at once, so a small expansion ends within
  // the call; an exception from it travels on (later ones go to the default
  // handler).
  // With then, it runs once when this and all work queued before has ended,
  // in the event loop; not when the work was dropped (Cancel, Clear, Open).
  // It finds its nodes afresh (a collapse meanwhile may have deleted some).
  void Expand(const std::vector<TTreeNode*>& nodes, std::function<void()> then = {});
  // The expanded step of a node the user has opened (the tree shows it open).
  void ExpandOpened(TTreeNode* node);
  // Drops the rest of the work (what was read stays), then OnCanceled runs.
  // Does nothing when no work runs.
  void Cancel();
  bool Running() const { return view_->ExpansionRunning(); }
  // Running, or a continuation given to Expand has still to run.
  bool Busy() const { return Running() || !then_.empty(); }

  void SetBudget(const TWebView::TExpansionBudget& budget) { budget_ = budget; }
  const TWebView::TExpansionBudget& Budget() const { return budget_; }
  QLabel* Label() const { return label_; }
  QToolButton* CancelButton() const { return cancel_; }

  // After each piece of work, and after a cancel.
  std::function<void()> OnPiece;
  std::function<void()> OnCanceled;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // One piece; the next is due at the next turn of the event loop.
  void piece(bool first);
  void pieceOrReport();
  void runThen();
  void follow();

  TWebView* view_;
  QWidget* window_;
  QLabel* label_;
  QToolButton* cancel_;
  QTimer next_;
  TWebView::TExpansionBudget budget_;
  struct TThen {
    std::uint64_t drops;
    std::function<void()> run;
  };
  std::vector<TThen> then_;
};
