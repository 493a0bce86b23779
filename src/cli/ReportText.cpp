// The text report: a line per broken or unverified link, in the form editors
// jump to, then the summary line.
#include <string>

#include "OutputBuffer.h"
#include "ReportWriter.h"

namespace {

class TExtWriter final : public TReportWriter {
 public:
  TExtWriter(std::ostream& out, bool quiet) : out_(out), quiet_(quiet) {}

  bool WantsLinks() const override { return !quiet_; }

  void Begin(const std::string& /*rootFile*/) override {}

  void Link(const TLinkRecord& r) override {
    if (quiet_ || !r.Problem()) return;
    out_.Write(ProblemLine(r));
    out_.Put('\n');
  }

  void End(const TTotals& t) override {
    out_.Write(SummaryLine(t));
    out_.Put('\n');
    out_.Flush();
  }

 private:
  TOutputBuffer out_;
  bool quiet_;
};

}  // namespace

std::unique_ptr<TReportWriter> MakeTextWriter(std::ostream& out, bool quiet) {
  return std::make_unique<TExtWriter>(out, quiet);
}
