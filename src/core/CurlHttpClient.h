// The HTTP operations of HttpClient.h on libcurl: direct connections (no proxy
// whatever the environment says), GET with "Cache-Control: no-cache" and
// "Pragma: no-cache", redirects followed (at most 10, http and https only),
// certificates verified, the body of error answers read like any other.
// libcurl sends and receives in one step, so Send only arms the request and the
// read runs the transfer, ending it as soon as the bytes asked for are in.
#pragma once

#include <memory>
#include <string>

#include "HttpClient.h"

class TCurlHttpClient : public THttpClient {
 public:
  std::unique_ptr<THttpSession> OpenSession(const THttpOptions& options) override;
};

// The address libcurl fetches for a request: "http://host:80/path", with bytes
// that may not stand in an address (blanks, controls, non-ASCII) percent-encoded.
std::string CurlRequestUrl(const std::string& host, int port, bool tls, const std::string& path);
