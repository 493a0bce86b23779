// Whatever the tree, the site index holds only the tags its writer emits and
// no link that runs script: the page is parsed back with gumbo, an HTML5
// parser written by others, and every element, attribute and href checked.
#include <gumbo.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "twWebView.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// A site view whose expansions open no page: the tree is the input's.
class TTreeOnlyView : public TWebView {
 public:
  bool MayExpand(TTreeNode* node) override { return node->HasChildren(); }
  void NodeExpanded(TTreeNode* /*node*/) override {}
};

bool allowedTag(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_META:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_A:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_STRONG:
    case GUMBO_TAG_ADDRESS:
      return true;
    default:
      return false;
  }
}

// What a browser reads as the scheme: leading controls and spaces dropped,
// tabs and line breaks removed, letters lowered.
bool runsScript(std::string_view href) {
  std::string head;
  std::size_t i = 0;
  while (i < href.size() && static_cast<unsigned char>(href[i]) <= ' ') ++i;
  for (; i < href.size() && head.size() < 16; ++i) {
    char c = href[i];
    if (c == '\t' || c == '\n' || c == '\r') continue;
    head += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  for (const char* scheme : {"javascript:", "vbscript:", "data:"})
    if (head.rfind(scheme, 0) == 0) return true;
  return false;
}

void checkNode(const GumboNode* node) {
  if (node->type != GUMBO_NODE_ELEMENT) return;
  const GumboElement& e = node->v.element;
  check(allowedTag(e.tag));
  for (unsigned i = 0; i < e.attributes.length; ++i) {
    const auto* attr = static_cast<const GumboAttribute*>(e.attributes.data[i]);
    check(std::strncmp(attr->name, "on", 2) != 0);  // no event handler
    if (e.tag == GUMBO_TAG_A) {
      check(std::strcmp(attr->name, "href") == 0);
      check(!runsScript(attr->value));
    }
  }
  for (unsigned i = 0; i < e.children.length; ++i)
    checkNode(static_cast<const GumboNode*>(e.children.data[i]));
}

}  // namespace

// Input: one node a line; a line's first byte says how deep it goes (0: a
// sibling of the last node, 1: its child, 2 or more: back up that many less
// one levels), the rest is its text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  TTreeOnlyView view;
  TTreeNode* last = view.Items().Add("/site/index.htm");
  std::size_t pos = 0;
  for (int nodes = 0; pos < input.size() && nodes < 200; ++nodes) {
    std::size_t end = input.find('\n', pos);
    if (end == std::string::npos) end = input.size();
    const std::string line = input.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    const int step = static_cast<unsigned char>(line[0]) % 4;
    const std::string text = line.substr(1);
    TTreeNode* parent = last->Parent();
    if (step == 1) parent = last;
    for (int up = 2; up <= step && parent && parent->Parent(); ++up) parent = parent->Parent();
    last = parent ? view.Items().AddChild(parent, text) : view.Items().AddChild(last, text);
  }
  view.Expand(view.Items().GetFirstNode(), true);

  const std::string index = view.IndexText("/site/out/map.htm");
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, index.data(), index.size());
  checkNode(output->root);
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return 0;
}
