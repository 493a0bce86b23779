/*
 * Presents the core tree to Qt views, with open_ as the model's own record of the nodes whose
 * children are shown. Observer calls come in pairs around a change in the core and become Qt's
 * begin and end calls, with changing_ raised in between to hold back fetching. A user's expansion
 * goes through canFetchMore, fetchMore and CompleteExpansion, the node moving from fetching_ to
 * pending_ or refused_; other expansions arrive in NodeExpandedChanged and leave as signals.
 * Indexes carry bare node pointers, so the records must drop a node before it is deleted.
 */
#include "SiteTreeModel.h"

#include <QTextDocument>
#include <QTimer>
#include <exception>

#include "Application.h"
#include "FreedMemory.h"
#include "NodeToolTip.h"
#include "twWebView.h"

TSiteTreeModel::TSiteTreeModel(TTreeView* tree, const TImageList* images, QObject* parent)
    : QAbstractItemModel(parent), tree_(tree), images_(images) {
  // Whatever the core holds expanded already shows open.
  for (int i = 0; i < tree_->Items().TopLevelCount(); ++i) {
    std::vector<TTreeNode*> opened;
    TTreeNode* top = tree_->Items().TopLevelItem(i);
    // The collected list is dropped: nothing can be connected to ExpandRequested during
    // construction, so no view is told of these nodes.
    if (top->Expanded()) openSubtree(top, opened);
  }
  tree_->AddObserver(this);
}

TSiteTreeModel::~TSiteTreeModel() { tree_->RemoveObserver(this); }

QString TSiteTreeModel::ToQString(const std::string& text) {
  return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

std::string TSiteTreeModel::FromQString(const QString& text) {
  return text.toLocal8Bit().toStdString();
}

// ---- structure --------------------------------------------------------------

TTreeNode* TSiteTreeModel::NodeFromIndex(const QModelIndex& index) const {
  // An index of another model, such as a proxy, holds a pointer that is no node, so it must not
  // reach the cast.
  if (!index.isValid() || index.model() != this) return nullptr;
  return static_cast<TTreeNode*>(index.internalPointer());
}

bool TSiteTreeModel::IsShown(const TTreeNode* node) const {
  if (!node) return false;
  for (const TTreeNode* p = node->Parent(); p; p = p->Parent())
    if (!isOpen(p)) return false;
  return true;
}

QModelIndex TSiteTreeModel::IndexFromNode(const TTreeNode* node) const {
  if (!IsShown(node)) return {};
  return createIndex(node->Index(), 0, const_cast<TTreeNode*>(node));
}

QModelIndex TSiteTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0 || row >= rowCount(parent)) return {};
  if (!parent.isValid()) return createIndex(row, 0, tree_->Items().TopLevelItem(row));
  return createIndex(row, 0, NodeFromIndex(parent)->Item(row));
}

QModelIndex TSiteTreeModel::parent(const QModelIndex& child) const {
  const TTreeNode* node = NodeFromIndex(child);
  if (!node || !node->Parent()) return {};
  TTreeNode* p = node->Parent();
  return createIndex(p->Index(), 0, p);
}

int TSiteTreeModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return tree_->Items().TopLevelCount();
  if (parent.column() != 0) return 0;
  const TTreeNode* node = NodeFromIndex(parent);
  // A closed node has no rows even when the core holds children for it, while hasChildren still
  // says yes. That difference is what leads a view to fetch.
  return node && isOpen(node) ? node->Count() : 0;
}

int TSiteTreeModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() && parent.column() != 0 ? 0 : 1;
}

bool TSiteTreeModel::hasChildren(const QModelIndex& parent) const {
  if (!parent.isValid()) return tree_->Items().TopLevelCount() > 0;
  if (parent.column() != 0) return false;
  const TTreeNode* node = NodeFromIndex(parent);
  // The expand button shows for every node that has children in the core.
  return node && node->HasChildren();
}

Qt::ItemFlags TSiteTreeModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

// ---- data -----------------------------------------------------------------

QIcon TSiteTreeModel::iconFor(const TNodePictures& pictures) const {
  const int state = pictures.state;
  const int image = pictures.image;
  const int selectedImage = pictures.selectedImage;
  // Packs three 16-bit numbers into one key: state 1, image 2 and selected image 3 give
  // 0x100020003. The casts to quint16 keep a -1 within its own field, as 0xFFFF, instead of
  // spreading its sign over the others.
  const quint64 key = (static_cast<quint64>(static_cast<quint16>(state)) << 32) |
                      (static_cast<quint64>(static_cast<quint16>(image)) << 16) |
                      static_cast<quint16>(selectedImage);
  // Cached icons are not drawn again, so they rely on images_ keeping its pictures.
  auto it = icons_.constFind(key);
  if (it != icons_.constEnd()) return *it;
  QIcon icon;
  icon.addPixmap(ComposeNodeIcon(*images_, state, image), QIcon::Normal);
  icon.addPixmap(ComposeNodeIcon(*images_, state, selectedImage), QIcon::Selected);
  icons_.insert(key, icon);
  return icon;
}

namespace {
TNodePictures picturesOf(const TTreeNode& node) {
  return NodePictures(node.Kind(), node.Classified(), node.State());
}
}  // namespace

QVariant TSiteTreeModel::data(const QModelIndex& index, int role) const {
  const TTreeNode* node = NodeFromIndex(index);
  if (!node) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return ToQString(node->Text());
    case Qt::DecorationRole:
      if (!images_) return {};
      return iconFor(picturesOf(*node));
    case Qt::ToolTipRole:
      // The whole link, which the row may show cut short, with where it leads.
      if (const auto* web = dynamic_cast<const TWebView*>(tree_))
        return Qt::convertFromPlainText(NodeToolTip(*web, node));
      return {};
    case imageIndexRole:
      return picturesOf(*node).image;
    case stateIndexRole:
      return picturesOf(*node).state;
    default:
      return {};
  }
}

bool TSiteTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  TTreeNode* node = NodeFromIndex(index);
  if (!node || role != Qt::EditRole) return false;
  // The edited text is the node's text from now on; the core tells us of the change.
  tree_->EditText(node, FromQString(value.toString()));
  return true;
}

// ---- the user's expansion ---------------------------------------------------

bool TSiteTreeModel::canFetchMore(const QModelIndex& parent) const {
  const TTreeNode* node = NodeFromIndex(parent);
  // Each test bars an untimely fetch: changing_ during a change of rows, fetching_ when the
  // may-expand step leads back here, refused_ after a no. A node the core already holds expanded
  // needs no may-expand step.
  return node && changing_ == 0 && node != fetching_ && !refused_.count(node) && !isOpen(node) &&
         node->HasChildren() && !node->Expanded();
}

void TSiteTreeModel::fetchMore(const QModelIndex& parent) {
  TTreeNode* node = NodeFromIndex(parent);
  if (!canFetchMore(parent)) return;
  fetching_ = node;
  bool opened = false;
  try {
    // May-expand first; on yes the core shows the node open and the rows appear.
    opened = tree_->UserMayExpand(node);
  } catch (const std::exception& e) {
    // Without this the node would stay barred by canFetchMore. It enters neither pending_ nor
    // refused_, so the user can try again at once.
    fetching_ = nullptr;
    emit ErrorOccurred(ErrorText(e));
    return;
  }
  fetching_ = nullptr;
  if (opened) {
    // Whoever takes the node out of pending_ runs its expanded step, be it the view's report or
    // the timer below, so the step runs once.
    pending_.insert(node);
    // The view completes the expansion when it shows the rows; when no view
    // does, it completes as soon as control returns to the event loop.
    QTimer::singleShot(0, this, [this, node] {
      // Until this test passes, node serves only as a key: it may have been deleted since, in
      // which case forgetBelow or clearPending has removed its entry.
      if (!pending_.count(node)) return;
      try {
        CompleteExpansion(IndexFromNode(node));
      } catch (const std::exception& e) {
        emit ErrorOccurred(ErrorText(e));
      }
    });
  } else {
    // Without this entry, a view asking again in the same turn would run the may-expand step a
    // second time.
    refused_.insert(node);
    QTimer::singleShot(0, this, [this, node] { refused_.erase(node); });
  }
}

void TSiteTreeModel::BeginUserExpansion(const QModelIndex& index) {
  refused_.erase(NodeFromIndex(index));
}

void TSiteTreeModel::expandedStep(TTreeNode* node) {
  if (OnExpandedStep)
    OnExpandedStep(node);
  else
    tree_->UserExpanded(node);
}

bool TSiteTreeModel::CompleteExpansion(const QModelIndex& index) {
  TTreeNode* node = NodeFromIndex(index);
  if (!node) return false;
  // Erased before the step runs, so that a call coming back from within the step finds nothing
  // due.
  if (pending_.erase(node)) {
    expandedStep(node);
    return true;
  }
  // One report uses up the refusal, so the next attempt asks the core again.
  if (refused_.erase(node)) return false;
  if (node->Expanded()) return true;  // the view only follows the core
  // The view opened the node without fetching it first (its layout was still
  // due): the user's expansion runs here, in the same order.
  if (!node->HasChildren()) return false;
  // The outcome is read back from pending_ or refused_ at once, ahead of the timers, which then
  // find nothing to do. The node is in neither when the fetch was barred or threw.
  fetchMore(index);
  if (pending_.erase(node)) {
    expandedStep(node);
    return true;
  }
  refused_.erase(node);
  return false;
}

// ---- the core's changes -------------------------------------------------------

void TSiteTreeModel::notifyChanged(TTreeNode* node) {
  if (!IsShown(node)) return;
  const QModelIndex index = IndexFromNode(node);
  emit dataChanged(index, index);
}

void TSiteTreeModel::NodeAboutToBeAdded(TTreeNode* parent, int row) {
  ++changing_;
  if (!parent) {
    beginInsertRows(QModelIndex(), row, row);
    inserting_ = true;
  } else if (isOpen(parent) && IsShown(parent)) {
    beginInsertRows(IndexFromNode(parent), row, row);
    // Tells NodeAdded that an endInsertRows is owed; under a closed or hidden parent there are no
    // rows to announce.
    inserting_ = true;
  }
}

void TSiteTreeModel::NodeAdded(TTreeNode* node) {
  --changing_;
  if (inserting_) {
    inserting_ = false;
    endInsertRows();
  } else if (TTreeNode* parent = node->Parent(); parent && parent->Count() == 1) {
    // A closed node got its first child: its expand button appears.
    notifyChanged(parent);
  }
}

// Must run while the children still exist to be walked. A later node may get a freed address, and
// an entry left behind would then count for it. The node itself stays and keeps its own entries.
void TSiteTreeModel::forgetBelow(const TTreeNode* node) {
  for (int i = 0; i < node->Count(); ++i) {
    const TTreeNode* child = node->Item(i);
    pending_.erase(child);
    refused_.erase(child);
    if (child == fetching_) fetching_ = nullptr;
    open_.erase(child);
    forgetBelow(child);
  }
}

void TSiteTreeModel::ChildrenAboutToBeDeleted(TTreeNode* node) {
  // Rises by one for a whole clearing, however many nodes go, so it should be compared for change,
  // not read as a tally.
  ++deletions_;
  ++changing_;
  if (isOpen(node) && IsShown(node) && node->Count() > 0) {
    // Three children give rows 0 to 2. An empty node is kept out above, since it would give the
    // invalid range 0 to -1.
    beginRemoveRows(IndexFromNode(node), 0, node->Count() - 1);
    removing_ = true;
  }
  forgetBelow(node);
}

void TSiteTreeModel::ChildrenDeleted(TTreeNode* node) {
  --changing_;
  // Taken before the erase, because only a node that was shown open needs a request to collapse.
  const bool wasOpen = isOpen(node);
  open_.erase(node);
  if (removing_) {
    removing_ = false;
    endRemoveRows();
  }
  if (IsShown(node)) {
    const QModelIndex index = IndexFromNode(node);
    emit dataChanged(index, index);  // no children: no expand button
    if (wasOpen) emit CollapseRequested(index);
  }
}

void TSiteTreeModel::clearPending() {
  fetching_ = nullptr;
  pending_.clear();
  refused_.clear();
}

void TSiteTreeModel::AllAboutToBeDeleted() {
  ++deletions_;
  ++changing_;
  beginResetModel();
  clearPending();
  open_.clear();
}

void TSiteTreeModel::AllDeleted() {
  --changing_;
  // Swapping with a new set gives up the bucket array as well, which clear() may keep at the size
  // a large tree needed.
  decltype(open_)().swap(open_);
  decltype(pending_)().swap(pending_);
  decltype(refused_)().swap(refused_);
  endResetModel();
  // Once the view has let go of its rows too, the freed heap goes back to
  // the system: an emptied tree holds what a fresh window holds.
  QTimer::singleShot(0, this, [] { ReleaseFreedMemory(); });
}

void TSiteTreeModel::NodeChanged(TTreeNode* node) { notifyChanged(node); }

void TSiteTreeModel::openSubtree(TTreeNode* node, std::vector<TTreeNode*>& opened) {
  open_.insert(node);
  opened.push_back(node);
  for (int i = 0; i < node->Count(); ++i) {
    TTreeNode* child = node->Item(i);
    // An expanded node below a closed one is left out, since it is not shown; it joins open_ when
    // the closed one opens.
    if (child->Expanded()) openSubtree(child, opened);
  }
}

// Only open_ changes here. The core's Expanded flags below are left alone, and openSubtree goes by
// them when the node opens again.
void TSiteTreeModel::closeSubtree(const TTreeNode* node) {
  open_.erase(node);
  for (int i = 0; i < node->Count(); ++i) closeSubtree(node->Item(i));
}

void TSiteTreeModel::NodeExpandedChanged(TTreeNode* node) {
  if (!IsShown(node)) return;  // picked up when its parent opens
  const QModelIndex index = IndexFromNode(node);
  // Acts only where the core and open_ disagree, so a repeated notice does nothing.
  if (node->Expanded() && !isOpen(node)) {
    std::vector<TTreeNode*> opened;
    if (node->Count() > 0) {
      ++changing_;
      // Only the direct children are announced, and rows further down come with them: two
      // children, one of them open with five of its own, still make rows 0 to 1.
      beginInsertRows(index, 0, node->Count() - 1);
      openSubtree(node, opened);
      endInsertRows();
      --changing_;
    } else {
      // Marked open even without children, so that NodeAboutToBeAdded announces the first one as a
      // row.
      openSubtree(node, opened);
    }
    // A view follows; for the user's own expansion it already shows the node open.
    for (TTreeNode* n : opened) emit ExpandRequested(IndexFromNode(n));
  } else if (!node->Expanded() && isOpen(node)) {
    if (node->Count() > 0) {
      ++changing_;
      beginRemoveRows(index, 0, node->Count() - 1);
      // Done between the two calls, since rowCount answers 0 as soon as the node has left open_.
      closeSubtree(node);
      endRemoveRows();
      --changing_;
    } else {
      closeSubtree(node);
    }
    emit CollapseRequested(index);
  }
}
