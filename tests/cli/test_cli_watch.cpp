// sitelark-cli --watch on a copy of a tiny site edited while it watches: after
// each edit the state its change lines build up (the broken links, the
// totals) must be the one a fresh run on the same disk reports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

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
      if (n <= 0) return std::nullopt;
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

  // Sends the signal and returns the exit status (-1: not a normal exit).
  int Stop(int signal) {
    ::kill(pid_, signal);
    int status = 0;
    const pid_t waited = ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::string& Seen() const { return seen_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;
  std::string seen_;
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
// pages it newly reaches or no longer reaches with it; a name made on disk
// that a link named maps the site afresh.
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
       R"("mended":\[\{"page":"a.html","line":5,.*"pages_added":\["d.html"\].*"mapped_afresh":true\}$)"},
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
  };
  for (const TStep& step : steps) {
    step.edit();
    ASSERT_TRUE(cli.WaitFor(std::regex("^\\{\"broken\":"))) << cli.Seen();
    const std::string batch = SplitLines(cli.Seen()).back();
    EXPECT_TRUE(std::regex_search(batch, std::regex(step.batch))) << batch;
  }
  EXPECT_EQ(cli.Stop(SIGINT), 1) << cli.Seen();
}

TEST(CliWatch, RefusedWithCheck) {
  const Result r = cli::Run(SITELARK_CLI, {"--watch", "--check", kData + "/watch/index.html"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--watch does not check web links yet"), std::string::npos) << r.err;
}

}  // namespace
