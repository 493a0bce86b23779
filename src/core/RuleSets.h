// The rule sets a front end can choose from, by name: the one list both the
// window and the command line offer.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "LinkRules.h"
#include "WebLinkRules.h"

struct TRuleSet {
  std::string_view name;         // "classic", "web"
  std::string_view description;  // one line for a help text or a menu's tip
  // Rules that take no options leave them alone.
  std::unique_ptr<TLinkRules> (*make)(const TWebRulesOptions& options);
};

std::span<const TRuleSet> RuleSets();
// The rule set of that name, or null.
const TRuleSet* FindRuleSet(std::string_view name);
