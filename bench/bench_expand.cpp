// Expansion of a node with 10,000 local children, each a 10 KB page with 20
// links, reading both counts after every OnExpanded as the window does; against
// a plain loop that opens and tokenizes the same pages. And one count read on a
// tree of 1,000,000 nodes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Newparse.h"
#include "Streams.h"
#include "twWebView.h"

namespace fs = std::filesystem;

namespace {

// SITELARK_BENCH_PAGES makes the site smaller, for a run under callgrind.
const int kPages = [] {
  const char* pages = std::getenv("SITELARK_BENCH_PAGES");
  return pages ? std::atoi(pages) : 10000;
}();

// A site of kPages pages of about 10 KB with 20 links each, and a root linking them all.
const fs::path& site() {
  static const fs::path dir = [] {
    fs::path d =
        fs::temp_directory_path() / ("sitelark-bench-expand-" + std::to_string(::getpid()));
    fs::create_directories(d / "pages");
    std::string filler;
    while (filler.size() < 480) filler += "Some ordinary words of running text in a paragraph. ";
    std::ofstream root(d / "index.htm", std::ios::binary);
    root << "<html><body>\n";
    for (int p = 0; p < kPages; ++p) {
      root << "<a href=\"pages/p" << p << ".htm\">page " << p << "</a><br>\n";
      std::ofstream page(d / "pages" / ("p" + std::to_string(p) + ".htm"), std::ios::binary);
      page << "<html><head><title>Page " << p << "</title></head><body>\n";
      for (int l = 0; l < 20; ++l)
        page << "<p>" << filler << "\n<a href=\"p" << (p + l + 1) % kPages
             << ".htm\">next</a></p>\n";
      page << "</body></html>\n";
    }
    return d;
  }();
  return dir;
}

void BM_ExpandTenThousandChildren(benchmark::State& state) {
  const std::string root = (site() / "index.htm").string();
  long long sink = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TWebView view;
    view.SetRootPage(root);
    view.OnExpanded = [&](TTreeView*, TTreeNode*) {
      sink += view.VisibleCount() + view.BrokenCount();
    };
    state.ResumeTiming();
    view.Expand(view.Items().GetFirstNode(), false);
    benchmark::DoNotOptimize(view.Items().Count());
    state.PauseTiming();  // tearing down 210,000 nodes is not part of it
    view.Items().Clear();
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_ExpandTenThousandChildren)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PlainOpenAndTokenize(benchmark::State& state) {
  const fs::path pages = site() / "pages";
  long long links = 0;
  for (auto _ : state) {
    for (int p = 0; p < kPages; ++p) {
      TFileStream stream((pages / ("p" + std::to_string(p) + ".htm")).string());
      THtmlParser parser(stream);
      while (parser.Token() != tokEOF) {
        if (parser.Token() == tokTag) links += static_cast<long long>(parser.TokenView().size());
        parser.NextToken();
      }
    }
  }
  benchmark::DoNotOptimize(links);
}
BENCHMARK(BM_PlainOpenAndTokenize)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CountReadOnAMillionNodes(benchmark::State& state) {
  // The counts of the site view are the tree's own, kept up to date as it changes.
  TTreeView view;
  TTreeNode* root = view.Items().Add("root");
  for (int i = 0; i < 1000; ++i) {
    TTreeNode* child = view.Items().AddChild(root, "child");
    for (int j = 0; j < 999; ++j)
      view.Items().AddChild(child, "grandchild")->SetState(TLinkState::Broken);
  }
  view.Expand(root, true);
  for (auto _ : state) {
    benchmark::DoNotOptimize(view.VisibleNodeCount());
    benchmark::DoNotOptimize(view.NodesWithState(TLinkState::Broken));
  }
  state.counters["nodes"] = view.Items().Count();
}
BENCHMARK(BM_CountReadOnAMillionNodes)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
