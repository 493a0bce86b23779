// The HTTP operations of HttpClient.h on libcurl: direct connections (no proxy
// whatever the environment says), GET with "Cache-Control: no-cache" and
// "Pragma: no-cache", redirects followed (at most 10, http and https only),
// certificates verified, the body of error answers read like any other.
// libcurl sends and receives in one step, so Send only arms the request and the
// read runs the transfer, ending it as soon as the bytes asked for are in. A
// stream runs its transfer on a multi handle driven from its reads, pausing it
// while a piece waits to be read; an ended stream leaves its multi handle, and
// with it the connection, to the next stream to the same host.
#pragma once

#include <memory>
#include <string>

#include "HttpClient.h"

class TCurlMultiPool;

// Streams of all its sessions share one pool of idle connections.
class TCurlHttpClient : public THttpClient {
 public:
  TCurlHttpClient();
  ~TCurlHttpClient() override;
  std::unique_ptr<THttpSession> OpenSession(const THttpOptions& options) override;

 private:
  std::shared_ptr<TCurlMultiPool> pool_;
};

// The address libcurl fetches for a request: "http://host:80/path", with bytes
// that may not stand in an address (blanks, controls, non-ASCII) percent-encoded.
std::string CurlRequestUrl(const std::string& host, int port, bool tls, const std::string& path);
