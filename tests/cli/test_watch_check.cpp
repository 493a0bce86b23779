// The watch's check of web links on views mapped here: an address checked in
// an earlier view settles its links in a later one without a request, and
// with a list of nodes only those are taken, each new address asked once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../core/TestHttpServer.h"
#include "CliRun.h"
#include "CurlHttpClient.h"
#include "RuleSets.h"
#include "WatchCheck.h"
#include "WebCheck.h"

namespace {

using namespace cli;

std::unique_ptr<TSiteMapView> mapped(const std::string& root) {
  auto view = std::make_unique<TSiteMapView>(true);
  view->SetLinkRules(FindRuleSet("web")->make(TWebRulesOptions{}));
  view->SetHttpClient(std::make_shared<TCurlHttpClient>());
  view->OpenRoot(root);
  view->Map(-1);
  return view;
}

std::string page(const TestHttpServer& server, const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& path : paths) text += "<a href=\"" + server.Url(path) + "\">w</a>\n";
  return text;
}

// The state of each web link of the view, in tree order.
std::vector<TLinkState> webStates(const TSiteMapView& view) {
  std::vector<TLinkState> states;
  for (TTreeNode* node = view.Items().GetFirstNode(); node; node = view.Items().NextVisible(node))
    if (view.IsRemoteCheckLink(node)) states.push_back(node->State());
  return states;
}

std::vector<TTreeNode*> webLinks(const TSiteMapView& view) {
  std::vector<TTreeNode*> links;
  for (TTreeNode* node = view.Items().GetFirstNode(); node; node = view.Items().NextVisible(node))
    if (view.IsRemoteCheckLink(node)) links.push_back(node);
  return links;
}

TEST(WatchCheck, KnownAddressesCostNoRequestAndOnlyTheNodesGivenAreTaken) {
  using S = TLinkState;
  TestHttpServer server;
  TempDir dir;
  WriteFile(dir.path() / "index.html", page(server, {"/found.htm", "/gone.htm"}));
  std::unique_ptr<TSiteMapView> first = mapped(dir / "index.html");
  TProgress progress(false);
  ASSERT_TRUE(CheckWebLinks(*first, progress));
  std::vector<std::string> told;
  TWatchCheckSettings settings;
  settings.check = true;
  settings.tell = [&told](const std::string& line) { told.push_back(line); };
  settings.stopWanted = [] { return false; };
  TWatchCheck check(settings, *first);
  EXPECT_EQ(check.Known(), 2u);
  first.reset();  // the outcomes are kept, not the nodes

  WriteFile(dir.path() / "index.html",
            page(server, {"/found.htm", "/gone.htm", "/nothing-3", "/found.htm", "/nothing-3"}));
  std::unique_ptr<TSiteMapView> next = mapped(dir / "index.html");
  server.ClearRequests();
  const std::vector<TTreeNode*> links = webLinks(*next);
  ASSERT_EQ(links.size(), 5u);
  // The first link to /found.htm and both to /nothing-3: one request.
  const std::vector<TTreeNode*> only{links[0], links[2], links[4]};
  ASSERT_TRUE(check.Check(*next, &only));
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Hits("/nothing-3"), 1);
  EXPECT_EQ(webStates(*next),
            (std::vector<S>{S::Found, S::Unchecked, S::Broken, S::Unchecked, S::Broken}));
  EXPECT_EQ(check.Known(), 3u);
  // Every web link of the view: all known, none asked for.
  ASSERT_TRUE(check.Check(*next));
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(webStates(*next),
            (std::vector<S>{S::Found, S::Broken, S::Broken, S::Found, S::Broken}));
  EXPECT_EQ(told, std::vector<std::string>{});
}

}  // namespace
