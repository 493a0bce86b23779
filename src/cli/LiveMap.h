// The live map's bookkeeping: what a map shows (its broken links, its pages,
// its totals, the directories to follow) and what changed between two maps,
// written as change lines or one JSON object per batch.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "LinkRules.h"
#include "ReportWriter.h"
#include "SiteMapView.h"

// A broken or unverified link as the report shows it.
struct TMapProblem {
  std::string page;
  std::int64_t line = 0;
  std::int64_t column = 0;
  std::string link;    // as written
  std::string shown;   // the link, with " -> target" where it leads elsewhere
  std::string state;   // "broken" or "unverified"
  std::string reason;  // "" when none
  bool operator==(const TMapProblem&) const = default;
};

struct TMapState {
  using TKey = std::tuple<std::string, std::int64_t, std::int64_t, std::string>;
  std::map<TKey, TMapProblem> problems;  // by page, line, column and link
  std::set<std::string> pages;           // as the report names them
  std::set<std::string> dirs;            // to follow: every page's, every target's
  // Every name the map asked the disk about (each link's target, the roots,
  // the directories above them), in ASCII lower case: a change to any other
  // name cannot change the map.
  std::unordered_set<std::string> names;
  // The pages read (absolute, host notation) and what the disk said of every
  // file the map named, as device and inode: a page saved by rename has a new
  // inode, which changes nothing unless another name shared the old or the new.
  std::set<std::string> pageFiles;
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> inodeOf;
  std::map<std::pair<std::uint64_t, std::uint64_t>, int> namesOfInode;
  std::vector<std::string> missing;  // names the map found nothing at
  TTotals totals;
  // The shown nodes whose page's warning the totals count: once a page, and
  // once a node for a node read elsewhere.
  std::map<std::string, int> warnedPages;
  int warnedUnnamed = 0;
  std::set<std::string> dirsSeen;  // looked at for dirs
  std::uint32_t filesNoted = 0;    // the view's files taken into dirs and names
};

// The state of a mapped view, taken from the records the report is made of;
// errors: pages not read to their end.
TMapState StateOf(const TSiteMapView& view, int errors, const std::vector<std::string>& roots);

// Whether a change to the file at path (absolute) may change the map:
// it names a file the map asked about, or a directory above one, or a
// directory's index page. An editor's swap or backup file does not.
bool MayChangeMap(const TMapState& state, const std::string& path);

// A page's links, base, ids, flags and messages as the rules read it, in one
// word: two reads that give the same word add the same nodes wherever the page
// is read. nullopt when the page cannot be read or its read raised.
std::optional<std::string> PageWord(const TLinkRules& rules, const std::string& file);

// Whether the page at file, saved again, is still the one file it was among
// those the map named (its device and inode shared by no other name), and
// takes its facts as they are now.
bool StillOneFile(TMapState& state, const std::string& file);

// Whether a file the map read or named, in one of dirs, changed (or came)
// since the wall-clock time since (nanoseconds): a change made before its
// directory was followed would go unseen otherwise.
bool ChangedSince(const TMapState& state, const std::set<std::string>& dirs, std::int64_t since);
// The wall-clock time now, in nanoseconds, as file times count it.
std::int64_t WallClockNow();

struct TMapChange {
  std::vector<TMapProblem> broken;  // newly broken, or broken for another reason
  std::vector<TMapProblem> mended;  // broken before, no longer broken or no longer there
  std::vector<std::string> pagesAdded;
  std::vector<std::string> pagesDropped;
  TTotals totals;
  bool mappedAfresh = true;  // false: no page's links changed, the map stood
};

TMapChange ChangeBetween(const TMapState& before, const TMapState& after);

// Pages saved again (absolute, host notation, each a page the map read),
// read again in place (TSiteMapView::ReadAgain, for a map of depth levels, < 0
// for all), and the state brought up to date from the records of the nodes
// that changed: the change a fresh map would show, without one. nullopt when
// a page cannot be read again in place: the view must then be mapped afresh,
// and the state's problems, pages and totals are as they were.
// What a batch asks to be read in place: files links name that were made or
// are gone (absolute, host notation), and pages saved again.
struct TInPlace {
  std::vector<std::string> files;
  std::vector<std::string> pages;
};
// How a batch of changed paths (absolute, host notation) may be read in
// place: a page the map read that is there is read again; a file links name
// made or gone is judged again; a name the map never asked about is passed
// over. nullopt for anything else (a file that is no page changed in place,
// a directory): the site is then mapped afresh.
std::optional<TInPlace> PlanInPlace(const TMapState& state, const std::vector<std::string>& paths);
// The files (TSiteMapView::FileAgain), then the pages (ReadAgain), read in
// place as ReadPagesAgain reads pages; nullopt when one cannot be.
std::optional<TMapChange> ReadInPlace(
    TSiteMapView& view, TMapState& state, const TInPlace& batch, int depth = -1,
    const std::function<void(const std::vector<TTreeNode*>&)>& checkLinks = nullptr);

// checkLinks, when given, is handed the nodes a page's read made (its links,
// those of the pages it newly reaches) before their records are taken, so
// that their web links can be checked.
std::optional<TMapChange> ReadPagesAgain(
    TSiteMapView& view, TMapState& state, const std::vector<std::string>& files, int depth = -1,
    const std::function<void(const std::vector<TTreeNode*>&)>& checkLinks = nullptr);

// "broken: page:line:col: link (reason)", "mended: page:line:col: link",
// "page added: page", "page dropped: page", then
// "totals: N pages, N links, N broken, N unverified".
void WriteChangeLines(std::ostream& out, const TMapChange& change);
// The same as one JSON object on one line.
void WriteChangeJson(std::ostream& out, const TMapChange& change);
