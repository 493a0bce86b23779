#include "Report.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "CheckOutcome.h"
#include "CrawlScope.h"
#include "Escape.h"
#include "HtmlTool.h"
#include "LinkVerdict.h"

std::string ReportPageName(const TSiteMapView& view, const TTreeNode* page) {
  const TTreeNode* root = view.Items().GetFirstNode();
  const std::string& file = view.PageOf(page);
  if (file.empty()) return page->Text();
  if (IsServedName(file)) return ServedPageName(view.PageOf(root), file);
  if (IsServedName(view.PageOf(root))) return file;  // a sitemap file beside a served site
  return DosToUrl(RelativePath(view.PageOf(root), file));
}

bool TLinkRecord::Problem() const {
  return state == TLinkState::Broken || state == TLinkState::Unverified;
}

std::string LinkAndTarget(const TLinkRecord& r) {
  std::string text(r.link);
  // A link resolved by the rules shows where it leads.
  if (r.resolved && r.target != r.link) text += " -> " + std::string(r.target);
  return text;
}

std::string ProblemText(const TLinkRecord& r) {
  std::string text = std::string(LinkStateName(r.state)) + ": " + LinkAndTarget(r);
  if (!r.reason.empty()) text += " (" + std::string(r.reason) + ')';
  return text;
}

std::string ProblemLine(const TLinkRecord& r) {
  return Printable(r.page) + ':' + std::to_string(r.line) + ':' + std::to_string(r.column) + ": " +
         Printable(ProblemText(r));
}

// The process's working directory does not move while the report is written:
// it is asked once, at the first page named.
std::string PageFromWorkingDirectory(const TLinkRecord& r,
                                     std::optional<std::filesystem::path>& workingDirectory) {
  if (r.pageFile.empty() || IsServedName(r.pageFile)) return std::string(r.page);
  std::error_code error;
  if (!workingDirectory) {
    workingDirectory = std::filesystem::current_path(error);
    if (error) workingDirectory = std::filesystem::path();
  }
  // The working directory unknown: the absolute name.
  if (workingDirectory->empty()) return std::string(r.pageFile);
  const std::filesystem::path relative =
      std::filesystem::path(r.pageFile).lexically_relative(*workingDirectory);
  if (relative.empty()) return std::string(r.pageFile);
  return relative.generic_string();
}

std::string SecondsText(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", seconds);
  return buf;
}

std::string SummaryLine(const TTotals& t) {
  std::string s = std::to_string(t.pages) + (t.pages == 1 ? " page" : " pages") + " read, " +
                  std::to_string(t.links) + (t.links == 1 ? " link, " : " links, ") +
                  std::to_string(t.broken) + " broken, " + std::to_string(t.unverified) +
                  " unverified";
  if (t.excluded > 0) s += ", " + std::to_string(t.excluded) + " excluded";
  if (t.warnings > 0)
    s += ", " + std::to_string(t.warnings) + (t.warnings == 1 ? " page" : " pages") +
         " with a warning";
  if (t.errors > 0)
    s += ", " + std::to_string(t.errors) + (t.errors == 1 ? " page" : " pages") +
         " not read to the end";
  s += " in " + SecondsText(t.seconds) + " s";
  // The site index counts every node of the tree, the root page among them.
  s += " (" + std::to_string(t.nodes) + " nodes with the root page";
  if (t.excluded > 0) s += " and the excluded links";
  s += ", as the index counts)";
  if (t.insecure) s += "; TLS certificates not verified (--insecure)";
  return s;
}

TLinkRecord LinkRecordOf(const TSiteMapView& view, const TTreeNode* node, TRecordTexts& texts) {
  TLinkRecord record;
  // The one place a record's state, kind and reason are read from a node: its
  // verdict, which the texts keep for as long as the record shows it.
  TLinkVerdict verdict = view.VerdictOf(node);
  texts.verdict = std::move(verdict.text);
  record.reason = texts.verdict;
  record.reasonCode = verdict.reason;
  record.kind = verdict.kind;
  record.state = verdict.state;
  record.resolved = view.LinkRules().ResolvedAddress(node).has_value();
  record.page = texts.page;
  record.pageFile = texts.pageFile;
  record.line = node->SourceLine();
  record.column = node->SourceColumn();
  // A web link shows as the address it was checked at, in URL notation.
  texts.link = view.ShownLink(node);
  record.link = texts.link;
  const std::string& page = view.PageOf(node);
  texts.target = page.empty() ? view.ShownTarget(node) : page;
  record.target = texts.target;
  return record;
}

TTotals WriteReport(std::span<TReportWriter* const> writers, const TSiteMapView& view, int errors,
                    double seconds) {
  TTotals totals;
  totals.pages = view.PagesRead();
  totals.pagesFailed = view.PagesFailed();
  totals.errors = errors;
  totals.seconds = seconds;
  totals.insecure = view.RemoteCheckSettings().insecure;
  const TTreeNode* root = view.Items().GetFirstNode();
  // A page's warning stays with each node that shows its state: it counts once.
  std::unordered_set<std::string> warned;
  auto noteWarning = [&](const TTreeNode* node) {
    if (node->ReasonCode() != TReasonCode::PageWarning) return;
    const std::string& page = view.PageOf(node);
    if (page.empty() || warned.insert(page).second) ++totals.warnings;
  };
  if (root) noteWarning(root);
  auto countLink = [&](const TTreeNode* node, TLinkState state) {
    ++totals.links;
    totals.broken += state == TLinkState::Broken ? 1 : 0;
    totals.unverified += state == TLinkState::Unverified ? 1 : 0;
    noteWarning(node);
  };
  for (TReportWriter* writer : writers) writer->Begin(root ? view.PageOf(root) : std::string());
  // Only the totals asked for (quiet): the links are counted, no record is made.
  const bool records = std::any_of(writers.begin(), writers.end(),
                                   [](const TReportWriter* w) { return w->WantsLinks(); });
  // A page's names are made once: children of one page are not all next to
  // each other in tree order.
  std::unordered_map<const TTreeNode*, std::pair<std::string, std::string>> pageNames;
  const TTreeNode* lastParent = nullptr;
  TRecordTexts texts;
  for (const TTreeNode* node = root; node; node = view.Items().NextVisible(node)) {
    ++totals.nodes;
    const TTreeNode* parent = node->Parent();
    if (!parent) continue;
    if (view.Excluded(node)) {
      ++totals.excluded;
      continue;
    }
    if (!records) {
      countLink(node, node->State());
      continue;
    }
    if (parent != lastParent) {
      auto [it, fresh] = pageNames.try_emplace(parent);
      if (fresh) it->second = {ReportPageName(view, parent), HostPath(view.PageOf(parent))};
      lastParent = parent;
      texts.page = it->second.first;
      texts.pageFile = it->second.second;
    }
    const TLinkRecord record = LinkRecordOf(view, node, texts);
    countLink(node, record.state);
    for (TReportWriter* writer : writers) writer->Link(record);
  }
  for (TReportWriter* writer : writers) writer->End(totals);
  return totals;
}
