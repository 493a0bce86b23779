/*
 * Narrows the tree by hiding rows in the view, leaving the model untouched. Each change of the
 * criteria runs apply, which walks the rows from the root, either filtering them or showing them
 * all again. The walk records in greyed_ the parents kept for their children, and the delegate
 * reads that set while painting. Model signals reach the same walk through a timer that gathers
 * many of them into one pass.
 */
#include "FindFilter.h"

#include <QPalette>
#include <QRegularExpression>
#include <QStyledItemDelegate>
#include <QTimer>

#include "LinkVerdict.h"
#include "SiteTreeView.h"

namespace {
// Draws the parents that stay only for their matching children in grey.
class TGreyingDelegate : public QStyledItemDelegate {
 public:
  TGreyingDelegate(const TFindFilter* filter, TSiteTreeView* view)
      : QStyledItemDelegate(view), filter_(filter), view_(view) {}

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    // The base call fills in the palette from the index, so the grey must be set after it.
    QStyledItemDelegate::initStyleOption(option, index);
    const TSiteTreeModel* model = view_->SiteModel();
    if (model && filter_->IsGreyed(model->NodeFromIndex(index))) {
      const QColor grey = option->palette.color(QPalette::Disabled, QPalette::Text);
      option->palette.setColor(QPalette::Text, grey);
      option->palette.setColor(QPalette::HighlightedText, grey);
    }
  }

 private:
  const TFindFilter* filter_;
  TSiteTreeView* view_;
};
}  // namespace

TFindFilter::TFindFilter(TSiteTreeView* view) : QObject(view), view_(view) {
  // A view does not take ownership of its delegate, so the delegate is made a child of the view.
  view_->setItemDelegate(new TGreyingDelegate(this, view_));
  // Rows that appear or change while a find is on are filtered too.
  QAbstractItemModel* model = view_->SiteModel();
  // The model is looked up once, so the view must have it before the filter is built.
  connect(model, &QAbstractItemModel::rowsInserted, this, &TFindFilter::schedule);
  connect(model, &QAbstractItemModel::dataChanged, this, &TFindFilter::schedule);
  connect(model, &QAbstractItemModel::modelReset, this, &TFindFilter::schedule);
}

bool TFindFilter::Matches(const TTreeNode& node, const QStringList& words, bool brokenOnly) {
  if (brokenOnly && node.State() != TLinkState::Broken) return false;
  if (words.isEmpty()) return true;
  const QString text = TSiteTreeModel::ToQString(node.Text());
  for (const QString& word : words)
    if (!text.contains(word, Qt::CaseInsensitive)) return false;
  return true;
}

void TFindFilter::SetText(const QString& text) {
  static const QRegularExpression space(QStringLiteral("\\s+"));
  // Skipping empty parts means that "  foo  bar " gives the two words foo and bar, and that blank
  // text gives none.
  words_ = text.split(space, Qt::SkipEmptyParts);
  apply();
}

void TFindFilter::SetBrokenOnly(bool brokenOnly) {
  brokenOnly_ = brokenOnly;
  apply();
}

void TFindFilter::Clear() {
  words_.clear();
  brokenOnly_ = false;
  apply();
}

void TFindFilter::schedule() {
  if (!Active() || scheduled_) return;
  scheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    scheduled_ = false;
    // The find may have been cleared since the timer was set.
    if (Active()) apply();
  });
}

void TFindFilter::apply() {
  greyed_.clear();
  matches_ = 0;
  if (Active())
    applyBelow({});
  else
    showAllBelow({});
  // A row can turn grey or lose its grey without being hidden or shown, so the repaint is asked
  // for here.
  view_->viewport()->update();
}

bool TFindFilter::applyBelow(const QModelIndex& parent) {
  const TSiteTreeModel* model = view_->SiteModel();
  bool any = false;
  // rowCount is what the model shows: a closed node has no rows to look at.
  for (int row = 0; row < model->rowCount(parent); ++row) {
    const QModelIndex index = model->index(row, 0, parent);
    const TTreeNode* node = model->NodeFromIndex(index);
    // Children are filtered first, because their result decides whether the parent stays.
    // Searching for "logo" with a parent "home" and a child "logo.png" counts one match, keeps
    // both rows and greys the parent.
    const bool childStays = applyBelow(index);
    const bool match = Matches(*node, words_, brokenOnly_);
    if (match) ++matches_;
    if (!match && childStays) greyed_.insert(node);
    const bool hide = !match && !childStays;
    // Only a real change is passed on, which spares the view needless layout work.
    if (view_->isRowHidden(row, parent) != hide) view_->setRowHidden(row, parent, hide);
    any = any || !hide;
  }
  return any;
}

void TFindFilter::showAllBelow(const QModelIndex& parent) {
  const TSiteTreeModel* model = view_->SiteModel();
  for (int row = 0; row < model->rowCount(parent); ++row) {
    if (view_->isRowHidden(row, parent)) view_->setRowHidden(row, parent, false);
    // The walk goes into rows that were already visible too, since a parent kept for one match can
    // have other children hidden.
    showAllBelow(model->index(row, 0, parent));
  }
}
