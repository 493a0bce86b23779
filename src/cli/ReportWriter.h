// What every report format is given: one record per link, then the totals. A
// writer per format turns them into text on a stream, through a TOutputBuffer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "LinkVerdict.h"

struct TTotals {
  int pages = 0;        // pages read, in part or whole, each once
  int pagesFailed = 0;  // pages a scan could not open, each once
  int links = 0;        // visible links below the root, excluded ones left out
  int nodes = 0;        // visible nodes, the root and excluded links included (the index's count)
  int excluded = 0;     // visible links the filters left out
  int broken = 0;       // of the links, marked broken
  int unverified = 0;   // web links whose check proved nothing
  int errors = 0;       // pages not read to their end
  int warnings = 0;     // pages read with a page_warning (their links may not all be read)
  double seconds = 0;   // mapping and check
  // TLS certificates were not verified (--insecure): every summary says so.
  bool insecure = false;
};

// The texts are views, valid during the call that is given the record only: a
// writer that keeps a link past it keeps its own copy.
struct TLinkRecord {
  std::string_view page;  // the page that holds the link, as the report names it
  // The page's absolute file name, or its address when it is served over
  // HTTP; "" when unknown.
  std::string_view pageFile;
  std::int64_t line = 0;
  std::int64_t column = 0;  // 1-based, in bytes; 0 when unknown
  std::string_view link;    // as written; a classic web link in URL notation
  std::string_view target;  // where it leads: a local file or an address
  std::string_view reason;  // why it has its state; "" when nothing judged it
  TReasonCode reasonCode = TReasonCode::None;
  TLinkKind kind = TLinkKind::Page;
  TLinkState state = TLinkState::Unchecked;
  bool resolved = false;  // the rules resolved the link: its target is worth showing
  bool Problem() const;   // broken or unverified
};

class TReportWriter {
 public:
  virtual ~TReportWriter() = default;
  virtual void Begin(const std::string& rootFile) = 0;
  virtual void Link(const TLinkRecord& record) = 0;
  // False when the writer gives only the totals: no record is then made for it.
  virtual bool WantsLinks() const { return true; }
  virtual void End(const TTotals& totals) = 0;
};

// A report format: the name --format takes, the writer, and a line of help.
// A new format is a writer in a file of its own and a row in the table.
struct TReportFormatInfo {
  std::string_view name;
  std::unique_ptr<TReportWriter> (*make)(std::ostream& out, bool quiet);  // quiet: only the totals
  std::string_view help;
};

// Every format, the default first.
std::span<const TReportFormatInfo> ReportFormats();
// The format of that name, or nullptr.
const TReportFormatInfo* FindReportFormat(std::string_view name);
// The names as a sentence reads them: "text, json, ... or markdown".
std::string ReportFormatNames();

// The link, with " -> target" after a link that leads elsewhere than it reads.
std::string LinkAndTarget(const TLinkRecord& record);
// "state: link (reason)", the link as LinkAndTarget gives it: what every
// format says of a broken or unverified link.
std::string ProblemText(const TLinkRecord& record);

// The one line the text report gives a broken or unverified link:
// "page:line:col: state: link (reason)", with " -> target" after a link that
// leads elsewhere than it reads.
std::string ProblemLine(const TLinkRecord& record);

// The record's page by its path from the working directory, as CI systems
// name the files of a change; the absolute name when there is none, the
// report's name when the file is unknown. The working directory is asked once
// per writer and kept in workingDirectory.
std::string PageFromWorkingDirectory(const TLinkRecord& record,
                                     std::optional<std::filesystem::path>& workingDirectory);

// The summary line of the text report, without its line feed.
std::string SummaryLine(const TTotals& totals);

// Seconds as every report gives them: three decimals.
std::string SecondsText(double seconds);
