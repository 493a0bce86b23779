// The github report: one workflow command per broken link (an error) or
// unverified link (a warning), naming the page by its path from the working
// directory, so that GitHub Actions marks the line of the changed file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "CrawlScope.h"
#include "Escape.h"
#include "OutputBuffer.h"
#include "ReportWriter.h"

namespace {

class TGithubWriter final : public TReportWriter {
 public:
  TGithubWriter(std::ostream& out, bool quiet) : out_(out), quiet_(quiet) {}

  bool WantsLinks() const override { return !quiet_; }

  void Begin(const std::string& /*rootFile*/) override {}

  void Link(const TLinkRecord& r) override {
    if (quiet_ || !r.Problem()) return;
    const bool broken = r.state == TLinkState::Broken;
    if (IsServedName(r.pageFile)) {
      // A page that is no file (served over HTTP): its place goes in the message.
      out_.Write(broken ? "::error title=" : "::warning title=");
      out_.Write(GithubEscape(broken ? "broken link" : "unverified link", true));
      out_.Write("::");
      out_.Write(GithubEscape(ProblemLine(r), false));
      out_.Put('\n');
      return;
    }
    out_.Write(broken ? "::error file=" : "::warning file=");
    out_.Write(GithubEscape(PageFromWorkingDirectory(r, workingDirectory_), true));
    out_.Write(",line=");
    out_.Number(r.line);
    if (r.column > 0) {
      out_.Write(",col=");
      out_.Number(r.column);
    }
    out_.Write(",title=");
    out_.Write(GithubEscape(broken ? "broken link" : "unverified link", true));
    out_.Write("::");
    out_.Write(GithubEscape(ProblemText(r), false));
    out_.Put('\n');
  }

  // The summary as a notice, which the run's summary page lists.
  void End(const TTotals& t) override {
    out_.Write("::notice title=sitelark-cli::");
    out_.Write(GithubEscape(SummaryLine(t), false));
    out_.Put('\n');
    out_.Flush();
  }

 private:
  TOutputBuffer out_;
  bool quiet_;
  std::optional<std::filesystem::path> workingDirectory_;  // empty: unknown
};

}  // namespace

std::unique_ptr<TReportWriter> MakeGithubWriter(std::ostream& out, bool quiet) {
  return std::make_unique<TGithubWriter>(out, quiet);
}
