/*
 * Turns nodes into paths of link texts and follows such paths back down to nodes. PathOf and
 * ExpandedPaths number equal texts among siblings when a path is made, and childAt counts them the
 * same way when it is followed, so the two counts must stay alike.
 */
#include "NodePaths.h"

#include <unordered_map>

#include "TreeView.h"

namespace {

TTreeNode* childAt(const TTreeNode* parent, const TNodeStep& step) {
  int seen = 0;
  for (int i = 0; i < parent->Count(); ++i) {
    TTreeNode* child = parent->Item(i);
    // The count rises only on an equal text, as && stops before it otherwise: for {"a", 1} among
    // the children a, b, a, the first a leaves seen at 1 and the third child is returned.
    if (child->Text() == step.text && seen++ == step.repeat) return child;
  }
  return nullptr;
}

void collect(const TTreeNode* node, TNodePath& path, std::vector<TNodePath>& out) {
  if (!node->Expanded()) return;
  out.push_back(path);
  std::unordered_map<std::string, int> repeats;  // a page may hold thousands of links
  for (int i = 0; i < node->Count(); ++i) {
    const TTreeNode* child = node->Item(i);
    // Counted before closed children are skipped, so that a closed twin still raises the repeat of
    // a later open one, as in PathOf.
    const int repeat = repeats[child->Text()]++;
    if (!child->Expanded()) continue;
    path.push_back({child->Text(), repeat});
    collect(child, path, out);
    path.pop_back();
  }
}

}  // namespace

TNodePath PathOf(const TTreeNode* node) {
  TNodePath path;
  for (; node && node->Parent(); node = node->Parent()) {
    const TTreeNode* parent = node->Parent();
    int repeat = 0;
    for (int i = 0; i < node->Index(); ++i)
      if (parent->Item(i)->Text() == node->Text()) ++repeat;
    path.insert(path.begin(), {node->Text(), repeat});
  }
  return path;
}

TTreeNode* NearestNodeAtPath(const TTreeView& tree, const TNodePath& path) {
  TTreeNode* node = tree.Items().GetFirstNode();
  for (const TNodeStep& step : path) {
    if (!node) break;
    TTreeNode* child = childAt(node, step);
    if (!child) break;
    node = child;
  }
  return node;
}

TTreeNode* NodeAtPath(const TTreeView& tree, const TNodePath& path) {
  TTreeNode* node = tree.Items().GetFirstNode();
  for (const TNodeStep& step : path) {
    if (!node) return nullptr;
    node = childAt(node, step);
  }
  return node;
}

std::vector<TNodePath> ExpandedPaths(const TTreeView& tree) {
  std::vector<TNodePath> out;
  TNodePath path;
  if (const TTreeNode* root = tree.Items().GetFirstNode()) collect(root, path, out);
  return out;
}
