// sitelark-cli: maps a site kept on a local disk from its root page, checks its
// web links and writes its site index, on the same core as the window.
//
// Exit status: 0 no link broken; 1 a link broken or a page not read to its
// end (or anything else at or above the --fail-on level); 2 a usage error,
// ROOT or its directory unreadable, the index or a report unwritable, out of
// memory; 128 + the signal's number (130 for SIGINT, 143 for SIGTERM) when
// the check was interrupted, as a shell reports a process the signal ended.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Config.h"
#include "CrawlScope.h"
#include "CurlHttpClient.h"
#include "Escape.h"
#include "Exceptions.h"
#include "FileWatcher.h"
#include "HtmlTool.h"
#include "IndexFile.h"
#include "LinkFilter.h"
#include "LinkRules.h"
#include "LiveMap.h"
#include "Options.h"
#include "PageStore.h"
#include "Progress.h"
#include "Report.h"
#include "ReportWriter.h"
#include "ResultCache.h"
#include "RobotsTxt.h"
#include "RuleSets.h"
#include "SiteMapView.h"
#include "UiHooks.h"
#include "WatchCheck.h"
#include "WebCheck.h"
#include "WebUrl.h"

namespace {

enum TExitStatus : int { exitClean = 0, exitBroken = 1, exitTrouble = 2, exitSignalBase = 128 };

// The signal that interrupted the check, 0 for none: the check stops, what it
// found is kept in the cache and reported, and the run ends with its status.
volatile std::sig_atomic_t interruptedBy = 0;

// Every line on standard error goes through here, its names made printable.
void tell(const std::string& message) {
  std::cerr << "sitelark-cli: " << Printable(message) << '\n';
}

int fail(const std::string& message) {
  tell(message);
  return exitTrouble;
}

// Why ROOT cannot be read, or "" when it can.
std::string rootTrouble(const std::string& shown, const std::string& full) {
  const std::string path = HostPath(full);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int error = errno;
    const std::string dir = HostPath(DirPart(full));
    struct stat dirSt {};
    if (::stat(dir.c_str(), &dirSt) != 0 || !S_ISDIR(dirSt.st_mode))
      return "cannot read the directory of " + shown + ": " + std::strerror(ENOENT);
    if (::access(dir.c_str(), R_OK | X_OK) != 0)
      return "cannot read the directory of " + shown + ": " + std::strerror(errno);
    return "cannot read " + shown + ": " + std::strerror(error);
  }
  if (S_ISDIR(st.st_mode)) return shown + " is a directory; name its root page";
  if (::access(path.c_str(), R_OK) != 0)
    return "cannot read " + shown + ": " + std::strerror(errno);
  return "";
}

// A ROOT as the core takes it: an address served over HTTP as written, a
// page of the disk by its absolute name.
std::string rootName(const std::string& given) {
  return IsServedName(given) ? given : FullPath(given);
}

// Before the site is mapped its pages are known only by the root.
TIsProtectedFile isRootPage(const std::string& root) {
  struct stat rootSt {};
  if (::stat(HostPath(root).c_str(), &rootSt) != 0) return {};
  return [device = rootSt.st_dev, inode = rootSt.st_ino](std::uint64_t d, std::uint64_t i) {
    return d == device && i == inode;
  };
}

// Why the index cannot be written there, or "". Checked before the site is
// mapped, so that a long run does not end in a file that cannot be saved.
std::string indexTrouble(const std::string& shown, const std::string& full,
                         const std::string& root) {
  const std::string why = IndexFileTrouble(full, isRootPage(root));
  return why.empty() ? why : "cannot write the index " + shown + ": " + why;
}

// The cache is written under the index's rules, a page of the site never.
TWriteGuard cacheGuard(TIsProtectedFile isPage) {
  return {std::move(isPage), "it is a page of the site"};
}

// A report file likewise.
TWriteGuard reportGuard(TIsProtectedFile isPage) {
  return {std::move(isPage), "it is a page of the site"};
}

// A report to write to a file: its name as written, in the host's notation,
// and the text its writer makes.
struct TReportFile {
  const TReportRequest* request;
  std::string full;
  std::ostringstream text;
};

// Whether two names are one file: the same name once . and .. are taken out,
// or, for files that are there, the same file by another name.
bool sameFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  if (fs::path(a).lexically_normal() == fs::path(b).lexically_normal()) return true;
  std::error_code error;
  return fs::equivalent(a, b, error) && !error;
}

// Why the report files cannot be written, or "". Checked before the site is
// mapped, as the index is. Two outputs to one file would leave only the last.
std::string reportTrouble(const std::vector<TReportFile>& files, const std::string& index,
                          const std::string& cacheFile, const std::string& root) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    const TReportFile& f = files[i];
    const std::string& shown = f.request->file;
    for (std::size_t k = 0; k < i; ++k)
      if (sameFile(files[k].full, f.full)) return "two reports to one file " + shown;
    if (!index.empty() && sameFile(HostPath(index), f.full))
      return "the report " + shown + " and the index are one file";
    if (!cacheFile.empty() && sameFile(cacheFile, f.full))
      return "the report " + shown + " and the cache are one file";
    if (!cacheFile.empty() && sameFile(PageStoreFileOf(cacheFile), f.full))
      return "the report " + shown + " and the cache's pages are one file";
    if (const std::string why = SafeWriteTrouble(f.full, reportGuard(isRootPage(root)));
        !why.empty())
      return "cannot write the report " + shown + ": " + why;
  }
  return "";
}

// Whether the exit status is 1: anything found at or above the --fail-on level.
bool failed(const TTotals& t, TFailOn level, bool rootWarned) {
  if (t.broken > 0 || t.errors > 0) return true;
  if (level != TFailOn::Broken && t.unverified > 0) return true;
  return level == TFailOn::Warning && (t.warnings > 0 || rootWarned);
}

// Whether the cache can be used; why not is told once. One that could
// not be written back is not read either (it may be a FIFO that would hold
// the run, or a page of the site).
bool cacheUsable(const std::string& cacheFile, const TIsProtectedFile& isPage) {
  const std::string why = SafeWriteTrouble(cacheFile, cacheGuard(isPage));
  if (!why.empty())
    tell("cannot write the cache " + cacheFile + ": " + why + "; every web link is checked");
  return why.empty();
}

// The directory that holds the pages of the site: the one the web rules take
// links that begin with "/" from, else the root page's.
std::string siteRootOf(const TCliOptions& options, const std::string& root) {
  return options.siteRoot.empty() ? DirPart(root) : FullPath(options.siteRoot);
}

// Under the classic rules a root page whose own name holds a keyword of a
// remote link is itself taken for one, and nothing below it is mapped.
// Returns whether it warned.
bool warnOfKeyword(const std::string& root) {
  const char* keyword = ClassicRemoteKeyword(root);
  if (!keyword) return false;
  std::string word = keyword;
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  tell("warning: the name of the root page holds \"" + word +
       "\", which the classic rules take for a remote link, so nothing below it is mapped; "
       "--rules web reads links by their scheme");
  return true;
}

// Where the reports go: the one on standard output (or standard error, when
// the index takes standard output) and those written to files.
struct TReportPlan {
  std::ostream* out;
  std::string outFormat;
  std::vector<TReportFile> files;
  bool rootWarned = false;  // the classic rules' warning on the root page's name
};

// The sitemaps --sitemap names: addresses, files (absolute), and for auto
// those the root host's robots.txt names.
std::vector<std::string> sitemapsToRead(const TCliOptions& options, const TSiteMapView& view) {
  std::vector<std::string> sitemaps;
  for (const std::string& given : options.sitemaps) {
    if (given != "auto") {
      sitemaps.push_back(rootName(given));
      continue;
    }
    const TRobotsTxt* robots = view.LinkRules().Robots();
    if (!robots || robots->Sitemaps().empty())
      tell(std::string("warning: --sitemap auto: ") +
           (robots ? "robots.txt names no sitemap" : "robots.txt was not read"));
    if (!robots) continue;
    const std::string robotsTxt = TCrawlScope(view.RootPage(), {}).Origin() + "/robots.txt";
    for (const std::string& named : robots->Sitemaps())
      if (std::optional<std::string> url = ResolveUrl(robotsTxt, named); url && IsServedName(*url))
        sitemaps.push_back(std::move(*url));
  }
  return sitemaps;
}

// Maps the site, checks it, writes the index and the reports.
int mapAndReport(const TCliOptions& options, TSiteMapView& view, TProgress& progress,
                 const std::string& root, const std::string& index, bool indexToStdout,
                 TReportPlan& plan, std::chrono::steady_clock::time_point start) {
  // The pages kept by an earlier crawl of a served site, asked for again with
  // their validators.
  std::shared_ptr<TPageFile> keptPages;
  const std::string pagesFile =
      options.cacheFile.empty() ? std::string() : PageStoreFileOf(options.cacheFile);
  if (IsServedName(root) && !pagesFile.empty()) {
    keptPages = std::make_shared<TPageFile>(static_cast<std::int64_t>(std::time(nullptr)));
    if (const std::string why = keptPages->Load(pagesFile); !why.empty())
      tell("cannot read the pages kept in " + pagesFile + ": " + why);
    view.SetPageStore(keptPages);
  }
  view.OpenRoot(root);
  if (const TTreeNode* top = view.Items().GetFirstNode(); top->State() == TLinkState::Broken)
    return fail("cannot read " + options.root +
                (IsServedName(root) ? " (" + view.VerdictOf(top).text + ")" : std::string()));
  for (const std::string& more : options.moreRoots) view.AddRoot(rootName(more));
  for (const std::string& sitemap : sitemapsToRead(options, view)) view.AddSitemap(sitemap);
  view.Map(options.depthGiven ? options.depth : -1);
  if (view.PageLimitReached())
    tell("warning: the crawl stopped at " + std::to_string(options.maxPages) +
         " pages (--max-pages); the pages beyond were checked, not followed");
  // Now that the links are known, every page they name is out of reach of
  // the cache and the index, not the root page alone.
  const TIsProtectedFile isPage = view.SitePages(siteRootOf(options, root));
  if (keptPages) {
    // A signal during the save leaves no temporary file behind.
    RemovePendingSafeWriteOnSignals(&interruptedBy);
    if (const std::string why = keptPages->Save(pagesFile, cacheGuard(isPage)); !why.empty())
      tell("cannot write the pages kept in " + pagesFile + ": " + why);
  }
  if (options.check) {
    TResultCache cache;
    TCacheUse use;
    const std::string& cacheFile = options.cacheFile;  // made absolute by run()
    if (!cacheFile.empty() && cacheUsable(cacheFile, isPage)) {
      use.cache = &cache;
      use.now = static_cast<std::int64_t>(std::time(nullptr));
      use.maxAgeSeconds = options.maxCacheAgeSeconds;
      cache.Load(cacheFile, tell);
    }
    // From here a first SIGINT or SIGTERM winds the run up instead of ending it.
    RemovePendingSafeWriteOnSignals(&interruptedBy);
    if (!CheckWebLinks(view, progress, use, [] { return interruptedBy != 0; })) {
      progress.Clear();
      tell("interrupted: the web links not checked are unverified");
    }
    if (use.cache) {
      cache.Expire(use.now, use.maxAgeSeconds);
      if (const std::string why = cache.Save(cacheFile, cacheGuard(isPage)); !why.empty())
        tell("cannot write the cache " + options.cacheFile + ": " + why);
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  progress.Clear();

  for (const TMapError& e : view.Notes())
    tell((e.node ? ReportPageName(view, e.node) + ": " : std::string()) + e.message);
  const std::vector<TMapError>& errors = view.Errors();
  for (const TMapError& e : errors)
    tell((e.node ? ReportPageName(view, e.node) + ": " : std::string()) + e.message);

  int status = exitClean;
  if (indexToStdout) {
    std::cout << view.IndexText(index);
    std::cout.flush();
    if (!std::cout) return fail("cannot write the index to standard output");
  } else if (!index.empty()) {
    try {
      // Refused before the text is made, so that a refusal costs nothing.
      if (!IndexFileTrouble(index, isPage).empty()) WriteIndexFile(index, index, "", isPage);
      WriteIndexFile(index, index, view.IndexText(index), isPage);
    } catch (const Exception& e) {
      status = fail(e.Message());
    }
  }

  std::vector<std::unique_ptr<TReportWriter>> writers;
  writers.push_back(FindReportFormat(plan.outFormat)->make(*plan.out, options.quiet));
  for (TReportFile& f : plan.files)
    writers.push_back(FindReportFormat(f.request->format)->make(f.text, options.quiet));
  std::vector<TReportWriter*> each;
  for (const auto& w : writers) each.push_back(w.get());
  const TTotals totals = WriteReport(each, view, static_cast<int>(errors.size()), seconds);
  plan.out->flush();
  if (!*plan.out) return fail("cannot write the report");
  for (TReportFile& f : plan.files)
    if (const std::string why = SafeWriteFile(f.full, f.text.str(), reportGuard(isPage));
        !why.empty())
      status = fail("cannot write the report " + f.request->file + ": " + why);
  if (status == exitClean && failed(totals, options.failOn, plan.rootWarned)) status = exitBroken;
  if (interruptedBy != 0) status = exitSignalBase + interruptedBy;
  return status;
}

// A --remap's prefix as links resolve (scheme and host in lower case, the
// default port left out), so that it is compared with them like for like; a
// prefix that is no absolute URL is taken as written.
std::string remapFrom(const std::string& from) {
  static const TBaseUrl kNoBase("file:///");
  if (from.find("://") == std::string::npos) return from;
  return kNoBase.Resolve(from).value_or(from);
}

// Where a --remap sends a link: an address as written, a name of the disk as
// the file: URL of its absolute name (a directory's with its slash).
std::string remapTarget(const std::string& to) {
  if (to.find("://") != std::string::npos || to.starts_with("file:")) return to;
  std::string url = FileUrlOfPath(HostPath(FullPath(to)));
  if ((to.back() == '/' || to.back() == '\\') && url.back() != '/') url += '/';
  return url;
}

// The site root's ignore file adds its patterns to the excludes. Returns why
// it cannot be taken, or "".
std::string addIgnoreFile(TCliOptions& options, const std::string& siteRoot) {
  std::string file = HostPath(siteRoot);
  if (!file.empty() && file.back() != '/') file += '/';
  file += kIgnoreFileName;
  // A FIFO of that name would hold the run; only a regular file is read.
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return "";  // none
  if (!S_ISREG(st.st_mode)) return "cannot read " + file + ": not a regular file";
  std::ifstream in(file, std::ios::binary);
  if (!in) return "cannot read " + file + ": " + std::strerror(errno);
  std::ostringstream text;
  text << in.rdbuf();
  try {
    for (std::string& p : IgnorePatterns(text.str(), file))
      options.excludes.push_back(std::move(p));
  } catch (const TUsageError& e) {
    return e.what();
  }
  return "";
}

// The rules the options ask for.
std::unique_ptr<TLinkRules> rulesOf(const TCliOptions& options) {
  TWebRulesOptions web;
  web.siteRoot = options.siteRoot.empty() ? "" : FullPath(options.siteRoot);
  web.checkFragments = options.fragments;
  web.lineRanges = options.lineRanges;
  web.diskHoldsStill = true;  // one run: each path is looked at once
  for (const auto& [from, to] : options.remaps)
    web.remaps.emplace_back(remapFrom(from), remapTarget(to));
  web.scope = options.scope;
  web.ignoreRobots = options.ignoreRobots;
  return FindRuleSet(options.rules)->make(web);
}

// Gives a view the options' filter, rules, settings and readers.
void setUpView(TSiteMapView& view, const TCliOptions& options, const std::string& root,
               const TLinkFilter& filter) {
  if (!filter.Empty()) view.SetFilter(&filter);
  view.SetSiteRoot(siteRootOf(options, root));
  view.SetHttpClient(std::make_shared<TCurlHttpClient>());
  view.SetLinkRules(rulesOf(options));
  view.SetRemoteCheckSettings(options.checkSettings);
  // One thread: the mapping thread reads, as it always did; more: that many
  // workers read while it applies what they read.
  const int threads = options.threads > 0
                          ? options.threads
                          : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  // A served site's pages wait on the network more than on the processor:
  // as many are fetched at once as the check asks at once.
  if (IsServedName(root)) {
    view.SetMaxPageBytes(options.maxPageBytes);
    view.SetMaxPages(options.maxPages);
    view.SetPageReaders(std::max(threads, options.checkSettings.maxParallel));
    return;
  }
  view.SetPageReaders(threads == 1 ? 0 : threads);
}

// The watcher a signal interrupts, and the signal that ended the watch.
TFileWatcher* signalledWatcher = nullptr;
volatile std::sig_atomic_t watchEndedBy = 0;

void endWatch(int signal) {
  watchEndedBy = signal;
  if (signalledWatcher) signalledWatcher->Interrupt();
  // A second signal ends the process as it would have without the watch.
  std::signal(signal, SIG_DFL);
}

// How the watch checks the web links of each map: as the first run did, and
// stopped as the watch is.
TWatchCheckSettings watchCheckOf(const TCliOptions& options, const std::string& root) {
  TWatchCheckSettings settings;
  settings.check = options.check;
  settings.cacheFile = options.cacheFile;  // made absolute by run()
  settings.maxCacheAgeSeconds = options.maxCacheAgeSeconds;
  settings.siteRoot = siteRootOf(options, root);
  settings.cacheUsable = [file = options.cacheFile](const TIsProtectedFile& isPage) {
    return cacheUsable(file, isPage);
  };
  settings.cacheGuard = cacheGuard;
  settings.tell = tell;
  settings.stopWanted = [] { return watchEndedBy != 0; };
  return settings;
}

// Follows the disk after the first report: each batch of changes that may
// change the map is mapped afresh (or found to leave it as it stands) and told
// as what changed. Returns the exit status of the last map.
int watchSite(const TCliOptions& options, const std::string& root, const TLinkFilter& filter,
              TSiteMapView& first, std::int64_t firstMapped, bool rootWarned, bool json) {
  std::unique_ptr<TFileWatcher> watcher = MakeFileWatcher();
  std::vector<std::string> roots{root};
  for (const std::string& more : options.moreRoots) roots.push_back(FullPath(more));
  TMapState state = StateOf(first, static_cast<int>(first.Errors().size()), roots);
  const std::unique_ptr<TLinkRules> rules = rulesOf(options);
  std::unordered_map<std::string, std::string> pageWords;  // by page: its word before the map
  TWatchCheck webCheck(watchCheckOf(options, root), first);
  // The map as it stands, kept so that a page saved again is read again in
  // place; a map made afresh takes its place.
  TSiteMapView* view = &first;
  std::unique_ptr<TSiteMapView> remade;
  first.OnPageReading = nullptr;  // the first map's progress is over
  view->IndexLinksByFile();
  // The watch limit may be reached by a directory followed later: its notice
  // is told when it first comes.
  std::string noticeTold;
  bool following = false;  // the first "following" line is out
  auto follow = [&](const std::set<std::string>& dirs, const std::set<std::string>& old) {
    for (const std::string& dir : old)
      if (!dirs.count(dir)) watcher->Unwatch(dir);
    for (const std::string& dir : dirs)
      if (!old.count(dir)) watcher->Watch(dir);
    if (const std::string notice = watcher->Notice();
        following && !notice.empty() && notice != noticeTold) {
      tell(notice);
      noticeTold = notice;
    }
  };
  auto tellChange = [json](const TMapChange& change) {
    if (json)
      WriteChangeJson(std::cout, change);
    else
      WriteChangeLines(std::cout, change);
  };
  signalledWatcher = watcher.get();
  struct sigaction action {};
  action.sa_handler = endWatch;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  // A map made afresh, told as its change; again while a directory followed
  // only after it was read holds a change made before that.
  auto mapAfresh = [&] {
    for (;;) {
      const std::int64_t mapped = WallClockNow();
      // The old tree's memory goes before the new one is made.
      view->Items().Clear();
      remade.reset();
      remade = std::make_unique<TSiteMapView>(options.all || !options.depthGiven);
      view = remade.get();
      setUpView(*view, options, root, filter);
      view->OpenRoot(root);
      for (const std::string& more : options.moreRoots) view->AddRoot(FullPath(more));
      view->Map(options.depthGiven ? options.depth : -1);
      webCheck.Check(*view);
      TMapState next = StateOf(*view, static_cast<int>(view->Errors().size()), roots);
      view->IndexLinksByFile();
      tellChange(ChangeBetween(state, next));
      std::set<std::string> added;
      for (const std::string& dir : next.dirs)
        if (!state.dirs.count(dir)) added.insert(dir);
      follow(next.dirs, state.dirs);
      state = std::move(next);
      if (added.empty() || !ChangedSince(state, added, mapped)) return;
    }
  };
  follow(state.dirs, {});
  if (ChangedSince(state, state.dirs, firstMapped)) mapAfresh();
  if (const std::string notice = watcher->Notice(); !notice.empty()) tell(noticeTold = notice);
  following = true;
  // From here a change is seen: scripts wait for this line before they edit.
  tell("following " + std::to_string(state.dirs.size()) +
       (state.dirs.size() == 1 ? " directory" : " directories") + " for changes");
  while (watchEndedBy == 0) {
    const std::vector<TFileChange> batch = watcher->WaitForBatch(-1);
    const std::int64_t batchSeen = WallClockNow();
    // Pages saved again are read first: when each gives the word it gave
    // before and its file is still its own, the map stands and is not made
    // again. Words are read before the map they are kept for, so that a save
    // after the read is a batch of its own, never taken for the page as read.
    // Otherwise pages saved again and files links name made or gone are read
    // in place where they can be (PlanInPlace); else the site is mapped afresh.
    bool relevant = false, stands = true, shared = false;
    std::vector<std::pair<std::string, std::string>> readNow;
    std::vector<std::string> changed;
    for (const TFileChange& c : batch) {
      if (!MayChangeMap(state, c.path)) continue;
      relevant = true;
      if (std::find(changed.begin(), changed.end(), c.path) == changed.end())
        changed.push_back(c.path);
      std::optional<std::string> word;
      if (state.pageFiles.count(c.path)) word = PageWord(*rules, c.path);
      if (!word) {
        stands = false;
        continue;
      }
      const bool oneFile = StillOneFile(state, c.path);
      const auto known = pageWords.find(c.path);
      if (known == pageWords.end() || known->second != *word || !oneFile) stands = false;
      shared = shared || !oneFile;
      readNow.emplace_back(c.path, std::move(*word));
    }
    if (!relevant) continue;
    // A page saved by rename to the same links is known by its new inode.
    for (const auto& [file, word] : readNow)
      if (stands && !view->KeyAgain(file)) stands = false;
    if (stands) {
      TMapChange change;  // nothing changed: the totals as they stand
      change.totals = state.totals;
      change.mappedAfresh = false;
      tellChange(change);
      continue;
    }
    const std::set<std::string> dirsBefore = state.dirs;
    std::optional<TMapChange> change;
    if (const std::optional<TInPlace> plan = shared ? std::nullopt : PlanInPlace(state, changed))
      change =
          ReadInPlace(*view, state, *plan, options.depthGiven ? options.depth : -1,
                      [&](const std::vector<TTreeNode*>& made) { webCheck.Check(*view, &made); });
    if (change) {
      tellChange(*change);
      follow(state.dirs, dirsBefore);
      std::set<std::string> added;
      for (const std::string& dir : state.dirs)
        if (!dirsBefore.count(dir)) added.insert(dir);
      if (!added.empty() && ChangedSince(state, added, batchSeen)) mapAfresh();
    } else {
      mapAfresh();
    }
    for (auto& [file, word] : readNow) pageWords[file] = std::move(word);
  }
  signalledWatcher = nullptr;
  return failed(state.totals, options.failOn, rootWarned) ? exitBroken : exitClean;
}

// What keeps the options from mapping a ROOT served over HTTP (or from
// mixing one with pages of the disk), or "".
std::string servedTrouble(const TCliOptions& options) {
  const bool served = IsServedName(options.root);
  for (const std::string& more : options.moreRoots)
    if (IsServedName(more) != served)
      return "the ROOTs are " + std::string(served ? "served over HTTP" : "pages on disk") + ", " +
             more + " is not: map them in two runs";
  if (!served) {
    if (!options.scope.empty()) return "--scope is for a ROOT served over HTTP";
    if (!options.sitemaps.empty()) return "--sitemap is for a ROOT served over HTTP";
    return "";
  }
  if (options.watch)
    return "--watch follows a site on disk; " + options.root + " is served over HTTP";
  if (!options.siteRoot.empty())
    return "--site-root is for a site on disk; use --scope for " + options.root;
  for (const std::string& sitemap : options.sitemaps)
    if (sitemap != "auto" && !IsServedName(sitemap))
      if (std::string trouble = rootTrouble(sitemap, FullPath(sitemap)); !trouble.empty())
        return trouble;
  return "";
}

int run(TCliOptions options) {
  // The core resolves a relative root page against the root of the drive; on
  // the command line a relative name means the working directory, so names
  // are made absolute here, before anything moves the current directory.
  const std::string root = rootName(options.root);
  const bool served = IsServedName(root);
  if (const std::string trouble = servedTrouble(options); !trouble.empty()) return fail(trouble);
  if (!served) {
    if (const std::string trouble = rootTrouble(options.root, root); !trouble.empty())
      return fail(trouble);
    for (const std::string& more : options.moreRoots)
      if (const std::string trouble = rootTrouble(more, FullPath(more)); !trouble.empty())
        return fail(trouble);
    if (const std::string trouble = addIgnoreFile(options, siteRootOf(options, root));
        !trouble.empty())
      return fail(trouble);
  }
  // "-" writes the index to standard output; the report then goes to standard
  // error, so that standard output holds the index alone.
  const bool indexToStdout = options.indexFile == "-";
  const std::string index = options.indexFile.empty() ? "" : FullPath(options.indexFile);
  if (!index.empty() && !indexToStdout)
    if (const std::string trouble = indexTrouble(options.indexFile, index, root); !trouble.empty())
      return fail(trouble);
  TReportPlan plan;
  plan.out = indexToStdout ? &std::cerr : &std::cout;
  plan.outFormat = options.format;
  for (const TReportRequest& r : options.reports) {
    if (r.file.empty()) {
      plan.outFormat = r.format;
      continue;
    }
    plan.files.push_back({&r, HostPath(FullPath(r.file)), {}});
  }
  if (const std::string trouble =
          reportTrouble(plan.files, index,
                        (options.check || served) && !options.cacheFile.empty()
                            ? HostPath(FullPath(options.cacheFile))
                            : "",
                        root);
      !trouble.empty())
    return fail(trouble);
  // A served site's pages are kept beside the cache whether it checks or not.
  if ((options.check || served) && !options.cacheFile.empty()) {
    options.cacheFile = HostPath(FullPath(options.cacheFile));
    // Checked before the site is mapped too, so that a refusal is told at once.
    if (!cacheUsable(options.cacheFile, isRootPage(root)) ||
        (served && !cacheUsable(PageStoreFileOf(options.cacheFile), isRootPage(root))))
      options.cacheFile.clear();
  }

  InstallMessageBoxHook(
      [](const std::string& caption, const std::string& text) { tell(caption + ": " + text); });

  const auto start = std::chrono::steady_clock::now();
  TProgress progress(TProgress::Wanted());
  // The whole site unless --depth narrows the map to what the window shows.
  TSiteMapView view(options.all || !options.depthGiven);
  const TLinkFilter filter(options.excludes, options.includes, options.excludedPaths);
  setUpView(view, options, root, filter);
  if (options.rules == "classic" && !served) plan.rootWarned = warnOfKeyword(root);
  int pagesSeen = 0;
  view.OnPageReading = [&progress, &pagesSeen](int read) {
    pagesSeen = read;
    progress.Pages(read);
  };
  const std::int64_t firstMapped = WallClockNow();
  try {
    const int status =
        mapAndReport(options, view, progress, root, index, indexToStdout, plan, start);
    // An interrupted first check ends the run before anything is followed.
    if (!options.watch || status == exitTrouble || interruptedBy != 0) return status;
    return watchSite(options, root, filter, view, firstMapped, plan.rootWarned,
                     plan.outFormat == "json");
  } catch (const std::bad_alloc&) {
    // Nothing here may allocate: the tree goes first, then a word with no strings.
    progress.Clear();
    view.Items().Clear();
    std::fprintf(stderr, "sitelark-cli: out of memory after %d pages\n", pagesSeen);
    return exitTrouble;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  TCliOptions options;
  try {
    options = ParseOptionsAndConfig(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const TUsageError& e) {
    return fail(std::string(e.what()) + " (see sitelark-cli --help)");
  }
  if (options.help) {
    std::cout << HelpText();
    return exitClean;
  }
  if (options.version) {
    std::cout << VersionText();
    return exitClean;
  }
  // An interrupted run leaves no temporary index or cache file behind.
  RemovePendingSafeWriteOnSignals();
  try {
    return run(options);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}
