// The table of report formats: --format, its error message and --help are
// made from it. Each writer lives in a file of its own.
#include <string>

#include "ReportWriter.h"

// These declarations must match the definitions in the writers' files: a parameter list changed on
// one side only shows up as a link error.
std::unique_ptr<TReportWriter> MakeTextWriter(std::ostream& out, bool quiet);
std::unique_ptr<TReportWriter> MakeJsonWriter(std::ostream& out, bool quiet);
std::unique_ptr<TReportWriter> MakeCsvWriter(std::ostream& out, bool quiet);
std::unique_ptr<TReportWriter> MakeJunitWriter(std::ostream& out, bool quiet);
std::unique_ptr<TReportWriter> MakeGithubWriter(std::ostream& out, bool quiet);
std::unique_ptr<TReportWriter> MakeMarkdownWriter(std::ostream& out, bool quiet);

namespace {

// The order counts: the first row is the default format, and ReportFormatNames lists the names in
// this order.
const TReportFormatInfo kFormats[] = {
    {"text", MakeTextWriter, "a line per broken or unverified link, then a summary"},
    {"json", MakeJsonWriter, "one object: a record per link and the totals"},
    {"csv", MakeCsvWriter, "a record per link, then one per total"},
    {"junit", MakeJunitWriter, "a test case per link, grouped by page"},
    {"github", MakeGithubWriter,
     "a workflow command per broken (error) or unverified (warning) link"},
    {"markdown", MakeMarkdownWriter,
     "a table of the totals and one of the broken and unverified links"},
};

}  // namespace

std::span<const TReportFormatInfo> ReportFormats() { return kFormats; }

// The match is exact and case-sensitive, so "JSON" finds nothing. The pointer leads into the
// static table and stays valid while the program runs.
const TReportFormatInfo* FindReportFormat(std::string_view name) {
  for (const TReportFormatInfo& f : kFormats)
    if (f.name == name) return &f;
  return nullptr;
}

std::string ReportFormatNames() {
  std::string names;
  const std::size_t n = std::size(kFormats);
  for (std::size_t i = 0; i < n; ++i) {
    // The separator goes before each name but the first: with six rows, i = 1 to 4 add ", " and i
    // = 5 adds " or ".
    if (i > 0) names += i + 1 == n ? " or " : ", ";
    names += kFormats[i].name;
  }
  return names;
}
