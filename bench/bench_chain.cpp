// A chain of pages, each linking the next, expanded level by level from code
// as sitelark-cli --all does: the time per page should stay flat from 1,000 to
// 10,000 levels, since every level's directory is resolved once.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "twWebView.h"

namespace fs = std::filesystem;

namespace {

constexpr int kLongestChain = 10000;

// Pages c0.htm .. cN.htm in two directories taking turns, so that every level
// moves to another directory: a/c0.htm -> ../b/c1.htm -> ../a/c2.htm ...
const fs::path& site() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("sitelark-bench-chain-" + std::to_string(::getpid()));
    fs::create_directories(d / "a");
    fs::create_directories(d / "b");
    for (int i = 0; i <= kLongestChain; ++i) {
      const char* here = i % 2 ? "b" : "a";
      const char* next = i % 2 ? "a" : "b";
      std::ofstream page(d / here / ("c" + std::to_string(i) + ".htm"), std::ios::binary);
      page << "<html><body><p>Level " << i << "</p>\n";
      page << "<a href=\"../" << next << "/c" << i + 1 << ".htm\">next</a>\n</body></html>\n";
    }
    return d;
  }();
  return dir;
}

// deferred: counts put off until the map is made, as sitelark-cli --all does;
// otherwise kept up to date at every node, as the window does.
template <bool deferred>
void BM_MapChain(benchmark::State& state) {
  const int levels = static_cast<int>(state.range(0));
  const std::string root = (site() / "a" / "c0.htm").string();
  for (auto _ : state) {
    TWebView view;
    view.SetRootPage(root);
    std::optional<TTreeView::TDeferredCounts> deferral;
    if (deferred) deferral.emplace(view);
    TTreeNode* node = view.Items().GetFirstNode();
    for (int level = 0; level < levels && node->HasChildren(); ++level) {
      view.Expand(node, false);
      node = node->Item(0);
    }
    // The counts are read once, as the report does: their settling is timed too.
    if (view.VisibleCount() != levels + 1 || node->Level() != levels)
      state.SkipWithError("the chain broke off");
  }
  state.counters["per_page"] = benchmark::Counter(
      levels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK_TEMPLATE(BM_MapChain, true)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_MapChain, false)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(site());
  return 0;
}
