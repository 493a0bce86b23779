#include "NodeLinks.h"

#include <QRegularExpression>

#include "HtmlTool.h"
#include "SiteTreeModel.h"
#include "TreeView.h"

namespace {
QString toQ(const std::string& text) { return TSiteTreeModel::toQString(text); }
}  // namespace

QUrl EditTarget(const std::string& text) {
  if (text.empty()) return {};
  // A scheme of two letters or more: "C:" is a drive, not a scheme.
  static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
  if (scheme.match(toQ(text)).hasMatch()) return QUrl(toQ(DosToUrl(text)), QUrl::TolerantMode);
  std::string file = text;
  std::string fragment;
  if (const auto hash = text.find('#'); hash != std::string::npos) {
    file = text.substr(0, hash);
    fragment = text.substr(hash + 1);
  }
  // Where the shell would have looked: the directory last resolved against.
  const std::string full = FullPath(file);
  if (full.empty()) return {};
  QUrl url = QUrl::fromLocalFile(toQ(DosToUrl(full)));
  if (!fragment.empty()) url.setFragment(toQ(fragment));
  return url;
}

QUrl NodeUrl(const TTreeNode& node) {
  // A resolved link opens what it resolves to; the classic rules keep the text.
  return node.Target().empty() ? EditTarget(node.Text())
                               : QUrl(toQ(node.Target()), QUrl::TolerantMode);
}

QString NodeTargetText(const TTreeNode& node) {
  const QUrl url = NodeUrl(node);
  if (url.isEmpty()) return {};
  // A path names a file, not a place in it: the fragment stays with the URL.
  if (url.isLocalFile()) return url.toLocalFile();
  return url.toString();
}

QString LinkAsWritten(const TTreeNode& node, bool classicRules) {
  if (classicRules && node.Parent()) return toQ(DosToUrl(node.Text()));
  return toQ(node.Text());
}
