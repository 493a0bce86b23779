// The remote link check: the text rules that turn a node text into a host name
// and a request path, the rules that judge an answer, and TRemoteCheckPass, which
// requests a list of links several at a time off the calling thread while every
// event and every node change happens on the calling thread, in link order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "HttpClient.h"

class TTreeNode;

struct TRemoteCheckSettings {
  int connectTimeoutMs = 10000;
  int requestTimeoutMs = 30000;  // a whole request, so that a silent server cannot hold a pass
  int maxParallel = 16;          // requests under way at once
};

// Results of one request; 0 or more is the number of bytes read.
enum : int {
  rrReadFailed = -2,  // no answer: the host is unknown or unreachable, the transfer broke
  rrNotFound = -3,    // "Not Found" near the start of the answer, or an error status
  rrNoRequest = -4,   // no request could be made for the address
  rrRefused = -5,     // 401, 403 or 429: the server turned the robot away, which proves nothing
};

inline constexpr const char* RemoteUserAgent = "zi_zore";
inline constexpr std::size_t RemoteResponseSize = 0x40000;  // the long read, and the buffer
inline constexpr std::size_t RemoteShortRead = 512;
inline constexpr std::size_t RemoteTextLimit = 255;  // links, host names and paths are cut to this

// True for a node text that the check requests: "HTTP" anywhere, in any case.
bool IsRemoteLinkText(const std::string& text);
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

// The result of one read whose bytes are in bytes[0, read.count).
int RemoteResult(const THttpReadResult& read, const char* bytes);

// One link of a pass. The node is only ever handed back to the hooks.
struct TRemoteLink {
  TTreeNode* node;
  std::string text;  // the node text when the pass started
};

// One pass over a list of links. Requests go to worker threads, at most
// maxParallel at a time, and each distinct address is requested once; results
// come back in DeliverResults on the thread that drives the pass, which judges
// every link exactly as one request after the other would have (the previous
// result still chooses the read size). All hooks but resultsReady run on that
// thread, inside Start and DeliverResults.
class TRemoteCheckPass {
 public:
  struct THooks {
    // A link is taken up: its host name (the view keeps it as FHostName).
    std::function<void(const std::string& hostName)> linkStarting;
    // A link is about to be requested (it may share an earlier request).
    std::function<void()> requesting;
    // A link's result is known.
    std::function<void(TTreeNode* node, int result)> checked;
    // The last link is done.
    std::function<void()> finished;
    // Called on a worker thread when results wait for DeliverResults; once
    // until DeliverResults has run. Must not touch the pass.
    std::function<void()> resultsReady;
  };

  TRemoteCheckPass(std::vector<TRemoteLink> links, THooks hooks,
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
  bool Canceled() const { return canceled_; }
  int Done() const { return done_; }  // links judged or passed over
  int Total() const { return static_cast<int>(links_.size()); }

 private:
  struct Link {
    TTreeNode* node;
    std::string text;
    std::string hostName;
    std::string path;
    std::string key;  // the address: links with the same key share one request
    TRemoteEndpoint endpoint;
    bool longReadPossible;  // the read size depends on the previous result
    int fetch = -1;
    bool skipped = false;  // no session or connection: judged by nobody
    bool judged = false;
    int result = 0;
  };
  struct Fetch {
    bool done = false;
    bool opened = false;  // a request could be made
    THttpReadResult read;
    std::string body;  // what the read gave, at most the long read
    std::vector<int> waiting;
  };
  struct Job {
    int fetch;
    std::string path;
    std::size_t readSize;
    std::unique_ptr<THttpSession> session;
    std::unique_ptr<THttpConnection> connection;
  };
  struct Completion {
    int fetch;
    bool opened;
    THttpReadResult read;
    std::string body;
  };

  void step(bool drain);
  void takeUpLinks();
  void judge(int index, std::size_t readSize);
  void advanceInOrder();
  void finishWorkers();
  void work();

  std::vector<Link> links_;
  THooks hooks_;
  std::shared_ptr<THttpClient> client_;
  TRemoteCheckSettings settings_;
  THttpOptions options_;

  // Used on the driving thread only.
  std::vector<Fetch> fetches_;
  std::map<std::string, int> fetchOfKey_;
  std::size_t next_ = 0;     // the next link to take up
  std::size_t inOrder_ = 0;  // links before it are judged or passed over
  int previous_ = 1;         // the result of the last link judged in order
  int inFlight_ = 0;
  int done_ = 0;
  bool running_ = false;
  bool canceled_ = false;

  // Shared with the workers.
  std::stop_source stop_;
  std::mutex mutex_;
  std::condition_variable jobReady_;
  std::condition_variable resultReady_;
  std::deque<Job> jobs_;
  std::vector<Completion> completions_;
  bool closing_ = false;
  bool notified_ = false;
  int idle_ = 0;
  std::vector<std::thread> workers_;
};
