/*
 * Keeps a flat table of the tree's broken and unverified nodes in step with the tree. Added and
 * changed nodes go through follow, which compares the node's state with the one remembered in
 * members_ and lists, updates or drops it. Newly listed nodes are counted at once but wait in
 * pending_ until Flush appends them to rows_ in a single insertion. Deletions take effect before
 * the nodes go, because the containers here hold plain node pointers.
 */
#include "BrokenLinksModel.h"

#include <QTextDocument>
#include <QTimer>
#include <algorithm>

#include "NodeToolTip.h"
#include "SiteTreeModel.h"
#include "twWebView.h"

namespace {
bool listed(TLinkState state) {
  return state == TLinkState::Broken || state == TLinkState::Unverified;
}

// The walk starts at the parent, so a node is not below itself: when a node's children are
// deleted, its own row stays.
bool isBelow(const TTreeNode* node, const TTreeNode* ancestor) {
  for (const TTreeNode* p = node->Parent(); p; p = p->Parent())
    if (p == ancestor) return true;
  return false;
}
}  // namespace

TBrokenLinksModel::TBrokenLinksModel(TWebView* view, QObject* parent)
    : QAbstractTableModel(parent), view_(view) {
  // What the tree holds already.
  for (int i = 0; i < view_->Items().Count(); ++i) follow(view_->Items().Item(i));
  // Fills rows_ before the constructor returns, and clears scheduled_ so that the timer follow has
  // started finds nothing to do.
  Flush();
  view_->AddObserver(this);
}

TBrokenLinksModel::~TBrokenLinksModel() { view_->RemoveObserver(this); }

int TBrokenLinksModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TBrokenLinksModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : columnTotal;
}

TTreeNode* TBrokenLinksModel::NodeAt(int row) const {
  return row >= 0 && row < rowCount() ? rows_[static_cast<std::size_t>(row)] : nullptr;
}

int TBrokenLinksModel::RowOf(const TTreeNode* node) const {
  const auto it = std::find(rows_.begin(), rows_.end(), node);
  return it == rows_.end() ? -1 : static_cast<int>(it - rows_.begin());
}

QVariant TBrokenLinksModel::data(const QModelIndex& index, int role) const {
  const TTreeNode* node = index.isValid() ? NodeAt(index.row()) : nullptr;
  return node ? NodeData(node, index.column(), role) : QVariant();
}

QVariant TBrokenLinksModel::NodeData(const TTreeNode* node, int column, int role) const {
  // The conversion escapes the text, so markup characters in a link show as they are.
  if (role == Qt::ToolTipRole) return Qt::convertFromPlainText(NodeToolTip(*view_, node));
  if (role != Qt::DisplayRole) return {};
  switch (column) {
    case linkColumn:
      return TSiteTreeModel::ToQString(view_->ShownLink(node));
    case stateColumn: {
      const std::string_view name = LinkStateName(node->State());
      return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
    }
    case pageColumn:
      return NodePage(*view_, node);
    case lineColumn:
      // The line goes out as a number, not as text, so that a sorting proxy puts 9 before 10.
      return node->SourceLine() > 0 ? QVariant(static_cast<qlonglong>(node->SourceLine()))
                                    : QVariant();
    case reasonColumn:
      return NodeReason(*view_, node);
    default:
      return {};
  }
}

QVariant TBrokenLinksModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case linkColumn:
      return QStringLiteral("Link");
    case stateColumn:
      return QStringLiteral("State");
    case pageColumn:
      return QStringLiteral("Page");
    case lineColumn:
      return QStringLiteral("Line");
    case reasonColumn:
      return QStringLiteral("Reason");
    default:
      return {};
  }
}

void TBrokenLinksModel::count(TLinkState state, int delta) {
  if (state == TLinkState::Broken) broken_ += delta;
  if (state == TLinkState::Unverified) unverified_ += delta;
}

void TBrokenLinksModel::schedule() {
  if (scheduled_) return;
  scheduled_ = true;
  // The flag lets thousands of calls share one timer. If Flush runs first it clears the flag, and
  // the timer then does nothing.
  QTimer::singleShot(0, this, [this] {
    if (scheduled_) Flush();
  });
}

void TBrokenLinksModel::Flush() {
  scheduled_ = false;
  // Between the two halves of a reset no insertion may be announced, so pending nodes wait for the
  // next Flush. With 5 rows and 3 pending nodes the new rows are 5 to 7.
  if (!pending_.empty() && !resetting_) {
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(pending_.size()) - 1);
    rows_.insert(rows_.end(), pending_.begin(), pending_.end());
    pending_.clear();
    endInsertRows();
  }
  emit CountsChanged();
}

void TBrokenLinksModel::drop(const TTreeNode* node) {
  // A pending node has no row that views know of, so it leaves without a removal signal.
  if (const auto it = std::find(pending_.begin(), pending_.end(), node); it != pending_.end()) {
    pending_.erase(it);
    return;
  }
  const int row = RowOf(node);
  if (row < 0) return;
  beginRemoveRows({}, row, row);
  rows_.erase(rows_.begin() + row);
  endRemoveRows();
}

void TBrokenLinksModel::follow(TTreeNode* node) {
  const TLinkState state = node->State();
  const auto it = members_.find(node);
  if (it == members_.end()) {
    if (!listed(state)) return;
    members_.emplace(node, state);
    count(state, +1);
    pending_.push_back(node);
    schedule();
    return;
  }
  const TLinkState was = it->second;
  if (!listed(state)) {
    count(was, -1);
    members_.erase(it);
    drop(node);
    schedule();
    return;
  }
  if (state != was) {
    count(was, -1);
    count(state, +1);
    it->second = state;
    schedule();
  }
  // The text, state or reason may have changed.
  if (const int row = RowOf(node); row >= 0)
    emit dataChanged(index(row, 0), index(row, columnTotal - 1));
}

void TBrokenLinksModel::ChildrenAboutToBeDeleted(TTreeNode* node) {
  if (members_.empty()) return;
  const auto below = [node](const TTreeNode* n) { return isBelow(n, node); };
  for (TTreeNode* n : pending_)
    if (below(n)) {
      // The remembered state is the one that was counted, so it is the one to take off again.
      count(members_[n], -1);
      members_.erase(n);
    }
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(), below), pending_.end());
  // Removed in runs from the end, so that the rows before keep their numbers.
  int end = static_cast<int>(rows_.size());
  while (end > 0) {
    if (!below(rows_[static_cast<std::size_t>(end - 1)])) {
      --end;
      continue;
    }
    int begin = end - 1;
    while (begin > 0 && below(rows_[static_cast<std::size_t>(begin - 1)])) --begin;
    // If rows 1, 2 and 4 are below the node, row 4 goes first and then rows 1 to 2.
    beginRemoveRows({}, begin, end - 1);
    for (int r = begin; r < end; ++r) {
      const TTreeNode* n = rows_[static_cast<std::size_t>(r)];
      count(members_[n], -1);
      members_.erase(n);
    }
    rows_.erase(rows_.begin() + begin, rows_.begin() + end);
    endRemoveRows();
    end = begin;
  }
  schedule();
}

void TBrokenLinksModel::AllAboutToBeDeleted() {
  // The reset opens here and closes in AllDeleted, so views never read rows of nodes being
  // deleted.
  beginResetModel();
  resetting_ = true;
  rows_.clear();
  pending_.clear();
  members_.clear();
  broken_ = unverified_ = 0;
}

void TBrokenLinksModel::AllDeleted() {
  resetting_ = false;
  endResetModel();
  schedule();
}
