// The github report: one workflow command per broken link (an error) or
// unverified link (a warning), naming the page by its path from the working
// directory, so that GitHub Actions marks the line of the changed file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Escape.h"
#include "OutputBuffer.h"
#include "ReportWriter.h"

namespace {

// The process's working directory does not move while the report is written:
// it is asked once, at the first page named.
std::string fromWorkingDirectory(const TLinkRecord& r,
                                 std::optional<std::filesystem::path>& workingDirectory) {
  if (r.pageFile.empty()) return std::string(r.page);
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

class TGithubWriter final : public TReportWriter {
 public:
  TGithubWriter(std::ostream& out, bool quiet) : out_(out), quiet_(quiet) {}

  void Begin(const std::string& /*rootFile*/) override {}

  void Link(const TLinkRecord& r) override {
    if (quiet_ || !r.Problem()) return;
    const bool broken = r.state == TLinkState::Broken;
    out_.Write(broken ? "::error file=" : "::warning file=");
    out_.Write(GithubEscape(fromWorkingDirectory(r, workingDirectory_), true));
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
