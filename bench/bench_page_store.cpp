// The pages --cache keeps for conditional requests, phase by phase: a run
// that keeps PAGES pages of LINKS links each, its save, and the next run's
// load and a look-up of every page, each with its wall and CPU time and the
// peak resident size after it. A plain program, not a Google benchmark: each
// phase runs once, as a run does.
//
//   build/bench/bench_page_store DIR [PAGES [LINKS]]   (100000 pages, 50 links)
//   build/bench/bench_page_store DIR load [PAGES]      (the next run alone: its
//                                                      peak is its own)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "PageStore.h"

namespace {

double cpuSeconds() {
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

double peakMb() {
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  return static_cast<double>(use.ru_maxrss) / 1024.0;
}

template <typename F>
void phase(const char* name, F&& run) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu = cpuSeconds();
  run();
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-8s %8.3f %8.3f %9.1f\n", name, wall, cpuSeconds() - cpu, peakMb());
}

std::string addressOf(long page) {
  return "http://127.0.0.1:8080/docs/library/section" + std::to_string(page % 97) + "/page" +
         std::to_string(page) + ".html";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: bench_page_store DIR [PAGES [LINKS]]\n");
    return 2;
  }
  const std::string file = std::string(argv[1]) + "/links.cache.pages";
  const bool loadOnly = argc > 2 && std::string(argv[2]) == "load";
  const long pages = argc > 2 + loadOnly ? std::atol(argv[2 + loadOnly]) : 100000;
  const long linksPerPage = argc > 3 && !loadOnly ? std::atol(argv[3]) : 50;
  const std::int64_t now = 1'800'000'000;
  std::printf("%-8s %8s %8s %9s\n", "phase", "wall_s", "cpu_s", "peak_MB");
  if (!loadOnly) {
    TPageFile store(now);
    phase("keep", [&] {
      for (long p = 0; p < pages; ++p) {
        TServedFacts facts;
        facts.outcome.status = 200;
        facts.etag = "\"" + std::to_string(p * 7919) + "-5f3a2b\"";
        facts.lastModified = "Mon, 04 Jan 2027 10:00:00 GMT";
        facts.contentType = "text/html";
        facts.charset = "utf-8";
        facts.scanned = true;
        TPageLinks links;
        for (long k = 0; k < linksPerPage; ++k)
          links.links.push_back({"../section" + std::to_string(k % 97) + "/page" +
                                     std::to_string((p + k) % pages) + ".html#id" +
                                     std::to_string(k),
                                 k + 10, 5, false, false});
        for (long k = 0; k < linksPerPage / 5; ++k) links.ids.push_back("id" + std::to_string(k));
        store.Keep(addressOf(p), facts, links);
      }
    });
    phase("save", [&] {
      if (const std::string why = store.Save(file, {}); !why.empty())
        std::fprintf(stderr, "%s\n", why.c_str());
    });
  }
  TPageFile next(now + 86400);
  phase("load", [&] {
    if (const std::string why = next.Load(file); !why.empty())
      std::fprintf(stderr, "%s\n", why.c_str());
  });
  std::size_t found = 0;
  phase("find", [&] {
    for (long p = 0; p < pages; ++p) found += next.Find(addressOf(p)).has_value() ? 1 : 0;
  });
  std::printf("pages: %zu kept, %zu found\n", next.Size(), found);
  return 0;
}
