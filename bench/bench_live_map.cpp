// A page read again in place, as `sitelark-cli --watch --all` reads a page
// saved with other links (a plain program, not a Google benchmark): the site is
// mapped once, then each page given is saved with one link more (to a page
// that does not exist) and read again in place, then saved back and read
// again, several rounds. Prints the time of each step alone (no watcher, no
// batch interval: watch_latency.py times those end to end) and the bytes the
// index of links by file takes per link. The site is edited: run it on a copy.
//
// usage: bench_live_map ROOT [ROUNDS [PAGE...]]   (PAGE relative to ROOT's directory)
//        bench_live_map --verify ROOT EDITS [SEED]
// With --verify it edits EDITS pages the map read, at random (a link's target
// made missing, a link taken out, a link written twice, the page deleted),
// then puts each back, and holds each step read in place to a fresh map of
// the disk: the site index and the csv report must be the same. It edits the
// site: run it on a copy.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "LiveMap.h"
#include "Report.h"
#include "ReportWriter.h"
#include "SiteMapView.h"
#include "WebLinkRules.h"

namespace fs = std::filesystem;

namespace {

using TClock = std::chrono::steady_clock;

double msSince(TClock::time_point t) {
  return std::chrono::duration<double, std::milli>(TClock::now() - t).count();
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void saveByRename(const std::string& path, const std::string& text) {
  const fs::path file(path);
  const fs::path temp = file.parent_path() / ("." + file.filename().string() + ".tmp");
  std::ofstream(temp, std::ios::binary) << text;
  fs::rename(temp, file);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::unique_ptr<TSiteMapView> mapOf(const std::string& root) {
  auto view = std::make_unique<TSiteMapView>(true);
  TWebRulesOptions web;
  web.diskHoldsStill = true;
  web.checkFragments = false;
  view->SetLinkRules(MakeWebLinkRules(web));
  view->SetPageReaders(0);
  view->OpenRoot(root);
  view->Map(-1);
  return view;
}

std::string csvOf(const TSiteMapView& view) {
  std::ostringstream out;
  const std::unique_ptr<TReportWriter> writer = FindReportFormat("csv")->make(out, false);
  TReportWriter* writers[] = {writer.get()};
  WriteReport(writers, view, static_cast<int>(view.Errors().size()), 0);
  return out.str();
}

// One edit of a page's text: the target of one of its links made missing, the
// link taken out, or written twice.
std::string edited(const std::string& text, std::mt19937& rng, int k) {
  std::vector<std::size_t> hrefs;
  for (std::size_t at = text.find("href=\""); at != std::string::npos;
       at = text.find("href=\"", at + 1))
    hrefs.push_back(at);
  if (hrefs.empty()) return text + "<a href=\"verify-missing.html\">x</a>\n";
  const std::size_t at =
      hrefs[std::uniform_int_distribution<std::size_t>(0, hrefs.size() - 1)(rng)];
  const std::size_t end = text.find('"', at + 6);
  if (end == std::string::npos) return text;
  const std::string link = text.substr(at, end + 1 - at);
  switch (k % 3) {
    case 0:
      return text.substr(0, at) + "href=\"verify-missing-" + std::to_string(k) + ".html\"" +
             text.substr(end + 1);
    case 1:
      return text.substr(0, at) + "x=\"\"" + text.substr(end + 1);
    default:
      return text.substr(0, at) + link + " " + text.substr(at);
  }
}

// The batch the watch would make of the paths changed, read in place.
std::optional<TMapChange> inPlace(TSiteMapView& view, TMapState& state,
                                  const std::vector<std::string>& paths) {
  const std::optional<TInPlace> plan = PlanInPlace(state, paths);
  if (!plan) return std::nullopt;
  return ReadInPlace(view, state, *plan);
}

int verify(const std::string& root, int edits, unsigned seed) {
  std::unique_ptr<TSiteMapView> live = mapOf(root);
  TMapState state = StateOf(*live, static_cast<int>(live->Errors().size()), {root});
  const std::vector<std::string> pages(state.pageFiles.begin(), state.pageFiles.end());
  std::mt19937 rng(seed);
  const std::string index = (fs::temp_directory_path() / "bench-live-map-index.html").string();
  int inPlaceReads = 0, afresh = 0;
  // One step: read in place, held to a fresh map; the fresh map goes on.
  auto check = [&](const std::string& page) {
    std::optional<TMapChange> change = inPlace(*live, state, {page});
    std::unique_ptr<TSiteMapView> fresh = mapOf(root);
    if (change) {
      ++inPlaceReads;
      if (csvOf(*live) != csvOf(*fresh) || live->IndexText(index) != fresh->IndexText(index)) {
        std::printf("%s: read in place, not the map a fresh map gives\n", page.c_str());
        return false;
      }
    } else {
      ++afresh;
    }
    live = std::move(fresh);
    state = StateOf(*live, static_cast<int>(live->Errors().size()), {root});
    return true;
  };
  for (int k = 0; k < edits; ++k) {
    const std::string page =
        pages[std::uniform_int_distribution<std::size_t>(0, pages.size() - 1)(rng)];
    const std::string original = readAll(page);
    // A page deleted every fourth edit, else a link changed; then put back.
    if (k % 4 == 3)
      fs::remove(page);
    else
      saveByRename(page, edited(original, rng, k));
    if (!check(page)) return 1;
    saveByRename(page, original);
    if (!check(page)) return 1;
  }
  std::printf(
      "%d edits, each put back: %d read in place, each the map a fresh map gives; %d "
      "mapped afresh\n",
      edits, inPlaceReads, afresh);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--verify")
    return verify(fs::absolute(argv[2]).string(), std::atoi(argv[3]),
                  argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 1);
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_live_map ROOT [ROUNDS [PAGE...]]\n");
    return 2;
  }
  const std::string root = fs::absolute(argv[1]).string();
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::vector<std::string> pages;
  for (int i = 3; i < argc; ++i) pages.push_back((fs::path(root).parent_path() / argv[i]).string());
  auto t = TClock::now();
  const std::unique_ptr<TSiteMapView> mapped = mapOf(root);
  TSiteMapView& view = *mapped;
  std::printf("map: %.0f ms\n", msSince(t));
  t = TClock::now();
  TMapState state = StateOf(view, static_cast<int>(view.Errors().size()), {root});
  std::printf("state of the map: %.0f ms, %d links, %zu problems\n", msSince(t), state.totals.links,
              state.problems.size());
  t = TClock::now();
  view.IndexLinksByFile();
  std::printf("index of links by file: %.0f ms, %zu bytes, %.1f bytes a link\n", msSince(t),
              view.LinkIndexBytes(),
              static_cast<double>(view.LinkIndexBytes()) / std::max(1, state.totals.links));
  for (const std::string& page : pages) {
    const std::string original = readAll(page);
    TTreeNode* owner = view.OwnerOfPage(page);
    const std::size_t naming = owner ? view.NodesNaming(owner).size() : 0;
    std::vector<double> broken, mended;
    for (int k = 0; k < rounds; ++k) {
      for (const bool back : {false, true}) {
        saveByRename(page, back ? original
                                : original + "<a href=\"live-missing-" + std::to_string(k) +
                                      ".htm\">x</a>\n");
        t = TClock::now();
        const std::optional<TMapChange> change = ReadPagesAgain(view, state, {page});
        const double ms = msSince(t);
        if (!change) {
          std::printf("%s: not read again in place\n", page.c_str());
          return 1;
        }
        (back ? mended : broken).push_back(ms);
      }
    }
    std::printf(
        "%s (%zu links name it): read again in place, median of %d: with a broken link %.2f ms, "
        "mended %.2f ms\n",
        page.c_str(), naming, rounds, median(broken), median(mended));
  }
  return 0;
}
