// The junit report: one test suite per page, one test case per link it holds;
// a broken link is a failure whose message is the reason, an unverified one is
// skipped. CI systems show the failures in their test views.
#include <cstdio>
#include <map>
#include <vector>

#include "ReportWriter.h"

namespace {

// XML 1.0 text: markup characters as references, control characters the
// format cannot hold made printable, bytes that are not UTF-8 as U+FFFD.
std::string xml(const std::string& text) {
  const std::string s = Printable(text);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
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
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default: {
        const std::size_t n = Utf8SequenceLength(s, i);
        if (n == 0) {
          out += "\xEF\xBF\xBD";
          ++i;
        } else {
          out.append(s, i, n);
          i += n;
        }
        continue;
      }
    }
    ++i;
  }
  return out;
}

class JunitWriter final : public TReportWriter {
 public:
  JunitWriter(std::ostream& out, bool quiet) : out_(out), quiet_(quiet) {}

  void Begin(const std::string& /*rootFile*/) override {}

  void Link(const TLinkRecord& r) override {
    if (quiet_) return;
    auto [page, fresh] = index_.try_emplace(r.page, pages_.size());
    if (fresh) pages_.push_back({r.page, {}});
    pages_[page->second].cases.push_back(r);
  }

  void End(const TTotals& t) override {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", t.seconds);
    out_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         << "<testsuites name=\"sitelark-cli\" tests=\"" << t.links << "\" failures=\"" << t.broken
         << "\" errors=\"" << t.errors << "\" skipped=\"" << t.unverified << "\" time=\"" << seconds
         << "\">\n";
    for (const Page& page : pages_) {
      int failures = 0, skipped = 0;
      for (const TLinkRecord& r : page.cases) {
        failures += std::string_view(r.state) == "broken" ? 1 : 0;
        skipped += std::string_view(r.state) == "unverified" ? 1 : 0;
      }
      out_ << "  <testsuite name=\"" << xml(page.name) << "\" tests=\"" << page.cases.size()
           << "\" failures=\"" << failures << "\" errors=\"0\" skipped=\"" << skipped << "\">\n";
      for (const TLinkRecord& r : page.cases) {
        out_ << "    <testcase classname=\"" << xml(page.name) << "\" name=\""
             << xml(std::to_string(r.line) + ':' + std::to_string(r.column) + ' ' + r.link)
             << "\" file=\"" << xml(page.name) << "\" line=\"" << r.line << '"';
        const std::string_view state = r.state;
        if (state == "broken") {
          out_ << ">\n      <failure type=\"broken\" message=\""
               << xml(r.reason.empty() ? "broken" : r.reason) << "\">" << xml(ProblemLine(r))
               << "</failure>\n    </testcase>\n";
        } else if (state == "unverified") {
          out_ << ">\n      <skipped message=\""
               << xml("unverified" + (r.reason.empty() ? "" : ": " + r.reason))
               << "\"/>\n    </testcase>\n";
        } else {
          out_ << "/>\n";
        }
      }
      out_ << "  </testsuite>\n";
    }
    out_ << "</testsuites>\n";
  }

 private:
  struct Page {
    std::string name;
    std::vector<TLinkRecord> cases;
  };
  std::ostream& out_;
  bool quiet_;
  std::map<std::string, std::size_t> index_;
  std::vector<Page> pages_;  // in the order their first link came
};

}  // namespace

std::unique_ptr<TReportWriter> MakeJunitWriter(std::ostream& out, bool quiet) {
  return std::make_unique<JunitWriter>(out, quiet);
}
