#include "CurlHttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

void initCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool keepsInUrl(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  return std::strchr("\"<>\\^`{|}", c) == nullptr;
}

THttpFailure failureOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return THttpFailure::hfResolve;
    case CURLE_COULDNT_CONNECT:
      return THttpFailure::hfConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return THttpFailure::hfTimeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
      return THttpFailure::hfTls;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_TOO_MANY_REDIRECTS:
      return THttpFailure::hfTransfer;
    case CURLE_ABORTED_BY_CALLBACK:
      return THttpFailure::hfAborted;
    default:
      return THttpFailure::hfOther;
  }
}

// The body as it arrives, into the caller's buffer until it is full.
struct Sink {
  char* buffer;
  std::size_t capacity;
  std::size_t count = 0;
  bool full = false;
};

size_t writeBody(char* data, size_t size, size_t nmemb, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * nmemb;
  const std::size_t take = std::min(n, sink->capacity - sink->count);
  std::memcpy(sink->buffer + sink->count, data, take);
  sink->count += take;
  if (sink->count < sink->capacity) return n;
  // Full: end the transfer now rather than wait for bytes nobody reads.
  sink->full = true;
  return 0;
}

class CurlRequest : public THttpRequest {
 public:
  CurlRequest(std::string url, std::shared_ptr<const THttpOptions> options)
      : url_(std::move(url)), options_(std::move(options)) {}
  bool Send() override {
    sent_ = true;
    return true;
  }
  THttpReadResult Read(char* buffer, std::size_t maxBytes) override;

 private:
  std::string url_;
  std::shared_ptr<const THttpOptions> options_;
  bool sent_ = false;
  bool read_ = false;
};

THttpReadResult CurlRequest::Read(char* buffer, std::size_t maxBytes) {
  THttpReadResult result;
  if (!sent_ || read_ || maxBytes == 0) {
    result.failure = THttpFailure::hfOther;
    result.message = "nothing to read";
    return result;
  }
  read_ = true;
  if (options_->stop.stop_requested()) {
    result.failure = THttpFailure::hfAborted;
    return result;
  }

  Sink sink{buffer, maxBytes};
  CURL* easy = curl_easy_init();
  if (!easy) {
    result.failure = THttpFailure::hfOther;
    result.message = "out of memory";
    return result;
  }
  char errorText[CURL_ERROR_SIZE] = "";
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Cache-Control: no-cache");
  headers = curl_slist_append(headers, "Pragma: no-cache");

  curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, options_->userAgent.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_->connectTimeoutMs));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options_->requestTimeoutMs));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Do not wait for a pending name lookup when the transfer is dropped.
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);

  // A multi handle of its own lets a stop request wake the transfer at once.
  CURLM* multi = curl_multi_init();
  CURLcode code = CURLE_OUT_OF_MEMORY;
  bool aborted = false;
  if (multi && curl_multi_add_handle(multi, easy) == CURLM_OK) {
    {
      std::stop_callback wake(options_->stop, [multi] { curl_multi_wakeup(multi); });
      int running = 1;
      for (;;) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) break;
        if (running == 0) break;
        if (options_->stop.stop_requested()) {
          aborted = true;
          break;
        }
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
      }
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left))
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) code = msg->data.result;
    curl_multi_remove_handle(multi, easy);
  }
  if (multi) curl_multi_cleanup(multi);

  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  result.status = static_cast<int>(status);
  result.count = sink.count;
  if (aborted) {
    result.failure = THttpFailure::hfAborted;
    result.message = "stopped";
  } else if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && sink.full)) {
    result.ok = true;
  } else {
    result.failure = failureOf(code);
    result.message = errorText[0] ? errorText : curl_easy_strerror(code);
  }
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  return result;
}

class CurlConnection : public THttpConnection {
 public:
  CurlConnection(std::string host, int port, bool tls, std::shared_ptr<const THttpOptions> options)
      : host_(std::move(host)), port_(port), tls_(tls), options_(options) {}
  std::unique_ptr<THttpRequest> OpenRequest(const std::string& path, unsigned) override {
    // Every request asks the server itself: no cache lies between.
    const std::string url = CurlRequestUrl(host_, port_, tls_, path);
    CURLU* parsed = curl_url();
    if (!parsed) return nullptr;
    const bool valid = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    curl_url_cleanup(parsed);
    if (!valid) return nullptr;
    return std::make_unique<CurlRequest>(url, options_);
  }

 private:
  std::string host_;
  int port_;
  bool tls_;
  std::shared_ptr<const THttpOptions> options_;
};

class CurlSession : public THttpSession {
 public:
  explicit CurlSession(const THttpOptions& options)
      : options_(std::make_shared<const THttpOptions>(options)) {}
  std::unique_ptr<THttpConnection> Connect(const std::string& host, int port, bool tls) override {
    if (port <= 0 || port > 65535) return nullptr;
    return std::make_unique<CurlConnection>(host, port, tls, options_);
  }

 private:
  // Shared with the session's connections and requests, which may outlive it.
  std::shared_ptr<const THttpOptions> options_;
};

}  // namespace

std::string CurlRequestUrl(const std::string& host, int port, bool tls, const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string url = tls ? "https://" : "http://";
  url += host;
  url += ':';
  url += std::to_string(port);
  if (path.empty() || path[0] != '/') url += '/';
  for (unsigned char c : path) {
    if (keepsInUrl(c)) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

std::unique_ptr<THttpSession> TCurlHttpClient::OpenSession(const THttpOptions& options) {
  initCurl();
  return std::make_unique<CurlSession>(options);
}
