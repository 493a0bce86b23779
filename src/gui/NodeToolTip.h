// What the window says about one node: its tooltip, the page that holds its
// link and why it has its state. The tree's tooltip and the Broken Links panel
// share these answers.
#pragma once

#include <QString>

class TTreeNode;
class TWebView;

// The page whose link the node is: the parent's target for people ("" for the
// root, which no page holds).
QString NodePage(const TWebView& view, const TTreeNode* node);

// Why the node has its state, as the rules or the check said it ("" when
// nothing was said).
QString NodeReason(const TWebView& view, const TTreeNode* node);

// Plain lines: the whole link, what it resolves to, the page and line (and
// column when known) that hold it, and its state with the reason.
QString NodeToolTip(const TWebView& view, const TTreeNode* node);
