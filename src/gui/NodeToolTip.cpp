#include "NodeToolTip.h"

#include <QStringList>
#include <string_view>

#include "LinkTypes.h"
#include "SiteTreeModel.h"
#include "twWebView.h"

namespace {
QString toQ(const std::string& text) { return TSiteTreeModel::toQString(text); }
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
  // What the check found, else what a rule said.
  if (const TCheckOutcome* outcome = view.CheckOutcomeOf(node))
    return QString::fromUtf8(outcome->Reason().c_str());
  if (const char* reason = node->Reason()) return QString::fromUtf8(reason);
  return {};
}

QString NodeToolTip(const TWebView& view, const TTreeNode* node) {
  if (!node) return {};
  QStringList lines;
  lines << toQ(node->Text());
  const QString target = toQ(view.ShownTarget(node));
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
  const TLinkState state = LinkStateOf(*node);
  QString said = QStringLiteral("%1 link, %2")
                     .arg(toQ(LinkKindName(LinkKindOf(*node))), toQ(LinkStateName(state)));
  said[0] = said[0].toUpper();
  const QString reason = NodeReason(view, node);
  if (!reason.isEmpty()) said += QStringLiteral(": ") + reason;
  lines << said;
  return lines.join(QLatin1Char('\n'));
}
