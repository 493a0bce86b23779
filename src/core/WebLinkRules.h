// The web rules: pages read as a browser reads them, links resolved as URLs,
// kinds by scheme, local targets by what the file system holds.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "LinkRules.h"

struct TWebRulesOptions {
  // The directory a link that begins with "/" is taken from; "" means the
  // root page's directory. Pages outside it are checked but never followed.
  std::string siteRoot;
  // A link's fragment must name an id (or <a name>) of its page.
  bool checkFragments = true;
  // A fragment "A-B" (or "LA-LB") whose ends are both ids of the page is a
  // range of numbered lines, as source viewers link them: found.
  bool lineRanges = true;
  // The disk holds still while the tree is made (one run of the command
  // line): what it said of a path holds until Start, not only while the links
  // of one page are classified.
  bool diskHoldsStill = false;
  // A resolved link that begins with the first of a pair is taken as if it
  // began with the second (an absolute URL) before it is judged: the site's
  // own address mapped to its files. The first pair that matches wins.
  std::vector<std::pair<std::string, std::string>> remaps;
  // A root page served over HTTP: the prefixes (absolute addresses) of the
  // pages followed; none: the root's scheme, host and port under its directory.
  std::vector<std::string> scope;
  // The root host's robots.txt is not asked, and keeps no page from the crawl.
  bool ignoreRobots = false;
};

std::unique_ptr<TLinkRules> MakeWebLinkRules(TWebRulesOptions options = {});

// The user agent of the web rules' check: the program and its version, so that
// a site's owner can tell what asked ("sitelark/0.9.0.0 (+link checker)").
std::string WebUserAgent();
