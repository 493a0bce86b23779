/*
 * Turns the flat links model into a tree of two levels: targets, and under each the links that
 * lead to it. It follows the links model through its signals: inserted rows go to add, rows about
 * to go are passed to remove, and changed rows are compared with what members_ remembers of them.
 * An index with a null internal pointer is a target's row; a link's index carries a pointer to its
 * group, whose row field leads back to the parent. A group therefore has to keep its address, its
 * row has to match its place in groups_, and no group stays without links.
 */
#include "BrokenTargetsModel.h"

#include <QDir>
#include <QFileInfo>
#include <QTextDocument>
#include <algorithm>
#include <unordered_set>

#include "BrokenLinksModel.h"
#include "HtmlTool.h"
#include "LinkRules.h"
#include "SiteTreeModel.h"
#include "TreeView.h"
#include "twWebView.h"

namespace {
QString toQ(const std::string& text) { return TSiteTreeModel::ToQString(text); }
}  // namespace

TBrokenTargetsModel::TBrokenTargetsModel(TBrokenLinksModel* links, QObject* parent)
    : QAbstractItemModel(parent), links_(links) {
  refill();
  connect(links_, &QAbstractItemModel::rowsInserted, this,
          [this](const QModelIndex&, int first, int last) { addRows(first, last); });
  // Listens before the removal, while the row numbers still lead to their nodes; afterwards NodeAt
  // would give other links.
  connect(links_, &QAbstractItemModel::rowsAboutToBeRemoved, this,
          [this](const QModelIndex&, int first, int last) {
            std::vector<const TTreeNode*> nodes;
            for (int row = first; row <= last; ++row) nodes.push_back(links_->NodeAt(row));
            remove(nodes);
          });
  connect(links_, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
            changeRows(topLeft.row(), bottomRight.row());
          });
  // The links model's reset is mirrored in two halves: this one drops every group before the nodes
  // go, and the modelReset handler refills and closes it.
  connect(links_, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
    beginResetModel();
    groups_.clear();
    byTarget_.clear();
    members_.clear();
  });
  connect(links_, &QAbstractItemModel::modelReset, this, [this] {
    refill();
    endResetModel();
  });
}

// Gives a clean absolute path, or an empty string when the link is not of a page or anchor kind or
// its resolved address is not an absolute path. The cleaning matters because the path serves as
// the group's key: two spellings of one file must compare equal.
QString TBrokenTargetsModel::LocalFileFor(const TWebView& view, const TTreeNode* node) {
  const TLinkKind kind = view.VerdictOf(node).kind;
  if (kind != TLinkKind::Page && kind != TLinkKind::Anchor) return {};
  // Rules that resolve links know the file; the classic ones keep the text,
  // and their base directories follow the last page read at each level, so
  // the file is found here from the folder of each page on the way down.
  if (view.LinkRules().ResolvedAddress(node)) {
    const QString file = toQ(view.ShownTarget(node));
    return QDir::isAbsolutePath(file) ? QDir::cleanPath(file) : QString();
  }
  std::vector<const TTreeNode*> way;
  // Collected from the node up to the root and read backwards below, because each relative link
  // starts from the folder of the page above it.
  for (const TTreeNode* n = node; n; n = n->Parent()) way.push_back(n);
  QString file;
  // With /site/index.html at the root, then a/b.html, then ../c.html#top, file becomes
  // /site/index.html, /site/a/b.html and /site/a/../c.html, which is cleaned to /site/c.html at
  // the end.
  for (auto it = way.rbegin(); it != way.rend(); ++it) {
    QString text = toQ(DosToUrl((*it)->Text()));
    if (const qsizetype hash = text.indexOf(QLatin1Char('#')); hash >= 0) text.truncate(hash);
    if (text.isEmpty()) continue;  // "#name" is a place in the page itself
    if (file.isEmpty() || QDir::isAbsolutePath(text))
      file = QFileInfo(text).absoluteFilePath();
    else
      file = QFileInfo(file).absoluteDir().filePath(text);
  }
  return QDir::cleanPath(file);
}

// The key links are grouped by: the local file if there is one, else the target text the view
// shows. Web links therefore group by that text.
QString TBrokenTargetsModel::TargetFor(const TWebView& view, const TTreeNode* node) {
  const QString file = LocalFileFor(view, node);
  return file.isEmpty() ? toQ(view.ShownTarget(node)) : file;
}

// An empty string means the node is not grouped here; the panel then works the target out itself.
QString TBrokenTargetsModel::TargetOf(const TTreeNode* node) const {
  const auto it = members_.find(node);
  return it == members_.end() ? QString() : it->second.group->target;
}

void TBrokenTargetsModel::refill() {
  std::vector<TTreeNode*> nodes;
  for (int row = 0; row < links_->rowCount(); ++row) nodes.push_back(links_->NodeAt(row));
  add(nodes, false);  // a reset is under way, or the model is new
}

QModelIndex TBrokenTargetsModel::groupIndex(const TGroup* group, int column) const {
  return createIndex(group->row, column, nullptr);
}

void TBrokenTargetsModel::addRows(int first, int last) {
  std::vector<TTreeNode*> nodes;
  for (int row = first; row <= last; ++row) nodes.push_back(links_->NodeAt(row));
  add(nodes);
}

// Sorts the nodes into those joining a known target and those of new targets before it changes any
// visible group, because each insertion must be announced before the rows exist. With announce
// false no signal is sent, as the caller's reset covers the change.
void TBrokenTargetsModel::add(const std::vector<TTreeNode*>& nodes, bool announce) {
  // A scan lists thousands of links at a time: each target is told of its new
  // links once, and the new targets come in one run.
  std::vector<std::pair<TGroup*, std::vector<TTreeNode*>>> joining;
  QHash<const TGroup*, std::size_t> joiningAt;
  std::vector<std::unique_ptr<TGroup>> fresh;
  QHash<QString, TGroup*> freshByTarget;
  const TWebView& view = *links_->View();
  for (TTreeNode* node : nodes) {
    if (!node || members_.count(node)) continue;
    const QString target = TargetFor(view, node);
    TGroup* group = byTarget_.value(target);
    if (group) {
      auto at = joiningAt.find(group);
      if (at == joiningAt.end()) {
        // Stores a position rather than a pointer, since joining may move its elements as it
        // grows.
        at = joiningAt.insert(group, joining.size());
        joining.push_back({group, {}});
      }
      joining[*at].second.push_back(node);
    } else {
      group = freshByTarget.value(target);
      if (!group) {
        fresh.push_back(std::make_unique<TGroup>());
        group = fresh.back().get();
        group->target = target;
        // The new group is already in fresh, hence the minus one: with 4 groups present, the third
        // new one gets row 4 + 3 - 1 = 6.
        group->row = static_cast<int>(groups_.size() + fresh.size() - 1);
        freshByTarget.insert(target, group);
      }
      // Views do not know a new group yet, so its links go in without signals and appear together
      // with it.
      group->nodes.push_back(node);
      group->broken += node->State() == TLinkState::Broken ? 1 : 0;
      members_.emplace(node, TMember{group, node->Text(), node->State()});
    }
  }
  for (auto& [group, more] : joining) {
    const int first = static_cast<int>(group->nodes.size());
    if (announce)
      beginInsertRows(groupIndex(group), first, first + static_cast<int>(more.size()) - 1);
    for (TTreeNode* node : more) {
      group->nodes.push_back(node);
      group->broken += node->State() == TLinkState::Broken ? 1 : 0;
      members_.emplace(node, TMember{group, node->Text(), node->State()});
    }
    if (!announce) continue;
    endInsertRows();
    // The count has changed, and the state may have, so the target's own cells are repainted too.
    emit dataChanged(groupIndex(group, countColumn), groupIndex(group, reasonColumn));
  }
  if (fresh.empty()) return;
  const int first = static_cast<int>(groups_.size());
  if (announce) beginInsertRows({}, first, first + static_cast<int>(fresh.size()) - 1);
  for (auto& group : fresh) {
    // Only the owning pointer moves into groups_; the group stays at its address, so the pointers
    // in members_, byTarget_ and link indexes remain valid.
    byTarget_.insert(group->target, group.get());
    groups_.push_back(std::move(group));
  }
  if (announce) endInsertRows();
}

// Links that leave a target with others remaining are removed as child rows; a target that loses
// all its links is removed as a row of its own.
void TBrokenTargetsModel::remove(const std::vector<const TTreeNode*>& nodes) {
  std::vector<TGroup*> touched;
  QHash<const TGroup*, std::unordered_set<const TTreeNode*>> going;
  for (const TTreeNode* node : nodes) {
    const auto it = members_.find(node);
    if (it == members_.end()) continue;
    auto& set = going[it->second.group];
    // The set is empty only the first time a group is met, so touched lists each group once.
    if (set.empty()) touched.push_back(it->second.group);
    set.insert(node);
  }
  auto forget = [this](TGroup* group, const TTreeNode* node) {
    const auto it = members_.find(node);
    // Takes off the state that was counted, not the node's present one, which may have changed
    // together with its text.
    if (it->second.state == TLinkState::Broken) --group->broken;
    members_.erase(it);
  };
  std::vector<int> emptied;  // rows of the targets left without links
  for (TGroup* group : touched) {
    const auto& set = going[group];
    // Such a group skips the child removal and so is never seen empty, which data relies on when
    // it reads the first link.
    if (set.size() == group->nodes.size()) {
      emptied.push_back(group->row);  // goes whole, below
      continue;
    }
    // Removed in runs from the end, so that the rows before keep their numbers.
    auto below = [&set](const TTreeNode* n) { return set.count(n) != 0; };
    // If links 1, 2 and 4 of a target go, link 4 is removed first and then links 1 to 2.
    int end = static_cast<int>(group->nodes.size());
    while (end > 0) {
      if (!below(group->nodes[static_cast<std::size_t>(end - 1)])) {
        --end;
        continue;
      }
      int begin = end - 1;
      while (begin > 0 && below(group->nodes[static_cast<std::size_t>(begin - 1)])) --begin;
      beginRemoveRows(groupIndex(group), begin, end - 1);
      for (int r = begin; r < end; ++r) forget(group, group->nodes[static_cast<std::size_t>(r)]);
      group->nodes.erase(group->nodes.begin() + begin, group->nodes.begin() + end);
      endRemoveRows();
      end = begin;
    }
    emit dataChanged(groupIndex(group, countColumn), groupIndex(group, reasonColumn));
  }
  if (emptied.empty()) return;
  // In runs from the end again; the rows after the first one taken move up.
  std::sort(emptied.begin(), emptied.end());
  std::size_t end = emptied.size();
  // With emptied rows 2, 3 and 7, row 7 goes first and then rows 2 to 3 in one step; the lower
  // numbers are still right because only later rows have moved.
  while (end > 0) {
    std::size_t begin = end - 1;
    while (begin > 0 && emptied[begin - 1] == emptied[begin] - 1) --begin;
    const int first = emptied[begin];
    const int last = emptied[end - 1];
    beginRemoveRows({}, first, last);
    for (int r = first; r <= last; ++r) {
      TGroup* group = groups_[static_cast<std::size_t>(r)].get();
      // The broken count needs no update here, as it goes with the group.
      for (const TTreeNode* node : group->nodes) members_.erase(node);
      byTarget_.remove(group->target);
    }
    groups_.erase(groups_.begin() + first, groups_.begin() + last + 1);
    // Renumbered before endRemoveRows, because views may ask for parent indexes as soon as it
    // signals, and groupIndex builds them from row.
    for (std::size_t r = static_cast<std::size_t>(first); r < groups_.size(); ++r)
      groups_[r]->row = static_cast<int>(r);
    endRemoveRows();
    end = begin;
  }
}

void TBrokenTargetsModel::changeRows(int first, int last) {
  std::vector<TTreeNode*> renamed;
  for (int row = first; row <= last; ++row) {
    TTreeNode* node = links_->NodeAt(row);
    const auto it = members_.find(node);
    if (it == members_.end()) continue;
    TMember& member = it->second;
    if (member.text != node->Text()) {
      // A new text may lead elsewhere: the link is grouped again.
      renamed.push_back(node);
      continue;
    }
    TGroup* group = member.group;
    if (member.state != node->State()) {
      // The group's count moves by the difference between the remembered and the present state,
      // and the new state is then remembered for the next change.
      if (member.state == TLinkState::Broken) --group->broken;
      if (node->State() == TLinkState::Broken) ++group->broken;
      member.state = node->State();
    }
    // The links model gives only its own row number, so the link's place within the group has to
    // be searched for.
    const auto at = std::find(group->nodes.begin(), group->nodes.end(), node);
    const int child = static_cast<int>(at - group->nodes.begin());
    const QModelIndex parent = groupIndex(group);
    emit dataChanged(index(child, 0, parent), index(child, columnTotal - 1, parent));
    emit dataChanged(groupIndex(group, stateColumn), groupIndex(group, reasonColumn));
  }
  if (renamed.empty()) return;
  // Done after the loop, since it moves rows and erases members. A renamed link comes back as the
  // last of its target; if it was the only link there, the target's row goes and a new one may be
  // added at the end.
  remove({renamed.begin(), renamed.end()});
  add(renamed);
}

QModelIndex TBrokenTargetsModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= columnTotal) return {};
  if (!parent.isValid()) {
    if (row >= static_cast<int>(groups_.size())) return {};
    return createIndex(row, column, nullptr);
  }
  // A parent that carries a group pointer is a link, and links have no children.
  if (parent.internalPointer() || parent.row() >= static_cast<int>(groups_.size())) return {};
  TGroup* group = groups_[static_cast<std::size_t>(parent.row())].get();
  if (row >= static_cast<int>(group->nodes.size())) return {};
  return createIndex(row, column, group);
}

QModelIndex TBrokenTargetsModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || !child.internalPointer()) return {};
  return groupIndex(static_cast<const TGroup*>(child.internalPointer()));
}

int TBrokenTargetsModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return static_cast<int>(groups_.size());
  // Children hang from column 0 only, as Qt's tree models do by convention.
  if (parent.internalPointer() || parent.column() != 0) return 0;
  return static_cast<int>(groups_[static_cast<std::size_t>(parent.row())]->nodes.size());
}

int TBrokenTargetsModel::columnCount(const QModelIndex& /*parent*/) const { return columnTotal; }

TTreeNode* TBrokenTargetsModel::NodeAt(const QModelIndex& index) const {
  // The null result for a target's row is how data, and the panel through its own NodeAt, tell
  // targets from links.
  if (!index.isValid() || !index.internalPointer()) return nullptr;
  const auto* group = static_cast<const TGroup*>(index.internalPointer());
  return group->nodes[static_cast<std::size_t>(index.row())];
}

QVariant TBrokenTargetsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (const TTreeNode* node = NodeAt(index)) {
    switch (index.column()) {
      case targetColumn:
        return links_->NodeData(node, TBrokenLinksModel::linkColumn, role);
      case countColumn:
        // A single link has no count, so the cell stays blank, but it shows the link's tooltip
        // like the cells beside it.
        return role == Qt::ToolTipRole ? links_->NodeData(node, 0, role) : QVariant();
      case stateColumn:
        return links_->NodeData(node, TBrokenLinksModel::stateColumn, role);
      case pageColumn:
        return links_->NodeData(node, TBrokenLinksModel::pageColumn, role);
      case lineColumn:
        return links_->NodeData(node, TBrokenLinksModel::lineColumn, role);
      case reasonColumn:
        return links_->NodeData(node, TBrokenLinksModel::reasonColumn, role);
      default:
        return {};
    }
  }
  const TGroup& group = *groups_[static_cast<std::size_t>(index.row())];
  const auto count = static_cast<qlonglong>(group.nodes.size());
  if (role == Qt::ToolTipRole) {
    return Qt::convertFromPlainText(
        QStringLiteral("%1\n%2 link(s) lead here").arg(group.target).arg(count));
  }
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case targetColumn:
      return group.target;
    case countColumn:
      // Returned as a number, so that the panel's proxy sorts 10 links above 9.
      return count;
    case stateColumn: {
      // One broken link is enough: a target with 1 broken and 4 unverified links reads as broken.
      const std::string_view name =
          LinkStateName(group.broken > 0 ? TLinkState::Broken : TLinkState::Unverified);
      return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
    }
    case reasonColumn:
      // The links to one target mostly fail for one reason: the first one's.
      return links_->NodeData(group.nodes.front(), TBrokenLinksModel::reasonColumn, role);
    // Page and line stay blank for a target, since its links may stand on different pages.
    default:
      return {};
  }
}

QVariant TBrokenTargetsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case targetColumn:
      return QStringLiteral("Target");
    case countColumn:
      return QStringLiteral("Links");
    case stateColumn:
      // Columns that show the same thing as in the flat list take their captions from there, so
      // the two views keep the same wording.
      return links_->headerData(TBrokenLinksModel::stateColumn, orientation, role);
    case pageColumn:
      return links_->headerData(TBrokenLinksModel::pageColumn, orientation, role);
    case lineColumn:
      return links_->headerData(TBrokenLinksModel::lineColumn, orientation, role);
    case reasonColumn:
      return links_->headerData(TBrokenLinksModel::reasonColumn, orientation, role);
    default:
      return {};
  }
}
