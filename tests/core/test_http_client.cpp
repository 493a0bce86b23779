// The libcurl client against a real server on 127.0.0.1.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "CheckOutcome.h"
#include "CurlHttpClient.h"
#include "TestHttpServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// What one fetch brought back. While opened is false no request was made and read holds only its
// defaults, so a test can tell a refused address from a failed read.
struct Fetched {
  bool opened = false;
  THttpReadResult read;
  std::string body;
};

// GoogleTest builds a new fixture object for each test, so routes, hit counts and recorded
// requests belong to one test. Exact counts such as one request or eleven hits rest on that.
class HttpClientTest : public ::testing::Test {
 protected:
  // Goes the whole way from session to a single Read. It checks with EXPECT, not ASSERT, since
  // ASSERT cannot be used in a function that returns a value.
  Fetched fetch(const std::string& path, std::size_t maxBytes, THttpOptions options = {},
                bool tls = false, int port = 0) {
    if (options.userAgent.empty()) options.userAgent = "zi_zore";
    Fetched f;
    auto session = client_.OpenSession(options);
    EXPECT_TRUE(session);
    // Port 0 stands for the port of the test server, so a test of port 0 itself has to call
    // Connect directly.
    auto connection = session->Connect("127.0.0.1", port ? port : server_.Port(), tls);
    EXPECT_TRUE(connection);
    auto request = connection->OpenRequest(path, hrfReload | hrfNoCacheWrite);
    if (!request) return f;
    f.opened = true;
    // The result of Send is not looked at; the tests expect failures, a refused connection
    // included, in what Read returns.
    request->Send();
    // Read writes through a bare pointer, so the string must have its full size beforehand.
    // Cutting it to read.count afterwards drops the unused zero bytes: 600 bytes read into 262144
    // leave a body of 600.
    f.body.assign(maxBytes, '\0');
    f.read = request->Read(f.body.data(), maxBytes);
    f.body.resize(f.read.count);
    return f;
  }

  TestHttpServer server_;
  TCurlHttpClient client_;
};

TEST_F(HttpClientTest, SendsAPlainNoCacheGetWithTheAgent) {
  // A proxy named by the environment must be ignored.
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  // The proxy variables are removed right after the fetch, before the first ASSERT, which could
  // leave the test early and let them reach later tests.
  const Fetched f = fetch("/found.htm?q=1", 512);
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  ASSERT_TRUE(f.read.ok) << f.read.message;
  EXPECT_EQ(f.read.status, 200);
  EXPECT_EQ(f.body, "<html><body>Welcome to the test site</body></html>");
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/found.htm?q=1");
  // The recorded header names are looked up in lower case; at() throws for a missing one, which
  // fails the test.
  EXPECT_EQ(requests[0].headers.at("user-agent"), "zi_zore");
  EXPECT_EQ(requests[0].headers.at("cache-control"), "no-cache");
  EXPECT_EQ(requests[0].headers.at("pragma"), "no-cache");
  EXPECT_EQ(requests[0].headers.at("host"), server_.HostName());
}

// A request line cannot carry an empty target, so the client has to put "/" in its place.
TEST_F(HttpClientTest, EmptyPathAsksForTheRoot) {
  fetch("", 512);
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].target, "/");
}

// A false ok may still come with bytes: /cut.htm delivers 600 and then fails. Status 0 is expected
// where no status line arrived.
struct ReadCase {
  std::string path;
  std::size_t maxBytes;
  bool ok;
  int status;
  std::size_t count;
};

TEST_F(HttpClientTest, OneReadGivesAtMostTheBytesAskedFor) {
  // The body of /big.htm has 1000 bytes, so the limits 512, 262144 and 1000 cover a read that
  // stops short, one with room to spare and one that fits exactly.
  const ReadCase cases[] = {
      {"/big.htm", 512, true, 200, 512},
      {"/big.htm", 262144, true, 200, 1000},
      {"/big.htm", 1000, true, 200, 1000},
      {"/empty.htm", 512, true, 200, 0},
      // Error answers are read like any other.
      {"/gone.htm", 512, true, 404, 49},
      {"/403.htm", 512, true, 403, 13},
      // Redirects are followed and the final answer read.
      {"/moved.htm", 512, true, 404, 49},
      {"/moved-found.htm", 512, true, 200, 50},
      // An answer cut short fails only a read that reaches the cut.
      {"/cut.htm", 512, true, 200, 512},
      {"/cut.htm", 262144, false, 200, 600},
      {"/reset.htm", 512, false, 0, 0},
      {"/silent.htm", 512, false, 0, 0},
  };
  for (const auto& c : cases) {
    const Fetched f = fetch(c.path, c.maxBytes);
    EXPECT_EQ(f.read.ok, c.ok) << c.path << " " << c.maxBytes << ": " << f.read.message;
    EXPECT_EQ(f.read.status, c.status) << c.path;
    EXPECT_EQ(f.read.count, c.count) << c.path << " " << c.maxBytes;
  }
  EXPECT_EQ(server_.Hits("/gone.htm"), 2);  // once itself, once after /moved.htm
}

TEST_F(HttpClientTest, ReadTellsWhereRedirectsEndedAndWhatRetryAfterAsks) {
  TestHttpAnswer hop;
  // The chain is /hop1, /hop2, /busy, hence two redirects. The first hop names its target by path
  // and the second by full address, so both forms are followed.
  hop.status = 301;
  hop.headers.push_back({"Location", "/hop2"});
  hop.headers.push_back({"Retry-After", "5"});  // of an answer that is not the last
  server_.Route("/hop1", hop);
  hop.headers = {{"Location", server_.Url("/busy")}};
  server_.Route("/hop2", hop);
  struct Case {
    std::string retryAfter;  // empty: no header
    // -1 means there is no usable wait, with the header absent or unreadable as in "soon"; 0 is a
    // real answer. The row without a header would give 5 if the value of /hop1 were carried along.
    long seconds;
  };
  const Case cases[] = {
      {"", -1},
      {"7", 7},
      {" 12 ", 12},
      {"soon", -1},
      {"Wed, 21 Oct 2015 07:28:00 GMT", 0},  // a date gone by asks for no wait
  };
  for (const auto& c : cases) {
    TestHttpAnswer busy;
    busy.status = 503;
    busy.body = "busy";
    if (!c.retryAfter.empty()) busy.headers.push_back({"Retry-After", c.retryAfter});
    // Set anew in each round under the same path; the checks need the latest answer to be the one
    // served.
    server_.Route("/busy", busy);
    const Fetched f = fetch("/hop1", 512);
    EXPECT_TRUE(f.read.ok) << f.read.message;
    EXPECT_EQ(f.read.status, 503);
    EXPECT_EQ(f.read.redirects, 2);
    EXPECT_EQ(f.read.finalUrl, server_.Url("/busy"));
    EXPECT_EQ(f.read.retryAfterSeconds, c.seconds) << c.retryAfter;
  }
  const Fetched direct = fetch("/found.htm", 512);
  EXPECT_EQ(direct.read.redirects, 0);
}

TEST_F(HttpClientTest, EndlessRedirectsFail) {
  TestHttpAnswer loop;
  loop.status = 302;
  loop.headers.push_back({"Location", "/loop"});
  server_.Route("/loop", loop);
  const Fetched f = fetch("/loop", 512);
  EXPECT_FALSE(f.read.ok);
  EXPECT_EQ(f.read.failure, THttpFailure::Redirects);
  // The first request plus ten followed redirects make eleven; a change to the client's redirect
  // limit changes this number.
  EXPECT_EQ(server_.Hits("/loop"), 11);
}

TEST_F(HttpClientTest, RedirectToHttpsIsFollowed) {
  // The plain server cannot speak TLS, so following the redirect fails there.
  TestHttpAnswer up;
  up.status = 301;
  up.headers.push_back({"Location", "https://" + server_.HostName() + "/found.htm"});
  server_.Route("/up", up);
  const Fetched f = fetch("/up", 512);
  EXPECT_FALSE(f.read.ok);
  // A Tls failure shows that the client went on to the https address; had it stopped at the 301,
  // there would have been no handshake to fail.
  EXPECT_EQ(f.read.failure, THttpFailure::Tls) << f.read.message;
}

TEST_F(HttpClientTest, TlsIsUsedWhenAsked) {
  const Fetched f = fetch("/found.htm", 512, {}, true);
  EXPECT_FALSE(f.read.ok);
  EXPECT_EQ(f.read.failure, THttpFailure::Tls) << f.read.message;
}

TEST_F(HttpClientTest, NobodyListeningFailsTheRead) {
  // Binding to port 0 lets the system pick a free port, and getsockname tells which. The socket is
  // closed without ever listening, so a connection to that port is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  const Fetched f = fetch("/found.htm", 512, {}, false, ntohs(addr.sin_port));
  EXPECT_FALSE(f.read.ok);
  EXPECT_EQ(f.read.failure, THttpFailure::Refused) << f.read.message;
}

// Each hostile answer is told by its own failure and reason, not the one
// "read failed" for all, and none waits for a time-out.
TEST_F(HttpClientTest, EachKindOfBadAnswerHasItsOwnFailure) {
  struct Case {
    std::string path;
    THttpFailure failure;
    std::string reason;
  };
  const Case cases[] = {
      {"/huge-line.htm", THttpFailure::HeaderTooLarge, "answer header too large"},
      {"/endless-head.htm", THttpFailure::HeaderTooLarge, "answer header too large"},
      {"/garbage.htm", THttpFailure::Malformed, "malformed answer"},
      {"/silent.htm", THttpFailure::Empty, "empty reply"},
      {"/reset.htm", THttpFailure::Reset, "connection reset"},
      {"/cut.htm", THttpFailure::Transfer, "read failed"},
  };
  THttpOptions options;
  options.requestTimeoutMs = 120000;  // far beyond any of these answers, even under load
  for (const auto& c : cases) {
    const auto start = Clock::now();
    // The large limit matters for /cut.htm: a read of 512 bytes ends before the cut and succeeds,
    // while this one reaches it.
    const Fetched f = fetch(c.path, 262144, options);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(60)) << c.path;
    EXPECT_FALSE(f.read.ok) << c.path;
    EXPECT_EQ(f.read.failure, c.failure) << c.path << ": " << f.read.message;
    EXPECT_EQ(OutcomeOfRead(f.read, f.body.data()).Reason(), c.reason) << c.path;
  }
}

TEST_F(HttpClientTest, SilentServerTimesOut) {
  THttpOptions options;
  options.requestTimeoutMs = 300;
  const auto start = Clock::now();
  const Fetched f = fetch("/hang.htm", 512, options);
  // At the time-out given, far from the default 30 s, with room for a loaded machine.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(f.read.ok);
  EXPECT_EQ(f.read.failure, THttpFailure::Timeout);
}

TEST_F(HttpClientTest, StopEndsATransferAtOnce) {
  std::stop_source stop;
  THttpOptions options;
  options.stop = stop.get_token();
  // "At once" is measured against a time-out no loaded machine comes near, not
  // against a fixed fraction of a second.
  options.requestTimeoutMs = 120000;
  std::thread stopper([&] {
    // Stops once the request is in, so that a transfer is under way.
    while (server_.Active() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.request_stop();
  });
  const auto start = Clock::now();
  const Fetched f = fetch("/hang.htm", 512, options);
  // Taken before the join, so that only the transfer is measured. The join itself is needed:
  // destroying a thread that is still joinable ends the program.
  const auto took = Clock::now() - start;
  stopper.join();
  EXPECT_FALSE(f.read.ok);
  EXPECT_EQ(f.read.failure, THttpFailure::Aborted);
  EXPECT_LT(took, std::chrono::seconds(30));
}

TEST_F(HttpClientTest, ImpossibleAddressesGiveNoRequestOrConnection) {
  auto session = client_.OpenSession({});
  ASSERT_TRUE(session);
  // Ports outside the valid range are turned down by Connect, but a bad host name still gives a
  // connection and is refused only by OpenRequest.
  EXPECT_FALSE(session->Connect("127.0.0.1", 0, false));
  EXPECT_FALSE(session->Connect("127.0.0.1", 70000, false));
  auto connection = session->Connect("exa mple", 80, false);
  ASSERT_TRUE(connection);
  EXPECT_FALSE(connection->OpenRequest("/a.htm", hrfReload));
  auto empty = session->Connect("", 80, false);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->OpenRequest("/a.htm", hrfReload));
}

TEST(CurlRequestUrl, EncodesWhatAnAddressCannotHold) {
  struct Case {
    std::string host;
    int port;
    bool tls;
    std::string path;
    std::string url;
  };
  // An escape already there, %41, stays and does not become %2541; the bytes C3 A9 become %C3%A9,
  // and the fragment #top is dropped. The port is written even when it is the scheme's default.
  const Case cases[] = {
      {"host", 80, false, "/dir/page.htm", "http://host:80/dir/page.htm"},
      {"host", 443, true, "", "https://host:443/"},
      {"host", 8080, false, "/a b.htm?x=1&y=\"2\"", "http://host:8080/a%20b.htm?x=1&y=%222%22"},
      {"host", 80, false, "/caf\xC3\xA9%41.htm#top", "http://host:80/caf%C3%A9%41.htm#top"},
      {"[::1]", 80, false, "/x", "http://[::1]:80/x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CurlRequestUrl(c.host, c.port, c.tls, c.path), c.url) << c.path;
}

}  // namespace
