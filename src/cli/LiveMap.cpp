#include "LiveMap.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <tuple>
#include <unordered_set>

#include "AsciiText.h"
#include "Escape.h"
#include "HtmlTool.h"
#include "OutputBuffer.h"
#include "PageLinks.h"
#include "Report.h"

namespace {

// Keeps the broken and unverified records of a report walk.
class TProblemCollector final : public TReportWriter {
 public:
  explicit TProblemCollector(TMapState& state) : state_(state) {}
  void Begin(const std::string&) override {}
  void Link(const TLinkRecord& r) override {
    if (!r.Problem()) return;
    TMapProblem p{std::string(r.page),  r.line,           r.column,
                  std::string(r.link),  LinkAndTarget(r), std::string(LinkStateName(r.state)),
                  std::string(r.reason)};
    state_.problems.emplace(TMapState::TKey{p.page, p.line, p.column, p.link}, std::move(p));
  }
  void End(const TTotals&) override {}

 private:
  TMapState& state_;
};

bool isDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory that holds path, or the nearest one above it that is there:
// making the missing directory shows in it.
void addDirOf(const std::string& path, std::set<std::string>& dirs, std::set<std::string>& seen) {
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  while (!dir.empty()) {
    if (!seen.insert(dir.string()).second) return;
    if (isDir(dir.string())) {
      dirs.insert(dir.string());
      return;
    }
    if (dir == dir.parent_path()) return;
    dir = dir.parent_path();
  }
}

void writeProblem(TOutputBuffer& out, const TMapProblem& p, bool full) {
  out.Write("{\"page\":");
  WriteJsonString(out, p.page);
  out.Write(",\"line\":");
  out.Number(p.line);
  out.Write(",\"column\":");
  out.Number(p.column);
  out.Write(",\"link\":");
  WriteJsonString(out, p.link);
  if (full) {
    out.Write(",\"state\":\"");
    out.Write(p.state);
    out.Write("\",\"shown\":");
    WriteJsonString(out, p.shown);
    if (!p.reason.empty()) {
      out.Write(",\"reason\":");
      WriteJsonString(out, p.reason);
    }
  }
  out.Put('}');
}

std::string position(const TMapProblem& p) {
  return Printable(p.page) + ':' + std::to_string(p.line) + ':' + std::to_string(p.column) + ": ";
}

void addName(TMapState& state, const std::string& name) {
  std::filesystem::path path(LowerCase(name));
  state.names.insert(path.string());
  for (path = path.parent_path(); !path.empty() && state.names.insert(path.string()).second;
       path = path.parent_path()) {
    if (path == path.parent_path()) break;
  }
}

// The files the view named since the last call: their directories followed,
// their names and what the disk said of them kept.
void noteFiles(TMapState& state, const TSiteMapView& view) {
  // A link's target that is missing is followed too: making it mends the link.
  const TFileTable& files = view.Files();
  for (std::uint32_t id = state.filesNoted; id < files.Count(); ++id) {
    addDirOf(files.Path(id), state.dirs, state.dirsSeen);
    addName(state, files.Path(id));
    if (const TFileFacts* facts = files.KnownFacts(id); facts && facts->Exists()) {
      const std::pair<std::uint64_t, std::uint64_t> inode{facts->device, facts->inode};
      if (state.inodeOf.emplace(files.Path(id), inode).second) ++state.namesOfInode[inode];
    } else if (facts) {
      state.missing.push_back(files.Path(id));
    }
  }
  state.filesNoted = files.Count();
}

// A page's warning, as the report counts it, shown by one more node (sign 1)
// or one less (-1).
void countWarning(TMapState& state, const TSiteMapView& view, const TTreeNode* node, int sign) {
  if (node->ReasonCode() != TReasonCode::PageWarning) return;
  const std::string& page = view.PageOf(node);
  if (page.empty()) {
    state.warnedUnnamed += sign;
  } else if ((state.warnedPages[page] += sign) == 0) {
    state.warnedPages.erase(page);
  }
}

}  // namespace

TMapState StateOf(const TSiteMapView& view, int errors, const std::vector<std::string>& roots) {
  TMapState state;
  TProblemCollector collector(state);
  TReportWriter* writers[] = {&collector};
  state.totals = WriteReport(writers, view, errors, 0);
  const TTreeNode* root = view.Items().GetFirstNode();
  if (root) countWarning(state, view, root, 1);
  for (const TTreeNode* node = root; node; node = view.Items().NextVisible(node)) {
    if (node->Parent() && !view.Excluded(node)) countWarning(state, view, node, 1);
    const std::string& file = view.PageOf(node);
    if (file.empty()) continue;
    state.pages.insert(ReportPageName(view, node));
    state.pageFiles.insert(HostPath(file));
    addDirOf(HostPath(file), state.dirs, state.dirsSeen);
  }
  noteFiles(state, view);
  for (const std::string& root : roots) {
    addName(state, HostPath(root));
    struct stat st {};
    if (::stat(HostPath(root).c_str(), &st) == 0 &&
        state.inodeOf
            .emplace(HostPath(root), std::pair<std::uint64_t, std::uint64_t>(st.st_dev, st.st_ino))
            .second)
      ++state.namesOfInode[{st.st_dev, st.st_ino}];
  }
  return state;
}

bool MayChangeMap(const TMapState& state, const std::string& path) {
  const std::string lower = LowerCase(path);
  if (state.names.count(lower)) return true;
  return std::filesystem::path(lower).filename().string().starts_with("index.");
}

std::optional<std::string> PageWord(const TLinkRules& rules, const std::string& file) {
  std::string word;
  auto add = [&word](std::string_view text) {
    word += std::to_string(text.size());
    word += ':';
    word += text;
  };
  // A file may be read as a page at one node and as a style sheet at another.
  for (const bool sheet : {false, true}) {
    TPageRequest request;
    request.file = file;
    request.sheet = sheet;
    const TPageLinks page = ReadPageLinks(rules, request);
    if (page.failure || !page.opened) return std::nullopt;
    add(std::string{char('0' + page.nulBytes), char('0' + page.utf16),
                    char('0' + bool(page.base))});
    add(page.base.value_or(""));
    add(page.readError);
    for (const TPageLink& link : page.links) {
      add(link.text);
      add(std::to_string(link.line) + ',' + std::to_string(link.column) + ',' +
          char('0' + link.styleSheet) + char('0' + link.tooLong));
    }
    add("ids");
    for (const std::string& id : page.ids) add(id);
    add("messages");
    for (const auto& [caption, text] : page.messages) {
      add(caption);
      add(text);
    }
  }
  return word;
}

bool StillOneFile(TMapState& state, const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto old = state.inodeOf.find(file);
  if (old == state.inodeOf.end() || state.namesOfInode[old->second] != 1) return false;
  const std::pair<std::uint64_t, std::uint64_t> now{st.st_dev, st.st_ino};
  if (now == old->second) return true;
  if (state.namesOfInode.count(now) && state.namesOfInode[now] > 0) return false;
  state.namesOfInode.erase(old->second);
  old->second = now;
  state.namesOfInode[now] = 1;
  return true;
}

std::int64_t WallClockNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool ChangedSince(const TMapState& state, const std::set<std::string>& dirs, std::int64_t since) {
  // File times come from a clock that may lag the wall clock by a tick.
  since -= 20'000'000;
  auto inDirs = [&dirs](const std::string& file) {
    return dirs.count(std::filesystem::path(file).parent_path().string()) > 0;
  };
  for (const auto& [file, inode] : state.inodeOf) {
    if (!inDirs(file)) continue;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return true;
    const std::int64_t changed =
        static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    if (changed >= since || std::pair<std::uint64_t, std::uint64_t>(st.st_dev, st.st_ino) != inode)
      return true;
  }
  for (const std::string& file : state.missing) {
    struct stat st {};
    if (inDirs(file) && ::stat(file.c_str(), &st) == 0) return true;
  }
  return false;
}

TMapChange ChangeBetween(const TMapState& before, const TMapState& after) {
  TMapChange change;
  for (const auto& [key, p] : after.problems)
    if (const auto it = before.problems.find(key);
        it == before.problems.end() || !(it->second == p))
      change.broken.push_back(p);
  for (const auto& [key, p] : before.problems)
    if (!after.problems.count(key)) change.mended.push_back(p);
  for (const std::string& page : after.pages)
    if (!before.pages.count(page)) change.pagesAdded.push_back(page);
  for (const std::string& page : before.pages)
    if (!after.pages.count(page)) change.pagesDropped.push_back(page);
  change.totals = after.totals;
  return change;
}

void WriteChangeLines(std::ostream& out, const TMapChange& change) {
  std::string text;
  for (const TMapProblem& p : change.broken) {
    text += p.state + ": " + position(p) + Printable(p.shown);
    if (!p.reason.empty()) text += " (" + Printable(p.reason) + ')';
    text += '\n';
  }
  for (const TMapProblem& p : change.mended)
    text += "mended: " + position(p) + Printable(p.link) + '\n';
  for (const std::string& page : change.pagesAdded) text += "page added: " + Printable(page) + '\n';
  for (const std::string& page : change.pagesDropped)
    text += "page dropped: " + Printable(page) + '\n';
  const TTotals& t = change.totals;
  text += "totals: " + std::to_string(t.pages) + " pages, " + std::to_string(t.links) + " links, " +
          std::to_string(t.broken) + " broken, " + std::to_string(t.unverified) + " unverified\n";
  out << text;
  out.flush();
}

void WriteChangeJson(std::ostream& stream, const TMapChange& change) {
  {
    TOutputBuffer out(stream);
    auto problems = [&](const char* name, const std::vector<TMapProblem>& list, bool full) {
      out.Write(name);
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out.Put(',');
        writeProblem(out, list[i], full);
      }
      out.Put(']');
    };
    auto pages = [&](const char* name, const std::vector<std::string>& list) {
      out.Write(name);
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out.Put(',');
        WriteJsonString(out, list[i]);
      }
      out.Put(']');
    };
    problems("{\"broken\":[", change.broken, true);
    problems(",\"mended\":[", change.mended, false);
    pages(",\"pages_added\":[", change.pagesAdded);
    pages(",\"pages_dropped\":[", change.pagesDropped);
    const TTotals& t = change.totals;
    out.Write(",\"totals\":{\"pages\":");
    out.Number(t.pages);
    out.Write(",\"links\":");
    out.Number(t.links);
    out.Write(",\"broken\":");
    out.Number(t.broken);
    out.Write(",\"unverified\":");
    out.Number(t.unverified);
    out.Write(",\"errors\":");
    out.Number(t.errors);
    out.Write(change.mappedAfresh ? "},\"mapped_afresh\":true}\n" : "},\"mapped_afresh\":false}\n");
    out.Flush();
  }
  stream.flush();
}

namespace {

// What the nodes a batch touches add to the state, taken away before the
// batch and added after it; each problem's first value is kept, so that the
// batch can tell what changed or be undone.
class TStateEdit {
 public:
  TStateEdit(TMapState& state, const TSiteMapView& view)
      : state_(state),
        view_(view),
        totals_(state.totals),
        warnedPages_(state.warnedPages),
        warnedUnnamed_(state.warnedUnnamed) {}

  void Count(const TTreeNode* node, int sign) {
    if (!node->IsVisible()) return;
    if (!node->Parent()) {
      // The root page counts its warning; further roots are no links.
      if (node == view_.Items().GetFirstNode()) countWarning(state_, view_, node, sign);
      return;
    }
    if (view_.Excluded(node)) {
      state_.totals.excluded += sign;
      return;
    }
    countWarning(state_, view_, node, sign);
    TRecordTexts texts;
    texts.page = ReportPageName(view_, node->Parent());
    texts.pageFile = HostPath(view_.PageOf(node->Parent()));
    const TLinkRecord r = LinkRecordOf(view_, node, texts);
    TTotals& t = state_.totals;
    t.links += sign;
    t.broken += r.state == TLinkState::Broken ? sign : 0;
    t.unverified += r.state == TLinkState::Unverified ? sign : 0;
    if (!r.Problem()) return;
    TMapProblem p{std::string(r.page),  r.line,           r.column,
                  std::string(r.link),  LinkAndTarget(r), std::string(LinkStateName(r.state)),
                  std::string(r.reason)};
    TMapState::TKey key{p.page, p.line, p.column, p.link};
    const auto known = state_.problems.find(key);
    if (!touched_.count(key))
      touched_.emplace(key, known == state_.problems.end()
                                ? std::nullopt
                                : std::optional<TMapProblem>(known->second));
    if (sign < 0) {
      if (known != state_.problems.end()) state_.problems.erase(known);
    } else {
      state_.problems.insert_or_assign(std::move(key), std::move(p));
    }
  }

  void Undo() {
    for (auto& [key, was] : touched_) {
      if (was)
        state_.problems.insert_or_assign(key, *was);
      else
        state_.problems.erase(key);
    }
    state_.totals = totals_;
    state_.warnedPages = warnedPages_;
    state_.warnedUnnamed = warnedUnnamed_;
  }

  TMapChange Change() const {
    TMapChange change;
    for (const auto& [key, was] : touched_) {
      const auto now = state_.problems.find(key);
      if (now != state_.problems.end() && (!was || !(*was == now->second)))
        change.broken.push_back(now->second);
      else if (now == state_.problems.end() && was)
        change.mended.push_back(*was);
    }
    change.totals = state_.totals;
    change.mappedAfresh = false;
    return change;
  }

 private:
  TMapState& state_;
  const TSiteMapView& view_;
  std::map<TMapState::TKey, std::optional<TMapProblem>> touched_;
  TTotals totals_;
  std::map<std::string, int> warnedPages_;
  int warnedUnnamed_;
};

// The owner, its links and every link elsewhere that takes its state from it.
std::vector<TTreeNode*> touchedBy(TSiteMapView& view, TTreeNode* owner) {
  std::vector<TTreeNode*> nodes{owner};
  if (owner->Expanded())
    for (int i = 0; i < owner->Count(); ++i) nodes.push_back(owner->Item(i));
  for (TTreeNode* node : view.NodesNaming(owner))
    if (node != owner && node->Parent() != owner) nodes.push_back(node);
  return nodes;
}

// What the disk holds at a name now, for the batches that follow.
void noteDisk(TMapState& state, const std::string& file) {
  const auto known = state.inodeOf.find(file);
  if (known != state.inodeOf.end()) {
    if (--state.namesOfInode[known->second] <= 0) state.namesOfInode.erase(known->second);
    state.inodeOf.erase(known);
  }
  std::erase(state.missing, file);
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) {
    const std::pair<std::uint64_t, std::uint64_t> inode{st.st_dev, st.st_ino};
    state.inodeOf[file] = inode;
    ++state.namesOfInode[inode];
  } else {
    state.missing.push_back(file);
  }
}

bool namedAsPage(const std::string& file) {
  for (const char* ext : {".html", ".htm", ".xhtml", ".shtml", ".css"})
    if (EndsWithIgnoringCase(file, ext)) return true;
  return false;
}

}  // namespace

std::optional<TInPlace> PlanInPlace(const TMapState& state, const std::vector<std::string>& paths) {
  TInPlace plan;
  for (const std::string& path : paths) {
    if (!MayChangeMap(state, path)) continue;
    struct stat st {};
    const bool there = ::stat(path.c_str(), &st) == 0;
    if (there && S_ISDIR(st.st_mode)) return std::nullopt;
    const bool wasMissing =
        std::find(state.missing.begin(), state.missing.end(), path) != state.missing.end();
    const bool wasThere = state.inodeOf.count(path) > 0;
    // A name made or gone first: a page that could not be read is one too.
    if (there ? wasMissing : wasThere) {
      plan.files.push_back(path);
    } else if (there && state.pageFiles.count(path)) {
      plan.pages.push_back(path);
    } else if (!there && wasMissing) {
      continue;  // missing before and after
    } else {
      return std::nullopt;
    }
  }
  return plan;
}

std::optional<TMapChange> ReadInPlace(
    TSiteMapView& view, TMapState& state, const TInPlace& batch, int depth,
    const std::function<void(const std::vector<TTreeNode*>&)>& checkLinks) {
  TStateEdit edit(state, view);
  const std::uint64_t openedBefore = view.OpenedChanges();
  // Pages as the report names them, and their files, in the order they came
  // and went: a page dropped by one step may be reached by the next.
  std::vector<std::tuple<std::string, std::string, bool>> pageSteps;
  bool pagesMoved = false;
  // One step: the nodes it judges again taken out of the state, the step
  // taken, then they and the links below the pages it reached put back.
  auto step = [&](const std::function<std::vector<TTreeNode*>()>& judged,
                  const std::function<bool(std::vector<TTreeNode*>&,
                                           const std::function<void(const TTreeNode*)>&)>& take) {
    std::unordered_set<const TTreeNode*> takenOut;
    for (const TTreeNode* node : judged())
      if (takenOut.insert(node).second) edit.Count(node, -1);
    // A page no longer reached: its links go from the totals before they go
    // (one of them may be judged again, and be taken out already).
    auto dropping = [&](const TTreeNode* page) {
      pageSteps.emplace_back(ReportPageName(view, page), HostPath(view.PageOf(page)), false);
      pagesMoved = true;
      for (int k = 0; k < page->Count(); ++k)
        if (takenOut.insert(page->Item(k)).second) edit.Count(page->Item(k), -1);
    };
    std::vector<TTreeNode*> reached;  // the nodes that read a page newly reached
    if (!take(reached, dropping)) return false;
    std::vector<TTreeNode*> made = judged();
    for (const TTreeNode* page : reached) {
      pageSteps.emplace_back(ReportPageName(view, page), HostPath(view.PageOf(page)), true);
      pagesMoved = true;
      for (int k = 0; k < page->Count(); ++k) made.push_back(page->Item(k));
    }
    if (checkLinks) checkLinks(made);
    std::unordered_set<const TTreeNode*> counted;
    for (const TTreeNode* node : made)
      if (counted.insert(node).second) edit.Count(node, 1);
    return true;
  };
  // Each page saved again is known by its inode now before any file is
  // judged: a file made may have the inode a save by rename freed.
  for (const std::string& file : batch.pages)
    if (!view.KeyAgain(file)) {
      edit.Undo();
      return std::nullopt;
    }
  // Files made or gone first: a page read after sees them as they are now.
  for (const std::string& file : batch.files) {
    const std::vector<std::uint32_t> names = view.NamesOfFile(file);
    const bool ok = step([&] { return view.NodesNamingNames(names); },
                         [&](std::vector<TTreeNode*>& reached,
                             const std::function<void(const TTreeNode*)>& dropping) {
                           return view.FileAgain(file, depth, reached, dropping);
                         });
    if (!ok) {
      edit.Undo();
      return std::nullopt;
    }
    noteDisk(state, file);
  }
  for (const std::string& file : batch.pages) {
    TTreeNode* owner = view.OwnerOfPage(file);
    // A page told from other files by its contents alone may stop being one.
    if (!owner || !namedAsPage(file)) {
      edit.Undo();
      return std::nullopt;
    }
    const bool ok = step([&] { return touchedBy(view, owner); },
                         [&](std::vector<TTreeNode*>& reached,
                             const std::function<void(const TTreeNode*)>& dropping) {
                           return view.ReadAgain(owner, depth, reached, dropping);
                         });
    if (!ok) {
      edit.Undo();
      return std::nullopt;
    }
    noteDisk(state, file);
  }
  TMapChange change = edit.Change();
  // Otherwise the pages read and failed stay what they were: each is read
  // where it was, and opens as it did.
  if (pagesMoved || view.OpenedChanges() != openedBefore) {
    state.totals.pages = view.PagesRead();
    state.totals.pagesFailed = view.PagesFailed();
  }
  std::map<std::string, std::pair<std::string, bool>> pagesNow;  // by name: file, there
  for (const auto& [name, file, there] : pageSteps) pagesNow[name] = {file, there};
  for (const auto& [name, now] : pagesNow) {
    const auto& [file, there] = now;
    if (there) {
      if (state.pages.insert(name).second) change.pagesAdded.push_back(name);
      state.pageFiles.insert(file);
      addDirOf(file, state.dirs, state.dirsSeen);
    } else {
      if (state.pages.erase(name)) change.pagesDropped.push_back(name);
      state.pageFiles.erase(file);
    }
  }
  state.totals.errors = static_cast<int>(view.Errors().size());
  state.totals.nodes = view.VisibleCount();
  state.totals.warnings = state.warnedUnnamed + static_cast<int>(state.warnedPages.size());
  change.totals = state.totals;
  noteFiles(state, view);
  return change;
}

std::optional<TMapChange> ReadPagesAgain(
    TSiteMapView& view, TMapState& state, const std::vector<std::string>& files, int depth,
    const std::function<void(const std::vector<TTreeNode*>&)>& checkLinks) {
  TInPlace batch;
  batch.pages = files;
  return ReadInPlace(view, state, batch, depth, checkLinks);
}
