/*
 * Turns node texts into request targets and runs the parallel pass over them. The pass groups
 * links into fetches, one per distinct address, and queues the fetches at their hosts. On the
 * driving thread, step takes in finished answers, sends what the limits allow, judges links in
 * order and sets the timer. Workers take jobs and hand back completions, and mutex_ guards what
 * they and the timer share with the driving thread. Hooks run without that mutex held and may
 * cancel the pass, so the code tests running_ again after calls that can reach one.
 */
#include "RemoteCheck.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <string_view>
#include <utility>

#include "AsciiText.h"

namespace {

// Drops everything through the first colon, the character after it, and the
// slashes that follow. A text without a colon stays as it is.
std::string afterScheme(std::string link) {
  const auto colon = link.find(':');
  if (colon == std::string::npos) return link;
  link.erase(0, colon + 1);
  if (!link.empty()) link.erase(0, 1);
  const auto text = link.find_first_not_of('/');
  link.erase(0, text == std::string::npos ? link.size() : text);
  return link;
}

// The limit of five digits keeps std::stoi from overflowing; a value such as 99999 passes here and
// is turned down by the caller's range test.
bool allDigits(const std::string& text) {
  return !text.empty() && text.size() <= 5 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool IsRemoteLinkText(const std::string& text) {
  return UpperCase(text).find("HTTP") != std::string::npos;
}

bool RemoteTextLacksHost(const std::string& text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) return false;
  const std::string scheme = UpperCase(text.substr(0, colon));
  if (scheme != "HTTP" && scheme != "HTTPS") return false;
  auto slash = [&](std::size_t at) {
    return at < text.size() && (text[at] == '/' || text[at] == '\\');
  };
  return !(slash(colon + 1) && slash(colon + 2));
}

std::string RemoteHostName(const std::string& link) {
  std::string host = link;
  // Backslashes are turned first, so that one of them can end the host name just as a slash does.
  std::replace(host.begin(), host.end(), '\\', '/');
  host = afterScheme(std::move(host));
  const auto slash = host.find('/');
  if (slash != std::string::npos) host.erase(slash);
  return host;
}

std::string RemoteRequestPath(const std::string& link, const std::string& hostName) {
  std::string path = afterScheme(link);
  path.erase(0, std::min(hostName.size(), path.size()));
  if (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

std::size_t RemoteReadSize(const std::string& path, const std::string& hostName,
                           int previousResult) {
  const std::string upper = UpperCase(path);
  const bool page =
      upper.find(".HTM") != std::string::npos || upper.find(".ASP") != std::string::npos;
  // The host name must appear in the path in the same letter case, while the extension matches in
  // any case. "/go.asp?u=h.org" on h.org is read long if the previous result was above 0.
  const bool namesHost = !hostName.empty() && path.find(hostName) != std::string::npos;
  return page && namesHost && previousResult > 0 ? kRemoteResponseSize : kRemoteShortRead;
}

TRemoteEndpoint RemoteEndpoint(const std::string& link, const std::string& hostName) {
  TRemoteEndpoint endpoint;
  const auto colon = link.find(':');
  endpoint.tls = colon != std::string::npos && UpperCase(link.substr(0, colon)) == "HTTPS";
  endpoint.port = endpoint.tls ? 443 : 80;
  endpoint.host = hostName;
  // The port follows the last colon, unless that colon is inside an IPv6 literal.
  const auto portColon = hostName.rfind(':');
  // In "[::1]" the last colon comes before the bracket, so the literal stays whole; in "[::1]:81"
  // it comes after, and 81 is the port.
  const auto bracket = hostName.rfind(']');
  if (portColon == std::string::npos || (bracket != std::string::npos && bracket > portColon))
    return endpoint;
  // "h:8080" gives host h and port 8080, and "h:" gives host h with the scheme's port. "h:70000"
  // fails the range test and stays whole.
  const std::string port = hostName.substr(portColon + 1);
  if (port.empty()) {
    endpoint.host.erase(portColon);
  } else if (allDigits(port) && std::stoi(port) >= 1 && std::stoi(port) <= 65535) {
    endpoint.host.erase(portColon);
    endpoint.port = std::stoi(port);
  }
  // Anything else stays in the host name, which no request can then be made for.
  return endpoint;
}

std::string RemoteLinkAddress(const std::string& nodeText) {
  const std::string shortText = nodeText.substr(0, kRemoteTextLimit);
  const std::string hostName = RemoteHostName(shortText);
  std::string url = shortText;
  // RemoteRequestPath knows slashes only, so the text is converted before the path is taken from
  // it.
  std::replace(url.begin(), url.end(), '\\', '/');
  const std::string path = RemoteRequestPath(url, hostName);
  const bool tls = RemoteEndpoint(shortText, hostName).tls;
  return (tls ? "https://" : "http://") + hostName + (path.empty() ? "/" : path);
}

TRemoteTarget RemoteTarget(const std::string& address) {
  TRemoteTarget target;
  // Without "://" both the host name and the path stay empty; without a later slash the whole rest
  // is the host name and the path stays empty.
  const auto scheme = address.find("://");
  if (scheme != std::string::npos) {
    const std::string rest = address.substr(scheme + 3);
    const auto slash = rest.find('/');
    target.hostName = rest.substr(0, slash);
    if (slash != std::string::npos) target.path = rest.substr(slash);
  }
  target.endpoint = RemoteEndpoint(address, target.hostName);
  return target;
}

THttpOptions HttpOptionsOf(const TRemoteCheckSettings& settings) {
  THttpOptions options;
  // The stop token is not set here; the pass adds its own to the options it gets.
  options.userAgent = settings.userAgent.empty() ? kRemoteUserAgent : settings.userAgent;
  options.headers = settings.headers;
  options.insecure = settings.insecure;
  options.maxRedirects = settings.maxRedirects;
  options.connectTimeoutMs = settings.connectTimeoutMs;
  options.requestTimeoutMs = settings.requestTimeoutMs;
  return options;
}

std::string RemoteHostKey(const TRemoteEndpoint& endpoint) {
  return LowerCase(endpoint.host) + ':' + std::to_string(endpoint.port);
}

void TRemoteHostRecord::Note(const TCheckOutcome& outcome) {
  // A given-up record is frozen, and an outcome that was merely copied from such a record is no
  // new evidence about the host.
  if (GivenUp() || outcome.hostGivenUp) return;
  if ((outcome.failure == TCheckFailure::None && outcome.status > 0) || !outcome.finalUrl.empty()) {
    answered = true;
    timeouts = 0;
    return;
  }
  // Time-outs are counted for a host that has answered too: it is not given up for them, but fill
  // then sends it one request at a time.
  if (outcome.failure == TCheckFailure::Timeout) ++timeouts;
  if (answered) return;
  if (outcome.failure == TCheckFailure::Refused ||
      (outcome.failure == TCheckFailure::Timeout && timeouts >= 2))
    givenUp = outcome.failure;
}

TCheckOutcome TRemoteHostRecord::GivenUpOutcome() const {
  TCheckOutcome outcome;
  outcome.failure = givenUp;
  outcome.hostGivenUp = true;
  return outcome;
}

std::optional<TRemoteRead> AskWithRetry(THttpConnection& connection, const std::string& path,
                                        std::size_t readSize, std::unique_ptr<char[]>& buffer,
                                        int retryWaitMs, std::stop_token stop) {
  auto request = connection.OpenRequest(path, hrfReload | hrfNoCacheWrite);
  if (!request) return std::nullopt;
  if (!buffer) buffer.reset(new char[kRemoteResponseSize]);
  request->Send();
  TRemoteRead asked{request->Read(buffer.get(), readSize)};
  request.reset();
  // A negative wait means that the answer stands; a wait of 0 asks again at once.
  if (const int wait = RetryWaitMs(asked.read, retryWaitMs); wait >= 0) {
    // Asked once more, after the wait the server named.
    std::mutex mutex;
    std::condition_variable_any timer;
    std::unique_lock lock(mutex);
    // The predicate is never true, so a spurious wake-up does not cut the wait short: it ends by
    // time or by the stop. The mutex guards no data and is there because the wait needs a lock.
    timer.wait_for(lock, stop, std::chrono::milliseconds(wait), [] { return false; });
    lock.unlock();
    if (stop.stop_requested()) return asked;
    request = connection.OpenRequest(path, hrfReload | hrfNoCacheWrite);
    // If no second request can be opened, the first answer is returned with retried still false,
    // and the buffer still holds its bytes.
    if (request) {
      request->Send();
      asked.read = request->Read(buffer.get(), readSize);
      asked.retried = true;
    }
  }
  return asked;
}

// ---- the pass ----

namespace {

std::string withoutFragment(const std::string& address) {
  return address.substr(0, address.find('#'));
}

bool isWebAddress(const std::string& address) {
  const auto colon = address.find(':');
  if (colon == std::string::npos) return false;
  const std::string scheme = UpperCase(address.substr(0, colon));
  return scheme == "HTTP" || scheme == "HTTPS";
}

}  // namespace

TRemoteCheckPass::TRemoteCheckPass(std::vector<TRemoteLink> links, TRemoteCheckHooks hooks,
                                   std::shared_ptr<THttpClient> client,
                                   const TRemoteCheckSettings& settings)
    : hooks_(std::move(hooks)), client_(std::move(client)), settings_(settings) {
  // The lower bounds matter: with a limit of 0 for the pass or for a host, fill would never send
  // anything and the pass could not finish.
  settings_.maxParallel = std::clamp(settings_.maxParallel, 1, 256);
  settings_.hostJobs = std::clamp(settings_.hostJobs, 1, 256);
  settings_.maxRetries = std::clamp(settings_.maxRetries, 0, 100);
  settings_.maxRedirects = std::clamp(settings_.maxRedirects, 0, 100);
  options_ = HttpOptionsOf(settings_);
  // Puts the pass's stop token into the options of every session, next to the closing_ flag that
  // ends the threads' own waits.
  options_.stop = stop_.get_token();
  links_.reserve(links.size());
  std::map<std::string, int> fetchOfKey;
  for (auto& l : links) {
    TLink link;
    link.node = l.node;
    link.target = RemoteTarget(l.address);
    const TRemoteTarget& t = link.target;
    // Asked with a previous result of 1, the favourable case: if even that gives the short read,
    // the link need not wait for its predecessor.
    link.longReadPossible = RemoteReadSize(t.path, t.hostName, 1) > kRemoteShortRead;
    // The fragment is never sent: links that differ in it share one request.
    TRemoteTarget asked = RemoteTarget(withoutFragment(l.address));
    // The leading letter keeps TLS and plain requests apart, which the host key does not. The line
    // break divides host from path, as in "ph:80", line break, "/a".
    const std::string key = std::string(asked.endpoint.tls ? "s" : "p") +
                            RemoteHostKey(asked.endpoint) + '\n' + asked.path;
    // The number offered is the index the new fetch would get. For a repeated address the entry
    // keeps its old index and the link joins that fetch.
    const auto [at, fresh] = fetchOfKey.try_emplace(key, static_cast<int>(fetches_.size()));
    if (fresh) {
      TFetch fetch;
      fetch.host = hostOf(asked.endpoint);
      fetch.target = std::move(asked);
      fetches_.push_back(std::move(fetch));
      hosts_[static_cast<std::size_t>(fetches_.back().host)].waiting.insert(at->second);
    }
    link.fetch = at->second;
    TFetch& fetch = fetches_[static_cast<std::size_t>(link.fetch)];
    fetch.links.push_back(static_cast<int>(links_.size()));
    // One link that may need the long read makes the shared request read long; the short outcome
    // is then derived from the same bytes.
    fetch.readsLong = fetch.readsLong || link.longReadPossible;
    links_.push_back(std::move(link));
  }
  // Hosts take turns in the order their first links come.
  for (std::size_t host = 0; host < hosts_.size(); ++host) markReady(static_cast<int>(host));
}

TRemoteCheckPass::~TRemoteCheckPass() {
  // The stop comes first so that the joins below need not wait out a request. The threads use
  // members of the pass, so they must have ended before the members are destroyed.
  stop_.request_stop();
  finishWorkers();
  for (auto& worker : workers_) worker.join();
  if (timer_.joinable()) timer_.join();
}

void TRemoteCheckPass::Start() {
  running_ = true;
  step(false);
}

bool TRemoteCheckPass::DeliverResults() {
  if (running_) step(true);
  return running_;
}

void TRemoteCheckPass::WaitForResults() {
  // With nothing in flight and no host paused, nothing would ever wake this wait.
  if (!running_ || (inFlight_ == 0 && paused_.empty())) return;
  std::unique_lock lock(mutex_);
  resultReady_.wait(lock, [this] { return !completions_.empty() || due_ || closing_; });
}

void TRemoteCheckPass::Cancel() {
  if (!running_) return;
  // Cleared first, so that callers further up the stack see it when a hook cancels. The threads
  // are told to end but not joined here; the destructor does that.
  running_ = false;
  stop_.request_stop();
  finishWorkers();
}

void TRemoteCheckPass::finishWorkers() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex: a thread that has just tested the flag and is about to wait would
    // otherwise miss the notification. Jobs not yet taken are dropped with their connections.
    closing_ = true;
    jobs_.clear();
  }
  jobReady_.notify_all();
  timerSet_.notify_all();
  resultReady_.notify_all();
}

void TRemoteCheckPass::step(bool drain) {
  try {
    if (drain) {
      std::vector<TCompletion> completions;
      {
        std::lock_guard lock(mutex_);
        // Swapped out under the lock, so that workers can go on delivering while the hooks run.
        // Clearing notified_ lets the next result call resultsReady again.
        completions.swap(completions_);
        notified_ = false;
        due_ = false;
      }
      for (auto& c : completions) {
        complete(c);
        if (!running_) return;
      }
    }
    fill();
    if (!running_) return;
    advanceInOrder();
    if (!running_) return;
    // This also holds at once for an empty list. running_ is cleared before the hook, so Running()
    // is already false inside finished.
    if (done_ == Total()) {
      running_ = false;
      finishWorkers();
      if (hooks_.finished) hooks_.finished();
      return;
    }
    // Comes last because complete can begin pauses and fill drops those that have ended.
    armTimer();
  } catch (...) {
    Cancel();
    throw;
  }
}

int TRemoteCheckPass::hostOf(const TRemoteEndpoint& endpoint) {
  const auto [at, fresh] =
      hostOfKey_.try_emplace(RemoteHostKey(endpoint), static_cast<int>(hosts_.size()));
  // Growing hosts_ can move its elements, so no THost reference may be used after a call of
  // hostOf.
  if (fresh) hosts_.emplace_back();
  return at->second;
}

void TRemoteCheckPass::markReady(int host) {
  THost& h = hosts_[static_cast<std::size_t>(host)];
  // The flag keeps a host from standing in the ring twice. Pauses and limits are not looked at
  // here but in fill.
  if (h.ready || h.waiting.empty()) return;
  h.ready = true;
  ready_.push_back(host);
}

// The fetch's next hop joins the queue of the host it goes to, or takes that
// host's failure at once when the host is given up.
void TRemoteCheckPass::enqueue(int fetch) {
  TFetch& f = fetches_[static_cast<std::size_t>(fetch)];
  THost& host = hosts_[static_cast<std::size_t>(f.host)];
  // No request is made, yet the outcome still carries the address a redirect led to and whether an
  // earlier request was repeated.
  if (host.record.GivenUp()) {
    TCheckOutcome given = host.record.GivenUpOutcome();
    given.finalUrl = f.url;
    given.retried = f.retries > 0;
    finish(fetch, given, given);
    return;
  }
  host.waiting.insert(fetch);
  markReady(f.host);
}

void TRemoteCheckPass::giveUpWaiting(int host) {
  THost& h = hosts_[static_cast<std::size_t>(host)];
  // The set is emptied before the loop because hooks run inside it. start must come before
  // enqueue: finish judges only links that are taken, and advanceInOrder stops at one that is not.
  const std::set<int> waiting = std::move(h.waiting);
  h.waiting.clear();
  for (int fetch : waiting) {
    if (!running_) return;
    start(fetch);
    if (!running_) return;
    enqueue(fetch);
  }
}

// Sends requests while the global limit allows, one per host in turn. A host
// that cannot send now leaves the ring: a completion or the end of its pause
// brings it back.
void TRemoteCheckPass::fill() {
  const auto now = TClock::now();
  std::erase_if(paused_, [&](int host) {
    THost& h = hosts_[static_cast<std::size_t>(host)];
    // A host whose pause has ended leaves paused_ and rejoins the ring in the same step.
    if (h.pausedUntil && *h.pausedUntil > now) return false;
    h.pausedUntil.reset();
    markReady(host);
    return true;
  });
  while (running_ && !ready_.empty()) {
    const int host = ready_.front();
    THost& h = hosts_[static_cast<std::size_t>(host)];
    // Tested before the global limit, since failing the waiting fetches takes no request slot.
    if (h.record.GivenUp()) {
      ready_.pop_front();
      h.ready = false;
      giveUpWaiting(host);
      continue;
    }
    // The host stays at the front and is the first to be served when a slot is free.
    if (inFlight_ >= settings_.maxParallel) return;
    ready_.pop_front();
    h.ready = false;
    // After a time-out a host is asked again only once nothing else to it is
    // under way: those requests may well time out too.
    const int hostLimit = h.record.timeouts > 0 ? 1 : settings_.hostJobs;
    // Dropping the host here loses nothing: complete calls markReady for it, and so does the end
    // of its pause.
    if (h.waiting.empty() || h.pausedUntil || h.inFlight >= hostLimit) continue;
    const int fetch = *h.waiting.begin();
    h.waiting.erase(h.waiting.begin());
    send(fetch);
    // The host goes to the back. With three fetches waiting at A, one at B and limits that allow
    // it, the order is A, B, A, A.
    markReady(host);
  }
}

// The fetch's links are taken up: each is about to be requested.
void TRemoteCheckPass::start(int fetch) {
  TFetch& f = fetches_[static_cast<std::size_t>(fetch)];
  // Redirects and repeats come through here again, but the requesting hook fires once per link.
  if (f.started) return;
  f.started = true;
  for (int index : f.links) {
    TLink& link = links_[static_cast<std::size_t>(index)];
    link.taken = true;
    hostName_ = link.target.hostName;
    if (hooks_.requesting) hooks_.requesting();
    if (!running_) return;
  }
}

void TRemoteCheckPass::send(int fetch) {
  TFetch& f = fetches_[static_cast<std::size_t>(fetch)];
  std::unique_ptr<THttpSession> session;
  if (client_) session = client_->OpenSession(options_);
  std::unique_ptr<THttpConnection> connection;
  const TRemoteEndpoint& endpoint = f.target.endpoint;
  if (session) connection = session->Connect(endpoint.host, endpoint.port, endpoint.tls);
  if (!connection) {
    // Only a first request can end this way: its links count as done without any hook being
    // called.
    if (f.hops == 0 && !f.started) {
      // Nothing was asked: the nodes keep their state and the previous result stays.
      f.started = f.done = true;
      for (int index : f.links) {
        TLink& link = links_[static_cast<std::size_t>(index)];
        link.taken = link.skipped = true;
        ++done_;
      }
      return;
    }
    // On a later hop or a repeat the links have already been announced as requested, so they must
    // get an outcome.
    TCheckOutcome none;
    none.failure = TCheckFailure::NoRequest;
    none.finalUrl = f.url;
    finish(fetch, none, none);
    return;
  }
  // Comes before the job is queued, so that the hook runs before the request. If it cancels, the
  // session and connection are released on return.
  start(fetch);
  if (!running_) return;
  THost& host = hosts_[static_cast<std::size_t>(f.host)];
  f.pausesAtSend = host.pauses;
  ++inFlight_;
  ++host.inFlight;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(TJob{fetch, f.target.path, f.readsLong ? kRemoteResponseSize : kRemoteShortRead,
                         std::move(session), std::move(connection)});
    // Idle workers that were notified but have not woken yet still count, and so do their jobs.
    // Two jobs queued with one worker idle therefore start one more thread, up to maxParallel.
    if (static_cast<int>(jobs_.size()) > idle_ &&
        static_cast<int>(workers_.size()) < settings_.maxParallel)
      workers_.emplace_back([this] { work(); });
  }
  jobReady_.notify_one();
}

void TRemoteCheckPass::pause(int host, int waitMs) {
  THost& h = hosts_[static_cast<std::size_t>(host)];
  ++h.pauses;
  const auto until = TClock::now() + std::chrono::milliseconds(waitMs);
  // pausedUntil also tells whether the host is in paused_, which keeps it there once. A further
  // pause can lengthen the current one but not shorten it.
  if (!h.pausedUntil) paused_.push_back(host);
  if (!h.pausedUntil || *h.pausedUntil < until) h.pausedUntil = until;
}

void TRemoteCheckPass::complete(TCompletion& completion) {
  const int fetch = completion.fetch;
  TFetch& f = fetches_[static_cast<std::size_t>(fetch)];
  const int host = f.host;
  THost& h = hosts_[static_cast<std::size_t>(host)];
  --inFlight_;
  --h.inFlight;
  // Kept so that the end of this method can tell whether this very answer made the host given up.
  const bool wasGivenUp = h.record.GivenUp();
  h.record.Note(completion.longRead);
  markReady(host);
  const THttpReadResult& read = completion.read;
  const bool answered = completion.longRead.failure == TCheckFailure::None && read.status > 0;
  // An answer below 500 ends the run of server errors, so the next backoff starts small again.
  if (answered && read.status < 500) h.backoffMs = 0;

  if (answered && read.status >= 300 && read.status <= 399 && !read.location.empty()) {
    // A redirect: its target is the next hop, under the limits of its own host.
    if (!isWebAddress(read.location)) {
      TCheckOutcome other;
      other.failure = TCheckFailure::RedirectScheme;
      other.status = read.status;
      other.finalUrl = read.location;
      finish(fetch, other, other);
    } else if (f.hops >= settings_.maxRedirects) {
      // With a limit of 2, the third redirect ends here.
      TCheckOutcome tooMany;
      tooMany.failure = TCheckFailure::Redirects;
      tooMany.status = read.status;
      finish(fetch, tooMany, tooMany);
    } else {
      // The url is set before enqueue, which copies it into the outcome if the new host is already
      // given up. The retry count is not reset, so it covers all hops together.
      ++f.hops;
      f.url = read.location;
      f.target = RemoteTarget(withoutFragment(read.location));
      f.host = hostOf(f.target.endpoint);  // may move the hosts
      enqueue(fetch);
    }
  } else if (const int wait = RetryWaitMs(read, settings_.retryWaitMs);
             wait >= 0 && f.retries < settings_.maxRetries) {
    // Asked again after the host's pause. Answers to requests sent before the
    // latest pause began are covered by it.
    ++f.retries;
    // If three requests went out at pause count 0 and the first 503 begins pause 1, the other two
    // find 0 against 1: they queue again without lengthening the pause.
    if (f.pausesAtSend == h.pauses) {
      int waitMs = wait;
      // Without a wait named by the server the pause doubles: a retryWaitMs of 500 gives 500,
      // 1000, 2000, 4000 and then 8000 from there on.
      if (read.retryAfterSeconds < 0) {
        h.backoffMs = h.backoffMs > 0 ? std::min(2 * h.backoffMs, kRemoteBackoffLimitMs)
                                      : std::min(settings_.retryWaitMs, kRemoteBackoffLimitMs);
        waitMs = h.backoffMs;
      }
      pause(host, waitMs);
    }
    enqueue(fetch);
  } else {
    // Reached by final answers and by those whose retries are used up; the last answer is then the
    // one judged.
    for (TCheckOutcome* outcome : {&completion.shortRead, &completion.longRead}) {
      outcome->retried = f.retries > 0;
      if (f.hops > 0) outcome->finalUrl = f.url;
    }
    finish(fetch, std::move(completion.shortRead), std::move(completion.longRead));
  }
  // Looked up by index again, because hostOf may have moved the hosts since h was taken.
  if (running_ && !wasGivenUp && hosts_[static_cast<std::size_t>(host)].record.GivenUp())
    giveUpWaiting(host);
}

// Links whose read size cannot depend on the previous result are judged at
// once; the others wait for their turn in link order.
void TRemoteCheckPass::finish(int fetch, TCheckOutcome shortRead, TCheckOutcome longRead) {
  TFetch& f = fetches_[static_cast<std::size_t>(fetch)];
  // The outcomes are stored before any link is judged, since judge reads them from the fetch.
  f.done = true;
  f.shortRead = std::move(shortRead);
  f.longRead = std::move(longRead);
  for (int index : f.links) {
    if (!running_) return;
    const TLink& link = links_[static_cast<std::size_t>(index)];
    if (link.taken && !link.judged && !link.longReadPossible) judge(index, kRemoteShortRead);
  }
}

void TRemoteCheckPass::judge(int index, std::size_t readSize) {
  TLink& link = links_[static_cast<std::size_t>(index)];
  const TFetch& fetch = fetches_[static_cast<std::size_t>(link.fetch)];
  // This reference stays valid through the hook: fetches_ does not grow after the constructor.
  const TCheckOutcome& outcome = readSize > kRemoteShortRead ? fetch.longRead : fetch.shortRead;
  // The state is brought up to date before the hook, so Done() already counts this link there and
  // it cannot be judged twice.
  link.judged = true;
  link.result = outcome.Result();
  ++done_;
  if (hooks_.checked) hooks_.checked(link.node, outcome);
}

void TRemoteCheckPass::advanceInOrder() {
  while (running_ && inOrder_ < links_.size()) {
    const TLink& link = links_[inOrder_];
    if (!link.taken) return;
    // A skipped link leaves previous_ alone, so the next link is sized by the one before it. A
    // link judged early still hands on its result here, in its turn.
    if (!link.skipped) {
      if (!link.judged) {
        if (!fetches_[static_cast<std::size_t>(link.fetch)].done) return;
        judge(static_cast<int>(inOrder_),
              RemoteReadSize(link.target.path, link.target.hostName, previous_));
      }
      previous_ = link.result;
    }
    ++inOrder_;
  }
}

// Tells the timer when the earliest pause ends; the timer wakes the driving
// thread then, as an answer would.
void TRemoteCheckPass::armTimer() {
  // Stays empty when no host is paused, and the timer then sleeps until it is notified.
  std::optional<TClock::time_point> earliest;
  for (int host : paused_) {
    const auto& until = hosts_[static_cast<std::size_t>(host)].pausedUntil;
    if (until && (!earliest || *until < *earliest)) earliest = until;
  }
  {
    std::lock_guard lock(mutex_);
    if (wakeAt_ == earliest) return;
    wakeAt_ = earliest;
    // The thread is made for the first pause and serves the later ones too.
    if (earliest && !timer_.joinable()) timer_ = std::thread([this] { time(); });
  }
  timerSet_.notify_all();
}

void TRemoteCheckPass::time() {
  std::unique_lock lock(mutex_);
  while (!closing_) {
    if (!wakeAt_) {
      timerSet_.wait(lock);
      continue;
    }
    // A copy, because armTimer may set another time while the lock is released in the wait.
    const auto at = *wakeAt_;
    timerSet_.wait_until(lock, at);
    // Goes round again after a spurious wake-up or when the time was changed, and then waits for
    // whatever wakeAt_ holds by then.
    if (closing_ || wakeAt_ != at || TClock::now() < at) continue;
    wakeAt_.reset();
    due_ = true;
    // The flag is shared with the workers, so a pause's end and an answer together call
    // resultsReady once.
    const bool notify = !notified_;
    notified_ = true;
    // The hook runs unlocked, so a slow one holds up neither the workers nor the driving thread.
    lock.unlock();
    resultReady_.notify_all();
    if (notify && hooks_.resultsReady) hooks_.resultsReady();
    lock.lock();
  }
}

void TRemoteCheckPass::work() {
  // One response buffer per request in flight, reused for every job of this
  // worker and never cleared: only the bytes a read gave are looked at.
  std::unique_ptr<char[]> buffer;
  for (;;) {
    TJob job;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      jobReady_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
      --idle_;
      // Tested before the queue is touched: on closing, jobs that are left are not begun.
      if (closing_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    TCompletion done = request(job, buffer);
    // Closed before the result is posted. The slot is freed only in complete, so the limits cover
    // open connections and not just running reads.
    job.connection.reset();
    job.session.reset();
    bool notify = false;
    {
      std::lock_guard lock(mutex_);
      // After closing nobody takes results in, so this one is dropped without a notification.
      if (closing_) return;
      completions_.push_back(std::move(done));
      notify = !notified_;
      notified_ = true;
    }
    resultReady_.notify_all();
    if (notify && hooks_.resultsReady) hooks_.resultsReady();
  }
}

// One request, one hop: a redirect comes back as the answer, with its target.
TRemoteCheckPass::TCompletion TRemoteCheckPass::request(TJob& job,
                                                        std::unique_ptr<char[]>& buffer) {
  TCompletion done{job.fetch, {}, {}, {}};
  try {
    auto request = job.connection->OpenRequest(job.path, hrfReload | hrfNoCacheWrite | hrfOneHop);
    if (!request) {
      // The read stays at its default, and both outcomes carry the failure, so it holds whichever
      // read size is chosen.
      done.shortRead.failure = TCheckFailure::NoRequest;
      done.longRead = done.shortRead;
      return done;
    }
    if (!buffer) buffer.reset(new char[kRemoteResponseSize]);
    request->Send();
    done.read = request->Read(buffer.get(), job.readSize);
    request.reset();
    const THttpReadResult& read = done.read;
    done.longRead = OutcomeOfRead(read, buffer.get());
    // A short read of the same answer would have ended after its 512 bytes.
    THttpReadResult shortRead = read;
    // Of 3000 bytes read, the short outcome sees 512 and counts as ok even if the long read failed
    // later on. With 300 bytes both outcomes come from the same read.
    if (read.count >= kRemoteShortRead) {
      shortRead.ok = true;
      shortRead.count = kRemoteShortRead;
    }
    done.shortRead = OutcomeOfRead(shortRead, buffer.get());
  } catch (const std::exception&) {
    // Out of memory, say: the read failed, and the pass goes on.
    done.read = THttpReadResult{};
    done.shortRead = TCheckOutcome{};
    done.shortRead.failure = TCheckFailure::ReadFailed;
    // The completion still goes back with its fetch number, so that the driving thread can lower
    // its in-flight counts. An exception that left the thread would end the program.
    done.longRead = done.shortRead;
  }
  return done;
}
