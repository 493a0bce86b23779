// The remote check as the window runs it: requests go on off the user-interface
// thread while the window stays usable; the answers are judged back on this
// thread as they come in. While a pass runs the Check button reads "Cancel",
// the Check Links item is greyed, the last status panel shows how many links are
// done of how many to check ("done/total"), and Escape stops the pass.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "TreeView.h"

class QAction;
class QLabel;
class QToolButton;
class QWidget;
class TWebView;

class TCheckProgress : public QObject, private TTreeObserver {
  Q_OBJECT

 public:
  // button, menuItem and panel show the pass; Escape is taken from window.
  TCheckProgress(TWebView* view, QToolButton* button, QAction* menuItem, QLabel* panel,
                 QWidget* window);
  // Stops a running pass; no handler runs.
  ~TCheckProgress() override;

  // Starts a pass unless one runs (of one web link only, when given). An
  // exception from the view's handlers travels on; the pass has then stopped.
  void Start(TTreeNode* only = nullptr);
  // Stops the running pass: the nodes checked so far keep their states, then
  // OnCanceled runs. Does nothing when no pass runs.
  void Cancel();
  bool Running() const;

  // After a pass was stopped by Cancel (the counts refresh).
  std::function<void()> OnCanceled;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Relay;

  // On the user-interface thread, when answers wait to be judged.
  void deliver();
  // The button, the menu item, the panel show whether and how far a pass runs.
  void follow();

  // Every deletion of nodes has stopped the pass already; the controls follow.
  void ChildrenAboutToBeDeleted(TTreeNode*) override { follow(); }
  void AllAboutToBeDeleted() override { follow(); }

  TWebView* view_;
  QToolButton* button_;
  QAction* menuItem_;
  QLabel* panel_;
  QWidget* window_;
  QString idleCaption_;
  QString idleHint_;
  std::shared_ptr<Relay> relay_;
  // Set while the view judges answers: a handler's nested event loop must not
  // judge again underneath it; the outer call goes on instead.
  bool delivering_ = false;
  bool again_ = false;
  bool pointerOnButton_ = false;  // between the button's Enter and Leave
};
