// The few HTTP operations the remote check relies on: a session, a connection
// to one host and port, a GET request for a path, sending it, one read of at
// most N bytes, and closing (destroying a handle closes it); and for pages
// fetched whole, a streamed GET read piece by piece. The check is written
// against these classes only; CurlHttpClient.h gives them on libcurl.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

// Fixed for every session.
struct THttpOptions {
  std::string userAgent;
  int connectTimeoutMs = 10000;  // name resolution and connecting
  int requestTimeoutMs = 30000;  // the whole request, answer included
  // "Name: value", sent with every request.
  std::vector<std::string> headers;
  // TLS certificates and host names not verified.
  bool insecure = false;
  int maxRedirects = 10;  // when the library follows redirects itself
  // Once stop is requested, every transfer of the session ends at once and its
  // read fails with Aborted.
  std::stop_token stop;
};

// Request flags: the answer must come from the server, never from a cache.
enum THttpRequestFlags : unsigned {
  hrfReload = 1,        // ask every cache on the way for a fresh answer
  hrfNoCacheWrite = 2,  // keep the answer out of any local cache
  // The first answer is the read's: a redirect is not followed, its target is
  // in the read's location. The remote check follows redirects itself, so that
  // each hop waits for the limits of the host it goes to.
  hrfOneHop = 4,
};

enum class THttpFailure {
  None,
  Resolve,         // the host name could not be resolved
  Refused,         // the host refused the connection
  Connect,         // no connection to the host for another reason
  Timeout,         // a time-out ran out, connecting or waiting for the answer
  Tls,             // TLS handshake or certificate check failed
  Reset,           // the host reset the connection
  Redirects,       // too many redirects
  Transfer,        // the answer was cut short
  HeaderTooLarge,  // the answer's head was longer than any sound one (one line or all)
  Malformed,       // what came back is no HTTP answer
  Empty,           // the connection closed before any answer
  Aborted,         // the session was stopped
  Other,
};

// What one read gave.
struct THttpReadResult {
  bool ok = false;        // the read succeeded (an error answer is a success)
  std::size_t count = 0;  // bytes placed in the buffer; on failure, what came before it
  int status = 0;         // status of the final answer, 0 when none arrived
  THttpFailure failure = THttpFailure::None;
  std::string message;   // the library's words for a failure
  std::string finalUrl;  // the address of the final answer, after any redirects
  int redirects = 0;     // redirects followed
  // The target of a redirect answer that was not followed, resolved against
  // the request's address; empty when the answer named none.
  std::string location;
  // What the final answer's Retry-After asks for, in seconds; -1 when none.
  long retryAfterSeconds = -1;
};

class THttpRequest {
 public:
  virtual ~THttpRequest() = default;
  // Sends the request. The result need not be examined: the read decides.
  virtual bool Send() = 0;
  // Reads the beginning of the answer's body (after redirects, error answers
  // included): at most maxBytes into buffer, fewer only when the body ends.
  // One read per request; the rest of the answer is dropped.
  virtual THttpReadResult Read(char* buffer, std::size_t maxBytes) = 0;
};

// The head of a streamed answer. read tells the status, the failure that kept
// the head away, the address asked (finalUrl), a redirect's target (location,
// never followed) and Retry-After; its count is 0.
struct THttpHead {
  THttpReadResult read;
  // The answer's header values as sent (empty when absent).
  std::string contentType;
  std::string etag;
  std::string lastModified;
};

// A GET whose body is read piece by piece as it arrives: between the library
// and the reads lies at most one piece, so a page is never held whole. Redirects
// are not followed. Content codings the library knows (gzip, deflate) are
// asked for and decoded: the body read is the decoded one. Streams to one host
// and port reuse the connections of earlier streams of the same client, from
// any of its sessions (keep-alive), once those have ended. One thread at a time.
class THttpStream {
 public:
  virtual ~THttpStream() = default;
  // Sends the request (on the first call) and waits for the head of the answer
  // (interim 1xx heads are passed over).
  virtual const THttpHead& Head() = 0;
  // The next bytes of the body, at most maxBytes: count > 0 with ok, or
  // count 0 with ok at the body's end; ok false when the transfer failed
  // (failure and message say why). Waits for bytes to arrive.
  virtual THttpReadResult ReadSome(char* buffer, std::size_t maxBytes) = 0;
  // Bytes the answer took on the wire so far, its head included (before any
  // decoding).
  virtual std::uint64_t WireBytes() const = 0;
};

class THttpConnection {
 public:
  virtual ~THttpConnection() = default;
  // A GET request for path (empty: "/"), or null when none can be made.
  virtual std::unique_ptr<THttpRequest> OpenRequest(const std::string& path, unsigned flags) = 0;
  // A streamed GET for path (empty: "/") with extra "Name: value" headers
  // besides the session's, or null when none can be made (or the client
  // streams nothing).
  virtual std::unique_ptr<THttpStream> OpenStream(const std::string& path,
                                                  const std::vector<std::string>& headers) {
    (void)path;
    (void)headers;
    return nullptr;
  }
};

class THttpSession {
 public:
  virtual ~THttpSession() = default;
  // A connection to host at port, over TLS when tls is set, or null. Nothing
  // is sent yet: an unreachable host shows in the read.
  virtual std::unique_ptr<THttpConnection> Connect(const std::string& host, int port, bool tls) = 0;
};

// Sessions are independent of one another and may be used on any thread, each
// by one thread at a time.
class THttpClient {
 public:
  virtual ~THttpClient() = default;
  // A session without proxy, or null.
  virtual std::unique_ptr<THttpSession> OpenSession(const THttpOptions& options) = 0;
};
