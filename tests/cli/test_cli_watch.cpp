// sitelark-cli --watch on a copy of a tiny site edited while it watches: after
// each edit the state its change lines build up (the broken links, the
// totals) must be the one a fresh run on the same disk reports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../core/TestHttpServer.h"
#include "CliRun.h"

namespace {

using namespace cli;

// Generous: a loaded machine under the sanitizers may take long; a passing
// run never waits for it.
constexpr auto kPatience = std::chrono::seconds(30);

// The watching program as a child whose standard output and error come back
// through one pipe, a line at a time.
class TWatchingCli {
 public:
  TWatchingCli(std::vector<std::string> args, const std::string& cwd) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    std::vector<std::string> words{SITELARK_CLI};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(cwd.c_str()) != 0 || ::dup2(fds[1], 1) < 0 || ::dup2(fds[1], 2) < 0) ::_exit(126);
      ::close(fds[0]);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    fd_ = fds[0];
  }
  ~TWatchingCli() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(fd_);
  }

  // The next line, or nullopt when none comes before the deadline.
  std::optional<std::string> Line(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        seen_ += line + '\n';
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) {
        ended_ = true;
        return std::nullopt;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Reads until a line matches; false when none does in time.
  bool WaitFor(const std::regex& pattern) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (const auto line = Line(deadline))
      if (std::regex_search(*line, pattern)) return true;
    return false;
  }

  void Signal(int signal) { ::kill(pid_, signal); }

  // Sends the signal (0: none) and returns the exit status (-1: not a normal exit).
  int Stop(int signal) {
    ::kill(pid_, signal);
    int status = 0;
    const pid_t waited = ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::string& Seen() const { return seen_; }
  // Whether its output has come to its end: the program ended.
  bool Ended() const { return ended_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;
  std::string seen_;
  bool ended_ = false;
};

// What the report says: each broken link by its place, and the totals.
struct TShownState {
  std::map<std::string, std::string> problems;  // "page:line:col" -> "state: link (reason)"
  int pages = -1, links = -1, broken = -1;
  bool operator==(const TShownState&) const = default;
};

std::string describe(const TShownState& s) {
  std::string text = std::to_string(s.pages) + " pages, " + std::to_string(s.links) + " links, " +
                     std::to_string(s.broken) + " broken\n";
  for (const auto& [at, what] : s.problems) text += "  " + at + ": " + what + '\n';
  return text;
}

const std::regex kReportProblem(R"(^(.*:\d+:\d+): ((broken|unverified): .*)$)");
const std::regex kSummary(R"(^(\d+) pages? read, (\d+) links?, (\d+) broken)");
const std::regex kChangeProblem(R"(^(broken|unverified): (.*?:\d+:\d+): (.*)$)");
const std::regex kMended(R"(^mended: (.*?:\d+:\d+): )");
const std::regex kTotals(R"(^totals: (\d+) pages, (\d+) links, (\d+) broken)");

// A report line read into the state; true on its summary line.
bool readReportLine(const std::string& line, TShownState& state) {
  std::smatch m;
  if (std::regex_search(line, m, kReportProblem)) state.problems[m[1]] = m[2];
  if (!std::regex_search(line, m, kSummary)) return false;
  state.pages = std::stoi(m[1]);
  state.links = std::stoi(m[2]);
  state.broken = std::stoi(m[3]);
  return true;
}

// A change line applied to the state; true on its totals line.
bool applyChangeLine(const std::string& line, TShownState& state) {
  std::smatch m;
  if (std::regex_search(line, m, kChangeProblem))
    state.problems[m[2]] = m[1].str() + ": " + m[3].str();
  if (std::regex_search(line, m, kMended)) state.problems.erase(m[1]);
  if (!std::regex_search(line, m, kTotals)) return false;
  state.pages = std::stoi(m[1]);
  state.links = std::stoi(m[2]);
  state.broken = std::stoi(m[3]);
  return true;
}

TShownState freshState(const std::vector<std::string>& args, const std::string& cwd, int* status) {
  const Result r = cli::Run(SITELARK_CLI, args, cwd);
  TShownState state;
  for (const std::string& line : SplitLines(r.out)) readReportLine(line, state);
  if (status) *status = r.status;
  return state;
}

void writeFile(const fs::path& file, const std::string& text) { WriteFile(file, text); }

// Written beside the page, then renamed over it, as editors save.
void saveByRename(const fs::path& file, const std::string& text) {
  const fs::path temp = file.parent_path() / ("." + file.filename().string() + ".tmp");
  WriteFile(temp, text);
  fs::rename(temp, file);
}

const std::string kA = "<!DOCTYPE html>\n<title>A</title>\n<a href=\"index.html\">home</a>\n";

struct TEditCase {
  const char* what;
  std::function<void(const fs::path&)> edit;
  std::vector<const char*> lines;  // patterns of change lines the batch must give
};

const std::vector<TEditCase>& editCases() {
  static const std::vector<TEditCase> cases = {
      {"break a link",
       [](const fs::path& d) { writeFile(d / "a.html", kA + "<a href=\"x.html\">x</a>\n"); },
       {R"(^broken: a\.html:4:\d+: x\.html -> .*x\.html \(not found\)$)"}},
      {"mend it",
       [](const fs::path& d) { writeFile(d / "a.html", kA + "<a href=\"c.html\">c</a>\n"); },
       {R"(^mended: a\.html:4:\d+: x\.html$)"}},
      {"create a missing target",
       [](const fs::path& d) { writeFile(d / "later.html", "<a href=\"a.html\">a</a>\n"); },
       {R"(^mended: index\.html:5:\d+: later\.html$)", R"(^page added: later\.html$)"}},
      {"add a page",
       [](const fs::path& d) {
         writeFile(d / "new.html", "<p>new</p>\n");
         writeFile(d / "later.html", "<a href=\"a.html\">a</a>\n<a href=\"new.html\">new</a>\n");
       },
       {R"(^page added: new\.html$)"}},
      {"rename a page others link",
       [](const fs::path& d) { fs::rename(d / "c.html", d / "c2.html"); },
       {R"(^page dropped: c\.html$)", R"(^broken: index\.html:4:\d+: c\.html#sec)",
        R"(^broken: a\.html:4:\d+: c\.html)"}},
      {"rename it back",
       [](const fs::path& d) { fs::rename(d / "c2.html", d / "c.html"); },
       {R"(^page added: c\.html$)", R"(^mended: index\.html:4:)"}},
      {"delete an anchor a fragment link names",
       [](const fs::path& d) {
         writeFile(d / "c.html", "<h2>Section</h2>\n<a href=\"a.html\">a</a>\n");
       },
       {R"(^broken: index\.html:4:\d+: c\.html#sec .*\(missing anchor\)$)"}},
      // Only the ids differ from the page as last read: the map must not stand.
      {"put the anchor back, by rename",
       [](const fs::path& d) {
         saveByRename(d / "c.html", "<h2 id=\"sec\">Section</h2>\n<a href=\"a.html\">a</a>\n");
       },
       {R"(^mended: index\.html:4:\d+: c\.html#sec$)"}},
      {"save by rename",
       [](const fs::path& d) { saveByRename(d / "a.html", kA + "<a href=\"y.html\">y</a>\n"); },
       {R"(^broken: a\.html:4:\d+: y\.html)"}},
      {"a burst of 1,000 changes",
       [](const fs::path& d) {
         for (int i = 0; i < 1000; ++i)
           writeFile(d / ("p" + std::to_string(i) + ".html"),
                     "<a href=\"p" + std::to_string(i + 1) + ".html\">next</a>\n" +
                         (i % 100 == 0 ? "<a href=\"gone" + std::to_string(i) + ".html\">g</a>\n"
                                       : std::string()));
         writeFile(d / "later.html", "<a href=\"p0.html\">the chain</a>\n");
       },
       {R"(^page added: p999\.html$)", R"(^page dropped: new\.html$)"}},
  };
  return cases;
}

// Reads change lines until the state they build is the fresh one.
::testing::AssertionResult followsTo(TWatchingCli& cli, TShownState& shown,
                                     const TShownState& fresh, std::string& batchLines) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!(shown == fresh)) {
    bool totals = false;
    while (!totals) {
      const auto line = cli.Line(deadline);
      if (!line)
        return ::testing::AssertionFailure() << "the watch shows\n"
                                             << describe(shown) << "a fresh map\n"
                                             << describe(fresh) << "after the lines\n"
                                             << batchLines;
      batchLines += *line + '\n';
      totals = applyChangeLine(*line, shown);
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(CliWatch, EachEditEndsInTheStateAFreshMapReports) {
  TempDir dir;
  fs::copy(kData + "/watch", dir.path(), fs::copy_options::recursive);
  const std::vector<std::string> args{"--all", "--threads", "2", "index.html"};
  std::vector<std::string> watchArgs{"--watch"};
  watchArgs.insert(watchArgs.end(), args.begin(), args.end());
  TWatchingCli cli(watchArgs, dir.path().string());
  TShownState shown;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (std::optional<std::string> line;
       (line = cli.Line(deadline)) && !readReportLine(*line, shown);) {
  }
  ASSERT_EQ(shown, freshState(args, dir.path().string(), nullptr)) << cli.Seen();
  ASSERT_TRUE(cli.WaitFor(std::regex("^sitelark-cli: following \\d+ director"))) << cli.Seen();
  for (const TEditCase& c : editCases()) {
    SCOPED_TRACE(c.what);
    c.edit(dir.path());
    const TShownState fresh = freshState(args, dir.path().string(), nullptr);
    std::string batchLines;
    ASSERT_TRUE(followsTo(cli, shown, fresh, batchLines));
    for (const char* pattern : c.lines)
      EXPECT_TRUE(std::regex_search(batchLines, std::regex(pattern, std::regex::multiline)))
          << pattern << " not in\n"
          << batchLines;
  }
  int freshStatus = -1;
  freshState(args, dir.path().string(), &freshStatus);
  EXPECT_EQ(freshStatus, 1);
  EXPECT_EQ(cli.Stop(SIGINT), freshStatus) << cli.Seen();
}

// A page that links a.html, then each of the server's paths, a line each.
std::string linksTo(const TestHttpServer& server, const std::vector<std::string>& paths) {
  std::string text = "<!DOCTYPE html>\n<title>web</title>\n<a href=\"a.html\">a</a>\n";
  for (const std::string& path : paths) text += "<a href=\"" + server.Url(path) + "\">w</a>\n";
  return text;
}

// Fresh runs send this header, so that the watching program's requests are
// told from theirs.
const std::vector<std::string> kFreshHeader{"--header", "X-Run: fresh"};

// The requests the watching program made, by path and query.
std::map<std::string, int> watchRequests(const TestHttpServer& server) {
  std::map<std::string, int> made;
  for (const TestHttpRequest& r : server.Requests())
    if (!r.headers.count("x-run")) ++made[r.target];
  return made;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Reads the first report of a watch into shown; true when it is the one a
// fresh run gives and the watch then follows the disk.
::testing::AssertionResult startsAsAFreshRun(TWatchingCli& cli, TShownState& shown,
                                             const TShownState& fresh) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (std::optional<std::string> line;
       (line = cli.Line(deadline)) && !readReportLine(*line, shown);) {
  }
  if (!(shown == fresh))
    return ::testing::AssertionFailure() << "the watch shows\n"
                                         << describe(shown) << "a fresh map\n"
                                         << describe(fresh) << cli.Seen();
  if (!cli.WaitFor(std::regex("^sitelark-cli: following \\d+ director")))
    return ::testing::AssertionFailure() << "not following\n" << cli.Seen();
  return ::testing::AssertionSuccess();
}

// With --check each web address is requested once: a link to a new address
// costs one request and shows its verdict, a link to an address checked
// before costs none on whatever page it stands, and each batch ends in the
// state a fresh --check run reports.
TEST(CliWatch, EachWebAddressIsCheckedOnce) {
  TestHttpServer server;
  TempDir dir;
  const fs::path& d = dir.path();
  writeFile(d / "index.html", linksTo(server, {"/found.htm", "/gone.htm"}));
  writeFile(d / "a.html", "<a href=\"" + server.Url("/found.htm") + "\">w</a>\n");
  const std::vector<std::string> args{"--check", "--all", "index.html"};
  TWatchingCli cli(joined({"--watch"}, args), d.string());
  TShownState shown;
  ASSERT_TRUE(
      startsAsAFreshRun(cli, shown, freshState(joined(kFreshHeader, args), d.string(), nullptr)));
  std::map<std::string, int> requests{{"/found.htm", 1}, {"/gone.htm", 1}};
  ASSERT_EQ(watchRequests(server), requests);

  const std::string web = R"(http://127\.0\.0\.1:\d+)";
  struct TWebEdit {
    const char* what;
    std::function<void()> edit;
    std::vector<std::string> lines;  // patterns of change lines the batch must give
    std::vector<std::string> asked;  // the requests it makes
  } edits[] = {
      {"a link to a new address that is gone",
       [&] {
         saveByRename(d / "index.html", linksTo(server, {"/found.htm", "/gone.htm", "/nothing-1"}));
       },
       {"^broken: index\\.html:6:\\d+: " + web + "/nothing-1 \\(HTTP 404\\)$"},
       {"/nothing-1"}},
      {"a new page whose links name addresses checked before",
       [&] {
         writeFile(d / "b.html", "<a href=\"" + server.Url("/gone.htm") + "\">w</a>\n<a href=\"" +
                                     server.Url("/nothing-1") + "\">w</a>\n");
         saveByRename(d / "a.html", "<a href=\"" + server.Url("/found.htm") +
                                        "\">w</a>\n<a href=\"b.html\">b</a>\n");
       },
       {"^page added: b\\.html$",
        "^broken: b\\.html:1:\\d+: " + web + "/gone\\.htm \\(HTTP 404\\)$",
        "^broken: b\\.html:2:\\d+: " + web + "/nothing-1 \\(HTTP 404\\)$"},
       {}},
      {"a link to a new address that is found, and one taken out",
       [&] {
         saveByRename(d / "index.html",
                      linksTo(server, {"/found.htm", "/found.htm?2", "/nothing-1"}));
       },
       {"^mended: index\\.html:5:\\d+: " + web + "/gone\\.htm$"},
       {"/found.htm?2"}},
  };
  for (const TWebEdit& e : edits) {
    SCOPED_TRACE(e.what);
    e.edit();
    const TShownState fresh = freshState(joined(kFreshHeader, args), d.string(), nullptr);
    std::string batchLines;
    ASSERT_TRUE(followsTo(cli, shown, fresh, batchLines));
    for (const std::string& pattern : e.lines)
      EXPECT_TRUE(std::regex_search(batchLines, std::regex(pattern, std::regex::multiline)))
          << pattern << " not in\n"
          << batchLines;
    for (const std::string& target : e.asked) ++requests[target];
    EXPECT_EQ(watchRequests(server), requests) << batchLines;
  }
  int freshStatus = -1;
  freshState(joined(kFreshHeader, args), d.string(), &freshStatus);
  EXPECT_EQ(freshStatus, 1);
  EXPECT_EQ(cli.Stop(SIGINT), freshStatus) << cli.Seen();
}

// With --cache the watch takes found results from it as a run does: a second
// watch asks again for no found address the first one checked, neither at its
// start nor when a link to one comes back; broken ones are asked again.
TEST(CliWatch, TheCacheSparesTheRequestsForFoundLinks) {
  TestHttpServer server;
  TempDir dir;
  const fs::path site = dir.path() / "site";
  writeFile(site / "index.html", linksTo(server, {"/found.htm", "/gone.htm"}));
  writeFile(site / "a.html", "<p>a</p>\n");
  const std::vector<std::string> args{"--check", "--all", "index.html"};
  const std::vector<std::string> watchArgs =
      joined({"--watch", "--cache", dir / "links.cache"}, args);
  // Each watch: the requests of its start, then an edit and the requests it makes.
  struct TWatchRun {
    std::map<std::string, int> atStart;
    std::vector<std::string> links;  // the root page's after the edit
    std::map<std::string, int> afterEdit;
  } runs[] = {
      {{{"/found.htm", 1}, {"/gone.htm", 1}},
       {"/found.htm", "/gone.htm", "/slow/a.htm"},
       {{"/found.htm", 1}, {"/gone.htm", 1}, {"/slow/a.htm", 1}}},
      {{{"/gone.htm", 1}},
       {"/found.htm", "/gone.htm", "/slow/a.htm", "/nothing-2"},
       {{"/gone.htm", 1}, {"/nothing-2", 1}}},
  };
  for (const TWatchRun& run : runs) {
    SCOPED_TRACE(run.links.size());
    server.ClearRequests();
    TWatchingCli cli(watchArgs, site.string());
    TShownState shown;
    ASSERT_TRUE(startsAsAFreshRun(cli, shown,
                                  freshState(joined(kFreshHeader, args), site.string(), nullptr)));
    EXPECT_EQ(watchRequests(server), run.atStart);
    saveByRename(site / "index.html", linksTo(server, run.links));
    std::string batchLines;
    ASSERT_TRUE(followsTo(
        cli, shown, freshState(joined(kFreshHeader, args), site.string(), nullptr), batchLines));
    EXPECT_EQ(watchRequests(server), run.afterEdit) << batchLines;
    // The link to /slow/a.htm taken out again: the next watch finds it only
    // in the cache.
    saveByRename(site / "index.html", linksTo(server, {"/found.htm", "/gone.htm"}));
    ASSERT_TRUE(followsTo(
        cli, shown, freshState(joined(kFreshHeader, args), site.string(), nullptr), batchLines));
    EXPECT_EQ(watchRequests(server), run.afterEdit) << batchLines;
    EXPECT_EQ(cli.Stop(SIGINT), 1) << cli.Seen();
  }
}

// SIGINT while a batch's new links are checked ends the watch with the
// status of the map it told last, and that map says which links were not
// checked; what was checked is kept in the cache, and no temporary file is
// left. The signal is sent once the link before the one that never answers
// is judged: with one request to a host at a time, the pass asks for a
// further link only after judging those before it.
TEST(CliWatch, SigintDuringABatchsCheckKeepsWhatWasChecked) {
  TestHttpServer server;
  TempDir dir;
  const fs::path site = dir.path() / "site";
  writeFile(site / "index.html", linksTo(server, {"/found.htm", "/gone.htm"}));
  writeFile(site / "a.html", "<p>a</p>\n");
  TWatchingCli cli({"--watch", "--check", "--all", "--host-jobs", "1", "--timeout", "600",
                    "--cache", dir / "links.cache", "index.html"},
                   site.string());
  ASSERT_TRUE(cli.WaitFor(std::regex("^sitelark-cli: following \\d+ director"))) << cli.Seen();
  saveByRename(site / "index.html",
               linksTo(server, {"/found.htm", "/gone.htm", "/found.htm?new", "/hang.htm"}));
  // Not a time-out of the test: a bound on a fault that would hang it.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (server.Hits("/hang.htm") < 1 && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(server.Hits("/hang.htm"), 1) << cli.Seen();
  cli.Signal(SIGINT);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (cli.Line(deadline)) {
  }
  ASSERT_TRUE(cli.Ended()) << cli.Seen();
  EXPECT_EQ(cli.Stop(0), 1);  // /gone.htm is broken
  server.ReleaseHung();
  for (const std::string pattern :
       {R"(^unverified: index\.html:7:\d+: http://127\.0\.0\.1:\d+/hang\.htm )"
        R"(\(not checked: the run was interrupted\)$)",
        R"(^sitelark-cli: interrupted: the web links not checked are unverified$)"})
    EXPECT_TRUE(std::regex_search(cli.Seen(), std::regex(pattern, std::regex::multiline)))
        << pattern << " not in\n"
        << cli.Seen();
  std::vector<std::string> cached;
  for (const std::string& line : SplitLines(ReadFile(dir.path() / "links.cache")))
    cached.push_back(line.substr(line.rfind('\t') + 1));
  ASSERT_FALSE(cached.empty());
  cached.erase(cached.begin());  // the header line
  EXPECT_EQ(cached,
            (std::vector<std::string>{server.Url("/found.htm"), server.Url("/found.htm?new"),
                                      server.Url("/gone.htm")}));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"links.cache", "site"}));
}

// SIGINT during the first map's check ends the run as it ends one without
// --watch, with 128 + the signal, and nothing is followed.
TEST(CliWatch, SigintDuringTheFirstCheckEndsTheRun) {
  TestHttpServer server;
  TempDir dir;
  writeFile(dir.path() / "index.html", linksTo(server, {"/found.htm", "/hang.htm"}));
  writeFile(dir.path() / "a.html", "<p>a</p>\n");
  TWatchingCli cli({"--watch", "--check", "--all", "--timeout", "600", "index.html"},
                   dir.path().string());
  // Not a time-out of the test: a bound on a fault that would hang it.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (server.Hits("/hang.htm") < 1 && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(server.Hits("/hang.htm"), 1) << cli.Seen();
  cli.Signal(SIGINT);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (cli.Line(deadline)) {
  }
  ASSERT_TRUE(cli.Ended()) << cli.Seen();
  EXPECT_EQ(cli.Seen().find("following"), std::string::npos) << cli.Seen();
  EXPECT_EQ(cli.Stop(0), 130) << cli.Seen();
  server.ReleaseHung();
}

// One JSON object a batch, on one line, read by Python's parser; SIGINT on a
// clean site ends with 0, under --depth as well.
TEST(CliWatch, JsonGivesAnObjectPerBatchAndSigintTheStatusOfTheLastMap) {
  TempDir dir;
  fs::copy(kData + "/watch", dir.path(), fs::copy_options::recursive);
  TWatchingCli cli({"--watch", "--depth", "4", "--format", "json", "index.html"},
                   dir.path().string());
  ASSERT_TRUE(cli.WaitFor(std::regex("^sitelark-cli: following \\d+ director"))) << cli.Seen();
  writeFile(dir.path() / "later.html", "<p>written</p>\n");
  ASSERT_TRUE(cli.WaitFor(std::regex("^\\{\"broken\":"))) << cli.Seen();
  const std::string line = SplitLines(cli.Seen()).back();
  const Result parsed =
      cli::Run("python3",
               {"-c",
                "import json,sys; d=json.loads(sys.stdin.read()); "
                "print(d['pages_added'], d['broken'], [m['line'] for m in d['mended']], "
                "d['totals']['broken'])"},
               "", line);
  EXPECT_EQ(parsed.out, "['later.html'] [] [5] 0\n") << line << parsed.err;
  // A page saved again with other text but the same links, twice: the first
  // save is mapped afresh (nothing is known of the page's links before), the
  // second finds them as they were and lets the map stand; then a link
  // changes and the map is made again.
  const std::string a = kA + "<a href=\"c.html\">c</a>\n";
  const std::string ends[] = {"mapped_afresh\":true}$", "mapped_afresh\":false}$",
                              "mapped_afresh\":true}$"};
  const std::string texts[] = {a + "<p>more</p>\n", a + "<p>more still</p>\n",
                               a + "<a href=\"z.html\">z</a>\n"};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    saveByRename(dir.path() / "a.html", texts[k]);
    ASSERT_TRUE(cli.WaitFor(std::regex("^\\{\"broken\":"))) << cli.Seen();
    const std::string batch = SplitLines(cli.Seen()).back();
    EXPECT_TRUE(std::regex_search(batch, std::regex(ends[k]))) << batch;
    EXPECT_EQ(batch.find("\"broken\":[]") == std::string::npos, k == 2) << batch;
  }
  saveByRename(dir.path() / "a.html", a);
  ASSERT_TRUE(cli.WaitFor(std::regex("\"mended\":\\[\\{"))) << cli.Seen();
  EXPECT_EQ(cli.Stop(SIGINT), 0) << cli.Seen();
}

// Under --all a page saved with other links is read again where it stands,
// pages it newly reaches or no longer reaches with it; a name made or gone
// that links name is judged again in place.
TEST(CliWatch, APageSavedWithOtherLinksIsReadAgainInPlace) {
  TempDir dir;
  fs::copy(kData + "/watch", dir.path(), fs::copy_options::recursive);
  TWatchingCli cli({"--watch", "--all", "--format", "json", "index.html"}, dir.path().string());
  ASSERT_TRUE(cli.WaitFor(std::regex("^sitelark-cli: following \\d+ director"))) << cli.Seen();
  struct TStep {
    std::function<void()> edit;
    const char* batch;  // the pattern of the batch's JSON line
  };
  const fs::path a = dir.path() / "a.html";
  const TStep steps[] = {
      // A file made after the map, named by no link until the page names it:
      // the disk is asked as it is now, not as its directory was listed.
      {[&] {
         writeFile(dir.path() / "e.png", "png");
         saveByRename(a, kA + "<a href=\"c.html\">c</a>\n<img src=\"e.png\">\n");
       },
       R"(^\{"broken":\[\],"mended":\[\],.*"links":7,"broken":1,.*"mapped_afresh":false\}$)"},
      {[&] { saveByRename(a, kA + "<a href=\"c.html\">c</a>\n<a href=\"d.html\">d</a>\n"); },
       R"(^\{"broken":\[\{"page":"a.html","line":5,.*"reason":"not found"\}\],"mended":\[\],.*"broken":2,.*"mapped_afresh":false\}$)"},
      {[&] { writeFile(dir.path() / "d.html", "<a href=\"c.html#sec\">c</a>\n"); },
       R"("mended":\[\{"page":"a.html","line":5,.*"pages_added":\["d.html"\].*"mapped_afresh":false\}$)"},
      {[&] { saveByRename(a, kA); },
       R"(^\{"broken":\[\],"mended":\[\],"pages_added":\[\],"pages_dropped":\["d.html"\].*"mapped_afresh":false\}$)"},
      // A page newly reached is read in place; so is one that no link names any more.
      {[&] {
         writeFile(dir.path() / "f.html", "<a href=\"g.html\">g</a>\n");
         saveByRename(a, kA + "<a href=\"f.html\">f</a>\n");
       },
       R"("broken":\[\{"page":"f.html","line":1,.*"pages_added":\["f.html"\],"pages_dropped":\[\].*"mapped_afresh":false\}$)"},
      {[&] { saveByRename(a, kA); },
       R"("mended":\[\{"page":"f.html","line":1,.*"pages_dropped":\["f.html"\].*"mapped_afresh":false\}$)"},
      // A missing target made, a page others link renamed away: judged again in place.
      {[&] { writeFile(dir.path() / "later.html", "<a href=\"a.html\">a</a>\n"); },
       R"("mended":\[\{"page":"index.html","line":5,.*"pages_added":\["later.html"\],.*"broken":0,.*"mapped_afresh":false\}$)"},
      {[&] { fs::rename(dir.path() / "c.html", dir.path() / "c2.html"); },
       R"(^\{"broken":\[\{"page":"index.html","line":4,.*"pages_dropped":\["c.html"\].*"mapped_afresh":false\}$)"},
      // A directory made: mapped afresh.
      {[&] { saveByRename(a, kA + "<a href=\"sub/x.html\">x</a>\n"); },
       R"(^\{"broken":\[\{"page":"a.html","line":4,.*"mapped_afresh":false\}$)"},
      {[&] {
         // Made whole beside it, then renamed into place: one change.
         fs::create_directory(dir.path() / ".sub");
         writeFile(dir.path() / ".sub" / "x.html", "<p>x</p>\n");
         fs::rename(dir.path() / ".sub", dir.path() / "sub");
       },
       R"("mended":\[\{"page":"a.html","line":4,.*"mapped_afresh":true\}$)"},
  };
  for (const TStep& step : steps) {
    step.edit();
    ASSERT_TRUE(cli.WaitFor(std::regex("^\\{\"broken\":"))) << cli.Seen();
    const std::string batch = SplitLines(cli.Seen()).back();
    EXPECT_TRUE(std::regex_search(batch, std::regex(step.batch))) << batch;
  }
  EXPECT_EQ(cli.Stop(SIGINT), 1) << cli.Seen();
}

}  // namespace
