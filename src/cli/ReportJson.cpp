// The json report: one object with the root page, a record per link and the
// totals.
#include <string>
#include <utility>

#include "Escape.h"
#include "OutputBuffer.h"
#include "ReportWriter.h"

namespace {

// Streams one JSON object in pieces: Begin opens it and the links array, Link appends an element,
// and End closes the array, adds the totals and flushes. The calls must come in that order, with
// Begin and End once each, or the brackets do not match. Quiet leaves out the whole links member,
// so Begin and End must test the same flag.
class TJsonWriter final : public TReportWriter {
 public:
  TJsonWriter(std::ostream& out, bool quiet) : out_(out), quiet_(quiet) {}

  bool WantsLinks() const override { return !quiet_; }

  void Begin(const std::string& root) override {
    out_.Write("{\n  \"root\": ");
    WriteJsonString(out_, root);
    out_.Write(",\n");
    if (!quiet_) out_.Write("  \"links\": [");
  }

  void Link(const TLinkRecord& r) override {
    if (quiet_) return;
    // The comma goes before every element but the first, since JSON allows none after the last.
    out_.Write(first_ ? "\n    {\"page\": " : ",\n    {\"page\": ");
    WriteJsonString(out_, r.page);
    out_.Write(", \"line\": ");
    out_.Number(r.line);
    out_.Write(", \"link\": ");
    // When WriteJsonString returns false, the same text is written a second time with its flag
    // set, beside link and not in place of it.
    if (!WriteJsonString(out_, r.link)) {
      out_.Write(", \"link_bytes\": ");
      WriteJsonString(out_, r.link, true);
    }
    out_.Write(", \"kind\": \"");
    out_.Write(LinkKindName(r.kind));
    out_.Write("\", \"state\": \"");
    out_.Write(LinkStateName(r.state));
    out_.Put('"');
    if (!r.reason.empty()) {
      out_.Write(", \"reason\": ");
      WriteJsonString(out_, r.reason);
    }
    if (r.reasonCode != TReasonCode::None) {
      out_.Write(", \"reason_code\": \"");
      out_.Write(ReasonCodeName(r.reasonCode));
      out_.Put('"');
    }
    out_.Write(", \"target\": ");
    WriteJsonString(out_, r.target);
    if (r.column > 0) {
      out_.Write(", \"column\": ");
      out_.Number(r.column);
    }
    out_.Put('}');
    first_ = false;
  }

  void End(const TTotals& t) override {
    // Without a record the array closes at once as "[]"; otherwise the bracket gets a line of its
    // own.
    if (!quiet_) out_.Write(first_ ? "],\n" : "\n  ],\n");
    // The first name also opens the totals object, so it must stay first; the others bring their
    // leading comma.
    const std::pair<const char*, int> counts[] = {
        {"  \"totals\": {\"pages\": ", t.pages},
        {", \"pages_failed\": ", t.pagesFailed},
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
    out_.Write(SecondsText(t.seconds));
    if (t.insecure) out_.Write(", \"insecure\": true");
    out_.Write("}\n}\n");
    out_.Flush();
  }

 private:
  TOutputBuffer out_;
  bool quiet_;
  bool first_ = true;
};

}  // namespace

std::unique_ptr<TReportWriter> MakeJsonWriter(std::ostream& out, bool quiet) {
  return std::make_unique<TJsonWriter>(out, quiet);
}
