#include "RemoteCheck.h"

#include <algorithm>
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
  return page && namesHost && previousResult > 0 ? RemoteResponseSize : RemoteShortRead;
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

int RemoteResult(const THttpReadResult& read, const char* bytes) {
  if (!read.ok) return rrReadFailed;
  if (read.status == 401 || read.status == 403 || read.status == 429) return rrRefused;
  if (read.status >= 400) return rrNotFound;
  const auto at = std::string_view(bytes, read.count).find("Not Found");
  if (at != std::string_view::npos && at >= 1 && at <= 255) return rrNotFound;
  return static_cast<int>(read.count);
}

// ---- the pass ----

TRemoteCheckPass::TRemoteCheckPass(std::vector<TRemoteLink> links, THooks hooks,
                                   std::shared_ptr<THttpClient> client,
                                   const TRemoteCheckSettings& settings)
    : hooks_(std::move(hooks)), client_(std::move(client)), settings_(settings) {
  settings_.maxParallel = std::clamp(settings_.maxParallel, 1, 256);
  options_.userAgent = RemoteUserAgent;
  options_.connectTimeoutMs = settings_.connectTimeoutMs;
  options_.requestTimeoutMs = settings_.requestTimeoutMs;
  options_.stop = stop_.get_token();
  links_.reserve(links.size());
  for (auto& l : links) {
    Link link{l.node, std::move(l.text), {}, {}, {}, {}, false};
    const std::string shortText = link.text.substr(0, RemoteTextLimit);
    link.hostName = RemoteHostName(shortText);
    std::string url = shortText;
    std::replace(url.begin(), url.end(), '\\', '/');
    link.path = RemoteRequestPath(url, link.hostName);
    link.endpoint = RemoteEndpoint(shortText, link.hostName);
    link.longReadPossible = RemoteReadSize(link.path, link.hostName, 1) > RemoteShortRead;
    link.key = std::string(link.endpoint.tls ? "s" : "p") + link.hostName + '\n' + link.path;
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
  canceled_ = true;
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
      std::vector<Completion> completions;
      {
        std::lock_guard lock(mutex_);
        completions.swap(completions_);
        notified_ = false;
      }
      for (auto& c : completions) {
        Fetch& fetch = fetches_[static_cast<std::size_t>(c.fetch)];
        fetch.done = true;
        fetch.opened = c.opened;
        fetch.read = std::move(c.read);
        fetch.body = std::move(c.body);
        --inFlight_;
        // Links whose read size cannot depend on the previous result are judged
        // at once; the others wait for their turn in link order.
        for (int index : fetch.waiting) {
          if (!running_) return;
          if (!links_[static_cast<std::size_t>(index)].longReadPossible)
            judge(index, RemoteShortRead);
        }
        fetch.waiting.clear();
      }
    }
    if (!running_) return;
    advanceInOrder();
    if (!running_) return;
    takeUpLinks();
    if (!running_) return;
    advanceInOrder();
    if (!running_) return;
    if (next_ == links_.size() && done_ == Total()) {
      running_ = false;
      finishWorkers();
      if (hooks_.finished) hooks_.finished();
    }
  } catch (...) {
    Cancel();
    throw;
  }
}

void TRemoteCheckPass::takeUpLinks() {
  while (running_ && next_ < links_.size()) {
    const int index = static_cast<int>(next_);
    Link& link = links_[next_];
    const auto shared = fetchOfKey_.find(link.key);
    if (shared == fetchOfKey_.end() && inFlight_ >= settings_.maxParallel) return;
    ++next_;
    if (hooks_.linkStarting) hooks_.linkStarting(link.hostName);
    if (!running_) return;

    if (shared != fetchOfKey_.end()) {
      // The same address again: it shares the answer of the first request.
      link.fetch = shared->second;
      if (hooks_.requesting) hooks_.requesting();
      if (!running_) return;
      Fetch& fetch = fetches_[static_cast<std::size_t>(link.fetch)];
      if (!fetch.done)
        fetch.waiting.push_back(index);
      else if (!link.longReadPossible)
        judge(index, RemoteShortRead);
      continue;
    }

    auto session = client_->OpenSession(options_);
    std::unique_ptr<THttpConnection> connection;
    if (session)
      connection = session->Connect(link.endpoint.host, link.endpoint.port, link.endpoint.tls);
    if (!connection) {
      // Nothing was asked: the node keeps its state and the previous result stays.
      link.skipped = true;
      ++done_;
      continue;
    }
    if (hooks_.requesting) hooks_.requesting();
    if (!running_) return;

    link.fetch = static_cast<int>(fetches_.size());
    fetches_.push_back(Fetch{});
    fetches_.back().waiting.push_back(index);
    fetchOfKey_.emplace(link.key, link.fetch);
    ++inFlight_;
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(Job{link.fetch, link.path, RemoteReadSize(link.path, link.hostName, 1),
                          std::move(session), std::move(connection)});
      if (static_cast<int>(jobs_.size()) > idle_ &&
          static_cast<int>(workers_.size()) < settings_.maxParallel)
        workers_.emplace_back([this] { work(); });
    }
    jobReady_.notify_one();
  }
}

void TRemoteCheckPass::judge(int index, std::size_t readSize) {
  Link& link = links_[static_cast<std::size_t>(index)];
  const Fetch& fetch = fetches_[static_cast<std::size_t>(link.fetch)];
  int result = rrNoRequest;
  if (fetch.opened) {
    // The request was read as far as the longest read of this address could
    // go; a shorter read would have ended after readSize bytes.
    THttpReadResult read = fetch.read;
    if (fetch.body.size() >= readSize) {
      read.ok = true;
      read.count = readSize;
    } else {
      read.count = fetch.body.size();
    }
    result = RemoteResult(read, fetch.body.data());
  }
  link.judged = true;
  link.result = result;
  ++done_;
  if (hooks_.checked) hooks_.checked(link.node, result);
}

void TRemoteCheckPass::advanceInOrder() {
  while (running_ && inOrder_ < next_) {
    const Link& link = links_[inOrder_];
    if (!link.skipped) {
      if (!link.judged) {
        if (!fetches_[static_cast<std::size_t>(link.fetch)].done) return;
        judge(static_cast<int>(inOrder_), RemoteReadSize(link.path, link.hostName, previous_));
      }
      previous_ = link.result;
    }
    ++inOrder_;
  }
}

void TRemoteCheckPass::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      jobReady_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
      --idle_;
      if (closing_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    Completion done{job.fetch, false, {}, {}};
    try {
      if (auto request = job.connection->OpenRequest(job.path, hrfReload | hrfNoCacheWrite)) {
        done.opened = true;
        request->Send();
        done.body.resize(job.readSize);
        done.read = request->Read(done.body.data(), job.readSize);
        done.body.resize(std::min(done.read.count, job.readSize));
      }
    } catch (const std::exception& e) {
      // Out of memory, say: the read failed, and the pass goes on.
      done.read = THttpReadResult{};
      done.read.failure = THttpFailure::hfOther;
      done.read.message = e.what();
      done.body.clear();
    }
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
