// The markdown report: the totals as a table, then a table of the broken and
// unverified links, for a pull request comment.
#include <cstdio>
#include <string>
#include <string_view>

#include "Escape.h"
#include "OutputBuffer.h"
#include "ReportWriter.h"

namespace {

class TMarkdownWriter final : public TReportWriter {
 public:
  TMarkdownWriter(std::ostream& out, bool quiet) : out_(out), quiet_(quiet) {}

  bool WantsLinks() const override { return !quiet_; }

  void Begin(const std::string& /*rootFile*/) override {}

  // The rows follow the totals, so they are kept as text until the end.
  void Link(const TLinkRecord& r) override {
    if (quiet_ || !r.Problem()) return;
    const std::string link = LinkAndTarget(r);
    rows_ += "| " + MarkdownCell(r.page) + " | " + std::to_string(r.line) + " | " +
             std::to_string(r.column) + " | " + std::string(LinkStateName(r.state)) + " | " +
             MarkdownCell(link) + " | " + MarkdownCell(r.reason) + " |\n";
  }

  void End(const TTotals& t) override {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", t.seconds);
    out_.Write("### sitelark-cli: ");
    out_.Write(t.broken == 0 ? "no broken links" : "broken links found");
    if (t.insecure) out_.Write("\n\nTLS certificates not verified (--insecure).");
    out_.Write(
        "\n\n"
        "| Pages read | Links | Broken | Unverified | Excluded | Pages not read to the end "
        "| Seconds |\n"
        "|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const int count : {t.pages, t.links, t.broken, t.unverified, t.excluded, t.errors}) {
      out_.Write("| ");
      out_.Number(count);
      out_.Put(' ');
    }
    out_.Write("| ");
    out_.Write(seconds);
    out_.Write(" |\n");
    if (!rows_.empty()) {
      out_.Write(
          "\n| Page | Line | Column | State | Link | Reason |\n"
          "|---|---:|---:|---|---|---|\n");
      out_.Write(rows_);
    }
    out_.Flush();
  }

 private:
  TOutputBuffer out_;
  bool quiet_;
  std::string rows_;  // a table row per broken or unverified link
};

}  // namespace

std::unique_ptr<TReportWriter> MakeMarkdownWriter(std::ostream& out, bool quiet) {
  return std::make_unique<TMarkdownWriter>(out, quiet);
}
