// The markdown report: the totals as a table, then a table of the broken and
// unverified links, for a pull request comment.
#include <cstdio>
#include <vector>

#include "ReportWriter.h"

namespace {

// A table cell's text, read back as written by CommonMark and Python-Markdown
// alike: markup characters as references or backslash escapes, control
// characters made printable.
std::string cell(const std::string& text) {
  std::string out;
  for (const char c : Printable(text)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '|':
        out += "&#124;";
        break;
      case '\\':
      case '`':
      case '*':
      case '_':
      case '[':
      case ']':
      case '(':
      case ')':
      case '#':
      case '+':
      case '-':
      case '.':
      case '!':
      case '{':
      case '}':
        out += '\\';
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

class MarkdownWriter final : public TReportWriter {
 public:
  MarkdownWriter(std::ostream& out, bool quiet) : out_(out), quiet_(quiet) {}

  void Begin(const std::string& /*rootFile*/) override {}

  void Link(const TLinkRecord& r) override {
    if (!quiet_ && r.Problem()) problems_.push_back(r);
  }

  void End(const TTotals& t) override {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", t.seconds);
    out_ << "### sitelark-cli: " << (t.broken == 0 ? "no broken links" : "broken links found")
         << "\n\n"
         << "| Pages read | Links | Broken | Unverified | Excluded | Pages not read to the end "
            "| Seconds |\n"
         << "|---:|---:|---:|---:|---:|---:|---:|\n"
         << "| " << t.pages << " | " << t.links << " | " << t.broken << " | " << t.unverified
         << " | " << t.excluded << " | " << t.errors << " | " << seconds << " |\n";
    if (problems_.empty()) return;
    out_ << "\n| Page | Line | Column | State | Link | Reason |\n"
         << "|---|---:|---:|---|---|---|\n";
    for (const TLinkRecord& r : problems_) {
      std::string link = r.link;
      if (r.resolved && r.target != r.link) link += " -> " + r.target;
      out_ << "| " << cell(r.page) << " | " << r.line << " | " << r.column << " | " << r.state
           << " | " << cell(link) << " | " << cell(r.reason) << " |\n";
    }
  }

 private:
  std::ostream& out_;
  bool quiet_;
  std::vector<TLinkRecord> problems_;
};

}  // namespace

std::unique_ptr<TReportWriter> MakeMarkdownWriter(std::ostream& out, bool quiet) {
  return std::make_unique<MarkdownWriter>(out, quiet);
}
