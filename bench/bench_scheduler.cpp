// The remote check's schedule for links listed in blocks: 5 loopback hosts ×
// 80 links, each answered after 200 ms, at the default limits (16 at once, 4
// to one host). The bound is max(links per host × latency / host jobs, links ×
// latency / jobs) = max(4 s, 5 s) = 5 s; the program prints each pass's time
// and its ratio to the bound. Built against another core library (an older
// commit), the same source measures the schedule before a change.
//
//   bench_scheduler [passes]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../tests/core/TestHttpServer.h"
#include "CurlHttpClient.h"
#include "twWebView.h"

namespace fs = std::filesystem;

namespace {

constexpr int kHosts = 5;
constexpr int kLinksPerHost = 80;
constexpr int kLatencyMs = 200;
constexpr int kJobs = 16;
constexpr int kHostJobs = 4;

double boundSeconds() {
  const double perHost = kLinksPerHost * kLatencyMs / 1000.0 / kHostJobs;
  const double all = kHosts * kLinksPerHost * kLatencyMs / 1000.0 / kJobs;
  return std::max(perHost, all);
}

}  // namespace

int main(int argc, char** argv) {
  const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::vector<std::unique_ptr<TestHttpServer>> servers;
  TestHttpAnswer page;
  page.body = "<html>page</html>";
  page.delayMs = kLatencyMs;
  for (int i = 0; i < kHosts; ++i) {
    servers.push_back(std::make_unique<TestHttpServer>());
    servers.back()->RoutePrefix("/p/", page);
  }
  const fs::path dir =
      fs::temp_directory_path() / ("sitelark-bench-scheduler-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream out(dir / "index.htm", std::ios::binary);
    out << "<html><body>\n";
    for (const auto& server : servers)
      for (int i = 0; i < kLinksPerHost; ++i)
        out << "<a href=\"" << server->Url("/p/" + std::to_string(i) + ".htm") << "\">l</a>\n";
    out << "</body></html>\n";
  }
  int failures = 0;
  for (int pass = 0; pass < passes; ++pass) {
    TWebView view;
    view.SetHttpClient(std::make_shared<TCurlHttpClient>());
    view.SetRootPage((dir / "index.htm").string());
    view.Expand(view.Items().GetFirstNode(), false);
    TRemoteCheckSettings settings;
    settings.maxParallel = kJobs;
    settings.hostJobs = kHostJobs;
    view.SetRemoteCheckSettings(settings);
    const auto start = std::chrono::steady_clock::now();
    view.CheckRemoteLinks();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int found = 0;
    for (int i = 1; i < view.Items().Count(); ++i)
      found += view.Items().Item(i)->State() == TLinkState::Found;
    failures += found != kHosts * kLinksPerHost;
    std::printf("pass %d: %.2f s, bound %.2f s, ratio %.2f, found %d of %d\n", pass + 1, seconds,
                boundSeconds(), seconds / boundSeconds(), found, kHosts * kLinksPerHost);
  }
  fs::remove_all(dir);
  return failures == 0 ? 0 : 1;
}
