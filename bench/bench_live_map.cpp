// A page read again in place, as `sitelark-cli --watch --all` reads a page
// saved with other links (a plain program, not a Google benchmark): the site is
// mapped once, then each page given is saved with one link more (to a page
// that does not exist) and read again in place, then saved back and read
// again, several rounds. Prints the time of each step alone (no watcher, no
// batch interval: watch_latency.py times those end to end) and the bytes the
// index of links by file takes per link. The site is edited: run it on a copy.
//
// usage: bench_live_map ROOT [ROUNDS [PAGE...]]   (PAGE relative to ROOT's directory)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LiveMap.h"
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_live_map ROOT [ROUNDS [PAGE...]]\n");
    return 2;
  }
  const std::string root = fs::absolute(argv[1]).string();
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::vector<std::string> pages;
  for (int i = 3; i < argc; ++i) pages.push_back((fs::path(root).parent_path() / argv[i]).string());
  TSiteMapView view(true);
  TWebRulesOptions web;
  web.diskHoldsStill = true;
  web.checkFragments = false;
  view.SetLinkRules(MakeWebLinkRules(web));
  view.SetPageReaders(0);
  auto t = TClock::now();
  view.OpenRoot(root);
  view.Map(-1);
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
