// What a link is and what became of it, apart from the pictures that show them.
// The tree keeps image and state indexes; LinkKindOf and LinkStateOf are the one
// place that reads a node's pictures as kinds and states, SetLinkKind and
// SetLinkState the one place that turns them into pictures.
#pragma once

#include <cstdint>
#include <string_view>

class TTreeNode;

// Image and state indexes: images name the kind of link, states what a scan or
// a check found.
enum : int {
  imgPage = 0,
  imgPageSelected = 1,
  imgWebLink = 2,
  imgMailLink = 3,
  imgNewsLink = 4,
  imgAnchorLink = 5,
  imgOtherLink = 6,
  stFound = 7,
  stBroken = 8,
  stUnknown = 9,
};

enum class TLinkKind : std::uint8_t { Page, Web, Mail, News, Anchor, Other };
enum class TLinkState : std::uint8_t { None, Found, Broken, Unverified };

TLinkKind LinkKindOf(const TTreeNode& node);
TLinkState LinkStateOf(const TTreeNode& node);
// Sets the node's image and selected image.
void SetLinkKind(TTreeNode& node, TLinkKind kind);
// Sets the node's state image (none: -1).
void SetLinkState(TTreeNode& node, TLinkState state);
int StateIndexOf(TLinkState state);

// Lower-case names for reports: "page", "web", "mail", "news", "anchor", "other";
// "unchecked", "found", "broken", "unverified".
std::string_view LinkKindName(TLinkKind kind);
std::string_view LinkStateName(TLinkState state);
