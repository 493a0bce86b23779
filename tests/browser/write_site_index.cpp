// Writes a site index the way the window's Save command does, for the browser
// test: opens ROOT, expands it, then expands as the user would the first visible
// node with each TEXT in turn, and saves the index as OUT.
#include <exception>
#include <iostream>
#include <string>

#include "twWebView.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: write_site_index ROOT OUT [TEXT...]\n";
    return 2;
  }
  try {
    TWebView view;
    view.SetRootPage(argv[1]);
    view.Expand(view.Items().GetFirstNode(), false);
    for (int a = 3; a < argc; ++a) {
      TTreeNode* found = nullptr;
      for (int i = 0; i < view.Items().Count() && !found; ++i) {
        TTreeNode* node = view.Items().Item(i);
        if (node->IsVisible() && node->Text() == argv[a]) found = node;
      }
      if (!found || !view.UserExpand(found)) {
        std::cerr << "cannot expand " << argv[a] << "\n";
        return 1;
      }
    }
    view.SaveIndex(argv[2]);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
