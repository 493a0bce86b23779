#include "Report.h"

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "CheckOutcome.h"
#include "HtmlTool.h"
#include "LinkTypes.h"

namespace {}  // namespace

// Length of the well-formed UTF-8 sequence starting at s[i], or 0 when there is
// none: no overlong form, no surrogate, nothing above U+10FFFF.
std::size_t Utf8SequenceLength(const std::string& s, std::size_t i) {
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

std::size_t utf8Length(const std::string& s, std::size_t i) { return Utf8SequenceLength(s, i); }

bool isUtf8(const std::string& s) {
  for (std::size_t i = 0, n = 0; i < s.size(); i += n)
    if ((n = utf8Length(s, i)) == 0) return false;
  return true;
}

// Pages are read as bytes; JSON must be UTF-8. With latin1, every byte from
// 0x80 up becomes the code point of its value, so the raw bytes survive;
// otherwise a byte that is not part of UTF-8 becomes U+FFFD.
void writeJsonString(std::ostream& out, const std::string& s, bool latin1 = false) {
  out << '"';
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    char buf[8];
    if (c == '"' || c == '\\') {
      out << '\\' << static_cast<char>(c);
    } else if (c < 0x20 || (latin1 && c >= 0x7F)) {
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out << buf;
    } else if (const std::size_t n = utf8Length(s, i); n > 0) {
      out.write(s.data() + i, static_cast<std::streamsize>(n));
      i += n;
      continue;
    } else {
      out << "\\ufffd";
    }
    ++i;
  }
  out << '"';
}

// A field as RFC 4180 has it: quoted, with quotes doubled, when it holds a
// comma, a quote or a line break.
void writeCsvField(std::ostream& out, const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) {
    out << s;
    return;
  }
  out << '"';
  for (char c : s) {
    if (c == '"') out << '"';
    out << c;
  }
  out << '"';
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
      out_ << "{\n  \"root\": ";
      writeJsonString(out_, root);
      out_ << ",\n";
      if (!quiet_) out_ << "  \"links\": [";
    } else if (format_ == TReportFormat::Csv) {
      out_ << "page,line,link,kind,state,reason,target\r\n";
    }
  }

  void Link(const TLinkRecord& r) override {
    if (quiet_) return;
    switch (format_) {
      case TReportFormat::Json:
        out_ << (first_ ? "\n" : ",\n") << "    {\"page\": ";
        writeJsonString(out_, r.page);
        out_ << ", \"line\": " << r.line << ", \"link\": ";
        writeJsonString(out_, r.link);
        if (!isUtf8(r.link)) {
          out_ << ", \"link_bytes\": ";
          writeJsonString(out_, r.link, true);
        }
        out_ << ", \"kind\": \"" << r.kind << "\", \"state\": \"" << r.state << '"';
        if (!r.reason.empty()) {
          out_ << ", \"reason\": ";
          writeJsonString(out_, r.reason);
        }
        out_ << ", \"target\": ";
        writeJsonString(out_, r.target);
        if (r.column > 0) out_ << ", \"column\": " << r.column;
        out_ << '}';
        first_ = false;
        return;
      case TReportFormat::Csv:
        writeCsvField(out_, r.page);
        out_ << ',' << r.line << ',';
        writeCsvField(out_, r.link);
        out_ << ',' << r.kind << ',' << r.state << ',';
        writeCsvField(out_, r.reason);
        out_ << ',';
        writeCsvField(out_, r.target);
        out_ << "\r\n";
        return;
      default:
        if (r.Problem()) out_ << ProblemLine(r) << '\n';
        return;
    }
  }

  void End(const TTotals& t) override {
    switch (format_) {
      case TReportFormat::Json:
        if (!quiet_) out_ << (first_ ? "],\n" : "\n  ],\n");
        out_ << "  \"totals\": {\"pages\": " << t.pages << ", \"links\": " << t.links
             << ", \"broken\": " << t.broken << ", \"unverified\": " << t.unverified
             << ", \"errors\": " << t.errors << ", \"excluded\": " << t.excluded
             << ", \"nodes\": " << t.nodes << ", \"seconds\": " << secondsText(t.seconds)
             << "}\n}\n";
        return;
      case TReportFormat::Csv: {
        // The totals as records of their own, told apart by the kind "total".
        const std::pair<const char*, std::string> rows[] = {
            {"pages", std::to_string(t.pages)},   {"links", std::to_string(t.links)},
            {"broken", std::to_string(t.broken)}, {"unverified", std::to_string(t.unverified)},
            {"errors", std::to_string(t.errors)}, {"excluded", std::to_string(t.excluded)},
            {"nodes", std::to_string(t.nodes)},   {"seconds", secondsText(t.seconds)},
        };
        for (const auto& [name, value] : rows)
          out_ << ",," << name << ",total," << value << ",,\r\n";
        return;
      }
      default:
        out_ << SummaryLine(t) << '\n';
        return;
    }
  }

 private:
  std::ostream& out_;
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

}  // namespace

std::string Printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t n = utf8Length(text, i);
    // C0 and DEL; C1 as a byte of its own or written in UTF-8. Other bytes
    // stay, UTF-8 or not: a page's names are bytes.
    const bool control = c < 0x20 || c == 0x7F || (n == 0 && c >= 0x80 && c < 0xA0) ||
                         (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
    if (!control) {
      const std::size_t take = n > 0 ? n : 1;
      out.append(text, i, take);
      i += take;
      continue;
    }
    char buf[8];
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
    ++i;
  }
  return out;
}

std::string ReportPageName(const TSiteMapView& view, const TTreeNode* page) {
  const TTreeNode* root = view.Items().GetFirstNode();
  const std::string& file = view.PageOf(page);
  if (file.empty()) return page->Text();
  return DosToUrl(RelativePath(view.PageOf(root), file));
}

bool TLinkRecord::Problem() const { return state == "broken" || state == "unverified"; }

std::string ProblemLine(const TLinkRecord& r) {
  std::string line = Printable(r.page) + ':' + std::to_string(r.line) + ':' +
                     std::to_string(r.column) + ": " + std::string(r.state) + ": " +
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
  // Children of one page are not all next to each other in tree order.
  std::unordered_map<const TTreeNode*, std::string> pageNames;
  for (int i = 0; i < view.Items().Count(); ++i) {
    const TTreeNode* node = view.Items().Item(i);
    if (!node->IsVisible()) continue;
    ++totals.nodes;
    if (!node->Parent()) continue;
    if (view.Excluded(node)) {
      ++totals.excluded;
      continue;
    }
    auto [name, fresh] = pageNames.try_emplace(node->Parent());
    if (fresh) name->second = ReportPageName(view, node->Parent());
    ++totals.links;
    totals.broken += LinkStateOf(*node) == TLinkState::Broken ? 1 : 0;
    totals.unverified += LinkStateOf(*node) == TLinkState::Unverified ? 1 : 0;
    TLinkRecord record;
    record.page = name->second;
    record.pageFile = HostPath(view.PageOf(node->Parent()));
    record.line = node->SourceLine();
    record.column = node->SourceColumn();
    // A web link shows as the address it was checked at, in URL notation.
    record.link = view.ShownLink(node);
    const std::string& page = view.PageOf(node);
    record.target = page.empty() ? view.ShownTarget(node) : page;
    // Why the node has its state: what the check found, or what a rule said.
    const TCheckOutcome* outcome = view.CheckOutcomeOf(node);
    record.reason = outcome ? outcome->Reason() : node->Reason() ? node->Reason() : std::string();
    record.resolved = !node->Target().empty();
    record.kind = LinkKindName(LinkKindOf(*node));
    record.state = LinkStateName(LinkStateOf(*node));
    writer->Link(record);
  }
  writer->End(totals);
  return totals;
}
