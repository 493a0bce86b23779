// The whole tree as text, for comparing two trees, and the checks that its
// counts agree with a walk over it.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "twWebView.h"

namespace {

// Everything a node shows or reports, in pre-order.
inline std::string dump(const TWebView& view) {
  std::ostringstream out;
  std::vector<const TTreeNode*> stack;
  for (int i = view.Items().TopLevelCount() - 1; i >= 0; --i)
    stack.push_back(view.Items().TopLevelItem(i));
  while (!stack.empty()) {
    const TTreeNode* n = stack.back();
    stack.pop_back();
    out << n->Level() << ' ' << n->Text() << " kind=" << static_cast<int>(n->Kind())
        << " classified=" << n->Classified() << " state=" << static_cast<int>(n->State())
        << " code=" << static_cast<int>(n->ReasonCode())
        << " reason=" << (n->Reason() ? n->Reason() : "") << " target=" << n->Target()
        << " at=" << n->SourceLine() << ':' << n->SourceColumn() << " open=" << n->Expanded()
        << " children=" << n->Count() << '\n';
    for (int i = n->Count() - 1; i >= 0; --i) stack.push_back(n->Item(i));
  }
  return out.str();
}

// The counts the tree keeps agree with a walk over it.
inline void expectConsistent(TWebView& view) {
  int nodes = 0;
  int visible = 0;
  std::vector<std::pair<const TTreeNode*, bool>> stack;  // a node and whether it shows
  for (int i = 0; i < view.Items().TopLevelCount(); ++i)
    stack.emplace_back(view.Items().TopLevelItem(i), true);
  while (!stack.empty()) {
    const auto [n, shown] = stack.back();
    stack.pop_back();
    ++nodes;
    visible += shown ? 1 : 0;
    for (int i = 0; i < n->Count(); ++i) {
      EXPECT_EQ(n->Item(i)->Parent(), n);
      EXPECT_EQ(n->Item(i)->Index(), i);
      stack.emplace_back(n->Item(i), shown && n->Expanded());
    }
  }
  EXPECT_EQ(view.Items().Count(), nodes);
  EXPECT_EQ(view.VisibleCount(), visible);
}

inline std::vector<TTreeNode*> preOrder(TWebView& view) {
  std::vector<TTreeNode*> nodes;
  for (TTreeNode* n = view.Items().GetFirstNode(); n;) {
    nodes.push_back(n);
    if (n->HasChildren()) {
      n = n->GetFirstChild();
      continue;
    }
    while (n && !(n->Parent() && n->Index() + 1 < n->Parent()->Count())) n = n->Parent();
    if (n) n = n->Parent()->Item(n->Index() + 1);
  }
  return nodes;
}

}  // namespace
