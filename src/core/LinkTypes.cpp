/*
 * Translates both ways between the picture indexes a tree node carries and the link kinds and
 * states, and gives each kind and state its report word. The node's two indexes are the only
 * record kept, so what the setters write is what the readers get back later.
 */
#include "LinkTypes.h"

#include "TreeView.h"

TLinkKind LinkKindOf(const TTreeNode& node) {
  switch (node.ImageIndex()) {
    case imgWebLink:
      return TLinkKind::Web;
    case imgMailLink:
      return TLinkKind::Mail;
    case imgNewsLink:
      return TLinkKind::News;
    case imgAnchorLink:
      return TLinkKind::Anchor;
    case imgOtherLink:
      return TLinkKind::Other;
    default:
      // imgPage lands here, and so does any index not listed above.
      return TLinkKind::Page;
  }
}

TLinkState LinkStateOf(const TTreeNode& node) {
  switch (node.StateIndex()) {
    case stFound:
      return TLinkState::Found;
    case stBroken:
      return TLinkState::Broken;
    case stUnknown:
      return TLinkState::Unverified;
    default:
      // Takes in the -1 that StateIndexOf gives for None, so a cleared state reads back as None.
      return TLinkState::None;
  }
}

void SetLinkKind(TTreeNode& node, TLinkKind kind) {
  int image = imgPage;
  switch (kind) {
    case TLinkKind::Page:
      // Page alone has a picture of its own for the selected node (0 and 1), hence the early
      // return; the other kinds share one index for both, as Web does with 2.
      node.SetImageIndex(imgPage);
      node.SetSelectedIndex(imgPageSelected);
      return;
    case TLinkKind::Web:
      image = imgWebLink;
      break;
    case TLinkKind::Mail:
      image = imgMailLink;
      break;
    case TLinkKind::News:
      image = imgNewsLink;
      break;
    case TLinkKind::Anchor:
      image = imgAnchorLink;
      break;
    case TLinkKind::Other:
      image = imgOtherLink;
      break;
  }
  node.SetImageIndex(image);
  node.SetSelectedIndex(image);
}

int StateIndexOf(TLinkState state) {
  switch (state) {
    case TLinkState::Found:
      return stFound;
    case TLinkState::Broken:
      return stBroken;
    case TLinkState::Unverified:
      return stUnknown;
    case TLinkState::None:
      break;
  }
  // None has no picture.
  return -1;
}

void SetLinkState(TTreeNode& node, TLinkState state) { node.SetStateIndex(StateIndexOf(state)); }

std::string_view LinkKindName(TLinkKind kind) {
  switch (kind) {
    case TLinkKind::Page:
      return "page";
    case TLinkKind::Web:
      return "web";
    case TLinkKind::Mail:
      return "mail";
    case TLinkKind::News:
      return "news";
    case TLinkKind::Anchor:
      return "anchor";
    case TLinkKind::Other:
      break;
  }
  return "other";
}

std::string_view LinkStateName(TLinkState state) {
  switch (state) {
    case TLinkState::Found:
      return "found";
    case TLinkState::Broken:
      return "broken";
    case TLinkState::Unverified:
      return "unverified";
    case TLinkState::None:
      break;
  }
  return "unchecked";
}
