#include "Report.h"

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "CheckOutcome.h"
#include "HtmlTool.h"
#include "LinkVerdict.h"
#include "OutputBuffer.h"

// Length of the well-formed UTF-8 sequence starting at s[i], or 0 when there is
// none: no overlong form, no surrogate, nothing above U+10FFFF.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
  const auto byte = [&s](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size() || byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if ((byte(i + k) >> 6) != 2) return 0;
  return n;
}

namespace {

// The first byte at or after i that one of the field writers must look at
// (a byte `special` names), or s.size(). 16 bytes a step where SSE2 is there:
// most fields have no such byte, and the search is most of a report's work.
template <typename Special, typename Block>
std::size_t findSpecial(std::string_view s, std::size_t i, Special special,
                        [[maybe_unused]] Block block) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
#if defined(__SSE2__)
  for (; i + 16 <= s.size(); i += 16) {
    const int mask =
        _mm_movemask_epi8(block(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < s.size(); ++i)
    if (special(p[i])) return i;
  return s.size();
}

#if defined(__SSE2__)
using Block = __m128i;
Block equal(Block v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
#else
using Block = int;
#endif

// JSON: a control character, a quote, a backslash, a byte from 0x80 up, and
// with latin1 DEL.
std::size_t findJsonSpecial(std::string_view s, std::size_t i, bool latin1) {
  return findSpecial(
      s, i,
      [latin1](unsigned char c) {
        return c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || (latin1 && c == 0x7F);
      },
      [latin1]([[maybe_unused]] Block v) {
#if defined(__SSE2__)
        // Signed bytes: below 0x20 takes in those from 0x80 up.
        Block m = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                               _mm_or_si128(equal(v, '"'), equal(v, '\\')));
        return latin1 ? _mm_or_si128(m, equal(v, 0x7F)) : m;
#else
        return v;
#endif
      });
}

// CSV: a comma, a quote or a line break.
std::size_t findCsvSpecial(std::string_view s, std::size_t i) {
  return findSpecial(
      s, i, [](unsigned char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; },
      []([[maybe_unused]] Block v) {
#if defined(__SSE2__)
        return _mm_or_si128(_mm_or_si128(equal(v, ','), equal(v, '"')),
                            _mm_or_si128(equal(v, '\r'), equal(v, '\n')));
#else
        return v;
#endif
      });
}

constexpr char kHex[] = "0123456789abcdef";

// Pages are read as bytes; JSON must be UTF-8. With latin1, every byte from
// 0x7F up becomes the code point of its value, so the raw bytes survive;
// otherwise a byte that is not part of UTF-8 becomes U+FFFD. Runs of bytes that
// need nothing go out in one piece. Returns whether the text was UTF-8 as it
// stands.
bool writeJsonString(TOutputBuffer& out, std::string_view s, bool latin1 = false) {
  bool utf8 = true;
  out.Put('"');
  std::size_t run = 0;
  for (std::size_t i = findJsonSpecial(s, 0, latin1); i < s.size();
       i = findJsonSpecial(s, i, latin1)) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80 && !latin1)
      if (const std::size_t n = Utf8SequenceLength(s, i); n > 0) {
        i += n;
        continue;
      }
    out.Write(s.substr(run, i - run));
    if (c == '"' || c == '\\') {
      out.Put('\\');
      out.Put(static_cast<char>(c));
    } else if (c < 0x20 || latin1) {
      const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.Write({escape, sizeof escape});
    } else {
      out.Write("\\ufffd");
      utf8 = false;
    }
    run = ++i;
  }
  out.Write(s.substr(run));
  out.Put('"');
  return utf8;
}

// A field as RFC 4180 has it: quoted, with quotes doubled, when it holds a
// comma, a quote or a line break. One pass: the bytes before the first of
// them go out as they are, the rest between the quotes.
void writeCsvField(TOutputBuffer& out, std::string_view s) {
  std::size_t i = findCsvSpecial(s, 0);
  if (i == s.size()) {
    out.Write(s);
    return;
  }
  out.Put('"');
  std::size_t run = 0;
  for (; i < s.size(); ++i) {
    if (s[i] != '"') continue;
    out.Write(s.substr(run, i + 1 - run));
    run = i;  // the quote again, doubled
  }
  out.Write(s.substr(run));
  out.Put('"');
}

std::string secondsText(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", seconds);
  return buf;
}

// text, json and csv.
class Writer final : public TReportWriter {
 public:
  Writer(std::ostream& out, TReportFormat format, bool quiet)
      : out_(out), format_(format), quiet_(quiet) {}

  void Begin(const std::string& root) override {
    if (format_ == TReportFormat::Json) {
      out_.Write("{\n  \"root\": ");
      writeJsonString(out_, root);
      out_.Write(",\n");
      if (!quiet_) out_.Write("  \"links\": [");
    } else if (format_ == TReportFormat::Csv) {
      out_.Write("page,line,link,kind,state,reason,target,reason_code\r\n");
    }
  }

  void Link(const TLinkRecord& r) override {
    if (quiet_) return;
    switch (format_) {
      case TReportFormat::Json:
        out_.Write(first_ ? "\n    {\"page\": " : ",\n    {\"page\": ");
        writeJsonString(out_, r.page);
        out_.Write(", \"line\": ");
        out_.Number(r.line);
        out_.Write(", \"link\": ");
        if (!writeJsonString(out_, r.link)) {
          out_.Write(", \"link_bytes\": ");
          writeJsonString(out_, r.link, true);
        }
        out_.Write(", \"kind\": \"");
        out_.Write(LinkKindName(r.kind));
        out_.Write("\", \"state\": \"");
        out_.Write(LinkStateName(r.state));
        out_.Put('"');
        if (!r.reason.empty()) {
          out_.Write(", \"reason\": ");
          writeJsonString(out_, r.reason);
        }
        if (r.reasonCode != TReasonCode::None) {
          out_.Write(", \"reason_code\": \"");
          out_.Write(ReasonCodeName(r.reasonCode));
          out_.Put('"');
        }
        out_.Write(", \"target\": ");
        writeJsonString(out_, r.target);
        if (r.column > 0) {
          out_.Write(", \"column\": ");
          out_.Number(r.column);
        }
        out_.Put('}');
        first_ = false;
        return;
      case TReportFormat::Csv:
        writeCsvField(out_, r.page);
        out_.Put(',');
        out_.Number(r.line);
        out_.Put(',');
        writeCsvField(out_, r.link);
        out_.Put(',');
        out_.Write(LinkKindName(r.kind));
        out_.Put(',');
        out_.Write(LinkStateName(r.state));
        out_.Put(',');
        writeCsvField(out_, r.reason);
        out_.Put(',');
        writeCsvField(out_, r.target);
        out_.Put(',');
        out_.Write(ReasonCodeName(r.reasonCode));
        out_.Write("\r\n");
        return;
      default:
        if (r.Problem()) {
          out_.Write(ProblemLine(r));
          out_.Put('\n');
        }
        return;
    }
  }

  void End(const TTotals& t) override {
    switch (format_) {
      case TReportFormat::Json: {
        if (!quiet_) out_.Write(first_ ? "],\n" : "\n  ],\n");
        const std::pair<const char*, int> counts[] = {
            {"  \"totals\": {\"pages\": ", t.pages},
            {", \"links\": ", t.links},
            {", \"broken\": ", t.broken},
            {", \"unverified\": ", t.unverified},
            {", \"errors\": ", t.errors},
            {", \"excluded\": ", t.excluded},
            {", \"nodes\": ", t.nodes},
        };
        for (const auto& [name, value] : counts) {
          out_.Write(name);
          out_.Number(value);
        }
        out_.Write(", \"seconds\": ");
        out_.Write(secondsText(t.seconds));
        out_.Write("}\n}\n");
        break;
      }
      case TReportFormat::Csv: {
        // The totals as records of their own, told apart by the kind "total".
        const std::pair<const char*, std::string> rows[] = {
            {"pages", std::to_string(t.pages)},   {"links", std::to_string(t.links)},
            {"broken", std::to_string(t.broken)}, {"unverified", std::to_string(t.unverified)},
            {"errors", std::to_string(t.errors)}, {"excluded", std::to_string(t.excluded)},
            {"nodes", std::to_string(t.nodes)},   {"seconds", secondsText(t.seconds)},
        };
        for (const auto& [name, value] : rows) {
          out_.Write(",,");
          out_.Write(name);
          out_.Write(",total,");
          out_.Write(value);
          out_.Write(",,\r\n");
        }
        break;
      }
      default:
        out_.Write(SummaryLine(t));
        out_.Put('\n');
        break;
    }
    out_.Flush();
  }

 private:
  TOutputBuffer out_;
  TReportFormat format_;
  bool quiet_;
  bool first_ = true;
};

std::unique_ptr<TReportWriter> makeWriter(std::ostream& out, TReportFormat format, bool quiet) {
  switch (format) {
    case TReportFormat::Junit:
      return MakeJunitWriter(out, quiet);
    case TReportFormat::Github:
      return MakeGithubWriter(out, quiet);
    case TReportFormat::Markdown:
      return MakeMarkdownWriter(out, quiet);
    default:
      return std::make_unique<Writer>(out, format, quiet);
  }
}

// C0 and DEL; C1 as a byte of its own or written in UTF-8. Other bytes stay,
// UTF-8 or not: a page's names are bytes. n: the length of the UTF-8 sequence
// at text[i], 0 for none.
bool isControl(std::string_view text, std::size_t i, std::size_t n) {
  const auto c = static_cast<unsigned char>(text[i]);
  return c < 0x20 || c == 0x7F || (n == 0 && c >= 0x80 && c < 0xA0) ||
         (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      ++i;
      continue;
    }
    const std::size_t n = Utf8SequenceLength(text, i);
    if (!isControl(text, i, n)) {
      i += n > 0 ? n : 1;
      continue;
    }
    out.append(text.substr(run, i - run));
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      const char escape[] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
      out.append(escape, sizeof escape);
    }
    run = ++i;
  }
  out.append(text.substr(run));
  return out;
}

std::string ReportPageName(const TSiteMapView& view, const TTreeNode* page) {
  const TTreeNode* root = view.Items().GetFirstNode();
  const std::string& file = view.PageOf(page);
  if (file.empty()) return page->Text();
  return DosToUrl(RelativePath(view.PageOf(root), file));
}

bool TLinkRecord::Problem() const {
  return state == TLinkState::Broken || state == TLinkState::Unverified;
}

std::string ProblemLine(const TLinkRecord& r) {
  std::string line = Printable(r.page) + ':' + std::to_string(r.line) + ':' +
                     std::to_string(r.column) + ": " + std::string(LinkStateName(r.state)) + ": " +
                     Printable(r.link);
  // A link resolved by the rules shows where it leads.
  if (r.resolved && r.target != r.link) line += " -> " + Printable(r.target);
  if (!r.reason.empty()) line += " (" + Printable(r.reason) + ')';
  return line;
}

std::string SummaryLine(const TTotals& t) {
  std::string s = std::to_string(t.pages) + (t.pages == 1 ? " page" : " pages") + " read, " +
                  std::to_string(t.links) + (t.links == 1 ? " link, " : " links, ") +
                  std::to_string(t.broken) + " broken, " + std::to_string(t.unverified) +
                  " unverified";
  if (t.excluded > 0) s += ", " + std::to_string(t.excluded) + " excluded";
  if (t.errors > 0)
    s += ", " + std::to_string(t.errors) + (t.errors == 1 ? " page" : " pages") +
         " not read to the end";
  s += " in " + secondsText(t.seconds) + " s";
  // The site index counts every node of the tree, the root page among them.
  s += " (" + std::to_string(t.nodes) + " nodes with the root page";
  if (t.excluded > 0) s += " and the excluded links";
  s += ", as the index counts)";
  return s;
}

TTotals WriteReport(std::ostream& out, const TSiteMapView& view, TReportFormat format, bool quiet,
                    int errors, double seconds) {
  TTotals totals;
  totals.pages = view.PagesRead();
  totals.errors = errors;
  totals.seconds = seconds;
  const std::unique_ptr<TReportWriter> writer = makeWriter(out, format, quiet);
  const TTreeNode* root = view.Items().GetFirstNode();
  writer->Begin(root ? view.PageOf(root) : std::string());
  // A page's names are made once: children of one page are not all next to
  // each other in tree order.
  struct PageNames {
    std::string shown;  // as the report names it
    std::string file;   // in the host's notation
  };
  std::unordered_map<const TTreeNode*, PageNames> pageNames;
  const TTreeNode* lastParent = nullptr;
  const PageNames* names = nullptr;
  for (int i = 0; i < view.Items().Count(); ++i) {
    const TTreeNode* node = view.Items().Item(i);
    if (!node->IsVisible()) continue;
    ++totals.nodes;
    const TTreeNode* parent = node->Parent();
    if (!parent) continue;
    if (view.Excluded(node)) {
      ++totals.excluded;
      continue;
    }
    if (parent != lastParent) {
      auto [it, fresh] = pageNames.try_emplace(parent);
      if (fresh) it->second = {ReportPageName(view, parent), HostPath(view.PageOf(parent))};
      lastParent = parent;
      names = &it->second;
    }
    const TLinkVerdict verdict = view.VerdictOf(node);
    ++totals.links;
    totals.broken += verdict.state == TLinkState::Broken ? 1 : 0;
    totals.unverified += verdict.state == TLinkState::Unverified ? 1 : 0;
    TLinkRecord record;
    record.page = names->shown;
    record.pageFile = names->file;
    record.line = node->SourceLine();
    record.column = node->SourceColumn();
    // A web link shows as the address it was checked at, in URL notation.
    const std::string link = view.ShownLink(node);
    record.link = link;
    const std::string& page = view.PageOf(node);
    std::string shownTarget;
    if (page.empty()) shownTarget = view.ShownTarget(node);
    record.target = page.empty() ? std::string_view(shownTarget) : std::string_view(page);
    record.reason = verdict.text;
    record.reasonCode = verdict.reason;
    record.resolved = view.LinkRules().ResolvedAddress(node).has_value();
    record.kind = verdict.kind;
    record.state = verdict.state;
    writer->Link(record);
  }
  writer->End(totals);
  return totals;
}
