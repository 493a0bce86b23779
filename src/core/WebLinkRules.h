// The web rules: pages read as a browser reads them, links resolved as URLs,
// kinds by scheme, local targets by what the file system holds.
#pragma once

#include <memory>
#include <string>

#include "LinkRules.h"

struct TWebRulesOptions {
  // The directory a link that begins with "/" is taken from; "" means the
  // root page's directory. Pages outside it are checked but never followed.
  std::string siteRoot;
  // A link's fragment must name an id (or <a name>) of its page.
  bool checkFragments = true;
};

std::unique_ptr<TLinkRules> MakeWebLinkRules(TWebRulesOptions options = {});
