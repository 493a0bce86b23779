// A small HTTP/1.1 server on 127.0.0.1 for tests and benchmarks: it binds an
// ephemeral port, answers each connection on a thread of its own with a canned
// answer chosen by path, and can also break a connection, close it without a
// word, or never answer. Header-only; include it from any test or benchmark.
//
//   TestHttpServer server;                       // already listening
//   server.Url("/found.htm")                     // "http://127.0.0.1:PORT/found.htm"
//   server.Route("/x", {.status = 500});         // add or replace an answer
//   server.Hits("/found.htm")                    // requests seen for a path
//   server.RouteSequence("/x", {a, b})           // a for the first request, b after
//   server.MaxInFlight(server.HostName())        // most requests at once for a Host
//   TestHttpServer spread({"127.0.0.2", "127.0.0.3"});  // one port on each address
//   server.MaxInFlightAll()                      // most requests at once, any Host
//   server.JoinLoad(load)                        // count with other servers (TestHttpLoad)
//   server.AnswerAllFor(1000, a)                 // a for 1 s after the first request
//   server.ServeDirectory("/site/", dir)         // files of dir below /site/ (see there)
//   server.KeepAlive(true)                       // answers keep their connection open
//   server.BytesSent(), server.Connections()     // traffic and connections accepted
//
// Canned routes (paths are matched without their query):
//   /found.htm        200, a short page
//   /big.htm          200, 1,000 bytes without "Not Found"
//   /nf0.htm /nf254.htm /nf255.htm /nf300.htm
//                     200, "Not Found" beginning at byte 0, 254, 255 or 300
//   /gone.htm         404 whose body does not say "Not Found"
//   /moved.htm        302 to /gone.htm;  /moved-found.htm  301 to /found.htm
//   /empty.htm        200 with an empty body
//   /reset.htm        the connection is reset once the request is in
//   /silent.htm       the connection is closed without an answer
//   /cut.htm          200 announcing 100,000 bytes, 600 sent, then closed
//   /401.htm /403.htm /429.htm   those statuses, body "Access denied"
//   /hang.htm         never answers (until ReleaseHung or the server ends)
//   /slow/...         200 after 20 ms, for any path below /slow/
//   /huge-line.htm    200 whose head holds a header line of 1 MB
//   /endless-head.htm 200 whose head never ends
//   /garbage.htm      bytes that are no HTTP answer, then closed
// Any other path: 404 with the body "No such page here".
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct TestHttpAnswer {
  // Raw: the body's bytes as they stand, no head added, then closed.
  // EndlessHead: a status line, then header lines until the client goes away.
  enum class Kind { Reply, Reset, CloseSilently, Hang, Raw, EndlessHead };
  Kind kind = Kind::Reply;
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  int delayMs = 0;  // before the answer
  // Announce this length instead of the body's own, then close after the body.
  std::optional<std::size_t> contentLength;
};

struct TestHttpRequest {
  std::string method;
  std::string target;                          // as sent, query included
  std::map<std::string, std::string> headers;  // names in lower case
  int status = 0;                              // of the answer; 0 when none was given
};

// What several servers see together: the order requests come in (by port),
// the most in flight at once across all of them, and a gate that holds the
// first requests until gateCount are in flight together (or 20 s passed, so
// that a failing test ends), then lets every request through.
class TestHttpLoad {
 public:
  explicit TestHttpLoad(int gateCount = 0) : gateCount_(gateCount) {}
  std::vector<int> Arrivals() const {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }
  int MaxInFlight() const {
    std::lock_guard lock(mutex_);
    return maxInFlight_;
  }
  void Enter(int port) {
    std::unique_lock lock(mutex_);
    arrivals_.push_back(port);
    maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
    if (inFlight_ >= gateCount_) open_ = true;
    opened_.notify_all();
    opened_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
    open_ = true;
  }
  void Leave() {
    std::lock_guard lock(mutex_);
    --inFlight_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable opened_;
  int gateCount_;
  bool open_ = false;
  int inFlight_ = 0;
  int maxInFlight_ = 0;
  std::vector<int> arrivals_;
};

class TestHttpServer {
 public:
  // Listens on one ephemeral port of each of the given loopback addresses.
  explicit TestHttpServer(const std::vector<std::string>& addresses = {"127.0.0.1"}) {
    installCannedRoutes();
    for (int attempt = 0; listeners_.empty(); ++attempt) {
      if (!listenOnAll(addresses) && attempt == 20)
        throw std::runtime_error("cannot listen on " + addresses.front());
    }
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~TestHttpServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    acceptor_.join();
    for (int fd : listeners_) ::close(fd);
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return active_ == 0; });
  }

  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  int Port() const { return port_; }
  // "127.0.0.1:PORT", the host name of every link to this server.
  std::string HostName() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string Url(const std::string& path) const { return "http://" + HostName() + path; }

  // The answers for a path, one request after the other; the last one stays.
  void RouteSequence(const std::string& path, std::vector<TestHttpAnswer> answers) {
    std::lock_guard lock(mutex_);
    sequences_[path] = std::deque<TestHttpAnswer>(answers.begin(), answers.end());
  }
  // The most requests in flight at once (from the request read until the answer
  // starts) whose Host header was host, since the last ClearRequests.
  int MaxInFlight(const std::string& host) const {
    std::lock_guard lock(mutex_);
    const auto found = maxInFlight_.find(host);
    return found == maxInFlight_.end() ? 0 : found->second;
  }

  // The most requests in flight at once (as MaxInFlight), whatever their Host.
  int MaxInFlightAll() const {
    std::lock_guard lock(mutex_);
    return maxInFlightAll_;
  }
  // Counts this server's requests with those of the other servers on load.
  void JoinLoad(std::shared_ptr<TestHttpLoad> load) {
    std::lock_guard lock(mutex_);
    load_ = std::move(load);
  }
  // Every request that comes within ms of the first one after this call gets
  // answer, whatever its path.
  void AnswerAllFor(int ms, TestHttpAnswer answer) {
    std::lock_guard lock(mutex_);
    windowMs_ = ms;
    windowAnswer_ = std::move(answer);
    windowStart_.reset();
  }

  // Adds or replaces the answer for a path (matched without its query).
  void Route(const std::string& path, TestHttpAnswer answer) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(answer);
  }
  // The answer for every path below prefix that has no route of its own.
  void RoutePrefix(const std::string& prefix, TestHttpAnswer answer) {
    std::lock_guard lock(mutex_);
    prefixes_[prefix] = std::move(answer);
  }

  // Serves the files below dir for the paths below urlPrefix (percent-decoded;
  // a ".." segment is refused with 404): a directory serves its index.html (a
  // path naming one without its final slash is sent there with a 301, as real
  // servers do, so that relative links resolve), a missing file is a 404. A
  // 200 carries a Content-Type by extension, a strong ETag (of the content) and
  // Last-Modified (of the file); a 304 with an empty body answers an
  // If-None-Match naming the ETag, or, when no If-None-Match came, an
  // If-Modified-Since not older than the file. Routes, route sequences and
  // AnswerAllFor win over the directory; it wins over RoutePrefix.
  void ServeDirectory(const std::string& urlPrefix, const std::string& dir) {
    std::lock_guard lock(mutex_);
    directories_.push_back({urlPrefix, dir});
  }
  // With keep, answers (Kind::Reply) leave the connection open for the next
  // request unless the request said "Connection: close"; otherwise every answer
  // ends its connection ("Connection: close"), as by default.
  void KeepAlive(bool keep) {
    std::lock_guard lock(mutex_);
    keepAlive_ = keep;
  }
  // Bytes written to clients (every answer, heads included), since the last
  // ClearRequests: exact once the client has read the answers it counts.
  std::uint64_t BytesSent() const { return bytesSent_.load(); }
  // Connections accepted since the last ClearRequests.
  int Connections() const { return connections_.load(); }

  // Requests seen so far whose path (without query) is path.
  int Hits(const std::string& path) const {
    std::lock_guard lock(mutex_);
    int hits = 0;
    for (const auto& r : requests_)
      if (pathOf(r.target) == path) ++hits;
    return hits;
  }
  std::vector<TestHttpRequest> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void ClearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    maxInFlight_.clear();
    maxInFlightAll_ = 0;
    bytesSent_ = 0;
    connections_ = 0;
  }
  // Connections being served right now (a hung one counts until released).
  int Active() const {
    std::lock_guard lock(mutex_);
    return active_;
  }
  // Lets every hung request end (without an answer).
  void ReleaseHung() {
    {
      std::lock_guard lock(mutex_);
      ++releases_;
    }
    wake_.notify_all();
  }

 private:
  static std::string pathOf(const std::string& target) {
    return target.substr(0, target.find('?'));
  }

  // Binds every address at one port; false (nothing left open) when a later
  // address has that port taken already.
  bool listenOnAll(const std::vector<std::string>& addresses) {
    int port = 0;
    for (const std::string& address : addresses) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) throw std::runtime_error("socket failed");
      int yes = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1 ||
          (ntohl(addr.sin_addr.s_addr) >> 24) != 127)
        throw std::runtime_error("not a loopback address: " + address);
      addr.sin_port = htons(static_cast<std::uint16_t>(port));
      socklen_t len = sizeof addr;
      if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
          ::listen(fd, 1024) != 0 ||
          ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        for (int open : listeners_) ::close(open);
        listeners_.clear();
        return false;
      }
      port = ntohs(addr.sin_port);
      listeners_.push_back(fd);
    }
    port_ = port;
    return true;
  }

  void installCannedRoutes() {
    auto page = [](int status, std::string body) {
      TestHttpAnswer a;
      a.status = status;
      a.body = std::move(body);
      a.headers.push_back({"Content-Type", "text/html"});
      return a;
    };
    auto notFoundAt = [&](std::size_t at) {
      std::string body(at, 'x');
      body += "Not Found";
      body.resize(600, 'y');
      return page(200, body);
    };
    routes_["/found.htm"] = page(200, "<html><body>Welcome to the test site</body></html>");
    routes_["/big.htm"] = page(200, std::string(1000, 'b'));
    routes_["/nf0.htm"] = notFoundAt(0);
    routes_["/nf254.htm"] = notFoundAt(254);
    routes_["/nf255.htm"] = notFoundAt(255);
    routes_["/nf300.htm"] = notFoundAt(300);
    routes_["/gone.htm"] = page(404, "<html><body>This page has gone away</body></html>");
    TestHttpAnswer moved = page(302, "<html>Moved</html>");
    moved.headers.push_back({"Location", "/gone.htm"});
    routes_["/moved.htm"] = moved;
    TestHttpAnswer movedFound = page(301, "<html>Moved</html>");
    movedFound.headers.push_back({"Location", "/found.htm"});
    routes_["/moved-found.htm"] = movedFound;
    routes_["/empty.htm"] = page(200, "");
    routes_["/reset.htm"].kind = TestHttpAnswer::Kind::Reset;
    routes_["/silent.htm"].kind = TestHttpAnswer::Kind::CloseSilently;
    TestHttpAnswer cut = page(200, std::string(600, 'c'));
    cut.contentLength = 100000;
    routes_["/cut.htm"] = cut;
    for (int status : {401, 403, 429})
      routes_["/" + std::to_string(status) + ".htm"] = page(status, "Access denied");
    routes_["/hang.htm"].kind = TestHttpAnswer::Kind::Hang;
    TestHttpAnswer raw;
    raw.kind = TestHttpAnswer::Kind::Raw;
    raw.body = "HTTP/1.1 200 OK\r\nX-Huge: " + std::string(1 << 20, 'h') +
               "\r\nContent-Length: 2\r\n\r\nok";
    routes_["/huge-line.htm"] = raw;
    raw.body = "\x01\x02 this is no answer \xff\r\n\r\n";
    routes_["/garbage.htm"] = raw;
    routes_["/endless-head.htm"].kind = TestHttpAnswer::Kind::EndlessHead;
    TestHttpAnswer slow = page(200, "<html>ok</html>");
    slow.delayMs = 20;
    prefixes_["/slow/"] = slow;
  }

  TestHttpAnswer answerFor(const TestHttpRequest& request) {
    const std::string& target = request.target;
    if (windowAnswer_) {
      const auto now = std::chrono::steady_clock::now();
      if (!windowStart_) windowStart_ = now;
      if (now - *windowStart_ < std::chrono::milliseconds(windowMs_)) return *windowAnswer_;
    }
    const std::string path = pathOf(target);
    if (const auto sequence = sequences_.find(path); sequence != sequences_.end()) {
      TestHttpAnswer answer = sequence->second.front();
      if (sequence->second.size() > 1) sequence->second.pop_front();
      return answer;
    }
    const auto route = routes_.find(path);
    if (route != routes_.end()) return route->second;
    for (const auto& [urlPrefix, dir] : directories_)
      if (path.compare(0, urlPrefix.size(), urlPrefix) == 0)
        return fileAnswer(request, dir, path, path.substr(urlPrefix.size()));
    std::size_t best = 0;
    const TestHttpAnswer* found = nullptr;
    for (const auto& [prefix, answer] : prefixes_)
      if (path.compare(0, prefix.size(), prefix) == 0 && prefix.size() >= best) {
        best = prefix.size();
        found = &answer;
      }
    if (found) return *found;
    TestHttpAnswer none;
    none.status = 404;
    none.body = "No such page here";
    return none;
  }

  void acceptLoop() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
      }
      std::vector<pollfd> polls;
      for (int fd : listeners_) polls.push_back({fd, POLLIN, 0});
      if (::poll(polls.data(), polls.size(), 50) <= 0) continue;
      for (const pollfd& p : polls) {
        if (!(p.revents & POLLIN)) continue;
        const int fd = ::accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        {
          std::lock_guard lock(mutex_);
          ++active_;
        }
        std::thread([this, fd] {
          serve(fd);
          ::close(fd);
          // Notified under the lock: once it is released the server may be gone.
          std::lock_guard lock(mutex_);
          --active_;
          wake_.notify_all();
        }).detach();
      }
    }
  }

  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  // Reads the request head; false when the client went away or the server stops.
  // What came after the head stays in data for the next request.
  bool readRequest(int fd, TestHttpRequest& request, std::string& data) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (data.find("\r\n\r\n") == std::string::npos) {
      if (stopping() || std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      data.append(buf, static_cast<std::size_t>(n));
      // Not HTTP (a TLS greeting, say): close at once, as a plain server would.
      if (!std::isupper(static_cast<unsigned char>(data[0]))) return false;
    }
    const std::size_t headEnd = data.find("\r\n\r\n") + 4;
    const auto lineEnd = data.find("\r\n");
    const std::string line = data.substr(0, lineEnd);
    const auto sp1 = line.find(' ');
    const auto sp2 = line.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
    request.method = line.substr(0, sp1);
    request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t at = lineEnd + 2;
    for (;;) {
      const auto end = data.find("\r\n", at);
      if (end == std::string::npos || end == at) break;
      const std::string header = data.substr(at, end - at);
      const auto colon = header.find(':');
      if (colon != std::string::npos) {
        std::string name = header.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = header.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        request.headers[name] = value;
      }
      at = end + 2;
    }
    data.erase(0, headEnd);
    return true;
  }

  // False when the client went away first.
  bool sendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      // Counted before the client can see the bytes, less what did not go.
      const std::size_t left = data.size() - sent;
      bytesSent_ += left;
      const ssize_t n = ::send(fd, data.data() + sent, left, MSG_NOSIGNAL);
      bytesSent_ -= left - (n > 0 ? static_cast<std::size_t>(n) : 0);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // "Sun, 06 Nov 1994 08:49:37 GMT", whatever the locale.
  static std::string httpDate(std::time_t at) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    ::gmtime_r(&at, &tm);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday],
                  tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return text;
  }
  // The time an HTTP date names; nothing when the text is none.
  static std::optional<std::time_t> parseHttpDate(const std::string& text) {
    static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    std::tm tm{};
    char month[4] = "";
    if (std::sscanf(text.c_str(), "%*3s, %d %3s %d %d:%d:%d GMT", &tm.tm_mday, month, &tm.tm_year,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6)
      return std::nullopt;
    const auto at = months.find(month);
    if (at == std::string::npos || at % 3 != 0) return std::nullopt;
    tm.tm_mon = static_cast<int>(at / 3);
    tm.tm_year -= 1900;
    return ::timegm(&tm);
  }
  static std::string contentTypeOf(const std::string& file) {
    static const std::pair<const char*, const char*> types[] = {
        {".html", "text/html"},      {".htm", "text/html"},  {".css", "text/css"},
        {".xml", "application/xml"}, {".txt", "text/plain"}, {".gz", "application/gzip"},
        {".png", "image/png"},
    };
    for (const auto& [ext, type] : types) {
      const std::string e = ext;
      if (file.size() >= e.size() && file.compare(file.size() - e.size(), e.size(), e) == 0)
        return type;
    }
    return "application/octet-stream";
  }
  static std::string percentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size() &&
          std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += text[i];
      }
    }
    return out;
  }
  // The answer of ServeDirectory for path, whose part below the prefix is rest.
  static TestHttpAnswer fileAnswer(const TestHttpRequest& request, const std::string& dir,
                                   const std::string& path, const std::string& rest) {
    TestHttpAnswer none;
    none.status = 404;
    none.body = "No such page here";
    const std::string relative = percentDecoded(rest);
    std::string file = dir;
    std::size_t at = 0;
    while (at <= relative.size()) {
      const std::size_t end = std::min(relative.find('/', at), relative.size());
      const std::string segment = relative.substr(at, end - at);
      if (segment == "..") return none;
      if (!segment.empty() && segment != ".") file += "/" + segment;
      at = end + 1;
    }
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return none;
    if (S_ISDIR(info.st_mode)) {
      if (!path.empty() && path.back() != '/') {
        TestHttpAnswer moved;
        moved.status = 301;
        moved.headers.push_back({"Location", path + "/"});
        return moved;
      }
      file += "/index.html";
      if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return none;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return none;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    for (unsigned char c : content) hash = (hash ^ c) * 1099511628211ULL;
    std::ostringstream etag;
    etag << '"' << std::hex << hash << '-' << content.size() << '"';
    TestHttpAnswer answer;
    answer.headers.push_back({"ETag", etag.str()});
    answer.headers.push_back({"Last-Modified", httpDate(info.st_mtime)});
    const auto ifNoneMatch = request.headers.find("if-none-match");
    const auto ifModifiedSince = request.headers.find("if-modified-since");
    bool current = false;
    if (ifNoneMatch != request.headers.end()) {
      std::string list = ifNoneMatch->second;
      std::size_t from = 0;
      while (from <= list.size() && !current) {
        const std::size_t end = std::min(list.find(',', from), list.size());
        std::string tag = list.substr(from, end - from);
        tag.erase(0, tag.find_first_not_of(' '));
        tag.erase(tag.find_last_not_of(' ') + 1);
        if (tag.rfind("W/", 0) == 0) tag.erase(0, 2);
        current = tag == "*" || tag == etag.str();
        from = end + 1;
      }
    } else if (ifModifiedSince != request.headers.end()) {
      const auto since = parseHttpDate(ifModifiedSince->second);
      current = since && *since >= info.st_mtime;
    }
    if (current) {
      answer.status = 304;
      return answer;
    }
    answer.headers.insert(answer.headers.begin(), {"Content-Type", contentTypeOf(file)});
    answer.body = std::move(content);
    return answer;
  }

  static const char* reasonOf(int status) {
    switch (status) {
      case 200:
        return "OK";
      case 301:
        return "Moved Permanently";
      case 302:
        return "Found";
      case 304:
        return "Not Modified";
      case 401:
        return "Unauthorized";
      case 403:
        return "Forbidden";
      case 404:
        return "Not Found";
      case 410:
        return "Gone";
      case 429:
        return "Too Many Requests";
      case 500:
        return "Internal Server Error";
      case 503:
        return "Service Unavailable";
      default:
        return "Status";
    }
  }

  // Counts a request in flight for its Host header while it lives. Made under
  // the server's lock; takes the lock to go.
  struct InFlight {
    TestHttpServer& server;
    std::string host;
    InFlight(TestHttpServer& s, std::string h) : server(s), host(std::move(h)) {
      const int now = ++server.inFlight_[host];
      int& most = server.maxInFlight_[host];
      if (now > most) most = now;
      server.maxInFlightAll_ = std::max(server.maxInFlightAll_, ++server.inFlightAll_);
    }
    ~InFlight() {
      std::lock_guard lock(server.mutex_);
      --server.inFlight_[host];
      --server.inFlightAll_;
    }
  };

  void serve(int fd) {
    std::string pending;
    while (serveOne(fd, pending)) {
    }
  }

  // Answers one request; true when the connection stays open for another.
  bool serveOne(int fd, std::string& pending) {
    TestHttpRequest request;
    if (!readRequest(fd, request, pending)) return false;
    TestHttpAnswer answer;
    std::optional<InFlight> inFlight;
    std::shared_ptr<TestHttpLoad> load;
    bool keepAlive = false;
    {
      std::lock_guard lock(mutex_);
      answer = answerFor(request);
      const auto connection = request.headers.find("connection");
      keepAlive = keepAlive_ &&
                  (connection == request.headers.end() ||
                   connection->second.find("close") == std::string::npos) &&
                  !answer.contentLength;
      if (answer.kind == TestHttpAnswer::Kind::Reply) request.status = answer.status;
      requests_.push_back(request);
      const auto host = request.headers.find("host");
      inFlight.emplace(*this, host == request.headers.end() ? "" : host->second);
      load = load_;
    }
    // Left when the answer starts, as the server's own count.
    struct TLoadLeave {
      TestHttpLoad* load;
      ~TLoadLeave() {
        if (load) load->Leave();
      }
    };
    std::optional<TLoadLeave> loadLeave;
    if (load) {
      load->Enter(port_);
      loadLeave.emplace(TLoadLeave{load.get()});
    }
    if (answer.delayMs > 0) {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, std::chrono::milliseconds(answer.delayMs), [this] { return stopping_; });
    }
    switch (answer.kind) {
      case TestHttpAnswer::Kind::Reset: {
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        return false;
      }
      case TestHttpAnswer::Kind::CloseSilently:
        return false;
      case TestHttpAnswer::Kind::Hang: {
        std::unique_lock lock(mutex_);
        const int releases = releases_;
        wake_.wait(lock, [&] { return stopping_ || releases_ != releases; });
        return false;
      }
      case TestHttpAnswer::Kind::Raw:
        sendAll(fd, answer.body);
        ::shutdown(fd, SHUT_WR);
        return false;
      case TestHttpAnswer::Kind::EndlessHead: {
        std::string lines;
        for (int i = 0; i < 100; ++i) lines += "X-More-" + std::to_string(i) + ": and more\r\n";
        if (!sendAll(fd, "HTTP/1.1 200 OK\r\n")) return false;
        while (!stopping() && sendAll(fd, lines)) {
        }
        return false;
      }
      case TestHttpAnswer::Kind::Reply:
        break;
    }
    std::string head =
        "HTTP/1.1 " + std::to_string(answer.status) + " " + reasonOf(answer.status) + "\r\n";
    for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
    head += "Content-Length: " + std::to_string(answer.contentLength.value_or(answer.body.size())) +
            "\r\n";
    head += keepAlive ? "\r\n" : "Connection: close\r\n\r\n";
    // Done once the answer starts: the client may ask again as soon as it is in.
    inFlight.reset();
    loadLeave.reset();
    const bool sent = sendAll(fd, head + answer.body);
    if (keepAlive) return sent && !answer.contentLength;
    // Let the client see the whole answer before the socket goes.
    ::shutdown(fd, SHUT_WR);
    char drain[512];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 200) > 0 && ::recv(fd, drain, sizeof drain, 0) > 0) {
    }
    return false;
  }

  std::vector<int> listeners_;
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  int active_ = 0;
  int releases_ = 0;
  std::map<std::string, TestHttpAnswer> routes_;
  std::map<std::string, TestHttpAnswer> prefixes_;
  std::vector<std::pair<std::string, std::string>> directories_;  // URL prefix, directory
  bool keepAlive_ = false;
  std::atomic<std::uint64_t> bytesSent_{0};
  std::atomic<int> connections_{0};
  std::map<std::string, std::deque<TestHttpAnswer>> sequences_;
  std::map<std::string, int> inFlight_;
  std::map<std::string, int> maxInFlight_;
  int inFlightAll_ = 0;
  int maxInFlightAll_ = 0;
  std::shared_ptr<TestHttpLoad> load_;
  int windowMs_ = 0;
  std::optional<TestHttpAnswer> windowAnswer_;
  std::optional<std::chrono::steady_clock::time_point> windowStart_;
  std::vector<TestHttpRequest> requests_;
};
