#include "CurlHttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "AsciiText.h"

// Idle multi handles, each holding the connections its last stream left open,
// by the scheme, host and port they went to; the oldest go beyond a bound.
class TCurlMultiPool {
 public:
  CURLM* Take(const std::string& key) {
    {
      std::lock_guard lock(mutex_);
      for (auto at = idle_.rbegin(); at != idle_.rend(); ++at) {
        if (at->first != key) continue;
        CURLM* multi = at->second;
        idle_.erase(std::next(at).base());
        return multi;
      }
    }
    return curl_multi_init();
  }
  void Give(const std::string& key, CURLM* multi) {
    CURLM* evicted = nullptr;
    {
      std::lock_guard lock(mutex_);
      idle_.emplace_back(key, multi);
      if (idle_.size() > kMaxIdle) {
        evicted = idle_.front().second;
        idle_.pop_front();
      }
    }
    if (evicted) curl_multi_cleanup(evicted);
  }
  ~TCurlMultiPool() {
    for (auto& [key, multi] : idle_) curl_multi_cleanup(multi);
  }

 private:
  static constexpr std::size_t kMaxIdle = 64;
  std::mutex mutex_;
  std::deque<std::pair<std::string, CURLM*>> idle_;
};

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

// What every GET of a session carries: its address, agent and headers, no
// proxy, http and https only, TLS checks unless insecure, the time-outs, and
// no signals.
void setRequestOptions(CURL* e, const std::string& url, const THttpOptions& options,
                       curl_slist* headers) {
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, options.userAgent.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, options.insecure ? 0L : 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, options.insecure ? 0L : 2L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeoutMs));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options.requestTimeoutMs));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Do not wait for a pending name lookup when the transfer is dropped.
  curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
}

// Whether the library takes url for a request: one it cannot parse gets none.
bool libraryTakes(const std::string& url) {
  CURLU* parsed = curl_url();
  if (!parsed) return false;
  const bool valid = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  curl_url_cleanup(parsed);
  return valid;
}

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
  setRequestOptions(e, url_, *options_, headers);
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, (flags_ & hrfOneHop) ? 0L : 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(options_->maxRedirects));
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

// What a stream's callbacks gather: the head being read, and the one piece of
// body that waits for ReadSome.
struct TStreamState {
  TSink sink{nullptr, 0};  // Retry-After and the head's size, as a plain read keeps them
  int headStatus = 0;      // of the head being read
  bool headDone = false;   // the final (not 1xx) head has ended
  std::string contentType;
  std::string etag;
  std::string lastModified;
  std::string location;  // as sent
  std::uint64_t headBytes = 0;
  std::string piece;  // body bytes from the library, not yet read
  std::size_t taken = 0;
  bool paused = false;  // the library holds a further piece until this one is read
  bool Waiting() const { return taken < piece.size(); }
};

// The value of a header line "Name: value\r\n" when its name is name (lower
// case, colon included).
std::optional<std::string> headerValue(std::string_view line, std::string_view name) {
  if (line.size() < name.size() || !SameIgnoringCase(line.substr(0, name.size()), name))
    return std::nullopt;
  return std::string(TrimAsciiSpace(line.substr(name.size())));
}

size_t streamHeader(char* data, size_t size, size_t nmemb, void* user) {
  auto* state = static_cast<TStreamState*>(user);
  const std::size_t n = size * nmemb;
  state->headBytes += n;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    const auto blank = line.find(' ');
    state->headStatus = 0;
    for (std::size_t i = blank == std::string_view::npos ? line.size() : blank + 1;
         i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
      state->headStatus = state->headStatus * 10 + (line[i] - '0');
    state->contentType.clear();
    state->etag.clear();
    state->lastModified.clear();
    state->location.clear();
  }
  if (readHeader(data, size, nmemb, &state->sink) != n) return 0;
  if (line == "\r\n" || line == "\n") {
    if (state->headStatus < 100 || state->headStatus >= 200) state->headDone = true;
  } else if (auto type = headerValue(line, "content-type:")) {
    state->contentType = std::move(*type);
  } else if (auto etag = headerValue(line, "etag:")) {
    state->etag = std::move(*etag);
  } else if (auto modified = headerValue(line, "last-modified:")) {
    state->lastModified = std::move(*modified);
  } else if (auto location = headerValue(line, "location:")) {
    state->location = std::move(*location);
  }
  return n;
}

// Takes one piece at a time: while it waits to be read the transfer pauses,
// and the library keeps the next piece itself.
size_t streamBody(char* data, size_t size, size_t nmemb, void* user) {
  auto* state = static_cast<TStreamState*>(user);
  if (state->Waiting()) {
    state->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  state->piece.assign(data, size * nmemb);
  state->taken = 0;
  return size * nmemb;
}

class TCurlStream : public THttpStream {
 public:
  TCurlStream(std::string url, std::string key, std::vector<std::string> headers,
              std::shared_ptr<const THttpOptions> options, std::shared_ptr<TCurlMultiPool> pool)
      : url_(std::move(url)),
        key_(std::move(key)),
        extraHeaders_(std::move(headers)),
        options_(std::move(options)),
        pool_(std::move(pool)) {}
  ~TCurlStream() override {
    wake_.reset();
    if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_.get());
    easy_.reset();
    if (multi_) pool_->Give(key_, multi_);
  }
  TCurlStream(const TCurlStream&) = delete;
  TCurlStream& operator=(const TCurlStream&) = delete;

  const THttpHead& Head() override {
    if (!started_) start();
    run([this] { return state_.headDone; });
    if (!headMade_) makeHead();
    return head_;
  }

  THttpReadResult ReadSome(char* buffer, std::size_t maxBytes) override {
    Head();
    THttpReadResult result = head_.read;
    if (!result.ok) return result;
    run([this] { return state_.Waiting(); });
    if (state_.Waiting()) {
      result.count = std::min(maxBytes, state_.piece.size() - state_.taken);
      std::memcpy(buffer, state_.piece.data() + state_.taken, result.count);
      state_.taken += result.count;
      return result;
    }
    if (!ended()) fail(result);
    return result;
  }

  std::uint64_t WireBytes() const override {
    curl_off_t body = 0;
    if (easy_) curl_easy_getinfo(easy_.get(), CURLINFO_SIZE_DOWNLOAD_T, &body);
    return state_.headBytes + static_cast<std::uint64_t>(std::max<curl_off_t>(body, 0));
  }

 private:
  void start();
  // Drives the transfer until done() holds or the transfer is over.
  void run(const std::function<bool()>& done);
  void makeHead();
  // The transfer is over and went well.
  bool ended() const { return finished_ && !aborted_ && code_ == CURLE_OK; }
  void fail(THttpReadResult& result) const;

  std::string url_;
  std::string key_;
  std::vector<std::string> extraHeaders_;
  std::shared_ptr<const THttpOptions> options_;
  std::shared_ptr<TCurlMultiPool> pool_;
  TStreamState state_;
  THeaderList headers_;
  TEasyHandle easy_;
  CURLM* multi_ = nullptr;  // from the pool, back to it at the end
  std::optional<std::stop_callback<std::function<void()>>> wake_;
  char errorText_[CURL_ERROR_SIZE] = "";
  THttpHead head_;
  bool started_ = false;
  bool headMade_ = false;
  bool finished_ = false;  // the library reported the transfer done
  bool aborted_ = false;
  CURLcode code_ = CURLE_OK;
};

void TCurlStream::start() {
  started_ = true;
  code_ = CURLE_OUT_OF_MEMORY;
  finished_ = true;  // until the transfer runs
  headers_.reset(curl_slist_append(nullptr, "Cache-Control: no-cache"));
  if (headers_ && !curl_slist_append(headers_.get(), "Pragma: no-cache")) headers_.reset();
  for (const std::vector<std::string>* list : {&options_->headers, &std::as_const(extraHeaders_)})
    for (const std::string& header : *list)
      if (headers_ && !curl_slist_append(headers_.get(), header.c_str())) headers_.reset();
  easy_.reset(curl_easy_init());
  multi_ = pool_->Take(key_);
  if (!headers_ || !easy_ || !multi_) return;
  CURL* e = easy_.get();
  setRequestOptions(e, url_, *options_, headers_.get());
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, streamBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &state_);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, streamHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &state_);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText_);
  if (curl_multi_add_handle(multi_, e) != CURLM_OK) {
    easy_.reset();
    return;
  }
  finished_ = false;
  CURLM* m = multi_;
  wake_.emplace(options_->stop, std::function<void()>([m] { curl_multi_wakeup(m); }));
}

void TCurlStream::run(const std::function<bool()>& done) {
  while (!done() && !finished_) {
    if (options_->stop.stop_requested()) {
      aborted_ = finished_ = true;
      break;
    }
    if (state_.paused && !state_.Waiting()) {
      // The piece was read: the library hands over the one it kept.
      state_.paused = false;
      curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
      continue;
    }
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) {
      finished_ = true;
      code_ = CURLE_OUT_OF_MEMORY;
      break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left))
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_.get()) {
        finished_ = true;
        code_ = msg->data.result;
      }
    if (done() || finished_ || state_.paused) continue;
    curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }
}

void TCurlStream::fail(THttpReadResult& result) const {
  result.ok = false;
  result.count = 0;
  if (aborted_) {
    result.failure = THttpFailure::Aborted;
    result.message = "stopped";
    return;
  }
  long osError = 0;
  if (easy_) curl_easy_getinfo(easy_.get(), CURLINFO_OS_ERRNO, &osError);
  result.failure = failureOf(code_, osError, state_.headStatus, state_.sink);
  result.message = errorText_[0] ? errorText_ : curl_easy_strerror(code_);
}

void TCurlStream::makeHead() {
  headMade_ = true;
  THttpReadResult& read = head_.read;
  read.finalUrl = url_;
  read.retryAfterSeconds = state_.sink.retryAfterSeconds;
  long status = state_.headStatus;
  if (status == 0 && easy_) curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
  read.status = static_cast<int>(status);
  if (!state_.headDone && !ended()) {
    fail(read);
    return;
  }
  read.ok = true;
  head_.contentType = state_.contentType;
  head_.etag = state_.etag;
  head_.lastModified = state_.lastModified;
  if (status >= 300 && status <= 399) {
    // The library resolves a relative target; one it cannot parse (another
    // scheme) stands as sent.
    const char* location = nullptr;
    if (easy_ && curl_easy_getinfo(easy_.get(), CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location)
      read.location = location;
    else
      read.location = state_.location;
  }
}

class TCurlConnection : public THttpConnection {
 public:
  TCurlConnection(std::string host, int port, bool tls, std::shared_ptr<const THttpOptions> options,
                  std::shared_ptr<TCurlMultiPool> pool)
      : host_(std::move(host)), port_(port), tls_(tls), options_(options), pool_(std::move(pool)) {}
  std::unique_ptr<THttpStream> OpenStream(const std::string& path,
                                          const std::vector<std::string>& headers) override {
    const std::string url = CurlRequestUrl(host_, port_, tls_, path);
    if (!libraryTakes(url)) return nullptr;
    const std::string key = CurlRequestUrl(host_, port_, tls_, "");
    return std::make_unique<TCurlStream>(url, key, headers, options_, pool_);
  }
  std::unique_ptr<THttpRequest> OpenRequest(const std::string& path, unsigned flags) override {
    // Every request asks the server itself: no cache lies between.
    const std::string url = CurlRequestUrl(host_, port_, tls_, path);
    if (!libraryTakes(url)) return nullptr;
    return std::make_unique<TCurlRequest>(url, flags, options_);
  }

 private:
  std::string host_;
  int port_;
  bool tls_;
  std::shared_ptr<const THttpOptions> options_;
  std::shared_ptr<TCurlMultiPool> pool_;
};

class TCurlSession : public THttpSession {
 public:
  TCurlSession(const THttpOptions& options, std::shared_ptr<TCurlMultiPool> pool)
      : options_(std::make_shared<const THttpOptions>(options)), pool_(std::move(pool)) {}
  std::unique_ptr<THttpConnection> Connect(const std::string& host, int port, bool tls) override {
    if (port <= 0 || port > 65535) return nullptr;
    return std::make_unique<TCurlConnection>(host, port, tls, options_, pool_);
  }

 private:
  // Shared with the session's connections and requests, which may outlive it.
  std::shared_ptr<const THttpOptions> options_;
  std::shared_ptr<TCurlMultiPool> pool_;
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

TCurlHttpClient::TCurlHttpClient() : pool_(std::make_shared<TCurlMultiPool>()) {}

TCurlHttpClient::~TCurlHttpClient() = default;

std::unique_ptr<THttpSession> TCurlHttpClient::OpenSession(const THttpOptions& options) {
  initCurl();
  return std::make_unique<TCurlSession>(options, pool_);
}
