// Runs the built sitelark-cli (or any program) as a separate process and reads
// back what it wrote; json and csv reports are read by Python's own parsers.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace cli {

namespace fs = std::filesystem;

inline const std::string kData = std::string(SITELARK_TEST_DATA) + "/cli";

struct Result {
  int status = -1;  // exit status; -1 when the program did not exit normally
  std::string out;
  std::string err;
  long maxRssKb = 0;  // the most memory the program held resident, in KiB
};

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A fresh directory, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "sitelark-cli-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~TempDir() { fs::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// Runs program (looked up on PATH when it has no slash) in cwd (empty: this
// process's), with input on standard input; standard output and error go to
// files, so that neither can block the other.
inline Result Run(const std::string& program, const std::vector<std::string>& args,
                  const std::string& cwd = "", const std::string& input = "") {
  TempDir io;
  WriteFile(io.path() / "in", input);
  const std::string in = io / "in", out = io / "out", err = io / "err";
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only calls that are safe after fork in a threaded process.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    const int fds[3] = {::open(in.c_str(), O_RDONLY),
                        ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                        ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)};
    for (int k = 0; k < 3; ++k)
      if (fds[k] < 0 || ::dup2(fds[k], k) < 0) ::_exit(126);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  Result result;
  int status = 0;
  rusage usage{};
  if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    result.maxRssKb = usage.ru_maxrss;
  }
  result.out = ReadFile(out);
  result.err = ReadFile(err);
  return result;
}

// Runs program with standard output and error going to the files out and err
// (made anew; they may be one name) and, when fileSizeLimit is not 0, with
// that limit on every file it writes (RLIMIT_FSIZE: a write beyond it raises
// SIGXFSZ) and no core file. Returns the status waitpid gives.
inline int RunToFiles(const std::string& program, const std::vector<std::string>& args,
                      const std::string& out, const std::string& err, const std::string& cwd = "",
                      rlim_t fileSizeLimit = 0) {
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errFd = err == out ? outFd : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (outFd < 0 || errFd < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0) ::_exit(126);
    if (fileSizeLimit != 0) {
      const rlimit size{fileSizeLimit, fileSizeLimit}, core{0, 0};
      if (::setrlimit(RLIMIT_FSIZE, &size) != 0 || ::setrlimit(RLIMIT_CORE, &core) != 0)
        ::_exit(126);
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = -1;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

// Runs the program by the classic rules unless the arguments name the rules:
// most tests here pin the classic behaviour.
inline Result RunCli(std::vector<std::string> args, const std::string& cwd = "") {
  bool rulesGiven = false;
  for (const std::string& a : args) rulesGiven = rulesGiven || a.rfind("--rules", 0) == 0;
  if (!rulesGiven) args.insert(args.begin(), {"--rules", "classic"});
  return Run(SITELARK_CLI, args, cwd);
}

// Python: a class Cells that gathers the rows of cells of rendered HTML
// tables, for tests that read the markdown report as a renderer shows it.
inline const std::string kPythonTableCells = R"py(
from html.parser import HTMLParser
class Cells(HTMLParser):
    def __init__(self):
        super().__init__(); self.rows = []; self.cell = None
    def handle_starttag(self, tag, attrs):
        if tag == "tr": self.rows.append([])
        if tag in ("td", "th"): self.cell = ""
    def handle_endtag(self, tag):
        if tag in ("td", "th"): self.rows[-1].append(self.cell); self.cell = None
    def handle_data(self, data):
        if self.cell is not None: self.cell += data
)py";

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A json report read by Python's json module and written back one record a
// line, the fields joined by tabs: page, line, link, kind, state and, for a
// checked link, reason; then "totals", pages, links, broken, unverified,
// errors. Texts come back in UTF-8, a link that is not UTF-8 as the raw bytes
// of its link_bytes.
// A report that is not valid json gives the parser's complaint instead.
inline std::vector<std::string> JsonRecords(const std::string& json) {
  static const char* const script = R"(
import json, sys
d = json.loads(sys.stdin.buffer.read().decode("utf-8"))
def link(r):  # the raw bytes of a name that is not UTF-8 are in link_bytes
    if "link_bytes" in r:
        assert r["link_bytes"].encode("latin-1").decode("utf-8", "replace") == r["link"], r
        return r["link_bytes"].encode("latin-1")
    return r["link"].encode("utf-8")
rows = [[r["page"].encode("utf-8"), str(r["line"]).encode(), link(r), r["kind"].encode(),
         r["state"].encode()] + ([r["reason"].encode("utf-8")] if "reason" in r else [])
        for r in d.get("links", [])]
t = d["totals"]
rows.append([b"totals"] + [str(t[k]).encode() for k in ("pages", "links", "broken", "unverified", "errors")])
assert isinstance(t["seconds"], float)
sys.stdout.buffer.write(b"".join(b"\t".join(r) + b"\n" for r in rows))
)";
  const Result r = Run("python3", {"-c", script}, "", json);
  if (r.status != 0) return {"json parser failed: " + r.err};
  return SplitLines(r.out);
}

// A csv report read by Python's csv module (every record must have its eight
// fields), each record's first six fields (all but the target, which the
// web rules' tests read, and the reason code) joined by tabs; bytes stay as
// they were.
inline std::vector<std::string> CsvRecords(const std::string& csv) {
  static const char* const script = R"(
import csv, io, sys
rows = list(csv.reader(io.TextIOWrapper(sys.stdin.buffer, encoding="latin-1", newline=""), strict=True))
assert all(len(r) == 8 for r in rows), rows
sys.stdout.buffer.write("".join("\t".join(r[:6]) + "\n" for r in rows).encode("latin-1"))
)";
  const Result r = Run("python3", {"-c", script}, "", csv);
  if (r.status != 0) return {"csv parser failed: " + r.err};
  return SplitLines(r.out);
}

}  // namespace cli
