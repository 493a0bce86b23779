// The remote link check: the text rules that turn a node text into the address
// requested, the rules that size a read, and TRemoteCheckPass, which requests a
// list of links several at a time off the calling thread while every event and
// every node change happens on the calling thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

// Hosts are told apart by name, in any letter case, and port.
std::string RemoteHostKey(const TRemoteEndpoint& endpoint);

// What a check remembers of one host: one that refused a connection, or let
// two requests time out, is given up, and its further links take that outcome
// without a request.
struct TRemoteHostRecord {
  int timeouts = 0;
  TCheckFailure givenUp = TCheckFailure::None;
  // Takes note of the failure of a request to the host.
  void Note(TCheckFailure failure);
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
// asks nothing more. Nothing when no request can be opened. Both checks ask
// this way, so that they judge every answer alike.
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
// maxParallel at a time and hostJobs to one host, and each distinct address is
// requested once. A host that refused a connection, or let two requests time
// out, is given up: its further links take that outcome without a request;
// after its first time-out a host gets one request at a time.
// Links are taken up in link order as far as the limits allow: a link waits
// only for earlier links of its own host. Results come back in DeliverResults
// on the thread that drives the pass, which judges every link as one request
// after the other would have (the previous result still chooses the read size).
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
  // Blocks until DeliverResults has something to do (returns at once when the
  // pass does not run).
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
  struct TLink {
    TTreeNode* node = nullptr;
    TRemoteTarget target;
    std::string key;  // the address: links with the same key share one request
    int host = 0;
    bool longReadPossible = false;  // the read size depends on the previous result
    bool taken = false;
    int fetch = -1;
    bool skipped = false;  // no session or connection: judged by nobody
    bool judged = false;
    int result = 0;
  };
  // One request, and what it gave as a short and as a long read.
  struct TFetch {
    bool done = false;
    int host = 0;
    TCheckOutcome shortRead;
    TCheckOutcome longRead;
    std::vector<int> waiting;
  };
  struct THost {
    std::deque<int> pending;  // links not taken up yet, in link order
    int inFlight = 0;
    TRemoteHostRecord record;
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
    TCheckOutcome shortRead;
    TCheckOutcome longRead;
  };

  void step(bool drain);
  void complete(TCompletion& completion);
  int nextToTake() const;
  void take(int index);
  void send(int index, std::unique_ptr<THttpSession> session,
            std::unique_ptr<THttpConnection> connection);
  void judge(int index, std::size_t readSize);
  void advanceInOrder();
  void finishWorkers();
  void work();
  TCompletion request(TJob& job, std::unique_ptr<char[]>& buffer);

  std::vector<TLink> links_;
  TRemoteCheckHooks hooks_;
  std::shared_ptr<THttpClient> client_;
  TRemoteCheckSettings settings_;
  THttpOptions options_;

  // Used on the driving thread only.
  std::vector<THost> hosts_;
  std::vector<TFetch> fetches_;
  std::map<std::string, int> fetchOfKey_;
  std::string hostName_;
  std::size_t taken_ = 0;    // links taken up
  std::size_t inOrder_ = 0;  // links before it are judged or passed over
  int previous_ = 1;         // the result of the last link judged in order
  int inFlight_ = 0;
  int done_ = 0;
  bool running_ = false;

  // Shared with the workers.
  std::stop_source stop_;
  std::mutex mutex_;
  std::condition_variable jobReady_;
  std::condition_variable resultReady_;
  std::deque<TJob> jobs_;
  std::vector<TCompletion> completions_;
  bool closing_ = false;
  bool notified_ = false;
  int idle_ = 0;
  std::vector<std::thread> workers_;
};
