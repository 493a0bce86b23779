// The csv report (RFC 4180, CRLF line ends): a header, a record per link,
// then a record per total.
#include <string>
#include <utility>

#include "Escape.h"
#include "OutputBuffer.h"
#include "ReportWriter.h"

namespace {

// Writes each link as a row as soon as its record comes, so no rows are collected for the end.
// Begin has to come first, for the header, and End last, since it adds the totals and flushes the
// buffer. Quiet drops the link rows but keeps the header and totals.
class TCsvWriter final : public TReportWriter {
 public:
  TCsvWriter(std::ostream& out, bool quiet) : out_(out), quiet_(quiet) {}

  bool WantsLinks() const override { return !quiet_; }

  void Begin(const std::string& /*rootFile*/) override {
    // Link and End both fill these eight columns, in this order; a change here needs the same
    // change in both.
    out_.Write("page,line,link,kind,state,reason,target,reason_code\r\n");
  }

  void Link(const TLinkRecord& r) override {
    if (quiet_) return;
    WriteCsvField(out_, r.page);
    out_.Put(',');
    out_.Number(r.line);
    out_.Put(',');
    WriteCsvField(out_, r.link);
    out_.Put(',');
    out_.Write(LinkKindName(r.kind));
    out_.Put(',');
    out_.Write(LinkStateName(r.state));
    out_.Put(',');
    WriteCsvField(out_, r.reason);
    out_.Put(',');
    WriteCsvField(out_, r.target);
    out_.Put(',');
    out_.Write(ReasonCodeName(r.reasonCode));
    out_.Write("\r\n");
  }

  void End(const TTotals& t) override {
    // The totals as records of their own, told apart by the kind "total".
    const std::pair<const char*, std::string> rows[] = {
        {"pages", std::to_string(t.pages)},   {"links", std::to_string(t.links)},
        {"broken", std::to_string(t.broken)}, {"unverified", std::to_string(t.unverified)},
        {"errors", std::to_string(t.errors)}, {"excluded", std::to_string(t.excluded)},
        {"nodes", std::to_string(t.nodes)},   {"seconds", SecondsText(t.seconds)},
    };
    // A total keeps the eight columns: its name stands under link and its value under state, so 3
    // broken links give ",,broken,total,3,,,".
    for (const auto& [name, value] : rows) {
      out_.Write(",,");
      out_.Write(name);
      out_.Write(",total,");
      out_.Write(value);
      out_.Write(",,,\r\n");
    }
    // This row appears only when the flag is set; there is no row with 0.
    if (t.insecure) out_.Write(",,insecure,total,1,,,\r\n");
    out_.Flush();
  }

 private:
  TOutputBuffer out_;
  bool quiet_;
};

}  // namespace

std::unique_ptr<TReportWriter> MakeCsvWriter(std::ostream& out, bool quiet) {
  return std::make_unique<TCsvWriter>(out, quiet);
}
