// The junit report: one test suite per page, one test case per link it holds;
// a broken link is a failure whose message is the reason, an unverified one is
// skipped. CI systems show the failures in their test views.
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Escape.h"
#include "OutputBuffer.h"
#include "ReportWriter.h"

namespace {

class TJunitWriter final : public TReportWriter {
 public:
  TJunitWriter(std::ostream& out, bool quiet) : out_(out), quiet_(quiet) {}

  void Begin(const std::string& /*rootFile*/) override {}

  // The suites' totals come first, so each page's test cases are kept as text
  // until the end.
  void Link(const TLinkRecord& r) override {
    if (quiet_) return;
    TPage& page = pageOf(r.page);
    ++page.tests;
    std::string& out = page.cases;
    out += "    <testcase classname=\"";
    out += page.xmlName;
    out += "\" name=\"";
    out += std::to_string(r.line);
    out += ':';
    out += std::to_string(r.column);
    out += ' ';
    AppendXml(out, r.link);
    out += "\" file=\"";
    out += page.xmlName;
    out += "\" line=\"";
    out += std::to_string(r.line);
    out += '"';
    if (r.state == TLinkState::Broken) {
      ++page.failures;
      out += ">\n      <failure type=\"broken\" message=\"";
      AppendXml(out, r.reason.empty() ? std::string_view("broken") : r.reason);
      out += "\">";
      AppendXml(out, ProblemLine(r));
      out += "</failure>\n    </testcase>\n";
    } else if (r.state == TLinkState::Unverified) {
      ++page.skipped;
      out += ">\n      <skipped message=\"";
      AppendXml(out, "unverified" + (r.reason.empty() ? "" : ": " + std::string(r.reason)));
      out += "\"/>\n    </testcase>\n";
    } else {
      out += "/>\n";
    }
  }

  void End(const TTotals& t) override {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", t.seconds);
    out_.Write(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<testsuites name=\"sitelark-cli\" tests=\"");
    out_.Number(t.links);
    out_.Write("\" failures=\"");
    out_.Number(t.broken);
    out_.Write("\" errors=\"");
    out_.Number(t.errors);
    out_.Write("\" skipped=\"");
    out_.Number(t.unverified);
    out_.Write("\" time=\"");
    out_.Write(seconds);
    out_.Write("\">\n");
    for (const TPage& page : pages_) {
      out_.Write("  <testsuite name=\"");
      out_.Write(page.xmlName);
      out_.Write("\" tests=\"");
      out_.Number(page.tests);
      out_.Write("\" failures=\"");
      out_.Number(page.failures);
      out_.Write("\" errors=\"0\" skipped=\"");
      out_.Number(page.skipped);
      out_.Write("\">\n");
      if (t.insecure)
        out_.Write("    <properties><property name=\"insecure\" value=\"true\"/></properties>\n");
      out_.Write(page.cases);
      out_.Write("  </testsuite>\n");
    }
    out_.Write("</testsuites>\n");
    out_.Flush();
  }

 private:
  struct TPage {
    std::string xmlName;
    std::string cases;  // the test cases' elements
    std::int64_t tests = 0, failures = 0, skipped = 0;
  };

  TPage& pageOf(std::string_view name) {
    // Links come page by page for the most part.
    if (last_ < pages_.size() && lastName_ == name) return pages_[last_];
    auto [it, fresh] = index_.try_emplace(std::string(name), pages_.size());
    if (fresh) pages_.push_back({XmlText(name), {}});
    last_ = it->second;
    lastName_ = it->first;
    return pages_[last_];
  }

  TOutputBuffer out_;
  bool quiet_;
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<TPage> pages_;  // in the order their first link came
  std::size_t last_ = 0;
  std::string_view lastName_;  // a key of index_
};

}  // namespace

std::unique_ptr<TReportWriter> MakeJunitWriter(std::ostream& out, bool quiet) {
  return std::make_unique<TJunitWriter>(out, quiet);
}
