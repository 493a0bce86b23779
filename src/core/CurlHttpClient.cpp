#include "CurlHttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>
#include <utility>

#include "AsciiText.h"

namespace {

void initCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool keepsInUrl(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  return std::strchr("\"<>\\^`{|}", c) == nullptr;
}

// The longest answer head read: beyond it a server that sends header lines
// without end would hold the request until its time-out.
constexpr std::size_t kMaxHeadBytes = 256 * 1024;

// The body as it arrives, into the caller's buffer until it is full, and what
// the head of the latest answer told.
struct TSink {
  char* buffer;
  std::size_t capacity;
  std::size_t count = 0;
  bool full = false;
  long retryAfterSeconds = -1;
  bool inHead = false;        // the latest answer's head has begun and not ended
  std::size_t headBytes = 0;  // of the latest answer's head
  bool headTooLarge = false;  // the head passed kMaxHeadBytes and the read was ended
};

// The library's result in the words of HttpClient.h; osError tells a refused
// or reset connection from other failures of the same code, status (of the
// last answer head, 0 when none) and the sink what the server had sent.
THttpFailure failureOf(CURLcode code, long osError, long status, const TSink& sink) {
  if (sink.headTooLarge) return THttpFailure::HeaderTooLarge;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return THttpFailure::Resolve;
    case CURLE_COULDNT_CONNECT:
      return osError == ECONNREFUSED ? THttpFailure::Refused : THttpFailure::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return THttpFailure::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
      return THttpFailure::Tls;
    case CURLE_TOO_MANY_REDIRECTS:
      return THttpFailure::Redirects;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return osError == ECONNRESET ? THttpFailure::Reset : THttpFailure::Transfer;
    case CURLE_GOT_NOTHING:
      return THttpFailure::Empty;
    // The library ends a header line longer than it keeps (100 KB) this way.
    case CURLE_OUT_OF_MEMORY:
      return sink.inHead ? THttpFailure::HeaderTooLarge : THttpFailure::Other;
#if LIBCURL_VERSION_NUM >= 0x080600
    case CURLE_TOO_LARGE:
      return sink.inHead ? THttpFailure::HeaderTooLarge : THttpFailure::Other;
#endif
    // No status line that HTTP/1 allows: HTTP/0.9 and garbage read alike.
    case CURLE_UNSUPPORTED_PROTOCOL:
      return status == 0 && !sink.inHead ? THttpFailure::Malformed : THttpFailure::Other;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      return THttpFailure::Malformed;
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return THttpFailure::Transfer;
    case CURLE_ABORTED_BY_CALLBACK:
      return THttpFailure::Aborted;
    default:
      return THttpFailure::Other;
  }
}

struct TEasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct TMultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct TSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using TEasyHandle = std::unique_ptr<CURL, TEasyDeleter>;
using TMultiHandle = std::unique_ptr<CURLM, TMultiDeleter>;
using THeaderList = std::unique_ptr<curl_slist, TSlistDeleter>;

size_t writeBody(char* data, size_t size, size_t nmemb, void* user) {
  auto* sink = static_cast<TSink*>(user);
  const std::size_t n = size * nmemb;
  const std::size_t take = std::min(n, sink->capacity - sink->count);
  std::memcpy(sink->buffer + sink->count, data, take);
  sink->count += take;
  if (sink->count < sink->capacity) return n;
  // Full: end the transfer now rather than wait for bytes nobody reads.
  sink->full = true;
  return 0;
}

// Retry-After as seconds or as an HTTP date; -1 when it is neither.
long retryAfterSeconds(std::string_view text) {
  const std::string value(TrimAsciiSpace(text));
  if (value.empty()) return -1;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return value.size() > 9 ? 999999999L : std::stol(value);
  const time_t at = curl_getdate(value.c_str(), nullptr);
  if (at < 0) return -1;
  return std::max(0L, static_cast<long>(at - std::time(nullptr)));
}

size_t readHeader(char* data, size_t size, size_t nmemb, void* user) {
  auto* sink = static_cast<TSink*>(user);
  const std::size_t n = size * nmemb;
  const std::string_view line(data, n);
  constexpr std::string_view kName = "retry-after:";
  if (line.starts_with("HTTP/")) {
    sink->retryAfterSeconds = -1;  // a new answer: redirects and interim ones drop theirs
    sink->inHead = true;
    sink->headBytes = 0;
  } else if (line == "\r\n" || line == "\n") {
    sink->inHead = false;
  }
  sink->headBytes += n;
  if (sink->headBytes > kMaxHeadBytes) {
    sink->headTooLarge = true;
    return 0;  // ends the transfer
  }
  if (!line.starts_with("HTTP/") && line.size() > kName.size()) {
    if (SameIgnoringCase(line.substr(0, kName.size()), kName))
      sink->retryAfterSeconds = retryAfterSeconds(line.substr(kName.size()));
  }
  return n;
}

class TCurlRequest : public THttpRequest {
 public:
  TCurlRequest(std::string url, unsigned flags, std::shared_ptr<const THttpOptions> options)
      : url_(std::move(url)), flags_(flags), options_(std::move(options)) {}
  bool Send() override {
    sent_ = true;
    return true;
  }
  THttpReadResult Read(char* buffer, std::size_t maxBytes) override;

 private:
  // How the transfer loop ended.
  struct TRun {
    CURLcode code = CURLE_OUT_OF_MEMORY;
    bool aborted = false;
  };
  TEasyHandle configure(TSink& sink, curl_slist* headers, char* errorText) const;
  TRun perform(CURL* easy) const;
  static THttpReadResult outcome(CURL* easy, const TRun& run, const TSink& sink,
                                 const char* errorText);

  std::string url_;
  unsigned flags_;
  std::shared_ptr<const THttpOptions> options_;
  bool sent_ = false;
  bool read_ = false;
};

TEasyHandle TCurlRequest::configure(TSink& sink, curl_slist* headers, char* errorText) const {
  TEasyHandle easy(curl_easy_init());
  if (!easy) return easy;
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, options_->userAgent.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, (flags_ & hrfOneHop) ? 0L : 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(options_->maxRedirects));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, options_->insecure ? 0L : 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, options_->insecure ? 0L : 2L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_->connectTimeoutMs));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options_->requestTimeoutMs));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Do not wait for a pending name lookup when the transfer is dropped.
  curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, readHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
  return easy;
}

// Runs the transfer on a multi handle of its own, which lets a stop request
// wake it at once.
TCurlRequest::TRun TCurlRequest::perform(CURL* easy) const {
  TRun run;
  TMultiHandle multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return run;
  {
    CURLM* m = multi.get();
    std::stop_callback wake(options_->stop, [m] { curl_multi_wakeup(m); });
    int running = 1;
    for (;;) {
      if (curl_multi_perform(m, &running) != CURLM_OK || running == 0) break;
      if (options_->stop.stop_requested()) {
        run.aborted = true;
        break;
      }
      curl_multi_poll(m, nullptr, 0, 1000, nullptr);
    }
  }
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) run.code = msg->data.result;
  curl_multi_remove_handle(multi.get(), easy);
  return run;
}

THttpReadResult TCurlRequest::outcome(CURL* easy, const TRun& run, const TSink& sink,
                                      const char* errorText) {
  THttpReadResult result;
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  result.status = static_cast<int>(status);
  result.count = sink.count;
  result.retryAfterSeconds = sink.retryAfterSeconds;
  long redirects = 0;
  curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
  result.redirects = static_cast<int>(redirects);
  const char* finalUrl = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &finalUrl) == CURLE_OK && finalUrl)
    result.finalUrl = finalUrl;
  const char* location = nullptr;
  if (status >= 300 && status <= 399 &&
      curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
    result.location = location;
  if (run.aborted) {
    result.failure = THttpFailure::Aborted;
    result.message = "stopped";
  } else if (run.code == CURLE_OK || (run.code == CURLE_WRITE_ERROR && sink.full)) {
    result.ok = true;
  } else {
    long osError = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
    result.failure = failureOf(run.code, osError, status, sink);
    result.message = errorText[0] ? errorText : curl_easy_strerror(run.code);
  }
  return result;
}

THttpReadResult TCurlRequest::Read(char* buffer, std::size_t maxBytes) {
  THttpReadResult result;
  if (!sent_ || read_ || maxBytes == 0) {
    result.failure = THttpFailure::Other;
    result.message = "nothing to read";
    return result;
  }
  read_ = true;
  if (options_->stop.stop_requested()) {
    result.failure = THttpFailure::Aborted;
    return result;
  }
  TSink sink{buffer, maxBytes};
  char errorText[CURL_ERROR_SIZE] = "";
  THeaderList headers(curl_slist_append(nullptr, "Cache-Control: no-cache"));
  // Appending to a list keeps its head, or fails and leaves it whole.
  if (headers && !curl_slist_append(headers.get(), "Pragma: no-cache")) headers.reset();
  for (const std::string& header : options_->headers)
    if (headers && !curl_slist_append(headers.get(), header.c_str())) headers.reset();
  const TEasyHandle easy = configure(sink, headers.get(), errorText);
  if (!easy || !headers) {
    result.failure = THttpFailure::Other;
    result.message = "out of memory";
    return result;
  }
  return outcome(easy.get(), perform(easy.get()), sink, errorText);
}

class TCurlConnection : public THttpConnection {
 public:
  TCurlConnection(std::string host, int port, bool tls, std::shared_ptr<const THttpOptions> options)
      : host_(std::move(host)), port_(port), tls_(tls), options_(options) {}
  std::unique_ptr<THttpRequest> OpenRequest(const std::string& path, unsigned flags) override {
    // Every request asks the server itself: no cache lies between.
    const std::string url = CurlRequestUrl(host_, port_, tls_, path);
    CURLU* parsed = curl_url();
    if (!parsed) return nullptr;
    const bool valid = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    curl_url_cleanup(parsed);
    if (!valid) return nullptr;
    return std::make_unique<TCurlRequest>(url, flags, options_);
  }

 private:
  std::string host_;
  int port_;
  bool tls_;
  std::shared_ptr<const THttpOptions> options_;
};

class TCurlSession : public THttpSession {
 public:
  explicit TCurlSession(const THttpOptions& options)
      : options_(std::make_shared<const THttpOptions>(options)) {}
  std::unique_ptr<THttpConnection> Connect(const std::string& host, int port, bool tls) override {
    if (port <= 0 || port > 65535) return nullptr;
    return std::make_unique<TCurlConnection>(host, port, tls, options_);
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
  return std::make_unique<TCurlSession>(options);
}
