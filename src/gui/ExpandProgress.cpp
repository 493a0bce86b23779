#include "ExpandProgress.h"

#include <QKeyEvent>
#include <QLabel>
#include <QStatusBar>
#include <QToolButton>
#include <exception>

#include "Application.h"

TExpandProgress::TExpandProgress(TWebView* view, QStatusBar* bar, QWidget* window)
    : QObject(window),
      view_(view),
      window_(window),
      label_(new QLabel(bar)),
      cancel_(new QToolButton(bar)) {
  label_->setObjectName(QStringLiteral("ExpandProgress"));
  cancel_->setText(QStringLiteral("Cancel"));
  cancel_->setStatusTip(QStringLiteral("Stop reading pages"));
  cancel_->setAutoRaise(true);
  cancel_->setFocusPolicy(Qt::NoFocus);
  bar->addPermanentWidget(label_);
  bar->addPermanentWidget(cancel_);
  label_->hide();
  cancel_->hide();
  connect(cancel_, &QToolButton::clicked, this, &TExpandProgress::Cancel);
  next_.setSingleShot(true);
  next_.setInterval(0);
  connect(&next_, &QTimer::timeout, this, &TExpandProgress::pieceOrReport);
  window_->installEventFilter(this);
}

TExpandProgress::~TExpandProgress() {
  window_->removeEventFilter(this);
  view_->CancelExpansion();
}

// The first piece waits for its pages: a small expansion then ends within
// the command, whatever the worker's timing.
void TExpandProgress::Expand(const std::vector<TTreeNode*>& nodes, std::function<void()> then) {
  for (TTreeNode* node : nodes) view_->QueueExpansion(node);
  if (then) then_.push_back({view_->ExpansionDrops(), std::move(then)});
  piece(true);
}

void TExpandProgress::ExpandOpened(TTreeNode* node) {
  view_->QueueExpansion(node, true);
  piece(true);
}

void TExpandProgress::piece(bool first) {
  struct TFollow {
    TExpandProgress& progress;
    ~TFollow() { progress.follow(); }
  } following{*this};
  TWebView::TExpansionBudget budget = budget_;
  budget.wait = first;
  if (view_->ContinueExpansion(budget) || !then_.empty()) next_.start();
  if (OnPiece) OnPiece();
}

void TExpandProgress::runThen() {
  // Each one ran after all the work queued before it; what it queues comes
  // after, and the ones queued behind it wait for that too.
  std::vector<TThen> ready;
  ready.swap(then_);
  const std::uint64_t drops = view_->ExpansionDrops();
  for (std::size_t i = 0; i < ready.size(); ++i) {
    if (ready[i].drops != drops) continue;
    ready[i].run();
    if (view_->ExpansionRunning()) {
      then_.insert(then_.begin(), ready.begin() + static_cast<std::ptrdiff_t>(i) + 1, ready.end());
      next_.start();
      return;
    }
  }
}

void TExpandProgress::pieceOrReport() {
  try {
    if (!Running()) {
      runThen();
      follow();
      return;
    }
    piece(false);
  } catch (const std::exception& e) {
    HandleException(e);  // the work has stopped
  }
}

void TExpandProgress::Cancel() {
  if (!Running()) return;
  view_->CancelExpansion();
  then_.clear();
  next_.stop();
  follow();
  if (OnCanceled) OnCanceled();
}

void TExpandProgress::follow() {
  const bool running = Running();
  if (running)
    label_->setText(QStringLiteral("Reading pages: %1 / %2")
                        .arg(view_->ExpansionDone())
                        .arg(view_->ExpansionTotal()));
  label_->setVisible(running);
  cancel_->setVisible(running);
  // The pointer says that work goes on while the window answers; an
  // hourglass set and reset by every piece would flicker.
  if (running)
    window_->setCursor(Qt::BusyCursor);
  else
    window_->unsetCursor();
  if (!running && then_.empty()) next_.stop();
}

bool TExpandProgress::eventFilter(QObject* watched, QEvent* event) {
  // Escape stops the expansion and goes on, so that a running check stops too.
  if (watched == window_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && Running())
    Cancel();
  return QObject::eventFilter(watched, event);
}
