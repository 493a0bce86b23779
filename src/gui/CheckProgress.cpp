#include "CheckProgress.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaObject>
#include <QStatusTipEvent>
#include <QToolButton>
#include <QWidget>
#include <mutex>

#include "Application.h"
#include "twWebView.h"

// The pass calls for judging from its worker threads. The relay lets them post
// to the user-interface thread only while the receiver lives: the receiver
// lets go of it, under the lock, before it goes.
struct TCheckProgress::Relay {
  std::mutex mutex;
  TCheckProgress* target = nullptr;

  void Post() {
    std::lock_guard lock(mutex);
    if (target)
      QMetaObject::invokeMethod(
          target, [t = target] { t->deliver(); }, Qt::QueuedConnection);
  }
};

TCheckProgress::TCheckProgress(TWebView* view, QToolButton* button, QAction* menuItem,
                               QLabel* panel, QWidget* window)
    : QObject(window),
      view_(view),
      button_(button),
      menuItem_(menuItem),
      panel_(panel),
      window_(window),
      idleCaption_(button->text()),
      idleHint_(button->statusTip()),
      relay_(std::make_shared<Relay>()) {
  relay_->target = this;
  view_->AddObserver(this);
  window_->installEventFilter(this);
  button_->installEventFilter(this);
}

TCheckProgress::~TCheckProgress() {
  {
    std::lock_guard lock(relay_->mutex);
    relay_->target = nullptr;
  }
  window_->removeEventFilter(this);
  button_->removeEventFilter(this);
  view_->RemoveObserver(this);
  view_->CancelRemoteCheck();
}

bool TCheckProgress::Running() const { return view_->RemoteCheckRunning(); }

void TCheckProgress::Start(TTreeNode* only) {
  if (Running() || delivering_) return;
  // Whatever way the start ends, the controls show the outcome.
  struct TStarting {
    TCheckProgress& progress;
    ~TStarting() {
      progress.delivering_ = false;
      progress.follow();
      if (progress.again_) progress.relay_->Post();
    }
  };
  delivering_ = true;
  again_ = false;
  TStarting starting{*this};
  // With no web links the pass is over, and the counts refreshed, right here.
  view_->StartRemoteCheck([relay = relay_] { relay->Post(); }, only);
}

void TCheckProgress::deliver() {
  if (delivering_) {
    again_ = true;
    return;
  }
  delivering_ = true;
  again_ = false;
  try {
    view_->DeliverRemoteCheckResults();
  } catch (const std::exception& e) {
    // The pass has stopped; AfterRemoteCheck did not fire.
    delivering_ = false;
    follow();
    HandleException(e);
    return;
  }
  delivering_ = false;
  follow();
  if (again_) relay_->Post();
}

void TCheckProgress::Cancel() {
  if (!Running()) return;
  view_->CancelRemoteCheck();
  follow();
  if (OnCanceled) OnCanceled();
}

void TCheckProgress::follow() {
  const bool running = Running();
  button_->setText(running ? QStringLiteral("Cancel") : idleCaption_);
  const QString hint = running ? QStringLiteral("Stop checking remote links") : idleHint_;
  if (button_->statusTip() != hint) {
    button_->setStatusTip(hint);
    // The status bar shows a hint when the pointer enters the button: under
    // the pointer the new hint replaces the old one now.
    if (pointerOnButton_) {
      QStatusTipEvent tip(hint);
      QCoreApplication::sendEvent(button_, &tip);
    }
  }
  menuItem_->setEnabled(!running);
  if (running) {
    // "done/total": the panel is narrow beside the size grip.
    panel_->setText(
        QStringLiteral("%1/%2").arg(view_->RemoteCheckDone()).arg(view_->RemoteCheckTotal()));
    panel_->setToolTip(QStringLiteral("Links checked of links to check"));
  } else {
    panel_->clear();
    panel_->setToolTip(QString());
  }
}

bool TCheckProgress::eventFilter(QObject* watched, QEvent* event) {
  if (watched == button_ && event->type() == QEvent::Enter) pointerOnButton_ = true;
  if (watched == button_ && event->type() == QEvent::Leave) pointerOnButton_ = false;
  // Escape reaches the window when no control took it (an editor in the tree
  // takes it to end the edit).
  if (watched == window_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && Running()) {
    Cancel();
    return true;
  }
  return QObject::eventFilter(watched, event);
}
