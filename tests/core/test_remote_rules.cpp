// The text rules of the remote check and the judging of an answer.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "RemoteCheck.h"
#include "RuleSets.h"
#include "twWebView.h"

namespace {

// One row of expected text: link is handed over as written, while path is what remains once the
// slashes are turned and the host is taken off.
struct HostAndPath {
  std::string link;
  std::string host;
  std::string path;
};

// The rows fix what happens at the ends of a link. One closing slash is dropped from the path, so
// "/dir/" gives "/dir" and "//a//" keeps one of its two as "//a/"; a lone "/" therefore leaves an
// empty path. Letter case is kept in both parts.
TEST(RemoteTextRules, HostNameAndRequestPath) {
  const HostAndPath cases[] = {
      {"http://host/dir/page.htm", "host", "/dir/page.htm"},
      {"http:\\\\host\\dir\\page.htm", "host", "/dir/page.htm"},
      {"HTTP://Host/Page.HTM", "Host", "/Page.HTM"},
      {"http://host/dir/", "host", "/dir"},
      {"http://host/", "host", ""},
      {"http://host", "host", ""},
      {"http://host//a//", "host", "//a/"},
      // Without slashes after the colon the first character goes.
      {"http:host/page.htm", "ost", "/page.htm"},
      {"http:/host/page.htm", "host", "/page.htm"},
      {"http:///", "", ""},
      {"http://", "", ""},
      {"http:", "", ""},
      // Port and user stay in the host name.
      {"http://host:8080/a.htm", "host:8080", "/a.htm"},
      {"http://me@host/a.htm", "me@host", "/a.htm"},
      {"http://host?q=/x", "host?q=", "/x"},
      // Local names that hold "http": the host is the first path part.
      {"C:\\httpdocs\\page.htm", "httpdocs", "/page.htm"},
      {"httpdocs\\page.htm", "httpdocs", "/page.htm"},
      {"'http://host/a.htm'", "host", "/a.htm'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RemoteHostName(c.link), c.host) << c.link;
    // RemoteHostName takes either kind of slash, but the path is asked for with forward slashes
    // only, so the link is converted first. The expected host is passed on rather than the
    // computed one, so a wrong host name does not also fail the path check.
    std::string url = c.link;
    for (char& ch : url)
      if (ch == '\\') ch = '/';
    EXPECT_EQ(RemoteRequestPath(url, c.host), c.path) << c.link;
  }
}

TEST(RemoteTextRules, PathLosesAsManyCharactersAsTheHostHasWithoutComparing) {
  EXPECT_EQ(RemoteRequestPath("http://abcdef/x", "ab"), "cdef/x");
  EXPECT_EQ(RemoteRequestPath("http://ab", "abcdef"), "");
}

// The letters "http" count wherever they stand and in any case, so a local file such as
// docs\httpd.htm is taken for a web link too.
TEST(RemoteTextRules, WebLinkTest) {
  EXPECT_TRUE(IsRemoteLinkText("http:\\\\host"));
  EXPECT_TRUE(IsRemoteLinkText("HtTpS:\\\\host"));
  EXPECT_TRUE(IsRemoteLinkText("docs\\httpd.htm"));
  EXPECT_FALSE(IsRemoteLinkText("ftp:\\\\host"));
  EXPECT_FALSE(IsRemoteLinkText("htp:\\\\host"));
}

struct ReadSizeCase {
  std::string path;
  std::string host;
  // Just the sign matters in these rows: 1 and 7 allow the large size, 0 and -3 do not.
  int previous;
  std::size_t size;
};

// The large size, 262144 bytes (256 * 1024), needs three things at once: ".htm" or ".asp" in the
// path, the host name inside the path, and a previous value above zero. Each row with 512 takes
// away one of them. The extension is matched in any case (".HtM" passes), the host name is not.
TEST(RemoteTextRules, ReadSize) {
  const ReadSizeCase cases[] = {
      {"/a.htm?from=web", "web", 1, 262144},
      {"/a.asp?from=web", "web", 7, 262144},
      {"/a.HtM?from=web", "web", 1, 262144},
      {"/web.html", "web", 1, 262144},
      {"/a.htm?from=web", "web", 0, 512},
      {"/a.htm?from=web", "web", -3, 512},
      {"/a.htm", "web", 1, 512},           // the host is not named again
      {"/a.htm?from=WEB", "web", 1, 512},  // exact case
      {"/a.htm", "", 1, 512},              // an empty host never occurs
      {"/a.txt?from=web", "web", 1, 512},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RemoteReadSize(c.path, c.host, c.previous), c.size)
        << c.path << " " << c.host << " " << c.previous;
}

struct EndpointCase {
  std::string link;
  // The braces in the table fill this in the order host, port, TLS.
  TRemoteEndpoint endpoint;
};

TEST(RemoteTextRules, EndpointTakesThePortOffAndTheSchemeDecidesTls) {
  const EndpointCase cases[] = {
      {"http:\\\\host\\p.htm", {"host", 80, false}},
      {"https:\\\\host\\p.htm", {"host", 443, true}},
      {"HTTPS://host:8443/", {"host", 8443, true}},
      {"http://host:8080/", {"host", 8080, false}},
      {"http://host:/", {"host", 80, false}},
      {"http://host:abc/", {"host:abc", 80, false}},
      {"http://host:0/", {"host:0", 80, false}},
      {"http://host:70000/", {"host:70000", 80, false}},
      {"http://[::1]:8080/", {"[::1]", 8080, false}},
      {"http://[::1]/", {"[::1]", 80, false}},
      {"C:\\httpdocs\\x.htm", {"httpdocs", 80, false}},
      {"xhttps://host/", {"host", 80, false}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RemoteEndpoint(c.link, RemoteHostName(c.link)), c.endpoint) << c.link;
}

struct AddressCase {
  std::string text;     // node text, file notation
  std::string address;  // what the check requests
};

TEST(RemoteTextRules, AddressInUrlNotationAndBackApart) {
  const AddressCase cases[] = {
      {"http:\\\\host\\dir\\page.htm", "http://host/dir/page.htm"},
      {"HTTPS:\\\\Host:8443\\a.htm?q=1", "https://Host:8443/a.htm?q=1"},
      {"http:\\\\host\\dir\\", "http://host/dir"},
      {"http:\\\\host", "http://host/"},
      {"http:host\\page.htm", "http://ost/page.htm"},  // the character after the colon goes
      {"http:\\\\host?q=\\x", "http://host?q=/x"},
      {"C:\\httpdocs\\page.htm", "http://httpdocs/page.htm"},
      {"http:\\\\", "http:///"},
      {"http:\\\\h\\" + std::string(300, 'p'), "http://h/" + std::string(255 - 9, 'p')},
  };
  for (const auto& c : cases) {
    const std::string address = RemoteLinkAddress(c.text);
    EXPECT_EQ(address, c.address) << c.text;
    // Taken apart again, the address gives what the text rules give.
    const std::string shortText = c.text.substr(0, kRemoteTextLimit);
    // The expected parts come from the shortened text, because the address was built from no more
    // than that. With the full text the row of 300 letters would expect a longer path than the
    // address can hold.
    const std::string host = RemoteHostName(shortText);
    std::string url = shortText;
    for (char& ch : url)
      if (ch == '\\') ch = '/';
    const TRemoteTarget target = RemoteTarget(address);
    EXPECT_EQ(target.hostName, host) << c.text;
    const std::string path = RemoteRequestPath(url, host);
    // The path rule may give an empty string, as for "http:\\host", but a request has to name a
    // path, so the target holds "/" instead.
    EXPECT_EQ(target.path, path.empty() ? "/" : path) << c.text;
    EXPECT_EQ(target.endpoint, RemoteEndpoint(shortText, host)) << c.text;
  }
}

struct AnswerCase {
  bool ok;
  int status;
  std::string body;
  // Either the number of body bytes or one of the rr codes.
  int result;
};

// The order of the tests decides the mixed rows. A read that did not complete fails even with
// status 200, and a refusal wins over the text, as 403 with "Not Found" shows. Statuses from 400
// up come next, and the text is searched last, in exact case. Statuses below 400, even 399 and
// 304, give the byte count.
TEST(RemoteAnswer, Result) {
  // Long enough to reach past the searched part, so a match at offset 0 is shown to count in a
  // long body too. At offset 255 the phrase is ignored and the result is the size, 255 + 9 = 264.
  const std::string pad(300, '.');
  const AnswerCase cases[] = {
      {true, 200, "hello", 5},
      {true, 200, "", 0},
      {false, 200, "partial", rrReadFailed},
      {false, 0, "", rrReadFailed},
      // "Not Found" counts when it begins at offset 0 to 254.
      {true, 200, "Not Found" + pad, rrNotFound},
      {true, 200, "xNot Found", rrNotFound},
      {true, 200, std::string(254, 'x') + "Not Found", rrNotFound},
      {true, 200, std::string(255, 'x') + "Not Found", 264},
      {true, 200, "x Not Found, xNot Found", rrNotFound},
      {true, 200, std::string(300, 'x') + "Not Found, Not Found", 320},
      {true, 200, "x not found", 11},
      {true, 200, std::string("x\0Not Found", 11), rrNotFound},
      // Error statuses fail; refusals prove nothing.
      {true, 404, "gone", rrNotFound},
      {true, 500, "oops", rrNotFound},
      {true, 400, "", rrNotFound},
      {true, 401, "denied", rrRefused},
      {true, 403, "Not Found", rrRefused},
      {true, 429, "slow down", rrRefused},
      {true, 399, "odd", 3},
      {true, 304, "", 0},
  };
  for (const auto& c : cases) {
    THttpReadResult read;
    read.ok = c.ok;
    read.status = c.status;
    // The size comes from the string and not from a terminator, so the row with a zero byte is
    // judged over all its 11 bytes and the phrase behind that byte is found.
    read.count = c.body.size();
    EXPECT_EQ(OutcomeOfRead(read, c.body.data()).Result(), c.result) << c.status << " " << c.body;
  }
}

struct RetryCase {
  int status;
  long retryAfter;  // -1: no Retry-After
  int waitMs;       // -1: no second request
};

// A wait named by the server is kept up to 10 seconds: 10 gives 10000 ms, 11 gives no second
// request. Without a named wait a 5xx answer falls back to the caller's pause, but a 429 is not
// asked again. Other statuses are left alone even when they name a wait, as 404 and 200 show.
TEST(RemoteAnswer, WhichAnswersAreAskedAgain) {
  const RetryCase cases[] = {
      {429, 1, 1000}, {429, 10, 10000}, {429, 11, -1},  {429, -1, -1},  {503, 0, 0},
      {503, 3, 3000}, {503, 60, -1},    {503, -1, 700}, {500, -1, 700}, {502, 2, 2000},
      {599, -1, 700}, {404, 1, -1},     {200, 1, -1},   {301, -1, -1},
  };
  for (const auto& c : cases) {
    THttpReadResult read;
    read.ok = true;
    read.status = c.status;
    read.retryAfterSeconds = c.retryAfter;
    // 700 is the caller's own pause. It is no multiple of 1000, so a row that expects it cannot be
    // mistaken for one that took its wait from the answer.
    EXPECT_EQ(RetryWaitMs(read, 700), c.waitMs) << c.status << " " << c.retryAfter;
  }
  // No answer came, so there is nothing to ask again about and the pause of 700 is not used.
  THttpReadResult failed;
  failed.failure = THttpFailure::Timeout;
  EXPECT_EQ(RetryWaitMs(failed, 700), -1);
}

struct ReasonCase {
  THttpReadResult read;
  std::string body;
  std::string reason;
};

THttpReadResult answer(int status, long retryAfter = -1, std::string finalUrl = "") {
  THttpReadResult read;
  read.ok = true;
  read.status = status;
  read.retryAfterSeconds = retryAfter;
  // This has to be worked out before the next line moves the string away. A target address and a
  // redirect count above zero are set together, as an answer reached through redirects has both.
  read.redirects = finalUrl.empty() ? 0 : 2;
  read.finalUrl = std::move(finalUrl);
  return read;
}

// Builds a read without an answer: ok and status keep their defaults and kind is the sole cause.
THttpReadResult failure(THttpFailure kind) {
  THttpReadResult read;
  read.failure = kind;
  read.finalUrl = "http://host/a.htm";  // a failure names no redirect target
  return read;
}

// An answer's reason begins with its status and gains a part for each thing worth knowing; a
// failure has a fixed text instead. Transfer and Connect share "read failed", so that text does
// not tell them apart.
TEST(RemoteAnswer, ReasonSaysWhatHappened) {
  const ReasonCase cases[] = {
      {answer(200), "hello", "HTTP 200"},
      {answer(200), "", "HTTP 200, empty answer"},
      {answer(404), "gone", "HTTP 404"},
      {answer(200), "Not Found", "HTTP 200, \"Not Found\" in the answer"},
      {answer(503, 3600), "busy", "HTTP 503, asked to wait 3600 s"},
      {answer(404, -1, "http://host/new.htm"), "x",
       "HTTP 404 after redirect to http://host/new.htm"},
      {failure(THttpFailure::Resolve), "", "host name not resolved"},
      {failure(THttpFailure::Refused), "", "connection refused"},
      {failure(THttpFailure::Reset), "", "connection reset"},
      {failure(THttpFailure::Timeout), "", "timed out"},
      {failure(THttpFailure::Tls), "", "TLS failure"},
      {failure(THttpFailure::Redirects), "", "too many redirects"},
      {failure(THttpFailure::HeaderTooLarge), "", "answer header too large"},
      {failure(THttpFailure::Malformed), "", "malformed answer"},
      {failure(THttpFailure::Empty), "", "empty reply"},
      {failure(THttpFailure::Transfer), "", "read failed"},
      {failure(THttpFailure::Connect), "", "read failed"},
  };
  for (const auto& c : cases) {
    THttpReadResult read = c.read;
    // The helpers leave the count unset, and it decides whether "empty answer" is added.
    read.count = c.body.size();
    EXPECT_EQ(OutcomeOfRead(read, c.body.data()).Reason(), c.reason) << c.reason;
  }
  TCheckOutcome twice = OutcomeOfRead(answer(500), "x");
  // One read cannot show that it was the second, so whoever repeats a request has to set this on
  // the outcome.
  twice.retried = true;
  EXPECT_EQ(twice.Reason(), "HTTP 500, asked twice");
  // An outcome can also exist without any read behind it. The two below are filled in by hand: a
  // host skipped after earlier timeouts, and an address for which no request is possible.
  TCheckOutcome givenUp;
  givenUp.failure = TCheckFailure::Timeout;
  givenUp.hostGivenUp = true;
  EXPECT_EQ(givenUp.Reason(), "timed out (two earlier requests to this host timed out)");
  TCheckOutcome none;
  none.failure = TCheckFailure::NoRequest;
  EXPECT_EQ(none.Reason(), "no request can be made for this address");
}

struct StateCase {
  THttpReadResult read;
  bool retried;
  std::string text;
  TLinkState classic;  // the ".htm" in the name decides a failed read
  TLinkState web;      // only what the server said decides
};

// Under the classic rules a timeout, a refused connection or a 400 breaks the link only if its
// name holds ".htm" in lower case: "a.html" is broken, "a.HTM" stays unverified. The web rules
// ignore the name: 400 is broken, and a request without an answer proves nothing.
TEST(RemoteAnswer, EachRuleSetJudgesTheOutcome) {
  using S = TLinkState;
  THttpReadResult notFoundText = answer(200);
  const StateCase cases[] = {
      {answer(200), false, "a", S::Found, S::Found},
      {answer(404), false, "a", S::Broken, S::Broken},  // gone, whatever the name
      {answer(410), false, "a.HTM", S::Broken, S::Broken},
      {answer(400), false, "a", S::Unverified, S::Broken},
      {answer(400), false, "a.htm", S::Broken, S::Broken},
      {answer(500), true, "a", S::Broken, S::Broken},                   // failed twice
      {answer(503, 60), false, "a.htm", S::Unverified, S::Unverified},  // come back later
      {answer(401), false, "a.htm", S::Unverified, S::Unverified},
      {answer(403), false, "a.htm", S::Unverified, S::Unverified},
      {answer(429), true, "a.htm", S::Unverified, S::Unverified},
      {failure(THttpFailure::Timeout), false, "a.html", S::Broken, S::Unverified},
      {failure(THttpFailure::Timeout), false, "a.HTM", S::Unverified, S::Unverified},
      {failure(THttpFailure::Refused), false, "page.htm", S::Broken, S::Unverified},
      {failure(THttpFailure::Refused), false, "page", S::Unverified, S::Unverified},
      {failure(THttpFailure::Malformed), false, "a.htm", S::Broken, S::Unverified},
      {failure(THttpFailure::Empty), false, "a", S::Unverified, S::Unverified},
  };
  const auto classic = FindRuleSet("classic")->make({});
  const auto web = FindRuleSet("web")->make({});
  for (const auto& c : cases) {
    THttpReadResult read = c.read;
    // Matches the one-byte body "x", so no row is judged as an empty answer.
    read.count = 1;
    TCheckOutcome outcome = OutcomeOfRead(read, "x");
    outcome.retried = c.retried;
    // The node belongs to this view, so the view has to live until both rule sets have judged it.
    TWebView view;
    const TTreeNode* node = view.Items().Add(c.text);
    EXPECT_EQ(classic->RemoteCheckState(outcome, node), c.classic)
        << outcome.Reason() << " " << c.text;
    EXPECT_EQ(web->RemoteCheckState(outcome, node), c.web) << outcome.Reason() << " " << c.text;
  }
  // "Not Found" in a 200 answer: the classic rules go by the name, the web
  // rules cannot tell.
  TCheckOutcome soft = OutcomeOfRead(notFoundText, "x");
  // The body "x" does not hold the phrase, so the flag is set by hand.
  soft.notFoundText = true;
  TWebView view;
  EXPECT_EQ(classic->RemoteCheckState(soft, view.Items().Add("p.htm")), S::Broken);
  EXPECT_EQ(web->RemoteCheckState(soft, view.Items().Add("p.htm")), S::Unverified);
}

// Each outcome names its cause by a code that the reports carry as a word.
TEST(RemoteAnswer, TheReasonCodeNamesTheCause) {
  struct Case {
    THttpReadResult read;
    std::string_view word;
  };
  // 200 and 404 share a code, since it says that an answer came and not whether it was good.
  const Case cases[] = {
      {answer(200), "http_status"},
      {answer(404), "http_status"},
      {failure(THttpFailure::Timeout), "timeout"},
      {failure(THttpFailure::Refused), "refused"},
      {failure(THttpFailure::Resolve), "host_not_resolved"},
      {failure(THttpFailure::Tls), "tls"},
      {failure(THttpFailure::Redirects), "too_many_redirects"},
      {failure(THttpFailure::HeaderTooLarge), "header_too_large"},
      {failure(THttpFailure::Malformed), "malformed_answer"},
      {failure(THttpFailure::Empty), "empty_reply"},
      {failure(THttpFailure::Transfer), "read_failed"},
  };
  for (const auto& c : cases) {
    THttpReadResult read = c.read;
    read.count = 1;
    EXPECT_EQ(ReasonCodeName(OutcomeOfRead(read, "x").Code()), c.word) << c.word;
  }
}

}  // namespace

// --accept: what a list of statuses reads as, and which outcomes it takes.
TEST(AcceptedStatuses, ParseTheListOrSayWhyNot) {
  struct Case {
    std::string text;
    std::vector<std::pair<int, int>> ranges;
    std::string error;  // a part of the message; "" for none
  };
  // An item is a status from 100 to 999 in plain digits, with no sign, space or leading zero, or
  // two of them joined by exactly two dots. A range may hold a single status but not run
  // backwards. A comma at the end leaves an empty item, which is refused like any other bad one.
  const Case cases[] = {
      {"403", {{403, 403}}, ""},
      {"200..299,403", {{200, 299}, {403, 403}}, ""},
      {"404..404", {{404, 404}}, ""},
      {"100..999", {{100, 999}}, ""},
      {"", {}, "'' is not an HTTP status"},
      {"abc", {}, "'abc' is not an HTTP status"},
      {"99", {}, "'99' is not"},
      {"1000", {}, "'1000' is not"},
      {"0403", {}, "'0403' is not"},
      {"+403", {}, "'+403' is not"},
      {" 403", {}, "' 403' is not"},
      {"403,", {}, "'' is not"},
      {"200,,403", {}, "'' is not"},
      {"200-299", {}, "'200-299' is not"},
      {"200..", {}, "'200..' is not"},
      {"..299", {}, "'..299' is not"},
      {"200...299", {}, "'200...299' is not"},
      {"299..200", {}, "the range '299..200' ends before it begins"},
  };
  for (const Case& c : cases) {
    TAcceptedStatuses statuses;
    // An empty string means success. For a bad list the table looks for a part of the message and
    // does not check the ranges.
    const std::string why = ParseAcceptedStatuses(c.text, statuses);
    if (c.error.empty()) {
      EXPECT_EQ(why, "") << c.text;
      EXPECT_EQ(statuses.ranges, c.ranges) << c.text;
    } else {
      EXPECT_NE(why.find(c.error), std::string::npos) << c.text << ": " << why;
    }
  }
}

TEST(AcceptedStatuses, AnAcceptedAnswerIsFoundUnderBothRulesAndSaysSo) {
  struct Case {
    THttpReadResult read;
    std::string body;
    bool taken;  // by 200..299,403,500
    std::string reason;
  };
  // The 200 row lies inside 200..299 and is still not taken, so being in the list is not enough.
  const Case cases[] = {
      {answer(403), "denied", true, "HTTP 403, accepted"},
      {answer(500), "busy", true, "HTTP 500, accepted"},
      {answer(204), "x", true, "HTTP 204, accepted"},
      {answer(404), "gone", false, "HTTP 404"},
      {answer(401), "denied", false, "HTTP 401"},
      // Its text judges an answer that says "Not Found", not its status.
      {answer(200), "Not Found", false, "HTTP 200, \"Not Found\" in the answer"},
      // No answer, no status to accept.
      {failure(THttpFailure::Timeout), "", false, "timed out"},
      {failure(THttpFailure::Redirects), "", false, "too many redirects"},
  };
  TAcceptedStatuses accepted;
  ASSERT_EQ(ParseAcceptedStatuses("200..299,403,500", accepted), "");
  const auto classic = FindRuleSet("classic")->make({});
  const auto web = FindRuleSet("web")->make({});
  for (const Case& c : cases) {
    THttpReadResult read = c.read;
    read.count = c.body.size();
    TCheckOutcome outcome = OutcomeOfRead(read, c.body.data());
    EXPECT_EQ(accepted.Takes(outcome), c.taken) << c.reason;
    // Takes only answers the question; the reason and both rule sets go by this flag, so it must
    // be set before they are asked.
    outcome.accepted = accepted.Takes(outcome);
    EXPECT_EQ(outcome.Reason(), c.reason);
    if (!c.taken) continue;
    TWebView view;
    const TTreeNode* node = view.Items().Add("a.htm");
    // Without the flag a 403 would be unverified under both rule sets.
    EXPECT_EQ(classic->RemoteCheckState(outcome, node), TLinkState::Found) << c.reason;
    EXPECT_EQ(web->RemoteCheckState(outcome, node), TLinkState::Found) << c.reason;
  }
  // None accepted by default.
  EXPECT_FALSE(TRemoteCheckSettings().accepted.Takes(OutcomeOfRead(answer(403), "x")));
}
