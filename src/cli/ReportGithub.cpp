// The github report: one workflow command per broken link (an error) or
// unverified link (a warning), naming the page by its path from the working
// directory, so that GitHub Actions marks the line of the changed file.
#include <filesystem>
#include <string_view>

#include "ReportWriter.h"

namespace {

// The escapes of the workflow command syntax: the message takes %, CR and LF
// as %25, %0D and %0A; a property also : and , as %3A and %2C.
std::string escape(const std::string& text, bool property) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '%':
        out += "%25";
        break;
      case '\r':
        out += "%0D";
        break;
      case '\n':
        out += "%0A";
        break;
      case ':':
        out += property ? "%3A" : ":";
        break;
      case ',':
        out += property ? "%2C" : ",";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string fromWorkingDirectory(const TLinkRecord& r) {
  if (r.pageFile.empty()) return r.page;
  std::error_code error;
  const std::filesystem::path relative =
      std::filesystem::path(r.pageFile).lexically_relative(std::filesystem::current_path(error));
  if (error || relative.empty()) return r.pageFile;
  return relative.generic_string();
}

class GithubWriter final : public TReportWriter {
 public:
  GithubWriter(std::ostream& out, bool quiet) : out_(out), quiet_(quiet) {}

  void Begin(const std::string& /*rootFile*/) override {}

  void Link(const TLinkRecord& r) override {
    if (quiet_ || !r.Problem()) return;
    const bool broken = std::string_view(r.state) == "broken";
    out_ << (broken ? "::error" : "::warning") << " file=" << escape(fromWorkingDirectory(r), true)
         << ",line=" << r.line;
    if (r.column > 0) out_ << ",col=" << r.column;
    out_ << ",title=" << escape(broken ? "broken link" : "unverified link", true) << "::";
    std::string message = std::string(r.state) + ": " + r.link;
    if (r.resolved && r.target != r.link) message += " -> " + r.target;
    if (!r.reason.empty()) message += " (" + r.reason + ')';
    out_ << escape(message, false) << '\n';
  }

  // The summary as a notice, which the run's summary page lists.
  void End(const TTotals& t) override {
    out_ << "::notice title=sitelark-cli::" << escape(SummaryLine(t), false) << '\n';
  }

 private:
  std::ostream& out_;
  bool quiet_;
};

}  // namespace

std::unique_ptr<TReportWriter> MakeGithubWriter(std::ostream& out, bool quiet) {
  return std::make_unique<GithubWriter>(out, quiet);
}
