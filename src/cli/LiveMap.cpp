#include "LiveMap.h"

#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <memory>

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

}  // namespace

TMapState StateOf(const TSiteMapView& view, int errors, const std::vector<std::string>& roots) {
  TMapState state;
  TProblemCollector collector(state);
  TReportWriter* writers[] = {&collector};
  state.totals = WriteReport(writers, view, errors, 0);
  std::set<std::string> seen;
  const TTreeNode* root = view.Items().GetFirstNode();
  for (const TTreeNode* node = root; node; node = view.Items().NextVisible(node)) {
    const std::string& file = view.PageOf(node);
    if (file.empty()) continue;
    state.pages.insert(ReportPageName(view, node));
    state.pageFiles.insert(HostPath(file));
    addDirOf(HostPath(file), state.dirs, seen);
  }
  // A link's target that is missing is followed too: making it mends the link.
  const TFileTable& files = view.Files();
  for (std::uint32_t id = 0; id < files.Count(); ++id) addDirOf(files.Path(id), state.dirs, seen);
  auto addName = [&state](std::string name) {
    std::filesystem::path path(LowerCase(name));
    state.names.insert(path.string());
    for (path = path.parent_path(); !path.empty() && state.names.insert(path.string()).second;
         path = path.parent_path()) {
      if (path == path.parent_path()) break;
    }
  };
  for (std::uint32_t id = 0; id < files.Count(); ++id) {
    addName(files.Path(id));
    if (const TFileFacts* facts = files.KnownFacts(id); facts && facts->Exists()) {
      const std::pair<std::uint64_t, std::uint64_t> inode{facts->device, facts->inode};
      if (state.inodeOf.emplace(files.Path(id), inode).second) ++state.namesOfInode[inode];
    } else if (facts) {
      state.missing.push_back(files.Path(id));
    }
  }
  for (const std::string& root : roots) {
    addName(HostPath(root));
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
