// The text rules of the remote check and the judging of an answer.
#include <gtest/gtest.h>

#include <string>

#include "RemoteCheck.h"

namespace {

struct HostAndPath {
  std::string link;
  std::string host;
  std::string path;
};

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
  int previous;
  std::size_t size;
};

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

struct AnswerCase {
  bool ok;
  int status;
  std::string body;
  int result;
};

TEST(RemoteAnswer, Result) {
  const std::string pad(300, '.');
  const AnswerCase cases[] = {
      {true, 200, "hello", 5},
      {true, 200, "", 0},
      {false, 200, "partial", rrReadFailed},
      {false, 0, "", rrReadFailed},
      // "Not Found" counts when it begins at byte 1 to 255.
      {true, 200, "Not Found" + pad, 309},
      {true, 200, "xNot Found", rrNotFound},
      {true, 200, std::string(255, 'x') + "Not Found", rrNotFound},
      {true, 200, std::string(256, 'x') + "Not Found", 265},
      {true, 200, "Not Found, xNot Found", 21},  // only the first one counts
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
    read.count = c.body.size();
    EXPECT_EQ(RemoteResult(read, c.body.data()), c.result) << c.status << " " << c.body;
  }
}

}  // namespace
