// The remote check over 2,000 distinct links to a loopback server that answers
// each after 20 ms: the parallel pass against the links one by one. Every node
// must end in the state the one-by-one pass gives it ("mismatches" stays 0).
// The parallel rows lift the per-host limit; the spread row sends the same
// links to 8 loopback hosts at the default limits.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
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

constexpr int kLinks = 2000;

// A slow answer under a prefix of its own.
TestHttpAnswer slowly(int status, std::string body) {
  TestHttpAnswer a;
  a.status = status;
  a.body = std::move(body);
  a.delayMs = 20;
  return a;
}

// The loopback addresses of the spread page, one host each.
std::vector<std::string> addresses() {
  std::vector<std::string> out{"127.0.0.1"};
  for (int i = 2; i <= 9; ++i) out.push_back("127.0.0." + std::to_string(i));
  return out;
}

class Site {
 public:
  Site() : server_(addresses()) {
    server_.RoutePrefix("/slow404/", slowly(404, "gone"));
    server_.RoutePrefix("/slownf/", slowly(200, std::string(100, 'x') + "Not Found"));
    dir_ = fs::temp_directory_path() / ("sitelark-bench-remote-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    writePage("index.htm", [this](int) { return server_.HostName(); });
    writePage("spread.htm", [this](int i) {
      return "127.0.0." + std::to_string(2 + i % 8) + ":" + std::to_string(server_.Port());
    });
  }
  ~Site() { fs::remove_all(dir_); }

  // A view of a page with the root expanded and no link checked yet.
  std::unique_ptr<TWebView> view(int maxParallel, int hostJobs,
                                 const char* page = "index.htm") const {
    auto v = std::make_unique<TWebView>();
    v->SetHttpClient(std::make_shared<TCurlHttpClient>());
    v->SetRootPage((dir_ / page).string());
    v->Expand(v->Items().GetFirstNode(), false);
    TRemoteCheckSettings settings;
    settings.maxParallel = maxParallel;
    settings.hostJobs = hostJobs;
    v->SetRemoteCheckSettings(settings);
    return v;
  }

 private:
  template <typename HostOf>
  void writePage(const char* name, HostOf hostOf) {
    std::ofstream page(dir_ / name, std::ios::binary);
    page << "<html><body>\n";
    for (int i = 0; i < kLinks; ++i) {
      const std::string n = std::to_string(i);
      const std::string host = hostOf(i);
      std::string path;
      switch (i % 6) {
        case 0:
          path = "/slow/p" + n + ".htm";
          break;
        case 1:
          path = "/slow/p" + n + ".htm?from=" + host;
          break;  // long read
        case 2:
          path = "/slow404/p" + n + ".htm";
          break;
        case 3:
          path = "/slownf/p" + n + ".HTM";
          break;
        case 4:
          path = "/slow/d" + n + "/";
          break;
        default:
          path = "/slow404/p" + n + ".asp?from=" + host;
          break;
      }
      page << "<a href=\"http://" << host << path << "\">" << n << "</a>\n";
    }
    page << "</body></html>\n";
  }

 public:
  static std::vector<int> states(const TWebView& v) {
    std::vector<int> out;
    for (int i = 0; i < v.Items().Count(); ++i)
      out.push_back(static_cast<int>(v.Items().Item(i)->State()));
    return out;
  }

  // The states and the time of the one-by-one pass, taken once.
  const std::vector<int>& reference() {
    if (reference_.empty()) {
      auto v = view(1, 1);
      const auto start = std::chrono::steady_clock::now();
      v->CheckRemoteLinksOneByOne();
      oneByOneSeconds_ =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      reference_ = states(*v);
    }
    return reference_;
  }
  double oneByOneSeconds() {
    reference();
    return oneByOneSeconds_;
  }
  void setReference(std::vector<int> states, double seconds) {
    reference_ = std::move(states);
    oneByOneSeconds_ = seconds;
  }

 private:
  TestHttpServer server_;
  fs::path dir_;
  std::vector<int> reference_;
  double oneByOneSeconds_ = 0;
};

Site& site() {
  static Site s;
  return s;
}

int mismatches(const std::vector<int>& a, const std::vector<int>& b) {
  int n = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) n += a[i] != b[i];
  return n;
}

// Runs first and gives the reference the parallel passes are held against.
void BM_RemoteCheckOneByOne(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto v = site().view(1, 1);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    v->CheckRemoteLinksOneByOne();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    site().setReference(Site::states(*v), seconds);
    v.reset();
    state.ResumeTiming();
  }
  state.counters["links"] = kLinks;
}

void BM_RemoteCheckParallel(benchmark::State& state) {
  const auto& reference = site().reference();
  int bad = 0;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto v = site().view(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                         state.range(2) ? "spread.htm" : "index.htm");
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    v->CheckRemoteLinks();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    bad += mismatches(Site::states(*v), reference);
    v.reset();
    state.ResumeTiming();
  }
  state.counters["links"] = kLinks;
  state.counters["mismatches"] = bad;
  state.counters["x_faster"] =
      site().oneByOneSeconds() / (seconds / static_cast<double>(state.iterations()));
}

BENCHMARK(BM_RemoteCheckOneByOne)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Arguments: requests at once, of them to one host, spread over 8 hosts.
BENCHMARK(BM_RemoteCheckParallel)
    ->ArgNames({"jobs", "host_jobs", "spread"})
    ->Args({16, 16, 0})
    ->Args({8, 8, 0})
    ->Args({32, 32, 0})
    ->Args({16, 4, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
