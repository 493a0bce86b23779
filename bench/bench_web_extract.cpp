// Throughput of the web link reader (TLinkExtractor) against the classic page
// scan (THtmlParser and the "HREF=" test on every start tag), reading the same
// real page files: Python's HTML documentation (Debian's python3.11-doc), or
// the directory named by SITELARK_BENCH_PAGES.
//
//   bench_web_extract               run the benchmarks (MB/s column)
//   bench_web_extract --once        read every page once with both and print
//                                   the pages, bytes, links and classic stops
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "LinkExtractor.h"
#include "Newparse.h"
#include "Streams.h"

namespace fs = std::filesystem;

namespace {

struct Pages {
  std::vector<std::string> files;
  std::size_t bytes = 0;
};

const Pages& Get() {
  static Pages pages = [] {
    Pages p;
    const char* dir = std::getenv("SITELARK_BENCH_PAGES");
    fs::path root = dir ? dir : "/usr/share/doc/python3.11/html";
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::end(it);
         it.increment(ec)) {
      if (!it->is_regular_file() || it->path().extension() != ".html") continue;
      p.files.push_back(it->path().string());
      p.bytes += it->file_size();
    }
    std::sort(p.files.begin(), p.files.end());
    if (p.files.empty())
      std::fprintf(stderr, "no pages under %s (install python3.11-doc)\n", root.c_str());
    return p;
  }();
  return pages;
}

struct Counts {
  std::size_t links = 0, anchors = 0, stopped = 0;
};

// The classic page scan: every start tag upper-cased and searched for "HREF=".
// A page with a line the 4,096-byte buffer cannot hold stops early.
Counts Classic(const Pages& pages) {
  Counts c;
  std::string text;
  for (const std::string& file : pages.files) {
    TFileStream stream(file);
    try {
      THtmlParser parser(stream);
      for (; parser.Token() != tokEOF; parser.NextToken()) {
        if (parser.Token() != tokTag) continue;
        text.assign(parser.TokenView());
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char ch) { return ch >= 'a' && ch <= 'z' ? ch - 32 : ch; });
        c.links += text.find("HREF=") != std::string::npos;
      }
    } catch (const EParserError&) {
      ++c.stopped;
    }
  }
  return c;
}

// The web reader: every link and anchor of every page.
Counts Web(const Pages& pages) {
  Counts c;
  TLinkExtractor x;
  x.OnLink = [&](const TLinkExtractor::TLink&) { ++c.links; };
  x.OnAnchor = [&](std::string_view) { ++c.anchors; };
  for (const std::string& file : pages.files) {
    TFileStream stream(file);
    x.Read(stream);
    c.stopped += x.ReadFailed();
  }
  return c;
}

void Measure(benchmark::State& state, Counts (*work)(const Pages&)) {
  const Pages& pages = Get();
  if (pages.files.empty()) return state.SkipWithError("no pages");
  for (auto _ : state) benchmark::DoNotOptimize(work(pages));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pages.bytes));
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(pages.bytes) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_CAPTURE(Measure, classic_href_scan, Classic)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Measure, web_link_reader, Web)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--once") == 0) {
    const Pages& pages = Get();
    Counts classic = Classic(pages), web = Web(pages);
    std::printf("%zu pages, %zu bytes\n", pages.files.size(), pages.bytes);
    std::printf("classic: %zu tags with HREF=, %zu pages stopped early\n", classic.links,
                classic.stopped);
    std::printf("web: %zu links, %zu anchors\n", web.links, web.anchors);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
