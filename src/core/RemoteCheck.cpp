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
  const auto bracket = hostName.rfind(']');
  if (portColon == std::string::npos || (bracket != std::string::npos && bracket > portColon))
    return endpoint;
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
  std::replace(url.begin(), url.end(), '\\', '/');
  const std::string path = RemoteRequestPath(url, hostName);
  const bool tls = RemoteEndpoint(shortText, hostName).tls;
  return (tls ? "https://" : "http://") + hostName + (path.empty() ? "/" : path);
}

TRemoteTarget RemoteTarget(const std::string& address) {
  TRemoteTarget target;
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
  options.userAgent = settings.userAgent.empty() ? kRemoteUserAgent : settings.userAgent;
  options.headers = settings.headers;
  options.insecure = settings.insecure;
  options.connectTimeoutMs = settings.connectTimeoutMs;
  options.requestTimeoutMs = settings.requestTimeoutMs;
  return options;
}

std::string RemoteHostKey(const TRemoteEndpoint& endpoint) {
  return UpperCase(endpoint.host) + ':' + std::to_string(endpoint.port);
}

void TRemoteHostRecord::Note(TCheckFailure failure) {
  if (GivenUp()) return;
  if (failure == TCheckFailure::Refused || (failure == TCheckFailure::Timeout && ++timeouts >= 2))
    givenUp = failure;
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
  if (const int wait = RetryWaitMs(asked.read, retryWaitMs); wait >= 0) {
    // Asked once more, after the wait the server named.
    std::mutex mutex;
    std::condition_variable_any timer;
    std::unique_lock lock(mutex);
    timer.wait_for(lock, stop, std::chrono::milliseconds(wait), [] { return false; });
    lock.unlock();
    if (stop.stop_requested()) return asked;
    request = connection.OpenRequest(path, hrfReload | hrfNoCacheWrite);
    if (request) {
      request->Send();
      asked.read = request->Read(buffer.get(), readSize);
      asked.retried = true;
    }
  }
  return asked;
}

// ---- the pass ----

TRemoteCheckPass::TRemoteCheckPass(std::vector<TRemoteLink> links, TRemoteCheckHooks hooks,
                                   std::shared_ptr<THttpClient> client,
                                   const TRemoteCheckSettings& settings)
    : hooks_(std::move(hooks)), client_(std::move(client)), settings_(settings) {
  settings_.maxParallel = std::clamp(settings_.maxParallel, 1, 256);
  settings_.hostJobs = std::clamp(settings_.hostJobs, 1, 256);
  options_ = HttpOptionsOf(settings_);
  options_.stop = stop_.get_token();
  links_.reserve(links.size());
  std::map<std::string, int> hostOfName;
  for (auto& l : links) {
    TLink link;
    link.node = l.node;
    link.target = RemoteTarget(l.address);
    const TRemoteTarget& t = link.target;
    link.longReadPossible = RemoteReadSize(t.path, t.hostName, 1) > kRemoteShortRead;
    link.key = std::string(t.endpoint.tls ? "s" : "p") + t.hostName + '\n' + t.path;
    const auto [host, fresh] =
        hostOfName.try_emplace(RemoteHostKey(t.endpoint), static_cast<int>(hosts_.size()));
    if (fresh) hosts_.emplace_back();
    link.host = host->second;
    hosts_[static_cast<std::size_t>(link.host)].pending.push_back(static_cast<int>(links_.size()));
    links_.push_back(std::move(link));
  }
}

TRemoteCheckPass::~TRemoteCheckPass() {
  stop_.request_stop();
  finishWorkers();
  for (auto& worker : workers_) worker.join();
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
  if (!running_ || inFlight_ == 0) return;
  std::unique_lock lock(mutex_);
  resultReady_.wait(lock, [this] { return !completions_.empty(); });
}

void TRemoteCheckPass::Cancel() {
  if (!running_) return;
  running_ = false;
  stop_.request_stop();
  finishWorkers();
}

void TRemoteCheckPass::finishWorkers() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    jobs_.clear();
  }
  jobReady_.notify_all();
}

void TRemoteCheckPass::step(bool drain) {
  try {
    if (drain) {
      std::vector<TCompletion> completions;
      {
        std::lock_guard lock(mutex_);
        completions.swap(completions_);
        notified_ = false;
      }
      for (auto& c : completions) {
        complete(c);
        if (!running_) return;
      }
    }
    advanceInOrder();
    for (int index = nextToTake(); running_ && index >= 0; index = nextToTake()) take(index);
    if (!running_) return;
    advanceInOrder();
    if (!running_) return;
    if (taken_ == links_.size() && done_ == Total()) {
      running_ = false;
      finishWorkers();
      if (hooks_.finished) hooks_.finished();
    }
  } catch (...) {
    Cancel();
    throw;
  }
}

void TRemoteCheckPass::complete(TCompletion& completion) {
  TFetch& fetch = fetches_[static_cast<std::size_t>(completion.fetch)];
  fetch.done = true;
  fetch.shortRead = std::move(completion.shortRead);
  fetch.longRead = std::move(completion.longRead);
  --inFlight_;
  THost& host = hosts_[static_cast<std::size_t>(fetch.host)];
  --host.inFlight;
  host.record.Note(fetch.longRead.failure);
  // Links whose read size cannot depend on the previous result are judged at
  // once; the others wait for their turn in link order.
  const std::vector<int> waiting = std::move(fetch.waiting);
  for (int index : waiting) {
    if (!running_) return;
    if (!links_[static_cast<std::size_t>(index)].longReadPossible) judge(index, kRemoteShortRead);
  }
}

// The earliest link not taken up yet that the limits let go now: a link waits
// only for earlier links of its host.
int TRemoteCheckPass::nextToTake() const {
  int best = -1;
  for (const THost& host : hosts_) {
    if (host.pending.empty()) continue;
    const int index = host.pending.front();
    if (best >= 0 && index > best) continue;
    const TLink& link = links_[static_cast<std::size_t>(index)];
    const bool asks = !host.record.GivenUp() && !fetchOfKey_.count(link.key);
    // After a time-out a host is asked again only once nothing else to it is
    // under way: those requests may well time out too.
    const int hostLimit = host.record.timeouts > 0 ? 1 : settings_.hostJobs;
    if (asks && (inFlight_ >= settings_.maxParallel || host.inFlight >= hostLimit)) continue;
    best = index;
  }
  return best;
}

void TRemoteCheckPass::take(int index) {
  TLink& link = links_[static_cast<std::size_t>(index)];
  THost& host = hosts_[static_cast<std::size_t>(link.host)];
  host.pending.pop_front();
  link.taken = true;
  ++taken_;
  hostName_ = link.target.hostName;

  if (fetchOfKey_.find(link.key) == fetchOfKey_.end() && host.record.GivenUp()) {
    // The host's answer is known already: a fetch that asks nobody.
    TFetch given;
    given.done = true;
    given.host = link.host;
    given.shortRead = host.record.GivenUpOutcome();
    given.longRead = given.shortRead;
    fetchOfKey_.emplace(link.key, static_cast<int>(fetches_.size()));
    fetches_.push_back(std::move(given));
  }
  if (const auto shared = fetchOfKey_.find(link.key); shared != fetchOfKey_.end()) {
    // The same address again: it shares the answer of the first request.
    link.fetch = shared->second;
    if (hooks_.requesting) hooks_.requesting();
    if (!running_) return;
    TFetch& fetch = fetches_[static_cast<std::size_t>(link.fetch)];
    if (!fetch.done)
      fetch.waiting.push_back(index);
    else if (!link.longReadPossible)
      judge(index, kRemoteShortRead);
    return;
  }

  std::unique_ptr<THttpSession> session;
  if (client_) session = client_->OpenSession(options_);
  std::unique_ptr<THttpConnection> connection;
  const TRemoteEndpoint& endpoint = link.target.endpoint;
  if (session) connection = session->Connect(endpoint.host, endpoint.port, endpoint.tls);
  if (!connection) {
    // Nothing was asked: the node keeps its state and the previous result stays.
    link.skipped = true;
    ++done_;
    return;
  }
  if (hooks_.requesting) hooks_.requesting();
  if (!running_) return;
  send(index, std::move(session), std::move(connection));
}

void TRemoteCheckPass::send(int index, std::unique_ptr<THttpSession> session,
                            std::unique_ptr<THttpConnection> connection) {
  TLink& link = links_[static_cast<std::size_t>(index)];
  link.fetch = static_cast<int>(fetches_.size());
  TFetch fetch;
  fetch.host = link.host;
  fetch.waiting.push_back(index);
  fetches_.push_back(std::move(fetch));
  fetchOfKey_.emplace(link.key, link.fetch);
  ++inFlight_;
  ++hosts_[static_cast<std::size_t>(link.host)].inFlight;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(TJob{link.fetch, link.target.path,
                         link.longReadPossible ? kRemoteResponseSize : kRemoteShortRead,
                         std::move(session), std::move(connection)});
    if (static_cast<int>(jobs_.size()) > idle_ &&
        static_cast<int>(workers_.size()) < settings_.maxParallel)
      workers_.emplace_back([this] { work(); });
  }
  jobReady_.notify_one();
}

void TRemoteCheckPass::judge(int index, std::size_t readSize) {
  TLink& link = links_[static_cast<std::size_t>(index)];
  const TFetch& fetch = fetches_[static_cast<std::size_t>(link.fetch)];
  const TCheckOutcome& outcome = readSize > kRemoteShortRead ? fetch.longRead : fetch.shortRead;
  link.judged = true;
  link.result = outcome.Result();
  ++done_;
  if (hooks_.checked) hooks_.checked(link.node, outcome);
}

void TRemoteCheckPass::advanceInOrder() {
  while (running_ && inOrder_ < links_.size()) {
    const TLink& link = links_[inOrder_];
    if (!link.taken) return;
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
      if (closing_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    TCompletion done = request(job, buffer);
    job.connection.reset();
    job.session.reset();
    bool notify = false;
    {
      std::lock_guard lock(mutex_);
      if (closing_) return;
      completions_.push_back(std::move(done));
      notify = !notified_;
      notified_ = true;
    }
    resultReady_.notify_all();
    if (notify && hooks_.resultsReady) hooks_.resultsReady();
  }
}

TRemoteCheckPass::TCompletion TRemoteCheckPass::request(TJob& job,
                                                        std::unique_ptr<char[]>& buffer) {
  TCompletion done{job.fetch, {}, {}};
  try {
    const auto asked = AskWithRetry(*job.connection, job.path, job.readSize, buffer,
                                    settings_.retryWaitMs, stop_.get_token());
    if (!asked) {
      done.shortRead.failure = TCheckFailure::NoRequest;
      done.longRead = done.shortRead;
      return done;
    }
    const THttpReadResult& read = asked->read;
    done.longRead = OutcomeOfRead(read, buffer.get());
    // A short read of the same answer would have ended after its 512 bytes.
    THttpReadResult shortRead = read;
    if (read.count >= kRemoteShortRead) {
      shortRead.ok = true;
      shortRead.count = kRemoteShortRead;
    }
    done.shortRead = OutcomeOfRead(shortRead, buffer.get());
    done.shortRead.retried = done.longRead.retried = asked->retried;
  } catch (const std::exception&) {
    // Out of memory, say: the read failed, and the pass goes on.
    done.shortRead = TCheckOutcome{};
    done.shortRead.failure = TCheckFailure::ReadFailed;
    done.longRead = done.shortRead;
  }
  return done;
}
