// Find over the site view: the rows the view shows now are narrowed to the
// nodes whose text holds every word (letter case ignored), and with
// brokenOnly to broken nodes; the parents of a match stay, greyed when they do
// not match themselves. Only rows that exist are looked at: no node is ever
// opened or read for a find. Clearing shows every row as it was.
#pragma once

#include <QObject>
#include <QStringList>
#include <unordered_set>

class QModelIndex;
class TSiteTreeView;
class TTreeNode;

class TFindFilter : public QObject {
  Q_OBJECT

 public:
  // Installs a delegate on view that draws greyed parents.
  explicit TFindFilter(TSiteTreeView* view);

  // Words split at white space; an empty text with brokenOnly off filters nothing.
  void SetText(const QString& text);
  void SetBrokenOnly(bool brokenOnly);
  // Every row shown again, nothing greyed; the view's expansions stay as they are.
  void Clear();
  bool Active() const { return !words_.isEmpty() || brokenOnly_; }
  bool IsGreyed(const TTreeNode* node) const { return greyed_.count(node) != 0; }
  // The rows the last filtering kept because they match.
  int MatchCount() const { return matches_; }

  static bool Matches(const TTreeNode& node, const QStringList& words, bool brokenOnly);

 private:
  void apply();
  // Filters the rows below parent; true when any of them stays.
  bool applyBelow(const QModelIndex& parent);
  void showAllBelow(const QModelIndex& parent);
  void schedule();

  TSiteTreeView* view_;
  QStringList words_;
  bool brokenOnly_ = false;
  std::unordered_set<const TTreeNode*> greyed_;
  int matches_ = 0;
  bool scheduled_ = false;
};
