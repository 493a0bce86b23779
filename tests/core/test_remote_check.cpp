// The site view's remote check against a real server on 127.0.0.1: the site is
// written into a temporary directory with links to the server's ephemeral port.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CurlHttpClient.h"
#include "HtmlTool.h"
#include "RuleSets.h"
#include "TestHttpServer.h"
#include "UiHooks.h"
#include "twWebView.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// A time-out that no answer of the test server comes near, even under the
// sanitizers on a loaded machine (a TLS failure alone may take a second there,
// most of it reading the CA bundle). Only the tests about time-outs use less.
constexpr int kAmpleMs = 10000;

// A pass of the check, parallel or one link after the other.
using Pass = std::function<void(TWebView&)>;
const Pass kParallel = [](TWebView& v) { v.CheckRemoteLinks(); };
const Pass kOneByOne = [](TWebView& v) { v.CheckRemoteLinksOneByOne(); };

// The limits of a pass; what is left out keeps its default.
TRemoteCheckSettings limits(int connectMs, int requestMs, int maxParallel = 16, int hostJobs = 4,
                            int retryWaitMs = 1000) {
  TRemoteCheckSettings settings;
  settings.connectTimeoutMs = connectMs;
  settings.requestTimeoutMs = requestMs;
  settings.maxParallel = maxParallel;
  settings.hostJobs = hostJobs;
  settings.retryWaitMs = retryWaitMs;
  return settings;
}

class RemoteCheckTest : public ::testing::Test {
 protected:
  RemoteCheckTest() {
    static int counter = 0;
    dir_ = fs::temp_directory_path() /
           ("sitelark-remote-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(dir_);
    view_.SetHttpClient(std::make_shared<TCurlHttpClient>());
    TRemoteCheckSettings settings;
    settings.connectTimeoutMs = kAmpleMs;
    settings.requestTimeoutMs = kAmpleMs;
    view_.SetRemoteCheckSettings(settings);
  }
  ~RemoteCheckTest() override {
    InstallCursorHook(nullptr);
    fs::remove_all(dir_);
  }

  // Writes a page whose links are the given targets, as written in the page.
  void writePage(const std::string& name, const std::vector<std::string>& targets) {
    std::ofstream out(dir_ / name, std::ios::binary);
    out << "<html><body>\n";
    for (const auto& t : targets) out << "<a href=\"" << t << "\">link</a>\n";
    out << "</body></html>\n";
  }
  // The root page with these targets, opened and expanded one level.
  TTreeNode* openSite(const std::vector<std::string>& targets) {
    writePage("index.htm", targets);
    view_.SetRootPage((dir_ / "index.htm").string());
    TTreeNode* root = view_.Items().GetFirstNode();
    view_.Expand(root, false);
    return root;
  }
  std::vector<TLinkState> states() const {
    std::vector<TLinkState> out;
    for (int i = 0; i < view_.Items().Count(); ++i) out.push_back(view_.Items().Item(i)->State());
    return out;
  }
  void setTimeouts(int connectMs, int requestMs, int maxParallel = 16) {
    view_.SetRemoteCheckSettings(limits(connectMs, requestMs, maxParallel));
  }

  TestHttpServer server_;
  TWebView view_;
  fs::path dir_;
};

int freePort() {
  TestHttpServer probe;
  return probe.Port();  // nobody listens there once the probe is gone
}

TestHttpAnswer answerOf(int status, std::string body, long retryAfter = -1) {
  TestHttpAnswer a;
  a.status = status;
  a.body = std::move(body);
  if (retryAfter >= 0) a.headers.push_back({"Retry-After", std::to_string(retryAfter)});
  return a;
}

TestHttpAnswer redirectTo(const std::string& location) {
  TestHttpAnswer a = answerOf(302, "moved");
  a.headers.push_back({"Location", location});
  return a;
}

// Answers that change from one request to the next, fresh for every pass.
void routeRetries(TestHttpServer& server) {
  server.RouteSequence("/fails", {answerOf(500, "oops"), answerOf(500, "oops again")});
  server.RouteSequence("/busy", {answerOf(503, "busy", 1), answerOf(200, "<html>ok</html>")});
  server.RouteSequence("/busy-long", {answerOf(503, "busy", 3600), answerOf(200, "ok")});
  server.RouteSequence("/slow-down", {answerOf(429, "wait", 1), answerOf(429, "wait more", 1)});
}

struct StateRow {
  std::string target;  // as written in the page
  TLinkState state;
  std::string reason;
};

TEST_F(RemoteCheckTest, StateAndReasonOfEveryKindOfAnswer) {
  const std::string s = server_.Url("");
  const int closedPort = freePort();
  server_.Route("/chain1", redirectTo("/chain2"));
  server_.Route("/chain2", redirectTo(s + "/chain3.htm"));
  server_.Route("/chain3.htm", answerOf(200, "<html>here</html>"));
  server_.Route("/loop", redirectTo("/loop"));
  server_.Route("/gone-for-good", answerOf(410, "gone"));
  server_.Route("/no-target.htm", answerOf(301, "moved, but where?"));
  TestHttpAnswer reset;
  reset.kind = TestHttpAnswer::Kind::Reset;
  for (const char* path : {"/reset.HTM", "/reset.html", "/reset"}) server_.Route(path, reset);
  const StateRow rows[] = {
      {s + "/found.htm", TLinkState::Found, "HTTP 200"},
      {s + "/found.htm?again", TLinkState::Found, "HTTP 200"},
      {s + "/big.htm", TLinkState::Found, "HTTP 200"},
      // "Not Found" counts at offsets 0 to 254 of the answer.
      {s + "/nf0.htm", TLinkState::Broken, "HTTP 200, \"Not Found\" in the answer"},
      {s + "/nf254.htm", TLinkState::Broken, "HTTP 200, \"Not Found\" in the answer"},
      {s + "/nf255.htm", TLinkState::Found, "HTTP 200"},
      {s + "/nf300.htm", TLinkState::Found, "HTTP 200"},
      // Gone is broken, whatever the name.
      {s + "/gone.htm", TLinkState::Broken, "HTTP 404"},
      {s + "/missing.HTM", TLinkState::Broken, "HTTP 404"},
      {s + "/missing", TLinkState::Broken, "HTTP 404"},
      {s + "/docs/", TLinkState::Broken, "HTTP 404"},
      {s + "/page.php", TLinkState::Broken, "HTTP 404"},
      {s + "/api/items", TLinkState::Broken, "HTTP 404"},
      {s + "/", TLinkState::Broken, "HTTP 404"},
      {s + "/gone-for-good", TLinkState::Broken, "HTTP 410"},
      // Redirects end where they end.
      {s + "/moved.htm", TLinkState::Broken, "HTTP 404 after redirect to " + s + "/gone.htm"},
      {s + "/moved-found.htm", TLinkState::Found, "HTTP 200 after redirect to " + s + "/found.htm"},
      {s + "/chain1", TLinkState::Found, "HTTP 200 after redirect to " + s + "/chain3.htm"},
      {s + "/loop", TLinkState::Unverified, "too many redirects"},
      {s + "/no-target.htm", TLinkState::Broken, "redirect without a target"},
      // Asked again once: 5xx, and 429 or 503 that ask to wait up to 10 s.
      {s + "/fails", TLinkState::Broken, "HTTP 500, asked twice"},
      {s + "/busy", TLinkState::Found, "HTTP 200, asked twice"},
      {s + "/busy-long", TLinkState::Unverified, "HTTP 503, asked to wait 3600 s"},
      {s + "/slow-down", TLinkState::Unverified, "HTTP 429, asked twice"},
      // Refusals prove nothing, whatever the text.
      {s + "/401.htm", TLinkState::Unverified, "HTTP 401"},
      {s + "/403.htm", TLinkState::Unverified, "HTTP 403"},
      {s + "/429.htm", TLinkState::Unverified, "HTTP 429"},
      // Other failures mark an exact-case ".htm" text broken, any other unknown.
      {s + "/empty.htm", TLinkState::Broken, "HTTP 200, empty answer"},
      {s + "/reset.htm", TLinkState::Broken, "connection reset"},
      {s + "/reset.HTM", TLinkState::Unverified, "connection reset"},
      {s + "/reset.html", TLinkState::Broken, "connection reset"},
      {s + "/reset", TLinkState::Unverified, "connection reset"},
      {s + "/silent.htm", TLinkState::Broken, "empty reply"},
      {s + "/garbage.htm", TLinkState::Broken, "malformed answer"},
      {s + "/huge-line.htm", TLinkState::Broken, "answer header too large"},
      {"http://127.0.0.1:" + std::to_string(closedPort) + "/page.htm", TLinkState::Broken,
       "connection refused"},
      // The server closes on the TLS greeting: a TLS failure at once.
      {"https://" + server_.HostName() + "/found.htm", TLinkState::Broken, "TLS failure"},
      {"HTTP://" + server_.HostName() + "/found.htm", TLinkState::Found, "HTTP 200"},
  };
  std::vector<std::string> targets;
  for (const auto& r : rows) targets.push_back(r.target);

  for (const Pass& pass : {kParallel, kOneByOne}) {
    view_.SetRemoteCheckSettings(limits(kAmpleMs, kAmpleMs, 16, 4, 200));
    routeRetries(server_);
    TTreeNode* root = openSite(targets);
    ASSERT_EQ(root->Count(), static_cast<int>(std::size(rows)));
    const auto start = Clock::now();
    pass(view_);
    // Far below the hour /busy-long asks for.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(60));
    for (int i = 0; i < root->Count(); ++i) {
      EXPECT_EQ(root->Item(i)->State(), rows[i].state) << rows[i].target;
      const TCheckOutcome* outcome = view_.CheckOutcomeOf(root->Item(i));
      ASSERT_TRUE(outcome) << rows[i].target;
      EXPECT_EQ(outcome->Reason(), rows[i].reason) << rows[i].target;
    }
    EXPECT_EQ(view_.HostName(), server_.HostName());
    EXPECT_EQ(server_.Hits("/fails"), 2);  // nothing is asked more than twice
    EXPECT_EQ(server_.Hits("/busy-long"), 1);
    server_.ClearRequests();
  }
}

// The text rules would take a host from what follows the colon less one
// character ("http:x127.0.0.1:PORT" asks 127.0.0.1:PORT): a web link without
// the "//" that begins a host is not requested and tells why; with it, in
// either notation, the rules stand as they are.
TEST_F(RemoteCheckTest, WebLinkWithoutSlashesAfterTheSchemeIsNotRequested) {
  struct Row {
    std::string written;  // as the page writes it
    bool requested;
    TLinkState state;
    std::string reason;
    std::string shown;
  };
  const std::string h = server_.HostName();
  const Row rows[] = {
      {"http:x" + h + "/x.htm", false, TLinkState::Unverified, "no host in the address",
       "http:x" + h + "/x.htm"},
      {"http:/" + h + "/found.htm?one", false, TLinkState::Unverified, "no host in the address",
       "http:/" + h + "/found.htm?one"},
      {"HTTPS:x" + h + "/x.htm", false, TLinkState::Unverified, "no host in the address",
       "HTTPS:x" + h + "/x.htm"},
      {"http:", false, TLinkState::Unverified, "no host in the address", "http:"},
      {"http://" + h + "/found.htm", true, TLinkState::Found, "HTTP 200",
       "http://" + h + "/found.htm"},
      {"http:\\\\" + h + "\\found.htm?two", true, TLinkState::Found, "HTTP 200",
       "http://" + h + "/found.htm?two"},
      {"http:/\\" + h + "/found.htm?three", true, TLinkState::Found, "HTTP 200",
       "http://" + h + "/found.htm?three"},
  };
  std::vector<std::string> targets;
  for (const auto& r : rows) targets.push_back(r.written);
  for (const Pass& pass : {kParallel, kOneByOne}) {
    TTreeNode* root = openSite(targets);
    ASSERT_EQ(root->Count(), static_cast<int>(std::size(rows)));
    pass(view_);
    for (int i = 0; i < root->Count(); ++i) {
      const TTreeNode* node = root->Item(i);
      const Row& row = rows[i];
      EXPECT_EQ(view_.IsRemoteCheckLink(node), row.requested) << row.written;
      const TLinkVerdict verdict = view_.VerdictOf(node);
      EXPECT_EQ(verdict.state, row.state) << row.written;
      EXPECT_EQ(verdict.text, row.reason) << row.written;
      EXPECT_EQ(verdict.kind, TLinkKind::Web) << row.written;
      EXPECT_EQ(view_.ShownLink(node), row.shown) << row.written;
    }
    std::vector<std::string> asked;
    for (const auto& r : server_.Requests()) asked.push_back(r.target);
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked,
              (std::vector<std::string>{"/found.htm", "/found.htm?three", "/found.htm?two"}));
    server_.ClearRequests();
  }
}

TEST_F(RemoteCheckTest, UnansweredRequestTimesOutAndOneTimeOutGivesUpNothing) {
  // One request to the host at a time, so found.htm is asked after the time-out.
  // The found answer comes within milliseconds: the time-out leaves it seconds.
  const StateRow rows[] = {
      {server_.Url("/hang.htm"), TLinkState::Broken, "timed out"},
      {server_.Url("/found.htm"), TLinkState::Found, "HTTP 200"},
  };
  std::vector<std::string> targets;
  for (const auto& r : rows) targets.push_back(r.target);
  for (const Pass& pass : {kParallel, kOneByOne}) {
    view_.SetRemoteCheckSettings(limits(3000, 3000, 16, 1));
    TTreeNode* root = openSite(targets);
    pass(view_);
    for (int i = 0; i < root->Count(); ++i) {
      EXPECT_EQ(root->Item(i)->State(), rows[i].state) << rows[i].target;
      const TCheckOutcome* outcome = view_.CheckOutcomeOf(root->Item(i));
      ASSERT_TRUE(outcome) << rows[i].target;
      EXPECT_EQ(outcome->Reason(), rows[i].reason) << rows[i].target;
    }
    EXPECT_EQ(server_.Hits("/found.htm"), 1);
    server_.ReleaseHung();
    server_.ClearRequests();
  }
}

TEST_F(RemoteCheckTest, SilentHostIsGivenUpAfterTwoTimeouts) {
  // Every request to this host hangs; the other host answers.
  TestHttpServer silent;
  TestHttpAnswer hang;
  hang.kind = TestHttpAnswer::Kind::Hang;
  silent.RoutePrefix("/", hang);
  std::vector<std::string> targets;
  for (int i = 0; i < 40; ++i) {
    targets.push_back(silent.Url("/p" + std::to_string(i) + ".htm"));
    if (i % 10 == 0) targets.push_back(server_.Url("/found.htm?" + std::to_string(i)));
  }
  // Long enough that the found links to the other host never come near it, and
  // that the bound below leaves a loaded machine a whole time-out to spare.
  constexpr int timeoutMs = 4000;
  struct Way {
    Pass pass;
    int rounds;         // of time-outs waited out
    unsigned maxAsked;  // requests that reach the silent host
  };
  // The parallel pass waits out one round of time-outs at 4 to the host; one
  // by one, two. 40 / 16 rounds would be three, 40 / 4 ten: a whole round more
  // than expected fails the bound, whatever the load.
  for (const Way& way : {Way{kParallel, 1, 4}, Way{kOneByOne, 2, 2}}) {
    silent.ClearRequests();
    view_.SetRemoteCheckSettings(limits(timeoutMs, timeoutMs));
    TTreeNode* root = openSite(targets);
    const auto start = Clock::now();
    way.pass(view_);
    const auto took = Clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(timeoutMs * (way.rounds + 1))) << way.rounds;
    int givenUp = 0;
    for (int i = 0; i < root->Count(); ++i) {
      const TTreeNode* node = root->Item(i);
      const TCheckOutcome* outcome = view_.CheckOutcomeOf(node);
      ASSERT_TRUE(outcome);
      if (node->Text().find("found.htm") != std::string::npos) {
        EXPECT_EQ(node->State(), TLinkState::Found);
        continue;
      }
      EXPECT_EQ(node->State(), TLinkState::Broken);
      EXPECT_EQ(outcome->failure, TCheckFailure::Timeout);
      givenUp += outcome->hostGivenUp;
    }
    EXPECT_LE(silent.Requests().size(), way.maxAsked);
    EXPECT_GE(givenUp, 36);
    silent.ReleaseHung();
  }
}

TEST_F(RemoteCheckTest, RefusingHostIsGivenUpAtOnce) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(freePort());
  openSite({closed + "/a.htm", closed + "/b.htm", closed + "/a.htm"});
  view_.SetRemoteCheckSettings(limits(kAmpleMs, kAmpleMs, 1));
  view_.CheckRemoteLinks();
  const TTreeNode* root = view_.Items().GetFirstNode();
  const TCheckOutcome* first = view_.CheckOutcomeOf(root->Item(0));
  const TCheckOutcome* second = view_.CheckOutcomeOf(root->Item(1));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Reason(), "connection refused");
  EXPECT_EQ(second->Reason(), "connection refused (an earlier request to this host was refused)");
  EXPECT_EQ(states(), (std::vector<TLinkState>{TLinkState::Found, TLinkState::Broken,
                                               TLinkState::Broken, TLinkState::Broken}));
}

TEST_F(RemoteCheckTest, RequestsToOneHostStayWithinTheLimit) {
  // One server on two loopback addresses: two hosts to the check.
  TestHttpServer spread({"127.0.0.2", "127.0.0.3"});
  const std::string port = std::to_string(spread.Port());
  std::vector<std::string> targets;
  for (int i = 0; i < 60; ++i)
    targets.push_back("http://127.0.0." + std::to_string(2 + i % 2) + ":" + port + "/slow/p" +
                      std::to_string(i) + ".htm");
  struct Limits {
    int maxParallel;
    int hostJobs;
    int expected;  // most at once to one host
  };
  for (const Limits& l : {Limits{16, 4, 4}, Limits{16, 2, 2}, Limits{3, 4, 3}}) {
    spread.ClearRequests();
    view_.SetRemoteCheckSettings(limits(kAmpleMs, kAmpleMs, l.maxParallel, l.hostJobs));
    openSite(targets);
    view_.CheckRemoteLinks();
    for (int i = 1; i < view_.Items().Count(); ++i)
      EXPECT_EQ(view_.Items().Item(i)->State(), TLinkState::Found);
    int most = 0;
    for (const char* host : {"127.0.0.2:", "127.0.0.3:"}) {
      EXPECT_LE(spread.MaxInFlight(host + port), l.expected) << host << " " << l.hostJobs;
      most += spread.MaxInFlight(host + port);
    }
    // The limit is each host's: with room for both, both reach it.
    if (l.maxParallel >= 2 * l.hostJobs) {
      EXPECT_EQ(most, 2 * l.expected) << l.hostJobs;
    }
  }
}

// A link list of n links per server, the servers' links in blocks.
std::vector<std::string> linksInBlocks(const std::vector<TestHttpServer*>& servers, int n,
                                       const std::string& prefix) {
  std::vector<std::string> targets;
  for (const TestHttpServer* server : servers)
    for (int i = 0; i < n; ++i) targets.push_back(server->Url(prefix + std::to_string(i) + ".htm"));
  return targets;
}

TEST_F(RemoteCheckTest, FailureAtARedirectTargetIsTheTargetsNotTheLinkHosts) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(freePort());
  server_.RoutePrefix("/away/", redirectTo(refused + "/gone.htm"));
  std::vector<std::string> targets;
  for (int i = 0; i < 20; ++i) {
    targets.push_back(server_.Url("/away/" + std::to_string(i) + ".htm"));
    targets.push_back(server_.Url("/found.htm?" + std::to_string(i)));
  }
  for (const Pass& pass : {kParallel, kOneByOne}) {
    server_.ClearRequests();
    TTreeNode* root = openSite(targets);
    pass(view_);
    for (int i = 0; i < root->Count(); ++i) {
      const TTreeNode* node = root->Item(i);
      const TCheckOutcome* outcome = view_.CheckOutcomeOf(node);
      ASSERT_TRUE(outcome) << node->Text();
      if (node->Text().find("away") == std::string::npos) {
        EXPECT_EQ(node->State(), TLinkState::Found) << node->Text() << ": " << outcome->Reason();
        continue;
      }
      EXPECT_EQ(node->State(), TLinkState::Broken) << node->Text();
      EXPECT_EQ(outcome->failure, TCheckFailure::Refused) << node->Text();
      const std::string reason = outcome->Reason();
      EXPECT_EQ(reason.rfind("connection refused", 0), 0u) << reason;
      EXPECT_NE(reason.find(" after redirect to " + refused + "/gone.htm"), std::string::npos)
          << reason;
    }
    // Every link to the healthy host was asked: it was never given up.
    EXPECT_EQ(server_.Requests().size(), 40u);
  }
  const TCheckOutcome* first = view_.CheckOutcomeOf(view_.Items().GetFirstNode()->Item(0));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Reason(), "connection refused after redirect to " + refused + "/gone.htm");
}

TEST_F(RemoteCheckTest, HostThatAnswersBetweenTwoTimeOutsIsNotGivenUp) {
  std::vector<std::string> targets;
  for (int slow = 0; slow < 2; ++slow) {
    targets.push_back(server_.Url("/hang.htm?" + std::to_string(slow)));
    for (int i = 0; i < 20; ++i)
      targets.push_back(server_.Url("/found.htm?" + std::to_string(slow * 20 + i)));
  }
  for (const Pass& pass : {kParallel, kOneByOne}) {
    server_.ClearRequests();
    // One request at a time, so that the second time-out comes after the
    // answers between and before the links after it are asked.
    view_.SetRemoteCheckSettings(limits(kAmpleMs, 3000, 16, 1));
    TTreeNode* root = openSite(targets);
    pass(view_);
    for (int i = 0; i < root->Count(); ++i) {
      const TTreeNode* node = root->Item(i);
      const TCheckOutcome* outcome = view_.CheckOutcomeOf(node);
      ASSERT_TRUE(outcome) << node->Text();
      EXPECT_FALSE(outcome->hostGivenUp) << node->Text();
      if (node->Text().find("hang") != std::string::npos)
        EXPECT_EQ(outcome->Reason(), "timed out") << node->Text();
      else
        EXPECT_EQ(node->State(), TLinkState::Found) << node->Text() << ": " << outcome->Reason();
    }
    EXPECT_EQ(server_.Requests().size(), targets.size());
    server_.ReleaseHung();
  }
}

TEST_F(RemoteCheckTest, LinksThatDifferOnlyInTheFragmentShareOneRequest) {
  std::vector<std::string> targets;
  for (int i = 1; i <= 200; ++i) targets.push_back(server_.Url("/found.htm#s" + std::to_string(i)));
  targets.push_back(server_.Url("/gone.htm#a"));
  targets.push_back(server_.Url("/gone.htm#b"));
  TTreeNode* root = openSite(targets);
  view_.CheckRemoteLinks();
  for (int i = 0; i < root->Count(); ++i)
    EXPECT_EQ(root->Item(i)->State(), i < 200 ? TLinkState::Found : TLinkState::Broken) << i;
  EXPECT_EQ(server_.Hits("/found.htm"), 1);
  EXPECT_EQ(server_.Hits("/gone.htm"), 1);
}

TEST_F(RemoteCheckTest, HostJobsCountAtTheHostARedirectGoesTo) {
  TestHttpServer target;
  TestHttpAnswer slow = answerOf(200, "<html>there</html>");
  slow.delayMs = 100;
  target.RoutePrefix("/t/", slow);
  std::vector<std::unique_ptr<TestHttpServer>> names;
  std::vector<TestHttpServer*> sources;
  for (int i = 0; i < 3; ++i) {
    names.push_back(std::make_unique<TestHttpServer>());
    names.back()->RoutePrefix("/r/", redirectTo(target.Url("/t/" + std::to_string(i))));
    sources.push_back(names.back().get());
  }
  view_.SetRemoteCheckSettings(limits(kAmpleMs, kAmpleMs, 16, 4));
  TTreeNode* root = openSite(linksInBlocks(sources, 20, "/r/"));
  view_.CheckRemoteLinks();
  for (int i = 0; i < root->Count(); ++i)
    EXPECT_EQ(root->Item(i)->State(), TLinkState::Found) << root->Item(i)->Text();
  EXPECT_LE(target.MaxInFlightAll(), 4);
  EXPECT_EQ(target.Requests().size(), 60u);
  for (const TestHttpServer* source : sources) EXPECT_EQ(source->Requests().size(), 20u);
}

TEST_F(RemoteCheckTest, HostsTakeTurnsSoTheGlobalLimitFills) {
  // 5 hosts × 80 links in blocks. The first 16 requests are held until 16 are
  // in flight together: the schedule, not the timing, is what is looked at.
  const auto load = std::make_shared<TestHttpLoad>(16);
  std::vector<std::unique_ptr<TestHttpServer>> servers;
  std::vector<TestHttpServer*> hosts;
  TestHttpAnswer page = answerOf(200, "<html>page</html>");
  page.delayMs = 200;
  for (int i = 0; i < 5; ++i) {
    servers.push_back(std::make_unique<TestHttpServer>());
    servers.back()->RoutePrefix("/p/", page);
    servers.back()->JoinLoad(load);
    hosts.push_back(servers.back().get());
  }
  view_.SetRemoteCheckSettings(limits(kAmpleMs, kAmpleMs, 16, 4));
  TTreeNode* root = openSite(linksInBlocks(hosts, 80, "/p/"));
  view_.CheckRemoteLinks();
  for (int i = 0; i < root->Count(); ++i) EXPECT_EQ(root->Item(i)->State(), TLinkState::Found);
  EXPECT_EQ(load->MaxInFlight(), 16);
  for (const TestHttpServer* host : hosts) EXPECT_LE(host->MaxInFlightAll(), 4);
  // Every host is asked from the start, though its links come last.
  const std::vector<int> arrivals = load->Arrivals();
  ASSERT_EQ(arrivals.size(), 400u);
  for (const TestHttpServer* host : hosts)
    EXPECT_GE(std::count(arrivals.begin(), arrivals.begin() + 16, host->Port()), 3) << host->Port();
}

TEST_F(RemoteCheckTest, RetryAfterPausesTheWholeHostOnce) {
  std::vector<std::string> targets;
  for (int i = 0; i < 40; ++i) targets.push_back(server_.Url("/p" + std::to_string(i) + ".htm"));
  server_.RoutePrefix("/p", answerOf(200, "<html>here</html>"));
  server_.AnswerAllFor(1000, answerOf(429, "slow down", 1));
  TTreeNode* root = openSite(targets);
  const auto start = Clock::now();
  view_.CheckRemoteLinks();
  // The pause was waited out (a lower bound only).
  EXPECT_GE(Clock::now() - start, std::chrono::seconds(1));
  for (int i = 0; i < root->Count(); ++i) {
    EXPECT_EQ(root->Item(i)->State(), TLinkState::Found) << i;
    EXPECT_LE(server_.Hits("/p" + std::to_string(i) + ".htm"), 2) << i;
  }
  // Only the requests under way when the first 429 came were answered so: the
  // host got none during its pause.
  const auto requests = server_.Requests();
  EXPECT_LE(std::count_if(requests.begin(), requests.end(),
                          [](const TestHttpRequest& r) { return r.status == 429; }),
            4);
  EXPECT_LE(requests.size(), 44u);
}

TEST_F(RemoteCheckTest, ServerErrorsWithoutAWaitBackOffTheHostLongerEachTime) {
  server_.RoutePrefix("/err/", answerOf(500, "oops"));
  TTreeNode* root =
      openSite({server_.Url("/err/1.htm"), server_.Url("/err/2.htm"), server_.Url("/err/3.htm")});
  // One request at a time: each link's 500 comes after the last pause ended
  // and begins a pause twice as long, 300, 600 and 1,200 ms.
  view_.SetRemoteCheckSettings(limits(kAmpleMs, kAmpleMs, 16, 1, 300));
  const auto start = Clock::now();
  view_.CheckRemoteLinks();
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300 + 600 + 1200));
  for (int i = 0; i < root->Count(); ++i) {
    const TCheckOutcome* outcome = view_.CheckOutcomeOf(root->Item(i));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->Reason(), "HTTP 500, asked twice");
    EXPECT_EQ(server_.Hits("/err/" + std::to_string(i + 1) + ".htm"), 2);
  }
}

TEST_F(RemoteCheckTest, RedirectToAnotherSchemeIsNotFollowed) {
  server_.Route("/to-file.htm", redirectTo("file:///site/x.htm"));
  server_.Route("/to-ftp", redirectTo("ftp://127.0.0.1/x"));
  TTreeNode* root = openSite({server_.Url("/to-file.htm"), server_.Url("/to-ftp")});
  view_.CheckRemoteLinks();
  const TCheckOutcome* file = view_.CheckOutcomeOf(root->Item(0));
  const TCheckOutcome* ftp = view_.CheckOutcomeOf(root->Item(1));
  ASSERT_TRUE(file && ftp);
  EXPECT_EQ(file->Reason(), "redirect to a file: address not followed");
  EXPECT_EQ(ftp->Reason(), "redirect to a ftp: address not followed");
  EXPECT_EQ(file->failure, TCheckFailure::RedirectScheme);
}

TEST_F(RemoteCheckTest, RequestsTheLinkAsWrittenWithTheAgent) {
  openSite({server_.Url("/found.htm?x=1"), server_.Url("/dir/")});
  view_.CheckRemoteLinks();
  std::map<std::string, std::string> agents;
  for (const auto& r : server_.Requests()) agents[r.target] = r.headers.at("user-agent");
  // The trailing slash goes from the path, as the text rules say.
  EXPECT_EQ(agents, (std::map<std::string, std::string>{{"/found.htm?x=1", "zi_zore"},
                                                        {"/dir", "zi_zore"}}));
}

// Each rule set names its own user agent unless the settings give one; the
// settings' headers go with every request of both passes.
TEST_F(RemoteCheckTest, TheRulesNameTheAgentAndTheSettingsAddHeaders) {
  struct Case {
    std::string rules;
    std::string agentGiven;  // "" for none
    std::string agentSent;
  };
  const Case cases[] = {
      {"classic", "", "zi_zore"},
      {"web", "", "sitelark/0.9.0.0 (+link checker)"},
      {"classic", "Probe/1", "Probe/1"},
      {"web", "Probe/1", "Probe/1"},
  };
  for (const Case& c : cases) {
    for (const Pass& pass : {kParallel, kOneByOne}) {
      view_.SetLinkRules(FindRuleSet(c.rules)->make({}));
      TRemoteCheckSettings settings;
      settings.connectTimeoutMs = kAmpleMs;
      settings.requestTimeoutMs = kAmpleMs;
      settings.userAgent = c.agentGiven;
      settings.headers = {"X-One: 1", "Cookie: a=b"};
      view_.SetRemoteCheckSettings(settings);
      server_.ClearRequests();
      openSite({server_.Url("/found.htm")});
      pass(view_);
      const auto requests = server_.Requests();
      ASSERT_EQ(requests.size(), 1u) << c.rules;
      EXPECT_EQ(requests[0].headers.at("user-agent"), c.agentSent) << c.rules;
      EXPECT_EQ(requests[0].headers.at("x-one"), "1");
      EXPECT_EQ(requests[0].headers.at("cookie"), "a=b");
    }
  }
}

TEST_F(RemoteCheckTest, TheLongReadDependsOnThePreviousResult) {
  // /cut.htm breaks off after 600 bytes: a 512-byte read succeeds, a long one
  // fails. The long read is taken when the path names an .htm page and the host
  // again and the link before was found.
  const std::string cut = server_.Url("/cut.htm?from=" + server_.HostName());
  openSite({server_.Url("/found.htm"), cut, server_.Url("/gone.htm"), cut, cut});
  const std::vector<TLinkState> expected = {TLinkState::Found,  TLinkState::Found,
                                            TLinkState::Broken, TLinkState::Broken,
                                            TLinkState::Found,  TLinkState::Broken};

  view_.CheckRemoteLinksOneByOne();
  EXPECT_EQ(states(), expected);
  EXPECT_EQ(server_.Hits("/cut.htm"), 3);

  server_.ClearRequests();
  openSite({server_.Url("/found.htm"), cut, server_.Url("/gone.htm"), cut, cut});
  view_.CheckRemoteLinks();
  EXPECT_EQ(states(), expected);
  EXPECT_EQ(server_.Hits("/cut.htm"), 1);  // one request serves all three
}

TEST_F(RemoteCheckTest, EachAddressIsRequestedOncePerPass) {
  const std::string page = server_.Url("/found.htm");
  std::string upper = page;
  upper.replace(0, 4, "HTTP");
  openSite({page, server_.Url("/gone.htm"), page, upper, page});
  view_.CheckRemoteLinks();
  EXPECT_EQ(server_.Hits("/found.htm"), 1);
  EXPECT_EQ(server_.Hits("/gone.htm"), 1);
  EXPECT_EQ(states(),
            (std::vector<TLinkState>{TLinkState::Found, TLinkState::Found, TLinkState::Broken,
                                     TLinkState::Found, TLinkState::Found, TLinkState::Found}));
  view_.CheckRemoteLinks();
  EXPECT_EQ(server_.Hits("/found.htm"), 2);
}

TEST_F(RemoteCheckTest, OnlyVisibleLinksAreChecked) {
  // sub.htm is scanned when the root is expanded, but stays collapsed, so its
  // links are hidden; open.htm is expanded, so its links show.
  writePage("sub.htm", {server_.Url("/gone.htm?hidden")});
  writePage("open.htm", {server_.Url("/gone.htm?shown")});
  TTreeNode* root = openSite({"sub.htm", server_.Url("/found.htm"), "open.htm"});
  TTreeNode* sub = root->Item(0);
  TTreeNode* open = root->Item(2);
  view_.Expand(open, false);
  ASSERT_EQ(sub->Count(), 1);
  ASSERT_EQ(open->Count(), 1);
  sub->Item(0)->SetState(TLinkState::Unverified);

  for (const Pass& pass : {kParallel, kOneByOne}) {
    server_.ClearRequests();
    pass(view_);
    EXPECT_EQ(sub->Item(0)->State(), TLinkState::Unverified);
    EXPECT_EQ(root->Item(1)->State(), TLinkState::Found);
    EXPECT_EQ(open->Item(0)->State(), TLinkState::Broken);
    EXPECT_EQ(sub->State(), TLinkState::Found);  // local pages are left alone
    std::vector<std::string> asked;
    for (const auto& r : server_.Requests()) asked.push_back(r.target);
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"/found.htm", "/gone.htm?shown"}));
  }
}

TEST_F(RemoteCheckTest, TextIsCutTo255CharactersForTheRequest) {
  const std::string tail(300, 'q');
  const std::string found = server_.Url("/found.htm?" + tail);
  const std::string missing = server_.Url("/missing?" + tail + ".htm");
  openSite({found, missing});
  for (const Pass& pass : {kParallel, kOneByOne}) {
    server_.ClearRequests();
    pass(view_);
    std::vector<std::string> asked;
    for (const auto& r : server_.Requests()) asked.push_back(r.target);
    std::sort(asked.begin(), asked.end());
    const std::size_t prefix = server_.Url("").size();
    EXPECT_EQ(asked, (std::vector<std::string>{found.substr(prefix, 255 - prefix),
                                               missing.substr(prefix, 255 - prefix)}));
    // The ".htm" test reads the whole node text.
    EXPECT_EQ(states(),
              (std::vector<TLinkState>{TLinkState::Found, TLinkState::Found, TLinkState::Broken}));
  }
}

TEST_F(RemoteCheckTest, EventsFireInOrderOnTheCallingThread) {
  const std::vector<std::string> paths = {"/found.htm", "/gone.htm",  "/big.htm",
                                          "/found.htm", "/nf300.htm", "/empty.htm"};
  std::vector<std::string> targets;
  for (const auto& p : paths) targets.push_back(server_.Url(p));
  TTreeNode* root = openSite(targets);
  root->Item(4)->SetText("mailto:someone@example.com");  // not a web link

  std::vector<std::string> log;
  const auto caller = std::this_thread::get_id();
  int sameThread = 0;
  view_.BeforeRemoteCheck = [&](TWebView* sender) {
    EXPECT_EQ(sender, &view_);
    log.push_back("before");
    sameThread += std::this_thread::get_id() == caller;
  };
  std::size_t checkIndex = 0;
  const std::vector<int> webLinks = {0, 1, 2, 3, 5};
  view_.OnRemoteCheck = [&](TWebView* sender) {
    EXPECT_EQ(sender, &view_);
    sameThread += std::this_thread::get_id() == caller;
    ASSERT_LT(checkIndex, webLinks.size());
    const int link = webLinks[checkIndex++];
    // Fired before the link's request, with its host name at hand.
    EXPECT_EQ(view_.HostName(), server_.HostName());
    if (link != 3) {
      EXPECT_EQ(server_.Hits(paths[link]), 0) << paths[link];
    }
    EXPECT_EQ(root->Item(link)->State(), TLinkState::Unchecked);
    log.push_back("check");
  };
  view_.AfterRemoteCheck = [&](TWebView*) {
    log.push_back("after");
    sameThread += std::this_thread::get_id() == caller;
    EXPECT_FALSE(view_.RemoteCheckRunning());
    EXPECT_EQ(view_.RemoteCheckDone(), 5);
  };
  for (const Pass& pass : {kParallel, kOneByOne}) {
    log.clear();
    checkIndex = 0;
    sameThread = 0;
    server_.ClearRequests();
    for (int i = 0; i < root->Count(); ++i) root->Item(i)->SetState(TLinkState::Unchecked);
    pass(view_);
    EXPECT_EQ(log, (std::vector<std::string>{"before", "check", "check", "check", "check", "check",
                                             "after"}));
    EXPECT_EQ(sameThread, 7);
    EXPECT_EQ(root->Item(4)->State(), TLinkState::Unchecked);
  }
}

TEST_F(RemoteCheckTest, WithoutWebLinksOnlyTheFramingEventsFire) {
  writePage("a.htm", {});
  openSite({"a.htm", "mailto:x@example.com"});
  const std::vector<TLinkState> before = states();
  std::vector<std::string> log;
  view_.BeforeRemoteCheck = [&](TWebView*) { log.push_back("before"); };
  view_.OnRemoteCheck = [&](TWebView*) { log.push_back("check"); };
  view_.AfterRemoteCheck = [&](TWebView*) { log.push_back("after"); };
  for (const Pass& pass : {kParallel, kOneByOne}) {
    log.clear();
    pass(view_);
    EXPECT_EQ(log, (std::vector<std::string>{"before", "after"}));
    EXPECT_EQ(states(), before);
  }
}

TEST_F(RemoteCheckTest, CursorShowsTheHourglassWhileAPassRuns) {
  std::vector<TCursor> cursors;
  InstallCursorHook([&](TCursor c) { cursors.push_back(c); });
  openSite({server_.Url("/found.htm")});
  view_.CheckRemoteLinks();
  ASSERT_FALSE(cursors.empty());
  EXPECT_EQ(cursors.front(), crHourGlass);
  EXPECT_EQ(cursors.back(), crDefault);
}

struct Thrown : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST_F(RemoteCheckTest, ExceptionFromOnRemoteCheckEndsThePass) {
  const std::vector<std::string> targets = {server_.Url("/found.htm"), server_.Url("/gone.htm"),
                                            server_.Url("/big.htm"), server_.Url("/nf254.htm")};
  std::vector<TCursor> cursors;
  InstallCursorHook([&](TCursor c) { cursors.push_back(c); });
  struct Way {
    Pass pass;
    int maxParallel;
    std::vector<TLinkState> states;  // of the four links afterwards
  };
  // One request at a time, the links before the failing one are done; with
  // several under way they are dropped unjudged. Nothing after it is touched.
  const Way ways[] = {
      {kOneByOne,
       1,
       {TLinkState::Found, TLinkState::Broken, TLinkState::Unchecked, TLinkState::Unchecked}},
      {kParallel,
       1,
       {TLinkState::Found, TLinkState::Broken, TLinkState::Unchecked, TLinkState::Unchecked}},
      {kParallel, 16, std::vector<TLinkState>(4, TLinkState::Unchecked)},
  };
  for (const auto& way : ways) {
    setTimeouts(kAmpleMs, kAmpleMs, way.maxParallel);
    TTreeNode* root = openSite(targets);
    int calls = 0;
    bool after = false;
    view_.OnRemoteCheck = [&](TWebView*) {
      if (++calls == 3) throw Thrown("handler failed");
    };
    view_.AfterRemoteCheck = [&](TWebView*) { after = true; };
    cursors.clear();
    EXPECT_THROW(way.pass(view_), Thrown);
    EXPECT_FALSE(after);
    EXPECT_FALSE(view_.RemoteCheckRunning());
    EXPECT_EQ(cursors.back(), crDefault);
    std::vector<TLinkState> got;
    for (int i = 0; i < root->Count(); ++i) got.push_back(root->Item(i)->State());
    EXPECT_EQ(got, way.states) << way.maxParallel;

    // The next pass runs normally.
    view_.OnRemoteCheck = nullptr;
    way.pass(view_);
    EXPECT_TRUE(after);
    EXPECT_EQ(root->Item(3)->State(), TLinkState::Broken);
  }
}

// Drives a pass the way a window does: answers are announced on a worker
// thread and delivered on this one.
class Driver {
 public:
  explicit Driver(TWebView& view) : view_(view) {}
  void start() {
    view_.StartRemoteCheck([this] {
      std::lock_guard lock(mutex_);
      ++announced_;
      ready_ = true;
      wake_.notify_all();
    });
  }
  // Waits for an announcement and delivers; false when none came in time (the
  // default only bounds a broken pass: no answer comes near it, even under load).
  bool deliverNext(std::chrono::milliseconds timeout = std::chrono::milliseconds(30000)) {
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait_for(lock, timeout, [this] { return ready_; })) return false;
      ready_ = false;
    }
    view_.DeliverRemoteCheckResults();
    return true;
  }
  int announced() {
    std::lock_guard lock(mutex_);
    return announced_;
  }

 private:
  TWebView& view_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool ready_ = false;
  int announced_ = 0;
};

TEST_F(RemoteCheckTest, PassWithoutBlockingReportsProgressAndEndsWithAfterRemoteCheck) {
  std::vector<std::string> targets;
  for (int i = 0; i < 40; ++i)
    targets.push_back(server_.Url("/slow/p" + std::to_string(i) + ".htm"));
  targets.push_back(server_.Url("/gone.htm"));
  TTreeNode* root = openSite(targets);
  setTimeouts(kAmpleMs, kAmpleMs, 4);
  int after = 0;
  view_.AfterRemoteCheck = [&](TWebView*) { ++after; };

  Driver driver(view_);
  driver.start();
  EXPECT_TRUE(view_.RemoteCheckRunning());
  EXPECT_EQ(view_.RemoteCheckTotal(), 41);
  int lastDone = view_.RemoteCheckDone();
  while (view_.RemoteCheckRunning()) {
    ASSERT_TRUE(driver.deliverNext());
    EXPECT_GE(view_.RemoteCheckDone(), lastDone);
    lastDone = view_.RemoteCheckDone();
  }
  EXPECT_EQ(view_.RemoteCheckDone(), 41);
  EXPECT_EQ(after, 1);
  EXPECT_GT(driver.announced(), 1);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(root->Item(i)->State(), TLinkState::Found);
  EXPECT_EQ(root->Item(40)->State(), TLinkState::Broken);
  // Late or repeated deliveries change nothing.
  EXPECT_FALSE(view_.DeliverRemoteCheckResults());
  EXPECT_EQ(after, 1);
}

TEST_F(RemoteCheckTest, CancelStopsThePassAndKeepsWhatWasChecked) {
  setTimeouts(kAmpleMs, 60000, 2);
  openSite({server_.Url("/found.htm"), server_.Url("/hang.htm"), server_.Url("/gone.htm"),
            server_.Url("/hang.htm?2"), server_.Url("/big.htm")});
  bool after = false;
  view_.AfterRemoteCheck = [&](TWebView*) { after = true; };
  Driver driver(view_);
  driver.start();
  // found and gone are answered; the two hanging requests hold both places.
  while (view_.RemoteCheckDone() < 2) ASSERT_TRUE(driver.deliverNext());
  EXPECT_TRUE(view_.RemoteCheckRunning());

  const auto start = Clock::now();
  view_.CancelRemoteCheck();
  // Far below the minute the hung requests would hold it.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(view_.RemoteCheckRunning());
  EXPECT_EQ(view_.RemoteCheckDone(), 2);
  EXPECT_FALSE(view_.DeliverRemoteCheckResults());
  EXPECT_FALSE(after);
  EXPECT_EQ(states(), (std::vector<TLinkState>{TLinkState::Found, TLinkState::Found,
                                               TLinkState::Unchecked, TLinkState::Broken,
                                               TLinkState::Unchecked, TLinkState::Unchecked}));
  EXPECT_EQ(server_.Hits("/big.htm"), 0);

  // Requests under way end at once, not when they would time out: replacing the
  // pass waits for the old one's requests, and so does the view's end.
  const auto again = Clock::now();
  view_.StartRemoteCheck(nullptr);
  view_.CancelRemoteCheck();
  EXPECT_LT(Clock::now() - again, std::chrono::seconds(10));
}

TEST_F(RemoteCheckTest, EndOfAPauseIsAnnouncedAndCancelDoesNotWaitForIt) {
  const auto busy = [](long wait) {
    return std::vector<TestHttpAnswer>{answerOf(503, "busy", wait),
                                       answerOf(200, "<html>ok</html>")};
  };
  server_.RouteSequence("/busy.htm", busy(1));
  openSite({server_.Url("/busy.htm")});
  {
    // Nothing is in flight during the pause: only its end can wake the pass.
    Driver driver(view_);
    driver.start();
    while (view_.RemoteCheckRunning()) ASSERT_TRUE(driver.deliverNext(std::chrono::seconds(30)));
    EXPECT_EQ(states()[1], TLinkState::Found);
    EXPECT_EQ(server_.Hits("/busy.htm"), 2);
  }
  server_.ClearRequests();
  server_.RouteSequence("/busy.htm", busy(kRetryAfterLimitSeconds));
  openSite({server_.Url("/busy.htm")});
  Driver driver(view_);
  driver.start();
  ASSERT_TRUE(driver.deliverNext());  // the 503: the host pauses
  EXPECT_TRUE(view_.RemoteCheckRunning());
  const auto start = Clock::now();
  view_.CancelRemoteCheck();
  view_.StartRemoteCheck(nullptr);  // replacing the pass ends the old one's timer
  view_.CancelRemoteCheck();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(kRetryAfterLimitSeconds / 2));
}

TEST_F(RemoteCheckTest, DeletingNodesCancelsTheRunningPass) {
  setTimeouts(kAmpleMs, 60000, 2);
  struct Deletion {
    const char* name;
    std::function<void(TWebView&)> act;
  };
  const Deletion deletions[] = {
      {"clear", [](TWebView& v) { v.Items().Clear(); }},
      {"new root", [this](TWebView& v) { v.SetRootPage((dir_ / "index.htm").string()); }},
      {"collapse", [](TWebView& v) { v.Collapse(v.Items().GetFirstNode()); }},
  };
  // sub.htm is scanned when the root expands, so collapsing the root deletes
  // its link.
  writePage("sub.htm", {server_.Url("/found.htm?below")});
  for (const auto& d : deletions) {
    openSite(
        {server_.Url("/hang.htm"), "sub.htm", server_.Url("/found.htm"), server_.Url("/big.htm")});
    Driver driver(view_);
    driver.start();
    ASSERT_TRUE(view_.RemoteCheckRunning()) << d.name;
    d.act(view_);
    EXPECT_FALSE(view_.RemoteCheckRunning()) << d.name;
    // Answers that come in afterwards touch nothing.
    driver.deliverNext(std::chrono::milliseconds(300));
    EXPECT_FALSE(view_.DeliverRemoteCheckResults()) << d.name;
    server_.ReleaseHung();
  }
}

}  // namespace
