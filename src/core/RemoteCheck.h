// The remote link check: the text rules that turn a node text into the address
// requested, the rules that size a read, and TRemoteCheckPass, which requests a
// list of links several at a time off the calling thread while every event and
// every node change happens on the calling thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "CheckOutcome.h"
#include "HttpClient.h"
#include "RemoteCheckSettings.h"

class TTreeNode;

inline constexpr const char* kRemoteUserAgent = "zi_zore";
inline constexpr std::size_t kRemoteResponseSize = 0x40000;  // the long read, and the buffer
inline constexpr std::size_t kRemoteShortRead = 512;
inline constexpr std::size_t kRemoteTextLimit = 255;  // links, host names and paths are cut to this
// The longest pause of a host for 5xx answers that name no wait.
inline constexpr int kRemoteBackoffLimitMs = 8000;

// True for a node text that the check requests: "HTTP" anywhere, in any case.
bool IsRemoteLinkText(const std::string& text);
// True for a text that begins with "http:" or "https:" (any case) without the
// two slashes (either way) that begin a host: the host rule below would take
// one from the characters after the colon, a host nobody wrote, so such a link
// is not requested.
bool RemoteTextLacksHost(const std::string& text);
// The host of a link in file or link notation: what follows the first colon
// (less one character and the slashes after it) up to the next slash. The port
// and a user part stay in it; it may be empty.
std::string RemoteHostName(const std::string& link);
// The request path of a link in link notation: the text after the colon taken
// as for the host, less as many characters as hostName has, less one trailing
// slash.
std::string RemoteRequestPath(const std::string& link, const std::string& hostName);
// 262,144 bytes when the path names an .htm or .asp page and the host again and
// the previous link was found; 512 otherwise.
std::size_t RemoteReadSize(const std::string& path, const std::string& hostName,
                           int previousResult);

// Where a request goes: the host name without its port, the port written in it
// or the scheme's own, and TLS for an "https:" link.
struct TRemoteEndpoint {
  std::string host;
  int port = 80;
  bool tls = false;
  bool operator==(const TRemoteEndpoint&) const = default;
};
TRemoteEndpoint RemoteEndpoint(const std::string& link, const std::string& hostName);

// The address the text rules request for a node text, in URL notation:
// "http://" or "https://", the host name and the request path ("/" when
// empty), all taken from the text cut to RemoteTextLimit characters.
std::string RemoteLinkAddress(const std::string& nodeText);

// An address in URL notation taken apart: the host name is everything between
// "://" and the next slash, the path the rest.
struct TRemoteTarget {
  std::string hostName;
  std::string path;
  TRemoteEndpoint endpoint;
};
TRemoteTarget RemoteTarget(const std::string& address);

// What every request of a check carries and how long it may take; the user
// agent is the settings' own, or kRemoteUserAgent when they name none.
THttpOptions HttpOptionsOf(const TRemoteCheckSettings& settings);

// Hosts are told apart by name, in any letter case, and port: "h:80". The
// scheme is left out, as it only says whether TLS is spoken at that port; the
// port is kept as a number, so http://h/ and https://h/ are two hosts (two
// ports, usually two servers) while http://h:443/ and https://h/ are one.
std::string RemoteHostKey(const TRemoteEndpoint& endpoint);

// What a check remembers of one host. A host that has never answered is given
// up once it refused a connection or let two requests time out: its further
// links take that outcome without a request. Any answer (any HTTP status, a
// redirect too) resets the time-out count, and a host that answered once is
// never given up: a later refusal fails that one request only.
struct TRemoteHostRecord {
  int timeouts = 0;  // since the last answer
  bool answered = false;
  TCheckFailure givenUp = TCheckFailure::None;
  // Takes note of what a request to the host gave. An outcome reached through
  // a redirect is the first host's answer: the failure was at the target.
  void Note(const TCheckOutcome& outcome);
  bool GivenUp() const { return givenUp != TCheckFailure::None; }
  TCheckOutcome GivenUpOutcome() const;
};

// What asking for a page gave: the read, and whether it was asked twice.
struct TRemoteRead {
  THttpReadResult read;
  bool retried = false;
};
// Asks connection for path and reads up to readSize bytes into buffer (made
// with RemoteResponseSize bytes once a request is open, then reused and never
// cleared). An answer that asks for a wait (RetryWaitMs) is asked once more
// after it; the first request is closed first, and a stop ends the wait and
// asks nothing more. Nothing when no request can be opened. The one-by-one
// check asks this way; the pass asks the same answers again (RetryWaitMs) but
// holds the host's queue for the wait, so both judge every answer alike.
std::optional<TRemoteRead> AskWithRetry(THttpConnection& connection, const std::string& path,
                                        std::size_t readSize, std::unique_ptr<char[]>& buffer,
                                        int retryWaitMs, std::stop_token stop = {});

// One link of a check. The node is only ever handed back to the hooks.
struct TRemoteLink {
  TTreeNode* node;
  std::string address;  // in URL notation
};

// What a check tells its owner. All but resultsReady run on the thread that
// drives the check.
struct TRemoteCheckHooks {
  // A link is about to be requested (it may share an earlier request).
  std::function<void()> requesting;
  // A link's outcome is known.
  std::function<void(TTreeNode* node, const TCheckOutcome& outcome)> checked;
  // The last link is done.
  std::function<void()> finished;
  // Called on a worker thread when results wait for DeliverResults; once
  // until DeliverResults has run. Must not touch the pass.
  std::function<void()> resultsReady;
};

// One pass over a list of links. Requests go to worker threads, at most
// maxParallel at a time and hostJobs to one host, and each distinct address
// (less its #fragment) is requested once. The pass follows redirects itself,
// one hop at a time, each hop waiting for the limits of the host it goes to,
// which is the host a failure there is held against. Hosts with work waiting
// are served round robin, so that one host with many links cannot leave the
// global limit idle. A host that has never answered is given up once it
// refused or let two requests time out; after a time-out a host gets one
// request at a time until it answers. A 429 or 503 with a Retry-After, or a
// 5xx without one, pauses the host's whole queue (the latter for a wait that
// doubles with each pause, up to kRemoteBackoffLimitMs) and its links are
// asked again after it, each at most maxRetries more times.
// Results come back in DeliverResults on the thread that drives the pass,
// which judges every link as one request after the other would have (the
// previous result still chooses the read size): judging keeps link order, only
// the requests do not.
class TRemoteCheckPass {
 public:
  TRemoteCheckPass(std::vector<TRemoteLink> links, TRemoteCheckHooks hooks,
                   std::shared_ptr<THttpClient> client, const TRemoteCheckSettings& settings);
  // Stops what is under way and waits for the worker threads, which end promptly.
  ~TRemoteCheckPass();
  TRemoteCheckPass(const TRemoteCheckPass&) = delete;
  TRemoteCheckPass& operator=(const TRemoteCheckPass&) = delete;

  // Takes up the first links and sends their requests. With no links the pass
  // finishes here. An exception from a hook cancels the pass and travels on.
  void Start();
  // Judges the links whose answers are in, takes up further links, and finishes
  // the pass after the last. Returns whether the pass still runs. An exception
  // from a hook cancels the pass and travels on. Harmless when nothing waits.
  bool DeliverResults();
  // Blocks until DeliverResults has something to do: an answer, or the end of
  // a host's pause (returns at once when the pass does not run).
  void WaitForResults();
  // Stops the pass: no hook runs and no node is handed out any more; links
  // judged so far keep their results; requests under way are dropped.
  void Cancel();

  bool Running() const { return running_; }
  int Done() const { return done_; }  // links judged or passed over
  int Total() const { return static_cast<int>(links_.size()); }
  // The host name of the link taken up last.
  const std::string& HostName() const { return hostName_; }

 private:
  using TClock = std::chrono::steady_clock;
  struct TLink {
    TTreeNode* node = nullptr;
    TRemoteTarget target;  // as written: judging reads its path and host name
    int fetch = -1;
    bool longReadPossible = false;  // the read size depends on the previous result
    bool taken = false;             // its request has begun
    bool skipped = false;           // no session or connection: judged by nobody
    bool judged = false;
    int result = 0;
  };
  // One distinct address, its hops, and what it gave as a short and as a long
  // read.
  struct TFetch {
    std::vector<int> links;  // in link order
    bool readsLong = false;  // one of its links may need the long read
    TRemoteTarget target;    // of the next or current hop, #fragment dropped
    std::string url;         // the last redirect's target; empty before any
    int host = -1;           // of the next or current hop
    int hops = 0;            // redirects followed
    int retries = 0;         // requests asked again
    int pausesAtSend = 0;    // the host's pause count when the current hop went
    bool started = false;
    bool done = false;
    TCheckOutcome shortRead;
    TCheckOutcome longRead;
  };
  struct THost {
    std::set<int> waiting;  // fetches whose next hop waits here, earliest link first
    int inFlight = 0;
    bool ready = false;  // in ready_
    TRemoteHostRecord record;
    std::optional<TClock::time_point> pausedUntil;
    int pauses = 0;     // pauses begun
    int backoffMs = 0;  // the last pause for a 5xx that named no wait; 0 after an answer
  };
  struct TJob {
    int fetch;
    std::string path;
    std::size_t readSize;
    std::unique_ptr<THttpSession> session;
    std::unique_ptr<THttpConnection> connection;
  };
  struct TCompletion {
    int fetch;
    THttpReadResult read;
    TCheckOutcome shortRead;
    TCheckOutcome longRead;
  };

  void step(bool drain);
  void complete(TCompletion& completion);
  int hostOf(const TRemoteEndpoint& endpoint);
  void enqueue(int fetch);
  void markReady(int host);
  void fill();
  void start(int fetch);
  void send(int fetch);
  void pause(int host, int waitMs);
  void giveUpWaiting(int host);
  void finish(int fetch, TCheckOutcome shortRead, TCheckOutcome longRead);
  void judge(int index, std::size_t readSize);
  void advanceInOrder();
  void armTimer();
  void finishWorkers();
  void work();
  void time();
  TCompletion request(TJob& job, std::unique_ptr<char[]>& buffer);

  std::vector<TLink> links_;
  TRemoteCheckHooks hooks_;
  std::shared_ptr<THttpClient> client_;
  TRemoteCheckSettings settings_;
  THttpOptions options_;

  // Used on the driving thread only.
  std::vector<THost> hosts_;
  std::map<std::string, int> hostOfKey_;
  std::vector<TFetch> fetches_;
  std::deque<int> ready_;    // hosts that may have a request to send, round robin
  std::vector<int> paused_;  // hosts whose pause has not ended
  std::string hostName_;
  std::size_t inOrder_ = 0;  // links before it are judged or passed over
  int previous_ = 1;         // the result of the last link judged in order
  int inFlight_ = 0;
  int done_ = 0;
  bool running_ = false;

  // Shared with the workers and the timer.
  std::stop_source stop_;
  std::mutex mutex_;
  std::condition_variable jobReady_;
  std::condition_variable resultReady_;
  std::condition_variable timerSet_;
  std::deque<TJob> jobs_;
  std::vector<TCompletion> completions_;
  std::optional<TClock::time_point> wakeAt_;  // the earliest end of a pause
  bool due_ = false;                          // a pause has ended
  bool closing_ = false;
  bool notified_ = false;
  int idle_ = 0;
  std::vector<std::thread> workers_;
  std::thread timer_;
};
