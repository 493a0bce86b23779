// Pages fetched over HTTP for the page read: one streamed GET a hop, the
// redirects followed one at a time, each hop waiting for the limits of its own
// host, the body handed out as it arrives up to the size cap.
#include "HttpPageFetcher.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "AsciiText.h"
#include "Exceptions.h"
#include "HttpClient.h"
#include "RemoteCheck.h"
#include "RemoteCheckSettings.h"
#include "ServedPage.h"
#include "WebUrl.h"

TMediaType ParseContentType(std::string_view value) {
  TMediaType media;
  std::size_t at = 0;
  bool first = true;
  while (at <= value.size()) {
    // One part up to the next semicolon outside quotes, unquoted as it goes.
    std::string part;
    bool quoted = false;
    bool sawQuote = false;
    for (; at < value.size(); ++at) {
      const char c = value[at];
      if (quoted && c == '\\' && at + 1 < value.size()) {
        part += value[++at];
      } else if (c == '"') {
        quoted = !quoted;
        sawQuote = true;
      } else if (c == ';' && !quoted) {
        break;
      } else {
        part += c;
      }
    }
    ++at;
    if (first) {
      media.type = LowerCase(std::string(TrimAsciiSpace(part)));
      first = false;
      continue;
    }
    const auto equals = part.find('=');
    if (equals == std::string::npos) continue;
    if (!SameIgnoringCase(TrimAsciiSpace(std::string_view(part).substr(0, equals)), "charset"))
      continue;
    std::string_view charset = std::string_view(part).substr(equals + 1);
    if (!sawQuote) charset = TrimAsciiSpace(charset);
    media.charset = LowerCase(std::string(TrimAsciiSpace(charset)));
  }
  return media;
}

namespace {

using TClock = std::chrono::steady_clock;

std::string withoutFragment(const std::string& address) {
  return address.substr(0, address.find('#'));
}

bool isWebAddress(const std::string& address) {
  const auto colon = address.find(':');
  if (colon == std::string::npos) return false;
  const std::string scheme = LowerCase(address.substr(0, colon));
  return scheme == "http" || scheme == "https";
}

// The limits every fetch of one fetcher shares: requests at once, per host,
// hosts paused after a Retry-After, hosts given up.
class TFetchLimits {
 public:
  TFetchLimits(int maxParallel, int hostJobs)
      : maxParallel_(std::max(1, maxParallel)), hostJobs_(std::max(1, hostJobs)) {}

  // Waits until a request to the host may go and counts it in flight; or, for a
  // host given up, returns the outcome its requests take instead.
  std::optional<TCheckOutcome> Acquire(const std::string& key) {
    std::unique_lock lock(mutex_);
    THost& host = hosts_[key];
    for (;;) {
      if (host.record.GivenUp()) return host.record.GivenUpOutcome();
      const auto now = TClock::now();
      if (now < host.pausedUntil) {
        freed_.wait_until(lock, host.pausedUntil);
        continue;
      }
      // After a time-out a host that never answered gets one request at a time.
      const int hostLimit = host.record.timeouts > 0 && !host.record.answered ? 1 : hostJobs_;
      if (inFlight_ < maxParallel_ && host.inFlight < hostLimit) {
        ++inFlight_;
        ++host.inFlight;
        return std::nullopt;
      }
      freed_.wait(lock);
    }
  }
  void Release(const std::string& key) {
    {
      std::lock_guard lock(mutex_);
      --inFlight_;
      --hosts_[key].inFlight;
    }
    freed_.notify_all();
  }
  // What a request to the host gave, for the host's record.
  void Note(const std::string& key, const TCheckOutcome& outcome) {
    {
      std::lock_guard lock(mutex_);
      hosts_[key].record.Note(outcome);
    }
    freed_.notify_all();
  }
  // No request goes to the host for waitMs.
  void Pause(const std::string& key, int waitMs) {
    std::lock_guard lock(mutex_);
    THost& host = hosts_[key];
    host.pausedUntil =
        std::max(host.pausedUntil, TClock::now() + std::chrono::milliseconds(waitMs));
  }

 private:
  struct THost {
    int inFlight = 0;
    TRemoteHostRecord record;
    TClock::time_point pausedUntil{};
  };
  const int maxParallel_;
  const int hostJobs_;
  std::mutex mutex_;
  std::condition_variable freed_;
  int inFlight_ = 0;
  std::map<std::string, THost> hosts_;
};

// One request in flight, counted until it goes.
class TSlot {
 public:
  TSlot(std::shared_ptr<TFetchLimits> limits, std::string key)
      : limits_(std::move(limits)), key_(std::move(key)) {}
  ~TSlot() { limits_->Release(key_); }
  TSlot(const TSlot&) = delete;
  TSlot& operator=(const TSlot&) = delete;

 private:
  std::shared_ptr<TFetchLimits> limits_;
  std::string key_;
};

// A hop's request, from the session down to the stream; destroyed stream first.
struct TTransfer {
  std::unique_ptr<THttpSession> session;
  std::unique_ptr<THttpConnection> connection;
  std::unique_ptr<THttpStream> stream;
  std::unique_ptr<TSlot> slot;
  ~TTransfer() {
    stream.reset();
    connection.reset();
    session.reset();
  }
};

// The final answer's body as it arrives, at most cap bytes of it. The last
// kRewind bytes handed out are kept, so that a reader may look at the start of
// the page and step back, as the page read does.
class THttpFetchedPage : public TFetchedPage {
 public:
  THttpFetchedPage(TServedFacts facts, std::unique_ptr<TTransfer> transfer, std::uint64_t cap)
      : facts_(std::move(facts)),
        bytesBefore_(facts_.bytes),
        transfer_(std::move(transfer)),
        cap_(cap) {
    if (transfer_) facts_.bytes = bytesBefore_ + transfer_->stream->WireBytes();
  }
  const TServedFacts& Facts() const override { return facts_; }

  std::size_t Read(void* buffer, std::size_t count) override {
    if (count == 0) return 0;
    if (replay_ > 0) {
      const std::size_t take = std::min(count, replay_);
      std::memcpy(buffer, kept_.data() + (kept_.size() - replay_), take);
      replay_ -= take;
      position_ += static_cast<std::int64_t>(take);
      return take;
    }
    const std::size_t got = pull(static_cast<char*>(buffer), count);
    kept_.append(static_cast<const char*>(buffer), got);
    // Trimmed once it holds twice what is kept: a byte is moved once, not once a read.
    if (kept_.size() > 2 * kRewind) kept_.erase(0, kept_.size() - kRewind);
    position_ += static_cast<std::int64_t>(got);
    return got;
  }

  std::int64_t SeekRelative(std::int64_t offset) override {
    if (offset < 0) {
      const auto back = static_cast<std::size_t>(-offset);
      if (back > kept_.size() - replay_)
        throw EStreamError("Cannot step back that far in a page read over HTTP");
      replay_ += back;
      position_ += offset;
    } else {
      char skip[4096];
      for (std::int64_t left = offset; left > 0;) {
        const std::size_t got =
            Read(skip, static_cast<std::size_t>(std::min<std::int64_t>(left, sizeof skip)));
        if (got == 0) break;
        left -= static_cast<std::int64_t>(got);
      }
    }
    return position_;
  }

 private:
  static constexpr std::size_t kRewind = 64 * 1024;

  std::size_t pull(char* buffer, std::size_t count) {
    if (!transfer_) return 0;
    THttpStream& stream = *transfer_->stream;
    if (delivered_ >= cap_) {
      // At the cap: one byte more tells a body that had more from one that ends here.
      char probe;
      const THttpReadResult read = stream.ReadSome(&probe, 1);
      if (read.ok && read.count > 0) facts_.tooLarge = true;
      end(read);
      return 0;
    }
    const THttpReadResult read = stream.ReadSome(
        buffer, static_cast<std::size_t>(std::min<std::uint64_t>(count, cap_ - delivered_)));
    if (!read.ok || read.count == 0) {
      end(read);
      return 0;
    }
    delivered_ += read.count;
    facts_.bytes = bytesBefore_ + stream.WireBytes();
    return read.count;
  }

  // The transfer ends: its bytes are counted, a failure noted, its slot freed.
  void end(const THttpReadResult& read) {
    facts_.bytes = bytesBefore_ + transfer_->stream->WireBytes();
    facts_.outcome.bytes = static_cast<std::size_t>(delivered_);
    if (!read.ok) facts_.outcome.failure = OutcomeOfRead(read, "").failure;
    transfer_.reset();
  }

  TServedFacts facts_;
  std::uint64_t bytesBefore_;  // of the hops before the final answer
  std::unique_ptr<TTransfer> transfer_;
  std::uint64_t cap_;
  std::uint64_t delivered_ = 0;
  std::string kept_;        // the last bytes handed out
  std::size_t replay_ = 0;  // of them, to hand out again
  std::int64_t position_ = 0;
};

class THttpPageFetcher : public TPageFetcher {
 public:
  THttpPageFetcher(std::shared_ptr<THttpClient> client, const TRemoteCheckSettings& settings,
                   std::uint64_t maxPageBytes)
      : client_(std::move(client)),
        settings_(settings),
        options_(HttpOptionsOf(settings)),
        maxPageBytes_(maxPageBytes),
        limits_(std::make_shared<TFetchLimits>(settings.maxParallel, settings.hostJobs)) {
    settings_.maxRedirects = std::clamp(settings_.maxRedirects, 0, 100);
    settings_.maxRetries = std::max(settings_.maxRetries, 0);
  }

  std::unique_ptr<TFetchedPage> Open(const TFetchRequest& request) override;

 private:
  std::unique_ptr<TTransfer> send(const TRemoteTarget& target, const std::string& key,
                                  const std::vector<std::string>& headers);

  std::shared_ptr<THttpClient> client_;
  TRemoteCheckSettings settings_;
  THttpOptions options_;
  std::uint64_t maxPageBytes_;
  std::shared_ptr<TFetchLimits> limits_;
};

// The request of one hop, sent, its slot held; null when none could be made.
std::unique_ptr<TTransfer> THttpPageFetcher::send(const TRemoteTarget& target,
                                                  const std::string& key,
                                                  const std::vector<std::string>& headers) {
  auto transfer = std::make_unique<TTransfer>();
  transfer->slot = std::make_unique<TSlot>(limits_, key);
  transfer->session = client_->OpenSession(options_);
  if (!transfer->session) return nullptr;
  const TRemoteEndpoint& endpoint = target.endpoint;
  transfer->connection = transfer->session->Connect(endpoint.host, endpoint.port, endpoint.tls);
  if (!transfer->connection) return nullptr;
  transfer->stream = transfer->connection->OpenStream(target.path, headers);
  if (!transfer->stream) return nullptr;
  return transfer;
}

std::unique_ptr<TFetchedPage> THttpPageFetcher::Open(const TFetchRequest& request) {
  TServedFacts facts;
  facts.address = request.address;
  std::vector<std::string> headers;
  if (!request.ifNoneMatch.empty()) headers.push_back("If-None-Match: " + request.ifNoneMatch);
  if (!request.ifModifiedSince.empty())
    headers.push_back("If-Modified-Since: " + request.ifModifiedSince);
  std::string url = withoutFragment(request.address);
  std::string lastTarget;  // the last redirect's target as it came; empty before any
  int hops = 0;
  int retries = 0;
  // Where the hops ended, as the check reports it.
  auto finish = [&](TCheckOutcome outcome) {
    outcome.retried = retries > 0;
    if (hops > 0 && outcome.finalUrl.empty()) outcome.finalUrl = lastTarget;
    facts.outcome = std::move(outcome);
    facts.finalAddress = url;
  };
  for (;;) {
    const TRemoteTarget target = RemoteTarget(url);
    const std::string key = RemoteHostKey(target.endpoint);
    if (std::optional<TCheckOutcome> givenUp = limits_->Acquire(key)) {
      finish(std::move(*givenUp));
      return std::make_unique<THttpFetchedPage>(std::move(facts), nullptr, 0);
    }
    std::unique_ptr<TTransfer> transfer = send(target, key, headers);
    if (!transfer) {
      TCheckOutcome none;
      none.failure = TCheckFailure::NoRequest;
      finish(std::move(none));
      return std::make_unique<THttpFetchedPage>(std::move(facts), nullptr, 0);
    }
    const THttpHead& head = transfer->stream->Head();
    const THttpReadResult& read = head.read;
    TCheckOutcome outcome = OutcomeOfRead(read, "");
    limits_->Note(key, outcome);
    const int status = read.status;
    if (read.ok && status >= 300 && status <= 399 && status != 304 && !read.location.empty()) {
      const std::string location = ResolveUrl(url, read.location).value_or(read.location);
      if (!isWebAddress(location)) {
        TCheckOutcome other;
        other.failure = TCheckFailure::RedirectScheme;
        other.status = status;
        other.finalUrl = location;
        facts.bytes += transfer->stream->WireBytes();
        finish(std::move(other));
        return std::make_unique<THttpFetchedPage>(std::move(facts), nullptr, 0);
      }
      if (hops >= settings_.maxRedirects) {
        TCheckOutcome tooMany;
        tooMany.failure = TCheckFailure::Redirects;
        tooMany.status = status;
        facts.bytes += transfer->stream->WireBytes();
        finish(std::move(tooMany));
        return std::make_unique<THttpFetchedPage>(std::move(facts), nullptr, 0);
      }
      ++hops;
      lastTarget = location;
      url = withoutFragment(location);
      // Followed all the same, so that the page's status is known.
      if (request.mayFollow && !request.mayFollow(url)) facts.redirectLeftScope = true;
      facts.bytes += transfer->stream->WireBytes();
      continue;
    }
    if (const int wait = RetryWaitMs(read, settings_.retryWaitMs);
        wait >= 0 && retries < settings_.maxRetries) {
      ++retries;
      facts.bytes += transfer->stream->WireBytes();
      // Paused before the slot goes, so that no other fetch slips in.
      limits_->Pause(key, wait);
      transfer.reset();
      continue;
    }
    finish(std::move(outcome));
    if (!read.ok) {
      facts.bytes += transfer->stream->WireBytes();
      return std::make_unique<THttpFetchedPage>(std::move(facts), nullptr, 0);
    }
    const TMediaType media = ParseContentType(head.contentType);
    facts.contentType = media.type;
    facts.charset = media.charset;
    facts.etag = head.etag;
    facts.lastModified = head.lastModified;
    facts.notModified = status == 304;
    auto page =
        std::make_unique<THttpFetchedPage>(std::move(facts), std::move(transfer), maxPageBytes_);
    // A 304 has no body: its transfer ends now, leaving the connection for the next.
    char none;
    if (page->Facts().notModified) page->Read(&none, 1);
    return page;
  }
}

}  // namespace

std::shared_ptr<TPageFetcher> MakeHttpPageFetcher(std::shared_ptr<THttpClient> client,
                                                  const TRemoteCheckSettings& settings,
                                                  std::uint64_t maxPageBytes) {
  return std::make_shared<THttpPageFetcher>(std::move(client), settings, maxPageBytes);
}
