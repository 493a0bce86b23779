// The junit report: one test suite per page, one test case per link it holds;
// a broken link is a failure whose message is the reason, an unverified one and
// one never checked (mailto, a web link without --check) are skipped. CI
// systems show the failures in their test views and compare test cases from
// run to run by name, so a name is the link alone, never its line: an edit that
// moves a line keeps the test. Quiet leaves out the test cases, and with them
// every count: the counts of a junit file are claims about its test cases.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Escape.h"
#include "OutputBuffer.h"
#include "ReportWriter.h"

namespace {

class TJunitWriter final : public TReportWriter {
 public:
  TJunitWriter(std::ostream& out, bool quiet) : out_(out), quiet_(quiet) {}

  bool WantsLinks() const override { return !quiet_; }

  void Begin(const std::string& /*rootFile*/) override {}

  // The suites' totals come first, so each page's test cases are kept as text
  // until the end.
  void Link(const TLinkRecord& r) override {
    if (quiet_) return;
    TPage& page = pageOf(r);
    ++page.tests;
    std::string& out = page.cases;
    out += "    <testcase classname=\"";
    out += page.xmlName;
    out += "\" name=\"";
    AppendXml(out, page.UniqueName(r.link));
    out += "\" file=\"";
    out += page.xmlFile;
    out += "\" line=\"";
    out += std::to_string(r.line);
    out += '"';
    // Where the link stands, for the message: the name leaves it out.
    std::string at = "line " + std::to_string(r.line);
    if (r.column > 0) at += ", column " + std::to_string(r.column);
    at += ": ";
    if (r.state == TLinkState::Broken) {
      ++page.failures;
      out += ">\n      <failure type=\"broken\" message=\"";
      AppendXml(out, at + (r.reason.empty() ? std::string("broken") : std::string(r.reason)));
      out += "\">";
      AppendXml(out, ProblemLine(r));
      out += "</failure>\n    </testcase>\n";
    } else if (r.state == TLinkState::Unverified || r.state == TLinkState::Unchecked) {
      ++page.skipped;
      const bool checked = r.state == TLinkState::Unverified;
      out += ">\n      <skipped message=\"";
      AppendXml(out, at + (checked ? "unverified" : "not checked") +
                         (r.reason.empty() ? "" : ": " + std::string(r.reason)));
      out += "\"/>\n    </testcase>\n";
    } else {
      out += "/>\n";
    }
  }

  void End(const TTotals& t) override {
    out_.Write(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<testsuites name=\"sitelark-cli\"");
    if (quiet_) {
      // Only the summary, which counts no test case of this file.
      out_.Write(" time=\"");
      out_.Write(SecondsText(t.seconds));
      out_.Write("\">\n  <!-- ");
      out_.Write(SummaryLine(t));
      out_.Write(" -->\n</testsuites>\n");
      out_.Flush();
      return;
    }
    std::int64_t tests = 0, failures = 0, skipped = 0;
    for (const TPage& page : pages_) {
      tests += page.tests;
      failures += page.failures;
      skipped += page.skipped;
    }
    out_.Write(" tests=\"");
    out_.Number(tests);
    out_.Write("\" failures=\"");
    out_.Number(failures);
    out_.Write("\" errors=\"");
    out_.Number(t.errors);
    out_.Write("\" skipped=\"");
    out_.Number(skipped);
    out_.Write("\" time=\"");
    out_.Write(SecondsText(t.seconds));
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
    std::string xmlName;  // as the report names it
    std::string xmlFile;  // from the working directory, as the github report names it
    std::string cases;    // the test cases' elements
    std::int64_t tests = 0, failures = 0, skipped = 0;
    std::unordered_set<std::string> names;                // the test cases' names so far
    std::unordered_map<std::string, std::size_t> suffix;  // the next " (n)" to try for a link

    // The link; the same link again on the page gets " (2)", " (3)", ... in
    // the order of the page, past any link that reads so already.
    std::string UniqueName(std::string_view link) {
      std::string name(link);
      if (names.insert(name).second) return name;
      std::size_t& n = suffix.try_emplace(name, 2).first->second;
      for (;; ++n) {
        std::string numbered = name + " (" + std::to_string(n) + ')';
        if (names.insert(numbered).second) return numbered;
      }
    }
  };

  TPage& pageOf(const TLinkRecord& r) {
    // Links come page by page for the most part.
    if (last_ < pages_.size() && lastName_ == r.page) return pages_[last_];
    auto [it, fresh] = index_.try_emplace(std::string(r.page), pages_.size());
    if (fresh) {
      pages_.emplace_back();
      pages_.back().xmlName = XmlText(r.page);
      pages_.back().xmlFile = XmlText(PageFromWorkingDirectory(r, workingDirectory_));
    }
    last_ = it->second;
    lastName_ = it->first;
    return pages_[last_];
  }

  TOutputBuffer out_;
  bool quiet_;
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<TPage> pages_;  // in the order their first link came
  std::size_t last_ = 0;
  std::string_view lastName_;                              // a key of index_
  std::optional<std::filesystem::path> workingDirectory_;  // empty: unknown
};

}  // namespace

std::unique_ptr<TReportWriter> MakeJunitWriter(std::ostream& out, bool quiet) {
  return std::make_unique<TJunitWriter>(out, quiet);
}
