// One page's links as plain values. Reading a page is split in two: the
// read, which opens the file and extracts its links into a TPageLinks on any
// thread (it touches no node and only the rules' read-only settings), and the
// apply step on the tree's own thread (TWebView::ApplyPage), which turns the
// value into child nodes, states and reasons. A scan is the two in a row, so
// a page read elsewhere gives the same tree as a page read in place.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ServedFacts.h"

class TLinkRules;
class TPageFetcher;
class TPageStore;
class TServedMemo;

// What the read needs, worked out on the tree's thread from the node.
struct TPageRequest {
  std::string file;      // the local file, as the scan opens it
  bool sheet = false;    // read as a style sheet (web rules)
  bool sitemap = false;  // read as a sitemap: its entries are its links (web rules)
  int openError = 0;     // known not to open, for this reason (errno): not opened again
  // A page served over HTTP: fetched from this address (without fragment)
  // through fetcher, and kept in store (when there is one) between runs;
  // mayFollow says which redirects are followed (the scope).
  std::string address;
  std::shared_ptr<TPageFetcher> fetcher;
  std::shared_ptr<TPageStore> store;
  std::shared_ptr<TServedMemo> memo;  // the pages this tree fetched, when kept
  std::function<bool(const std::string&)> mayFollow;
};

// One link as the page wrote it.
struct TPageLink {
  std::string text;  // the node's text
  std::int64_t line = 0;
  std::int64_t column = 0;
  bool styleSheet = false;  // the link names a style sheet (web rules)
  bool tooLong = false;     // the value passed the longest a node keeps
};

struct TPageLinks {
  std::string file;
  bool sheet = false;
  bool sitemap = false;
  bool sitemapIndex = false;  // a sitemap index: its entries are sitemaps
  bool opened = false;
  int openError = 0;  // the system's error number when not opened
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool nulBytes = false;  // NUL bytes in the first block (UTF-16 without a mark)
  bool utf16 = false;     // a UTF-16 byte order mark (classic rules)
  std::vector<TPageLink> links;
  std::optional<std::string> base;  // the page's <base href> as written
  std::vector<std::string> ids;     // ids and anchor names, for fragments
  std::string readError;            // why the page was not read to its end
  // Messages the read raised, shown by the apply step: the read may run
  // where none can be shown.
  std::vector<std::pair<std::string, std::string>> messages;  // caption, text
  // For a page served over HTTP: what its fetch gave (opened: it was read).
  std::optional<TServedFacts> served;
  // An exception the read raised: the links before it stand, then it travels
  // on from the apply step.
  std::exception_ptr failure;
};

// Opens the request's file and extracts its links by the rules. Safe on any
// thread while the rules live and no other call changes them.
TPageLinks ReadPageLinks(const TLinkRules& rules, const TPageRequest& request);
