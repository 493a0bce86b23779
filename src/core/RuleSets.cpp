/*
 * Holds one constant table of named rule makers, which callers list whole or search by name.
 */
#include "RuleSets.h"

namespace {

// The lambdas must stay captureless to convert to the plain function pointer make.
const TRuleSet kRuleSets[] = {
    {"web", "pages read as a browser reads them: links resolved as URLs, kinds by scheme",
     [](const TWebRulesOptions& options) { return MakeWebLinkRules(options); }},
    {"classic", "a link is what follows HREF=, its kind the keywords in its text",
     [](const TWebRulesOptions&) { return MakeClassicLinkRules(); }},
};

}  // namespace

std::span<const TRuleSet> RuleSets() { return kRuleSets; }

const TRuleSet* FindRuleSet(std::string_view name) {
  // The match is case-sensitive: "Web" gives null.
  for (const TRuleSet& set : kRuleSets)
    if (set.name == name) return &set;
  return nullptr;
}
