// The Broken Links panel grouped by target: a row per target that broken or
// unverified links lead to, with the count of those links, and under it a row
// per link with its page, line and reason. It follows the panel's list of
// links as rows come, change and go, so it stays right during a scan or a
// check; the panel's sorting works on it as on the list.
#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QString>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "LinkVerdict.h"

class TBrokenLinksModel;
class TTreeNode;
class TWebView;

class TBrokenTargetsModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  enum TColumn {
    targetColumn,  // the target; on a link's row the link as written
    countColumn,   // links to the target
    stateColumn,
    pageColumn,
    lineColumn,
    reasonColumn,
    columnTotal
  };

  explicit TBrokenTargetsModel(TBrokenLinksModel* links, QObject* parent = nullptr);

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

  // The node of a link's row; null for a target's row.
  TTreeNode* NodeAt(const QModelIndex& index) const;
  // The target a listed node is grouped under ("" for one not listed).
  QString TargetOf(const TTreeNode* node) const;

  // The absolute file a local page's or anchor's link names ("" for others).
  static QString LocalFileFor(const TWebView& view, const TTreeNode* node);
  // What a node's link leads to, as the panel groups it: the local file it
  // names, or else the address (under the web rules a URL).
  static QString TargetFor(const TWebView& view, const TTreeNode* node);

 private:
  struct TGroup {
    QString target;
    std::vector<TTreeNode*> nodes;
    int row = 0;
    int broken = 0;  // nodes that are broken; the rest are unverified
  };
  struct TMember {
    TGroup* group;
    std::string text;  // the node's text when it was grouped
    TLinkState state;
  };

  void addRows(int first, int last);
  void add(const std::vector<TTreeNode*>& nodes, bool announce = true);
  void remove(const std::vector<const TTreeNode*>& nodes);
  void changeRows(int first, int last);
  void refill();
  QModelIndex groupIndex(const TGroup* group, int column = 0) const;

  TBrokenLinksModel* links_;
  std::vector<std::unique_ptr<TGroup>> groups_;
  QHash<QString, TGroup*> byTarget_;
  std::unordered_map<const TTreeNode*, TMember> members_;
};
