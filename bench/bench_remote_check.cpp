// The remote check over 2,000 distinct links to a loopback server that answers
// each after 20 ms: the parallel pass against the links one by one. Every node
// must end in the state the one-by-one pass gives it ("mismatches" stays 0).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../tests/core/TestHttpServer.h"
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

class Site {
 public:
  Site() {
    server_.RoutePrefix("/slow404/", slowly(404, "gone"));
    server_.RoutePrefix("/slownf/", slowly(200, std::string(100, 'x') + "Not Found"));
    dir_ = fs::temp_directory_path() / ("sitelark-bench-remote-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream page(dir_ / "index.htm", std::ios::binary);
    page << "<html><body>\n";
    for (int i = 0; i < kLinks; ++i) {
      const std::string n = std::to_string(i);
      std::string path;
      switch (i % 6) {
        case 0:
          path = "/slow/p" + n + ".htm";
          break;
        case 1:
          path = "/slow/p" + n + ".htm?from=" + server_.HostName();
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
          path = "/slow404/p" + n + ".asp?from=" + server_.HostName();
          break;
      }
      page << "<a href=\"" << server_.Url(path) << "\">" << n << "</a>\n";
    }
    page << "</body></html>\n";
  }
  ~Site() { fs::remove_all(dir_); }

  // A view of the site with the root expanded and no link checked yet.
  std::unique_ptr<TWebView> view(int maxParallel) const {
    auto v = std::make_unique<TWebView>();
    v->SetRootPage((dir_ / "index.htm").string());
    v->Expand(v->Items().GetFirstNode(), false);
    TRemoteCheckSettings settings;
    settings.maxParallel = maxParallel;
    v->SetRemoteCheckSettings(settings);
    return v;
  }

  static std::vector<int> states(const TWebView& v) {
    std::vector<int> out;
    for (int i = 0; i < v.Items().Count(); ++i) out.push_back(v.Items().Item(i)->StateIndex());
    return out;
  }

  // The states and the time of the one-by-one pass, taken once.
  const std::vector<int>& reference() {
    if (reference_.empty()) {
      auto v = view(1);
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
    auto v = site().view(1);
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
    auto v = site().view(static_cast<int>(state.range(0)));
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
BENCHMARK(BM_RemoteCheckParallel)
    ->Arg(16)
    ->Arg(8)
    ->Arg(32)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
