/*
 * Passes the text box and the check box on to a TFindFilter, which does the hiding of rows in the
 * tree. Each change of either control filters at once. CloseBar clears the filter but leaves the
 * controls as they are, so a later Open takes up the same search.
 */
#include "FindBar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>

#include "FindFilter.h"
#include "SiteTreeView.h"

// The filter makes itself a child of view, so its lifetime follows the tree view and not the bar.
TFindBar::TFindBar(TSiteTreeView* view, QWidget* parent)
    : QWidget(parent),
      view_(view),
      filter_(new TFindFilter(view)),
      text_(new QLineEdit(this)),
      brokenOnly_(new QCheckBox(QStringLiteral("&Broken only"), this)),
      close_(new QToolButton(this)) {
  setObjectName(QStringLiteral("FindBar"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 2, 4, 2);
  auto* label = new QLabel(QStringLiteral("F&ind:"), this);
  // The buddy makes the label's mnemonic, Alt+I, move the focus to the text box.
  label->setBuddy(text_);
  text_->setPlaceholderText(QStringLiteral("Words in the links"));
  text_->setClearButtonEnabled(true);
  close_->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
  close_->setAutoRaise(true);
  close_->setToolTip(QStringLiteral("Close the find bar (Escape)"));
  row->addWidget(label);
  row->addWidget(text_, 1);
  row->addWidget(brokenOnly_);
  row->addWidget(close_);
  text_->installEventFilter(this);
  brokenOnly_->installEventFilter(this);
  connect(text_, &QLineEdit::textChanged, filter_, &TFindFilter::SetText);
  connect(brokenOnly_, &QCheckBox::toggled, filter_, &TFindFilter::SetBrokenOnly);
  connect(close_, &QToolButton::clicked, this, &TFindBar::CloseBar);
  hide();
}

void TFindBar::Open() {
  show();
  text_->setFocus(Qt::ShortcutFocusReason);
  text_->selectAll();
  // The controls may not have changed since CloseBar cleared the filter, and unchanged controls
  // send no signals, so both values are handed over here.
  filter_->SetBrokenOnly(brokenOnly_->isChecked());
  filter_->SetText(text_->text());
}

void TFindBar::CloseBar() {
  filter_->Clear();
  hide();
  view_->setFocus(Qt::OtherFocusReason);
  // The selected node in sight again, where the filter may have moved it.
  if (view_->currentIndex().isValid()) view_->scrollTo(view_->currentIndex());
}

bool TFindBar::eventFilter(QObject* watched, QEvent* event) {
  // The key goes to whichever control has the focus, so both are watched.
  if ((watched == text_ || watched == brokenOnly_) && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    CloseBar();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}
