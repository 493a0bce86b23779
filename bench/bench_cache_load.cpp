// The --cache file's phases on their own: load, one look-up, expiry and save
// of a cache file (bench/cli/gen_cache.py makes one), each with its wall and
// CPU time, and the peak resident size after each. A plain program, not a
// Google benchmark: each phase runs once on the same data, as a run does.
//
//   build-bench/bench/bench_cache_load CACHE_FILE SAVED_FILE
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "ResultCache.h"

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

// Times one phase and prints a row of the table.
template <typename F>
void phase(const char* name, F&& run) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu = cpuSeconds();
  run();
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-8s %8.3f %8.3f %9.1f\n", name, wall, cpuSeconds() - cpu, peakMb());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_cache_load CACHE_FILE SAVED_FILE\n");
    return 2;
  }
  const std::int64_t now = std::time(nullptr);
  TResultCache cache;
  std::printf("%-8s %8s %8s %9s\n", "phase", "wall_s", "cpu_s", "peak_MB");
  phase("load", [&] {
    cache.Load(argv[1], [](const std::string& w) { std::fprintf(stderr, "%s\n", w.c_str()); });
  });
  phase("lookup", [&] { cache.FreshFound("http://127.0.0.1:9/x", now, 86400); });
  phase("expire", [&] { cache.Expire(now, 86400); });
  phase("save", [&] {
    if (const std::string why = cache.Save(argv[2], {}); !why.empty())
      std::fprintf(stderr, "%s\n", why.c_str());
  });
  std::printf("entries: %zu\n", cache.Size());
  return 0;
}
