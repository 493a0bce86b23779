// Pages fetched over HTTP from a real server on 127.0.0.1: the body streamed
// as it arrives, the facts of the final answer, redirects, the size cap,
// conditional requests and the limits shared by every fetch.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CurlHttpClient.h"
#include "Exceptions.h"
#include "HttpPageFetcher.h"
#include "RemoteCheckSettings.h"
#include "ServedPage.h"
#include "TestHttpServer.h"

namespace fs = std::filesystem;

namespace {

// The outcome of one fetch read to its end, kept after the fetched page itself is gone.
struct Page {
  TServedFacts facts;
  std::string body;
  int reads = 0;  // reads that gave bytes
};

// Reads the whole page in pieces of chunk bytes.
Page readAll(TPageFetcher& fetcher, const TFetchRequest& request, std::size_t chunk = 4096) {
  Page page;
  auto fetched = fetcher.Open(request);
  std::vector<char> buffer(chunk);
  // Read gives 0 at the end of the body and also when the transfer breaks off, so the loop cannot
  // tell the two apart; the facts do. Fewer bytes than asked for do not end it.
  while (const std::size_t got = fetched->Read(buffer.data(), buffer.size())) {
    page.body.append(buffer.data(), got);
    ++page.reads;
  }
  // Taken only after the last read: the byte count, the cap and a body cut short are settled while
  // the body arrives.
  page.facts = fetched->Facts();
  return page;
}

TestHttpAnswer answerOf(int status, std::string body,
                        std::vector<std::pair<std::string, std::string>> headers = {}) {
  TestHttpAnswer a;
  a.status = status;
  a.body = std::move(body);
  a.headers = std::move(headers);
  return a;
}

// The redirect has a body of its own, "moved", so that a fetcher handing it out would fail the
// cases that expect an empty body or the target's.
TestHttpAnswer redirectTo(const std::string& location, int status = 302) {
  return answerOf(status, "moved", {{"Location", location}});
}

// Each test gets its own server and an empty directory, served under /site/. A file put there with
// write() as "a.html" is asked for as "/site/a.html".
class PageFetcherTest : public ::testing::Test {
 protected:
  PageFetcherTest() {
    std::string pattern = (fs::temp_directory_path() / "sitelark-fetch-XXXXXX").string();
    // ASSERT macros return from the function and so cannot be used in a constructor; without a
    // directory no test could run.
    if (!::mkdtemp(pattern.data())) std::abort();
    dir_ = pattern;
    server_.ServeDirectory("/site/", dir_.string());
  }
  ~PageFetcherTest() override { fs::remove_all(dir_); }

  void write(const std::string& name, const std::string& content) {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }
  // Makes a new fetcher from settings_ as they stand, so a test changes them before the call.
  // Tests that depend on what a fetcher remembers, such as hosts given up, keep one and use it
  // again. The default cap is 16 MiB, above the size of the pages served here.
  std::shared_ptr<TPageFetcher> fetcher(std::uint64_t maxPageBytes = 1 << 24) {
    return MakeHttpPageFetcher(client_, settings_, maxPageBytes);
  }
  // A plain request: no validators and no mayFollow. Tests add what they need.
  TFetchRequest requestFor(const std::string& path) {
    TFetchRequest request;
    request.address = server_.Url(path);
    return request;
  }

  fs::path dir_;
  TestHttpServer server_;
  std::shared_ptr<THttpClient> client_ = std::make_shared<TCurlHttpClient>();
  TRemoteCheckSettings settings_{.userAgent = "Sitelark-test/1"};
};

TEST(ContentType, IsTakenApart) {
  struct Case {
    const char* value;
    const char* type;
    const char* charset;
  };
  // Type and charset come out in lower case, without blanks or quotes. A semicolon inside quotes
  // does not separate: in the title case, koi8-r belongs to the title's value, and the charset is
  // the later utf-8. A backslash in a quoted value stands for the character after it, so utf\-8
  // reads as utf-8. A missing part gives an empty string, not an error.
  const Case cases[] = {
      {"text/html", "text/html", ""},
      {"text/html; charset=UTF-8", "text/html", "utf-8"},
      {"  Text/HTML ;Charset = \"ISO-8859-1\" ", "text/html", "iso-8859-1"},
      {"text/html;charset=\"utf-8\"", "text/html", "utf-8"},
      {"application/xhtml+xml; q=1; CHARSET=windows-1252; x=y", "application/xhtml+xml",
       "windows-1252"},
      {"text/html; title=\"a;charset=koi8-r\"; charset=utf-8", "text/html", "utf-8"},
      {"text/plain; charset=\"utf\\-8\"", "text/plain", "utf-8"},
      {"text/css; charset=", "text/css", ""},
      {"; charset=utf-8", "", "utf-8"},
      {"", "", ""},
      {"   ", "", ""},
  };
  for (const Case& c : cases) {
    const TMediaType media = ParseContentType(c.value);
    EXPECT_EQ(media.type, c.type) << c.value;
    EXPECT_EQ(media.charset, c.charset) << c.value;
  }
}

TEST_F(PageFetcherTest, StreamsALargeBodyInPiecesAsTheFileHoldsIt) {
  // Every line has its own number, so a piece lost, repeated or out of place changes the
  // comparison.
  std::string content;
  for (int i = 0; content.size() < 1000000; ++i)
    content += "<p id=p" + std::to_string(i) + ">x</p>\n";
  write("big.html", content);
  const Page page = readAll(*fetcher(), requestFor("/site/big.html"));
  EXPECT_EQ(page.body, content);
  // A million bytes in pieces of at most 4096 take at least 245 reads.
  EXPECT_GT(page.reads, 10);
  const TServedFacts& f = page.facts;
  EXPECT_EQ(f.outcome.status, 200);
  EXPECT_EQ(f.outcome.failure, TCheckFailure::None);
  // finalUrl is filled only when a redirect was met, while finalAddress is set either way and here
  // equals the address asked for.
  EXPECT_TRUE(f.outcome.finalUrl.empty());
  EXPECT_FALSE(f.outcome.notFoundText);
  EXPECT_EQ(f.address, server_.Url("/site/big.html"));
  EXPECT_EQ(f.finalAddress, f.address);
  EXPECT_EQ(f.contentType, "text/html");
  EXPECT_FALSE(f.etag.empty());
  EXPECT_FALSE(f.lastModified.empty());
  EXPECT_FALSE(f.tooLarge);
  EXPECT_FALSE(f.notModified);
  // Every byte the server sent, its head included, and no more.
  EXPECT_EQ(f.bytes, server_.BytesSent());
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].headers.at("user-agent"), "Sitelark-test/1");
}

TEST_F(PageFetcherTest, StepsBackOverWhatItHandedOut) {
  write("a.html", std::string(10000, 'a') + std::string(10000, 'b'));
  auto page = fetcher()->Open(requestFor("/site/a.html"));
  char first[4096];
  ASSERT_EQ(page->Read(first, sizeof first), sizeof first);
  // The result is the new position: 4096 bytes were read, and 4096 back is 0.
  EXPECT_EQ(page->SeekRelative(-4096), 0);
  std::string again;
  // 3000 does not divide 4096, so a read that starts at 3000 begins in the bytes stepped back over
  // and may run on into new ones.
  char buffer[3000];
  while (const std::size_t got = page->Read(buffer, sizeof buffer)) again.append(buffer, got);
  EXPECT_EQ(again, std::string(10000, 'a') + std::string(10000, 'b'));
  // The position is now 20000, so this would land before the start of the page. It must throw
  // rather than stop at 0.
  EXPECT_THROW(page->SeekRelative(-70000), EStreamError);
}

TEST_F(PageFetcherTest, TellsTheMediaTypeAndDecodesGzip) {
  // "<html>", 20,000 times "z", "</html>", gzipped.
  const unsigned char gzipped[] = {
      0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xff, 0xed, 0xdc, 0x31, 0x0d, 0x00,
      0x20, 0x0c, 0x00, 0x30, 0x49, 0x33, 0xb0, 0x4c, 0x0f, 0xc7, 0xf8, 0xb8, 0x50, 0x4f, 0x82,
      0x8a, 0x1d, 0xad, 0x90, 0xe6, 0x3a, 0xbb, 0xeb, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x42, 0xc6,
      0x6f, 0xe2, 0x1e, 0xb7, 0x8f, 0x57, 0xfb, 0x2d, 0x4e, 0x00, 0x00};
  const std::string decoded = "<html>" + std::string(20000, 'z') + "</html>";
  // The content type is untidy on purpose, with a leading blank, mixed case and quotes, to show
  // that the facts hold the parsed form.
  server_.Route("/packed.htm",
                answerOf(200, std::string(reinterpret_cast<const char*>(gzipped), sizeof gzipped),
                         {{"Content-Type", " Text/HTML ; Charset=\"ISO-8859-1\""},
                          {"Content-Encoding", "gzip"}}));
  const Page page = readAll(*fetcher(), requestFor("/packed.htm"));
  EXPECT_EQ(page.body, decoded);
  EXPECT_EQ(page.facts.contentType, "text/html");
  EXPECT_EQ(page.facts.charset, "iso-8859-1");
  // bytes counts what crossed the wire, still packed: under 1000, head included, for a page of
  // 20013 characters.
  EXPECT_EQ(page.facts.bytes, server_.BytesSent());
  EXPECT_LT(page.facts.bytes, 1000u);
  EXPECT_NE(server_.Requests().at(0).headers.at("accept-encoding").find("gzip"), std::string::npos);

  // The cap counts the bytes decoded.
  const Page capped = readAll(*fetcher(5000), requestFor("/packed.htm"));
  // The cap of 5000 lies above the packed size and below the decoded one, so only a count of
  // decoded bytes can reach it.
  EXPECT_EQ(capped.body, decoded.substr(0, 5000));
  EXPECT_TRUE(capped.facts.tooLarge);
}

TEST_F(PageFetcherTest, FollowsRedirectsOneHopAtATime) {
  write("page.html", "<html>page</html>");
  // The fragment stays in finalUrl, which tells where the redirect pointed, but is dropped from
  // finalAddress, the address asked for.
  server_.Route("/old.html", redirectTo("/site/page.html#top", 301));
  server_.Route("/site/out.html", redirectTo("/gone.htm"));
  // Two hops, the first within /site/ and the second out of it: a later hop counts for leaving the
  // scope as well.
  server_.Route("/site/twice.html", redirectTo("/site/out.html"));
  server_.Route("/site/ftp.html", redirectTo("ftp://127.0.0.1/file.txt"));
  server_.Route("/site/mail.html", redirectTo("mailto:someone@example.com"));
  server_.Route("/loop-a", redirectTo("/loop-b"));
  server_.Route("/loop-b", redirectTo("/loop-a"));
  // With three redirects allowed, /loop-a leads to b, a and b again. That makes four requests, and
  // the last answer comes from /loop-b, which is why it is the final address below.
  settings_.maxRedirects = 3;
  struct Case {
    std::string path;
    int status;
    TCheckFailure failure;
    std::string finalUrl;
    std::string finalAddress;
    bool leftScope;
    std::string body;
  };
  const std::string site = server_.Url("/site/");
  // A redirect to a scheme that is not fetched ends the page with its 302 and no body; finalUrl
  // names the refused target, while finalAddress stays at the page that sent it. The 404 pages are
  // no failure: the server answered, so the status tells it and the body is delivered.
  const Case cases[] = {
      {"/old.html", 200, TCheckFailure::None, server_.Url("/site/page.html#top"),
       server_.Url("/site/page.html"), false, "<html>page</html>"},
      {"/site/out.html", 404, TCheckFailure::None, server_.Url("/gone.htm"),
       server_.Url("/gone.htm"), true, "<html><body>This page has gone away</body></html>"},
      {"/site/twice.html", 404, TCheckFailure::None, server_.Url("/gone.htm"),
       server_.Url("/gone.htm"), true, "<html><body>This page has gone away</body></html>"},
      {"/site/ftp.html", 302, TCheckFailure::RedirectScheme, "ftp://127.0.0.1/file.txt",
       server_.Url("/site/ftp.html"), false, ""},
      {"/site/mail.html", 302, TCheckFailure::RedirectScheme, "mailto:someone@example.com",
       server_.Url("/site/mail.html"), false, ""},
      {"/loop-a", 302, TCheckFailure::Redirects, server_.Url("/loop-b"), server_.Url("/loop-b"),
       true, ""},
  };
  auto pages = fetcher();
  for (const Case& c : cases) {
    // Starts the server's counts anew, so that BytesSent below covers this case alone, with all of
    // its hops.
    server_.ClearRequests();
    TFetchRequest request = requestFor(c.path);
    // True for addresses that begin with the site's prefix. A refusal does not stop the redirect
    // here: /gone.htm is still fetched, and redirectLeftScope records that it lies outside.
    // /old.html starts outside but leads in, so it has not left.
    request.mayFollow = [&](const std::string& url) { return url.rfind(site, 0) == 0; };
    const Page page = readAll(*pages, request);
    const TServedFacts& f = page.facts;
    EXPECT_EQ(f.outcome.status, c.status) << c.path;
    EXPECT_EQ(f.outcome.failure, c.failure) << c.path;
    EXPECT_EQ(f.outcome.finalUrl, c.finalUrl) << c.path;
    EXPECT_EQ(f.finalAddress, c.finalAddress) << c.path;
    EXPECT_EQ(f.redirectLeftScope, c.leftScope) << c.path;
    EXPECT_EQ(page.body, c.body) << c.path;
    EXPECT_EQ(f.address, server_.Url(c.path));
    EXPECT_EQ(f.bytes, server_.BytesSent()) << c.path;
  }
  // The loop was asked maxRedirects hops and no more.
  EXPECT_EQ(server_.Hits("/loop-a") + server_.Hits("/loop-b"), 4);
}

TEST_F(PageFetcherTest, DeliversAtMostTheCap) {
  write("ten.html", std::string(10000, 't'));
  struct Case {
    std::uint64_t cap;
    std::size_t delivered;
    bool tooLarge;
  };
  // A page of exactly the cap, 10000, is whole; one byte less makes it too large. A cap of 0
  // delivers nothing yet still tells the status. With reads of 3000, the cap of 4000 falls inside
  // the second read, which may give only 1000 bytes.
  for (const Case c : {Case{4000, 4000, true}, Case{9999, 9999, true}, Case{10000, 10000, false},
                       Case{20000, 10000, false}, Case{0, 0, true}}) {
    const Page page = readAll(*fetcher(c.cap), requestFor("/site/ten.html"), 3000);
    EXPECT_EQ(page.body, std::string(c.delivered, 't')) << c.cap;
    EXPECT_EQ(page.facts.tooLarge, c.tooLarge) << c.cap;
    EXPECT_EQ(page.facts.outcome.status, 200) << c.cap;
    // Stopping at the cap is not a failed read; tooLarge alone tells that the body is incomplete.
    EXPECT_EQ(page.facts.outcome.failure, TCheckFailure::None) << c.cap;
  }
}

TEST_F(PageFetcherTest, AsksWithTheValidatorsAndTakesA304) {
  write("p.html", "<html>one</html>");
  auto pages = fetcher();
  const Page first = readAll(*pages, requestFor("/site/p.html"));
  ASSERT_FALSE(first.facts.etag.empty());
  ASSERT_FALSE(first.facts.lastModified.empty());

  // Each request carries just one validator, to show that either is enough for a 304.
  TFetchRequest byTag = requestFor("/site/p.html");
  byTag.ifNoneMatch = first.facts.etag;
  TFetchRequest byDate = requestFor("/site/p.html");
  byDate.ifModifiedSince = first.facts.lastModified;
  for (const TFetchRequest& request : {byTag, byDate}) {
    server_.ClearRequests();
    const Page again = readAll(*pages, request);
    EXPECT_TRUE(again.facts.notModified);
    EXPECT_EQ(again.facts.outcome.status, 304);
    EXPECT_EQ(again.facts.outcome.failure, TCheckFailure::None);
    EXPECT_EQ(again.body, "");
    // The validator is still there after a 304, so the caller can use it for the next request.
    EXPECT_EQ(again.facts.etag, first.facts.etag);
    EXPECT_EQ(again.facts.bytes, server_.BytesSent());
    const auto headers = server_.Requests().at(0).headers;
    // The header is sent only when its field is set: an empty validator must not go out as an
    // empty header.
    EXPECT_EQ(headers.count("if-none-match"), request.ifNoneMatch.empty() ? 0u : 1u);
    EXPECT_EQ(headers.count("if-modified-since"), request.ifModifiedSince.empty() ? 0u : 1u);
  }

  // A page that changed is sent whole, with its new validator.
  write("p.html", "<html>two</html>");
  // The old validator no longer matches. Both contents are 16 bytes long, so the size alone does
  // not tell them apart.
  const Page changed = readAll(*pages, byTag);
  EXPECT_FALSE(changed.facts.notModified);
  EXPECT_EQ(changed.facts.outcome.status, 200);
  EXPECT_EQ(changed.body, "<html>two</html>");
  EXPECT_NE(changed.facts.etag, first.facts.etag);
}

TEST_F(PageFetcherTest, AsksAgainWhenTheServerSaysSo) {
  // No pause between tries, to keep the test quick. Two retries mean at most three requests, which
  // /failing uses up.
  settings_.retryWaitMs = 0;
  settings_.maxRetries = 2;
  server_.RouteSequence("/busy", {answerOf(503, "busy", {{"Retry-After", "0"}}),
                                  answerOf(200, "<html>ready</html>")});
  server_.Route("/later", answerOf(503, "later", {{"Retry-After", "3600"}}));
  server_.Route("/failing", answerOf(500, "broken"));
  struct Case {
    std::string path;
    int status;
    bool retried;
    int retryAfter;
    int hits;
  };
  auto pages = fetcher();
  // /busy succeeds on its second try. /later asks for an hour, which is not waited for: one
  // request, and the 3600 is passed on to the caller. -1 means that the final answer named no
  // wait, as with the 200 from /busy.
  for (const Case& c : {Case{"/busy", 200, true, -1, 2}, Case{"/later", 503, false, 3600, 1},
                        Case{"/failing", 500, true, -1, 3}}) {
    const Page page = readAll(*pages, requestFor(c.path));
    EXPECT_EQ(page.facts.outcome.status, c.status) << c.path;
    EXPECT_EQ(page.facts.outcome.retried, c.retried) << c.path;
    EXPECT_EQ(page.facts.outcome.retryAfterSeconds, c.retryAfter) << c.path;
    EXPECT_EQ(server_.Hits(c.path), c.hits) << c.path;
  }
}

TEST(PageFetcherLimits, HoldToTheLimitsOfHostsAndOfAll) {
  TestHttpServer spread({"127.0.0.2", "127.0.0.3", "127.0.0.4"});
  // Holds the first requests until four are in flight, which the limits allow
  // only as two to one host and two to others.
  auto load = std::make_shared<TestHttpLoad>(4);
  spread.JoinLoad(load);
  spread.RoutePrefix("/p/", answerOf(200, "<html>page</html>"));
  TRemoteCheckSettings settings;
  settings.maxParallel = 4;
  settings.hostJobs = 2;
  auto fetcher = MakeHttpPageFetcher(std::make_shared<TCurlHttpClient>(), settings, 1 << 20);
  const std::string port = ":" + std::to_string(spread.Port());
  // Most to the first host, started first: a missing host limit sends it more than two.
  std::vector<std::string> hosts(10, "127.0.0.2");
  hosts.insert(hosts.end(), 10, "127.0.0.3");
  hosts.insert(hosts.end(), 2, "127.0.0.4");
  std::vector<std::thread> threads;
  // Sized before the threads start: each writes only its own element, so no lock is needed and
  // nothing moves in memory meanwhile.
  std::vector<Page> pages(hosts.size());
  // The index is captured by value because it changes while the threads run; the rest is shared by
  // reference and outlives them, as they are joined below.
  for (std::size_t i = 0; i < hosts.size(); ++i)
    threads.emplace_back([&, i] {
      TFetchRequest request;
      request.address = "http://" + hosts[i] + port + "/p/" + std::to_string(i);
      pages[i] = readAll(*fetcher, request);
    });
  for (std::thread& t : threads) t.join();
  for (const Page& page : pages) EXPECT_EQ(page.body, "<html>page</html>");
  // Equal, not just at most: the fetcher must also make use of the four places. One that fetched
  // page after page would keep within the limits but fail here.
  EXPECT_EQ(load->MaxInFlight(), 4);
  EXPECT_EQ(spread.MaxInFlightAll(), 4);
  for (const char* host : {"127.0.0.2", "127.0.0.3", "127.0.0.4"})
    EXPECT_LE(spread.MaxInFlight(host + port), 2) << host;
}

TEST(PageFetcherLimits, GivesUpAHostThatRefused) {
  // The server picks the port, and the inner block ends its life, so a connection to it is refused
  // at once.
  int port = 0;
  {
    TestHttpServer probe;
    port = probe.Port();  // nobody listens there once the probe is gone
  }
  auto fetcher =
      MakeHttpPageFetcher(std::make_shared<TCurlHttpClient>(), TRemoteCheckSettings{}, 1 << 20);
  TFetchRequest request;
  request.address = "http://127.0.0.1:" + std::to_string(port) + "/a.html";
  const Page first = readAll(*fetcher, request);
  EXPECT_EQ(first.facts.outcome.failure, TCheckFailure::Refused);
  EXPECT_FALSE(first.facts.outcome.hostGivenUp);
  // Another path on the same host and port: what the first refusal taught holds for the host, not
  // for one address.
  request.address = "http://127.0.0.1:" + std::to_string(port) + "/b.html";
  const Page second = readAll(*fetcher, request);
  EXPECT_EQ(second.facts.outcome.failure, TCheckFailure::Refused);
  // The first page reports its own refusal. The second repeats that failure with hostGivenUp set,
  // which tells an inherited failure from one met by the request itself.
  EXPECT_TRUE(second.facts.outcome.hostGivenUp);
  EXPECT_EQ(second.facts.bytes, 0u);
}

TEST_F(PageFetcherTest, GivesUpAHostThatTimedOutTwice) {
  // The server never answers: the time-out always runs out, however long it is.
  settings_.requestTimeoutMs = 300;
  auto pages = fetcher();
  // One time-out may be chance, so both of these pages report a Timeout of their own and the host
  // is not yet given up. A refusal, in the test above, counts after the first.
  for (int i = 0; i < 2; ++i) {
    const Page page = readAll(*pages, requestFor("/hang.htm"));
    EXPECT_EQ(page.facts.outcome.failure, TCheckFailure::Timeout) << i;
    EXPECT_FALSE(page.facts.outcome.hostGivenUp) << i;
  }
  // This page would be answered, but it is never asked for: the zero hits show that the third page
  // takes over the host's failure without a request or another wait.
  const Page third = readAll(*pages, requestFor("/found.htm"));
  EXPECT_TRUE(third.facts.outcome.hostGivenUp);
  EXPECT_EQ(third.facts.outcome.failure, TCheckFailure::Timeout);
  EXPECT_EQ(server_.Hits("/found.htm"), 0);
  // Lets go of the requests still held, before the fixture takes the server down.
  server_.ReleaseHung();
}

TEST_F(PageFetcherTest, ABodyCutShortFailsThePage) {
  const Page page = readAll(*fetcher(), requestFor("/cut.htm"));
  // What arrived before the break is handed out, and the 200 from the head stays. Only ReadFailed
  // tells that the page is incomplete, and tooLarge stays false so that it is not taken for a page
  // stopped by the cap.
  EXPECT_EQ(page.body, std::string(600, 'c'));
  EXPECT_EQ(page.facts.outcome.status, 200);
  EXPECT_EQ(page.facts.outcome.failure, TCheckFailure::ReadFailed);
  EXPECT_FALSE(page.facts.tooLarge);
}

TEST_F(PageFetcherTest, ReusesConnections) {
  server_.KeepAlive(true);
  for (int i = 0; i < 8; ++i) write("k" + std::to_string(i) + ".html", std::string(5000, 'k'));
  auto pages = fetcher();
  // One after the other through the same fetcher: each page is read to its end before the next is
  // opened, so its connection is free again and one serves all twenty.
  for (int i = 0; i < 20; ++i) {
    const Page page = readAll(*pages, requestFor("/site/k" + std::to_string(i % 8) + ".html"));
    EXPECT_EQ(page.body.size(), 5000u);
  }
  EXPECT_EQ(server_.Connections(), 1);

  // Many at once: no more connections than requests in flight to the host.
  settings_.hostJobs = 3;
  // A new fetcher, since the limit was changed after the first was made. Six threads now share
  // three places, so some must wait for a connection to come free.
  pages = fetcher();
  server_.ClearRequests();
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i)
        EXPECT_EQ(readAll(*pages, requestFor("/site/k" + std::to_string((t + i) % 8) + ".html"))
                      .body.size(),
                  5000u);
    });
  // The counts are read only after every thread is done.
  for (std::thread& t : threads) t.join();
  // Six threads with ten pages each make 60: none was lost, and none was asked for again after a
  // reused connection failed.
  EXPECT_EQ(server_.Hits("/site/k0.html") + server_.Hits("/site/k1.html") +
                server_.Hits("/site/k2.html") + server_.Hits("/site/k3.html") +
                server_.Hits("/site/k4.html") + server_.Hits("/site/k5.html") +
                server_.Hits("/site/k6.html") + server_.Hits("/site/k7.html"),
            60);
  EXPECT_LE(server_.Connections(), 3);
}

}  // namespace
