// A page read again in place must leave the map a fresh map of the same disk
// makes: the same tree (its index), the same report, the same problems and
// totals, and the change told must be the one between the two maps. A small
// generated site is edited at random, a page or two at a time, under both
// rule sets, with and without the fragments checked; every edit is compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "CliRun.h"
#include "LiveMap.h"
#include "Report.h"
#include "ReportWriter.h"
#include "RuleSets.h"
#include "SiteMapView.h"

namespace {

using namespace cli;

constexpr int kPages = 24;
// Names beyond them, of pages not there at first: an edit may make them, and
// links may name them before.
constexpr int kNames = kPages + 7;

// A page of the site: its ids and its links, written as HTML.
struct TPage {
  std::vector<std::string> ids;
  std::vector<std::string> links;
  bool nul = false;  // a NUL byte: the page is read with a warning
};

class TRandomSite {
 public:
  TRandomSite(const fs::path& dir, unsigned seed) : dir_(dir), rng_(seed) {
    fs::create_directories(dir / "sub");
    WriteFile(dir / "style.css", "body { background: url(\"img.png\") }\n");
    WriteFile(dir / "img.png", "png");
    // A redirect stub: a fragment of it is looked for on the page it leads to.
    WriteFile(
        dir / "stub.html",
        "<meta http-equiv=\"refresh\" content=\"0; url=p1.html\">\n<a href=\"p2.html\">2</a>\n");
    there_.assign(kNames, 0);
    for (int i = 0; i < kNames; ++i) pages_.push_back(randomPage());
    for (int i = 0; i < kPages; ++i) write(i);
    TPage index;
    for (int i = 0; i < 6; ++i) index.links.push_back(name(i));
    index.links.push_back("stub.html#s1");
    index.links.push_back("missing.html");
    WriteFile(dir / "index.html", html(index));
  }

  // Edits the site and returns the paths it changed: a page's link changed,
  // added or taken away, an id changed, the page written anew (in place or by
  // rename, as editors save); a page made where links may name it already;
  // a page deleted; a page renamed.
  std::vector<std::string> Edit() {
    const int i = pick(kNames);
    const fs::path file = dir_ / name(i);
    TPage& page = pages_[static_cast<std::size_t>(i)];
    if (!there_[static_cast<std::size_t>(i)]) {
      page = randomPage();
      write(i);
      return {file.string()};
    }
    switch (pick(12)) {
      case 0:
        if (!page.links.empty())
          page.links[static_cast<std::size_t>(pick(static_cast<int>(page.links.size())))] =
              randomLink();
        break;
      case 1:
        page.links.insert(page.links.begin() + pick(static_cast<int>(page.links.size()) + 1),
                          randomLink());
        break;
      case 2:
        if (!page.links.empty())
          page.links.erase(page.links.begin() + pick(static_cast<int>(page.links.size())));
        break;
      case 3:
      case 6:
        if (!page.ids.empty())
          page.ids.erase(page.ids.begin() + pick(static_cast<int>(page.ids.size())));
        page.ids.push_back("s" + std::to_string(pick(4)));
        break;
      case 4:
        page.nul = !page.nul;
        break;
      case 5:
        page = randomPage();
        break;
      case 7:
        fs::remove(file);
        there_[static_cast<std::size_t>(i)] = 0;
        return {file.string()};
      case 8: {
        const int j = pick(kNames);
        if (there_[static_cast<std::size_t>(j)]) break;
        const fs::path to = dir_ / name(j);
        fs::rename(file, to);
        pages_[static_cast<std::size_t>(j)] = page;
        there_[static_cast<std::size_t>(j)] = 1;
        there_[static_cast<std::size_t>(i)] = 0;
        return {file.string(), to.string()};
      }
      default:
        page.links.push_back(randomLink());
    }
    write(i);
    return {file.string()};
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  static std::string name(int i) {
    return i % 5 == 4 ? "sub/q" + std::to_string(i) + ".html" : "p" + std::to_string(i) + ".html";
  }
  // A link as written on a page in the site's top directory; a page in sub/
  // gets it with "../" in front where it names a file.
  std::string randomLink() {
    switch (pick(10)) {
      case 0:
        return "#s" + std::to_string(pick(4));
      case 1:
        return name(kPages + pick(kNames - kPages));  // not there at first
      case 2:
      case 9:
        return name(pick(kNames)) + "#s" + std::to_string(pick(4));
      case 3:
        return "stub.html#s" + std::to_string(pick(4));
      case 4:
        return "http://example.invalid/" + std::to_string(pick(3));
      case 5:
        return "mailto:someone@example.invalid";
      case 6:
        return "style.css";
      default:
        return name(pick(kNames));
    }
  }
  TPage randomPage() {
    TPage page;
    for (int k = 0; k < 4; ++k)
      if (pick(2)) page.ids.push_back("s" + std::to_string(k));
    const int links = 1 + pick(7);
    for (int k = 0; k < links; ++k) page.links.push_back(randomLink());
    return page;
  }
  static std::string html(const TPage& page, bool inSub = false) {
    std::string text = "<!DOCTYPE html>\n<title>page</title>\n";
    if (page.nul) text += std::string("<p>a\0b</p>\n", 12);
    for (const std::string& id : page.ids) text += "<h2 id=\"" + id + "\">" + id + "</h2>\n";
    for (const std::string& link : page.links) {
      const bool file = link[0] != '#' && link.find(':') == std::string::npos;
      const std::string href = inSub && file ? "../" + link : link;
      if (link == "style.css")
        text += "<link rel=\"stylesheet\" href=\"" + href + "\">\n";
      else
        text += "<a href=\"" + href + "\">x</a>\n";
    }
    return text;
  }
  void write(int i) {
    const fs::path file = dir_ / name(i);
    const std::string text = html(pages_[static_cast<std::size_t>(i)], i % 5 == 4);
    there_[static_cast<std::size_t>(i)] = 1;
    if (pick(2)) {
      WriteFile(file, text);
      return;
    }
    const fs::path temp = file.parent_path() / ("." + file.filename().string() + ".tmp");
    WriteFile(temp, text);
    fs::rename(temp, file);
  }

  fs::path dir_;
  std::mt19937 rng_;
  std::vector<TPage> pages_;
  std::vector<char> there_;  // by name: its page is on disk
};

struct TMapOptions {
  const char* rules;
  bool fragments;
  unsigned seed;  // of the site and its edits
};

std::unique_ptr<TSiteMapView> mapOf(const fs::path& root, const TMapOptions& o) {
  auto view = std::make_unique<TSiteMapView>(true);
  TWebRulesOptions web;
  web.diskHoldsStill = true;
  web.checkFragments = o.fragments;
  view->SetLinkRules(FindRuleSet(o.rules)->make(web));
  view->SetPageReaders(0);
  view->OpenRoot(root.string());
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

std::string totalsOf(const TTotals& t) {
  std::ostringstream out;
  out << t.pages << " pages " << t.pagesFailed << " failed " << t.links << " links " << t.nodes
      << " nodes " << t.excluded << " excluded " << t.broken << " broken " << t.unverified
      << " unverified " << t.errors << " errors " << t.warnings << " warnings";
  return out.str();
}

std::string problemsOf(const std::vector<TMapProblem>& list) {
  std::string text;
  for (const TMapProblem& p : list)
    text += p.page + ':' + std::to_string(p.line) + ':' + std::to_string(p.column) + ' ' + p.shown +
            ' ' + p.state + ' ' + p.reason + '\n';
  return text;
}

class LiveMap : public ::testing::TestWithParam<TMapOptions> {};

TEST_P(LiveMap, EveryPageReadAgainInPlaceGivesTheMapAFreshMapGives) {
  TempDir dir;
  const fs::path root = dir.path() / "index.html";
  TRandomSite site(dir.path(), GetParam().seed);
  const std::vector<std::string> roots{root.string()};
  std::unique_ptr<TSiteMapView> live = mapOf(root, GetParam());
  TMapState state = StateOf(*live, static_cast<int>(live->Errors().size()), roots);
  const std::string indexFile = (dir.path() / "site-index.html").string();
  int inPlace = 0;
  int reachedOrDropped = 0;  // pages newly reached or no longer reached, read in place
  int filesInPlace = 0;      // batches of files made or gone, read in place
  for (int round = 0; round < 160; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::string> changed = site.Edit();
    if (round % 4 == 3)
      for (std::string& more : site.Edit()) changed.push_back(std::move(more));
    const TMapState before = state;
    // As the watch plans a batch: pages read again, files made or gone.
    std::optional<TMapChange> change;
    if (const std::optional<TInPlace> plan = PlanInPlace(state, changed)) {
      change = ReadInPlace(*live, state, *plan);
      if (change && !plan->files.empty()) ++filesInPlace;
    }
    if (change)
      reachedOrDropped += static_cast<int>(change->pagesAdded.size() + change->pagesDropped.size());
    std::unique_ptr<TSiteMapView> fresh = mapOf(root, GetParam());
    const TMapState freshState = StateOf(*fresh, static_cast<int>(fresh->Errors().size()), roots);
    if (!change) {
      // Not in place: the state must be as it was, for the fresh map to be told against.
      ASSERT_EQ(totalsOf(state.totals), totalsOf(before.totals));
      ASSERT_TRUE(state.problems == before.problems);
      live = std::move(fresh);
      state = freshState;
      continue;
    }
    ++inPlace;
    ASSERT_EQ(live->IndexText(indexFile), fresh->IndexText(indexFile));
    ASSERT_EQ(csvOf(*live), csvOf(*fresh));
    ASSERT_EQ(totalsOf(state.totals), totalsOf(freshState.totals));
    const TMapChange expected = ChangeBetween(before, freshState);
    ASSERT_EQ(problemsOf(change->broken), problemsOf(expected.broken));
    ASSERT_EQ(problemsOf(change->mended), problemsOf(expected.mended));
    ASSERT_EQ(change->pagesAdded, expected.pagesAdded);
    ASSERT_EQ(change->pagesDropped, expected.pagesDropped);
    ASSERT_TRUE(state.pages == freshState.pages);
    ASSERT_TRUE(state.pageFiles == freshState.pageFiles);
    ASSERT_TRUE(state.problems == freshState.problems);
  }
  // Most edits leave every page where it is read: they are read in place.
  EXPECT_GT(inPlace, 20);
  EXPECT_GT(reachedOrDropped, 0);
  // With fragments checked, those of the redirect stub were looked for
  // through it: a file made or gone may be where it leads, and maps afresh.
  if (!GetParam().fragments) {
    EXPECT_GT(filesInPlace, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    RuleSets, LiveMap,
    ::testing::Values(TMapOptions{"web", true, 29}, TMapOptions{"classic", false, 23},
                      TMapOptions{"web", true, 7}, TMapOptions{"web", true, 10},
                      TMapOptions{"web", false, 2}, TMapOptions{"classic", false, 7},
                      TMapOptions{"classic", false, 10}),
    [](const auto& info) {
      return std::string(info.param.rules) + (info.param.fragments ? "Fragments" : "") + "Seed" +
             std::to_string(info.param.seed);
    });

}  // namespace
