#include "NodeLinks.h"

#include <QRegularExpression>
#include <optional>

#include "HtmlTool.h"
#include "SiteTreeModel.h"
#include "twWebView.h"

namespace {
QString toQ(const std::string& text) { return TSiteTreeModel::ToQString(text); }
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

QUrl NodeUrl(const TWebView& view, const TTreeNode& node) {
  // A resolved link opens what it resolves to; rules that keep only the text
  // leave it to be taken as Edit takes it.
  const std::optional<std::string> address = view.LinkRules().ResolvedAddress(&node);
  return address ? QUrl(toQ(*address), QUrl::TolerantMode) : EditTarget(node.Text());
}

QString NodeTargetText(const TWebView& view, const TTreeNode& node) {
  const QUrl url = NodeUrl(view, node);
  if (url.isEmpty()) return {};
  // A path names a file, not a place in it: the fragment stays with the URL.
  if (url.isLocalFile()) return url.toLocalFile();
  return url.toString();
}

QString LinkAsWritten(const TWebView& view, const TTreeNode& node) {
  return toQ(view.ShownLink(&node));
}
