// The Broken Links panel: a dockable list of the tree's broken and unverified
// links with their pages, lines and reasons, its counts in its title. The list
// sorts by any column and can be grouped by target (a row per target with the
// count of links to it, opening to the links). A double click or Enter on a
// link asks for its node in the tree. Its rows go to the clipboard (Ctrl+C) or
// to a CSV file, and a local target's folder opens on the desktop.
#pragma once

#include <QDockWidget>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <vector>

class QAction;
class QSortFilterProxyModel;
class QTreeView;
class TBrokenLinksModel;
class TBrokenTargetsModel;
class TTreeNode;
class TWebView;

class TBrokenLinksPanel : public QDockWidget {
  Q_OBJECT

 public:
  explicit TBrokenLinksPanel(TWebView* view, QWidget* parent = nullptr);

  TBrokenLinksModel* Model() const { return model_; }
  TBrokenTargetsModel* Targets() const { return targets_; }
  QTreeView* List() const { return list_; }
  // What the list shows: the links or the targets, sorted as chosen.
  QSortFilterProxyModel* Shown() const;
  bool Grouped() const;
  void SetGrouped(bool grouped);

  QAction* GroupItem() const { return group_; }
  QAction* CopyItem() const { return copy_; }
  QAction* ExportItem() const { return export_; }
  QAction* OpenFolderItem() const { return openFolder_; }

  // The link of a row the list shows; null for a target's row.
  TTreeNode* NodeAt(const QModelIndex& shown) const;
  // The links in the order shown: all, or those selected (a selected target
  // stands for all its links).
  std::vector<TTreeNode*> ShownNodes(bool selectedOnly) const;
  // A header line and a line per link: target, link, state, page, line,
  // reason. A field holding the delimiter, a quote or a line break is quoted.
  QString RowsText(const std::vector<TTreeNode*>& nodes, QChar delimiter,
                   const QString& lineEnd) const;

  // Ctrl+C: the selected rows, tab-separated, to the clipboard.
  void CopyRows();
  // Every row to a CSV file, never over a page of the site.
  void ExportCsv();
  // The folder of the selected local target (the nearest one that exists).
  void OpenContainingFolder();

  // "Broken Links (B)", with ", U unverified" when there are such links.
  static QString Title(int broken, int unverified);

  // The export's file dialog: the chosen name, or nothing on Cancel.
  std::function<std::optional<QString>()> executeExportDialog;
  // The desktop's opener for Open Containing Folder.
  std::function<void(const QUrl&)> openWithDesktop;

 signals:
  void NodeChosen(TTreeNode* node);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void choose(const QModelIndex& index);
  void updateTitle();
  void updateActions();
  // The local folder of a node's target, or "" for a web link and the like.
  QString folderOf(const TTreeNode* node) const;

  TWebView* view_;
  TBrokenLinksModel* model_;
  TBrokenTargetsModel* targets_;
  QSortFilterProxyModel* sortedLinks_;
  QSortFilterProxyModel* sortedTargets_;
  QTreeView* list_;
  QAction* group_;
  QAction* copy_;
  QAction* export_;
  QAction* openFolder_;
};
