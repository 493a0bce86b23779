// Peak memory of a remote check pass over 2,000 links whose answers are
// 300,000 bytes long: once with links that each qualify for the 262,144-byte
// read (an .htm page whose query names the host, after a found link), once
// with links that take the 512-byte read. A pass holds one response buffer per
// request in flight, so the two peaks should differ by less than 5 MB.
//
// Every measurement runs in a process of its own (peak memory only grows), and
// the loopback server runs in another, so that only the check is counted.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../tests/core/TestHttpServer.h"
#include "CurlHttpClient.h"
#include "twWebView.h"

namespace fs = std::filesystem;

namespace {

constexpr int kLinks = 2000;
constexpr std::size_t kAnswerSize = 300000;

struct Figures {
  long peakKb = 0;
  int found = 0;
  double seconds = 0;
};

// The server process: answers until the parent ends it.
pid_t startServer(int& port) {
  int portPipe[2];
  if (::pipe(portPipe) != 0) std::exit(2);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(portPipe[0]);
    TestHttpServer server;
    TestHttpAnswer big;
    big.body.assign(kAnswerSize, 'b');
    server.RoutePrefix("/big/", big);
    const int p = server.Port();
    if (::write(portPipe[1], &p, sizeof p) != sizeof p) _exit(2);
    for (;;) ::pause();
  }
  ::close(portPipe[1]);
  if (::read(portPipe[0], &port, sizeof port) != sizeof port) std::exit(2);
  ::close(portPipe[0]);
  return pid;
}

void writePage(const fs::path& file, const std::string& host, bool longRead) {
  std::ofstream page(file, std::ios::binary);
  page << "<html><body>\n";
  for (int i = 0; i < kLinks; ++i) {
    page << "<a href=\"http://" << host << "/big/p" << i << ".htm";
    if (longRead) page << "?from=" << host;
    page << "\">" << i << "</a>\n";
  }
  page << "</body></html>\n";
}

// Maps the page, checks it when asked, and reports the process's peak.
Figures measure(const fs::path& page, bool check) {
  int out[2];
  if (::pipe(out) != 0) std::exit(2);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    Figures f;
    {
      TWebView view;
      view.SetHttpClient(std::make_shared<TCurlHttpClient>());
      view.SetRootPage(page.string());
      view.Expand(view.Items().GetFirstNode(), false);
      const auto start = std::chrono::steady_clock::now();
      if (check) view.CheckRemoteLinks();
      f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      for (int i = 0; i < view.Items().Count(); ++i)
        f.found += view.Items().Item(i)->State() == TLinkState::Found;
      rusage usage{};
      ::getrusage(RUSAGE_SELF, &usage);
      f.peakKb = usage.ru_maxrss;
    }
    if (::write(out[1], &f, sizeof f) != sizeof f) _exit(2);
    _exit(0);
  }
  ::close(out[1]);
  Figures f;
  if (::read(out[0], &f, sizeof f) != sizeof f) std::exit(2);
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  return f;
}

}  // namespace

int main() {
  int port = 0;
  const pid_t server = startServer(port);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const fs::path dir =
      fs::temp_directory_path() / ("sitelark-bench-memory-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  writePage(dir / "long.htm", host, true);
  writePage(dir / "short.htm", host, false);

  const Figures mapped = measure(dir / "long.htm", false);
  const Figures shortRead = measure(dir / "short.htm", true);
  const Figures longRead = measure(dir / "long.htm", true);
  fs::remove_all(dir);

  std::printf("%-24s %10s %8s %8s\n", "pass", "peak MB", "found", "s");
  const auto row = [](const char* name, const Figures& f) {
    std::printf("%-24s %10.1f %8d %8.2f\n", name, f.peakKb / 1024.0, f.found, f.seconds);
  };
  row("mapped, not checked", mapped);
  row("512-byte reads", shortRead);
  row("262,144-byte reads", longRead);
  const double difference = (longRead.peakKb - shortRead.peakKb) / 1024.0;
  std::printf("difference %.1f MB (goal: under 5 MB): %s\n", difference,
              difference < 5 ? "met" : "NOT met");
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  return difference < 5 && longRead.found == kLinks + 1 && shortRead.found == kLinks + 1 ? 0 : 1;
}
