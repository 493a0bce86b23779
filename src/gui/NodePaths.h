// A node named by the way to it from the root: the link texts of the nodes on
// the way, so that a tree read again from disk can find the same places. A
// page that links one target twice is told apart by the count of equal texts
// before it among its siblings.
#pragma once

#include <string>
#include <vector>

class TTreeNode;
class TTreeView;

struct TNodeStep {
  std::string text;
  int repeat = 0;  // siblings before it with the same text
  bool operator==(const TNodeStep&) const = default;
};
using TNodePath = std::vector<TNodeStep>;  // empty: the root itself

// The way from the first top-level node down to node.
TNodePath PathOf(const TTreeNode* node);

// The node at the end of path below the first top-level node, or null.
TTreeNode* NodeAtPath(const TTreeView& tree, const TNodePath& path);

// The node at the end of path, or the last node on its way that still exists.
TTreeNode* NearestNodeAtPath(const TTreeView& tree, const TNodePath& path);

// The expanded nodes below open parents, parents before their children.
std::vector<TNodePath> ExpandedPaths(const TTreeView& tree);
