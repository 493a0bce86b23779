/*
 * Builds the text shown for one node from the view's target and verdict and from the node's own
 * text and position; NodeToolTip takes the page name from NodePage, and a null node gives an empty
 * string throughout.
 */
#include "NodeToolTip.h"

#include <QStringList>
#include <string_view>

#include "LinkVerdict.h"
#include "SiteTreeModel.h"
#include "twWebView.h"

namespace {
QString toQ(const std::string& text) { return TSiteTreeModel::ToQString(text); }
// Passes the size along, since a string_view need not end in a zero byte.
QString toQ(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}
}  // namespace

QString NodePage(const TWebView& view, const TTreeNode* node) {
  if (!node || !node->Parent()) return {};
  const std::string page = view.ShownTarget(node->Parent());
  return toQ(page.empty() ? node->Parent()->Text() : page);
}

QString NodeReason(const TWebView& view, const TTreeNode* node) {
  if (!node) return {};
  return QString::fromUtf8(view.VerdictOf(node).text.c_str());
}

QString NodeToolTip(const TWebView& view, const TTreeNode* node) {
  if (!node) return {};
  QStringList lines;
  lines << toQ(node->Text());
  const QString target = toQ(view.ShownTarget(node));
  // A target equal to the node's text would only repeat the first line, so it is left out.
  if (!target.isEmpty() && target != lines.first())
    lines << QStringLiteral("Leads to: %1").arg(target);
  if (node->Parent()) {
    QString where = QStringLiteral("On page: %1").arg(NodePage(view, node));
    if (node->SourceLine() > 0) where += QStringLiteral(", line %1").arg(node->SourceLine());
    if (node->SourceColumn() > 0) where += QStringLiteral(", column %1").arg(node->SourceColumn());
    lines << where;
  } else {
    lines << QStringLiteral("Root page");
  }
  const TLinkVerdict verdict = view.VerdictOf(node);
  QString said = QStringLiteral("%1 link, %2")
                     .arg(toQ(LinkKindName(verdict.kind)), toQ(LinkStateName(verdict.state)));
  // The pattern holds fixed text, so said has a first character whatever the names are.
  said[0] = said[0].toUpper();
  const QString reason = QString::fromUtf8(verdict.text.c_str());
  if (!reason.isEmpty()) said += QStringLiteral(": ") + reason;
  lines << said;
  return lines.join(QLatin1Char('\n'));
}
