// The report writers of sitelark-cli on a mapped site (a plain program, not a
// Google benchmark): the site is mapped once as `--all` does, then the report
// is written in every format to a file in a temporary directory, several
// rounds, and timed in processor time. The same report with quiet set builds
// every link's record and writes none of them, so the difference is the
// writers' own time, and output bytes over it their throughput.
//
// usage: bench_report ROOT [web|classic] [ROUNDS]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Report.h"
#include "SiteMapView.h"
#include "WebLinkRules.h"

namespace fs = std::filesystem;

namespace {

double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Timing {
  double seconds = 1e9;  // the fastest round
  std::uintmax_t bytes = 0;
};

Timing timeReport(const TSiteMapView& view, const TReportFormatInfo& format, bool quiet,
                  const fs::path& file, int rounds) {
  Timing timing;
  for (int round = 0; round < rounds; ++round) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    const double start = cpuSeconds();
    const std::unique_ptr<TReportWriter> writer = format.make(out, quiet);
    TReportWriter* const each[] = {writer.get()};
    WriteReport(each, view, 0, 0.0);
    out.flush();
    timing.seconds = std::min(timing.seconds, cpuSeconds() - start);
  }
  timing.bytes = fs::file_size(file);
  return timing;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_report ROOT [web|classic] [ROUNDS]\n");
    return 2;
  }
  const std::string root = fs::absolute(argv[1]).string();
  const bool web = argc < 3 || std::string(argv[2]) != "classic";
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;

  TSiteMapView view(true);
  if (web) {
    TWebRulesOptions options;
    options.diskHoldsStill = true;
    view.SetLinkRules(MakeWebLinkRules(options));
  }
  view.OpenRoot(root);
  view.Map(-1);

  std::string pattern = (fs::temp_directory_path() / "sitelark-bench-report.XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  const fs::path file = dir / "report";

  // The records alone: every link's record built, none written.
  const Timing records = timeReport(view, *FindReportFormat("csv"), true, file, rounds);
  std::printf("%s rules, %d rounds, fastest; records alone %.3f s\n", web ? "web" : "classic",
              rounds, records.seconds);
  std::printf("%-9s %12s %10s %10s %12s %12s\n", "format", "bytes", "report s", "writer s",
              "report MB/s", "writer MB/s");
  for (const char* name : {"csv", "json", "junit", "text", "github", "markdown"}) {
    const Timing t = timeReport(view, *FindReportFormat(name), false, file, rounds);
    const double writer = std::max(t.seconds - records.seconds, 1e-6);
    std::printf("%-9s %12ju %10.3f %10.3f %12.0f %12.0f\n", name, t.bytes, t.seconds, writer,
                static_cast<double>(t.bytes) / 1e6 / t.seconds,
                static_cast<double>(t.bytes) / 1e6 / writer);
  }
  fs::remove_all(dir);
  return 0;
}
