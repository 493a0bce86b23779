// Whatever a page's names and a link's reason hold, every report format stays
// readable: the junit report is parsed back by libxml2 and the json report by
// nlohmann's parser (neither written here), the csv report by RFC 4180's
// grammar, the markdown tables by their cell counts, and the github report
// line by line as workflow commands. No format may let a control character
// through raw.
#include <fuzzer/FuzzedDataProvider.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Escape.h"
#include "ReportWriter.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

struct Record {
  std::string page, link, target, reason;
  TLinkRecord record;
};

// C0 but the line feed (when allowed), DEL, and C1 in UTF-8 or as a byte of
// its own.
bool hasRawControl(std::string_view s, bool lineFeeds) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if ((c < 0x20 && !(lineFeeds && c == '\n')) || c == 0x7F) return true;
      continue;
    }
    const std::size_t n = Utf8SequenceLength(s, i);
    if (n == 0) {
      if (c < 0xA0) return true;
      continue;
    }
    if (n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) return true;
    i += n - 1;
  }
  return false;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  check(text.empty() || text.back() == '\n');
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    out.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return out;
}

std::string write(const TReportFormatInfo& format, bool quiet, const std::vector<Record>& records) {
  std::ostringstream out;
  {
    const std::unique_ptr<TReportWriter> writer = format.make(out, quiet);
    writer->Begin("/site/index.htm");
    TTotals totals;
    for (const Record& r : records) {
      writer->Link(r.record);
      ++totals.links;
      totals.broken += r.record.state == TLinkState::Broken ? 1 : 0;
      totals.unverified += r.record.state == TLinkState::Unverified ? 1 : 0;
    }
    writer->End(totals);
  }
  return out.str();
}

// ---- junit: well-formed XML 1.0, a test case per record ----

int countCases(const xmlNode* node) {
  int n = 0;
  for (; node; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    if (xmlStrEqual(node->name, BAD_CAST "testcase")) {
      ++n;
      check(xmlHasProp(node, BAD_CAST "name") && xmlHasProp(node, BAD_CAST "classname"));
    }
    n += countCases(node->children);
  }
  return n;
}

void checkJunit(std::string_view xml, std::size_t cases) {
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "report.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  check(doc != nullptr);  // not well-formed
  const xmlNode* root = xmlDocGetRootElement(doc);
  check(root && xmlStrEqual(root->name, BAD_CAST "testsuites"));
  check(countCases(root->children) == static_cast<int>(cases));
  xmlFreeDoc(doc);
}

// ---- json: valid, each link's bytes given back ----

// The bytes of link_bytes: every code point below 256, in UTF-8.
std::string latin1Bytes(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    check((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size());
    out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
  }
  return out;
}

void checkJson(const std::string& text, bool quiet, const std::vector<Record>& records) {
  nlohmann::json report;
  try {
    report = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception&) {
    check(false);
  }
  check(report.at("totals").at("links") == records.size());
  if (quiet) {
    check(!report.contains("links"));
    return;
  }
  const nlohmann::json& links = report.at("links");
  check(links.size() == records.size());
  for (std::size_t k = 0; k < records.size(); ++k) {
    const nlohmann::json& link = links[k];
    const std::string& raw = records[k].link;
    if (link.contains("link_bytes"))
      check(latin1Bytes(link["link_bytes"].get<std::string>()) == raw);
    else
      check(link.at("link").get<std::string>() == raw);
    const std::string page = link.at("page").get<std::string>();
    check(page == records[k].page || page.find("\xEF\xBF\xBD") != std::string::npos);
  }
}

// ---- csv: RFC 4180, eight fields a record, the texts given back ----

std::vector<std::vector<std::string>> readCsv(std::string_view s) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::size_t i = 0;
  while (i < s.size()) {
    std::string field;
    if (s[i] == '"') {
      for (++i;; ++i) {
        check(i < s.size());  // no closing quote
        if (s[i] != '"') {
          field += s[i];
        } else if (i + 1 < s.size() && s[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          ++i;
          break;
        }
      }
    } else {
      for (; i < s.size() && s[i] != ',' && s[i] != '\r'; ++i) {
        check(s[i] != '"' && s[i] != '\n');
        field += s[i];
      }
    }
    record.push_back(field);
    check(i < s.size());  // every record ends with CRLF
    if (s[i] == ',') {
      ++i;
      continue;
    }
    check(s.substr(i, 2) == "\r\n");
    i += 2;
    records.push_back(std::move(record));
    record.clear();
  }
  return records;
}

void checkCsv(std::string_view text, bool quiet, const std::vector<Record>& records) {
  const auto rows = readCsv(text);
  for (const auto& row : rows) check(row.size() == 8);
  const std::size_t links = quiet ? 0 : records.size();
  check(rows.size() == 1 + links + 8);
  for (std::size_t k = 0; k < links; ++k) {
    const auto& row = rows[k + 1];
    const Record& r = records[k];
    check(row[0] == r.page && row[2] == r.link && row[5] == r.reason && row[6] == r.target);
  }
}

// ---- markdown: the tables' rows have their header's cells ----

void checkMarkdown(std::string_view text, std::size_t problems) {
  check(!hasRawControl(text, true));
  const auto rows = lines(text);
  check(rows.size() == 5 + (problems > 0 ? 3 + problems : 0));
  const auto pipes = [](std::string_view row) { return std::count(row.begin(), row.end(), '|'); };
  for (std::size_t k = 2; k < 5; ++k) check(pipes(rows[k]) == 8);
  for (std::size_t k = 6; k < rows.size(); ++k) check(pipes(rows[k]) == 7);
}

// ---- github: a workflow command a line ----

void checkGithub(std::string_view text, std::size_t problems) {
  check(!hasRawControl(text, true));
  const auto commands = lines(text);
  check(commands.size() == problems + 1);
  for (std::string_view line : commands) {
    check(line.starts_with("::"));
    line.remove_prefix(2);
    const std::size_t end = line.find("::");
    check(end != std::string_view::npos);
    std::string_view head = line.substr(0, end);
    const std::size_t space = head.find(' ');
    const std::string_view name = head.substr(0, space);
    check(name == "error" || name == "warning" || name == "notice");
    if (space == std::string_view::npos) continue;
    // key=value,key=value: no comma or colon in a value.
    head.remove_prefix(space + 1);
    while (true) {
      const std::size_t comma = head.find(',');
      const std::string_view property = head.substr(0, comma);
      const std::size_t equals = property.find('=');
      check(equals != std::string_view::npos && equals > 0);
      for (const char c : property.substr(0, equals)) check(c >= 'a' && c <= 'z');
      check(property.find(':') == std::string_view::npos);
      if (comma == std::string_view::npos) break;
      head.remove_prefix(comma + 1);
    }
  }
}

// ---- text: a line per problem, then the summary ----

void checkText(std::string_view text, std::size_t problems) {
  check(!hasRawControl(text, true));
  check(lines(text).size() == problems + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool xmlReady = (xmlInitParser(), true);
  (void)xmlReady;
  FuzzedDataProvider in(data, size);
  const bool quiet = in.ConsumeIntegralInRange(0, 7) == 0;
  std::vector<Record> records(in.ConsumeIntegralInRange(0, 6));
  // The small fields first, from the input's end: a short input still makes
  // broken and unverified links.
  std::size_t problems = 0;
  for (Record& r : records) {
    TLinkRecord& t = r.record;
    t.state = static_cast<TLinkState>(in.ConsumeIntegralInRange(0, kLinkStateCount - 1));
    t.kind = static_cast<TLinkKind>(in.ConsumeIntegralInRange(0, 5));
    t.reasonCode = static_cast<TReasonCode>(
        in.ConsumeIntegralInRange<int>(0, static_cast<int>(kLastReasonCode)));
    t.resolved = in.ConsumeBool();
    t.line = in.ConsumeIntegralInRange<std::int64_t>(0, 1 << 20);
    t.column = in.ConsumeIntegralInRange<std::int64_t>(0, 1000);
    problems += t.Problem() ? 1 : 0;
  }
  for (std::size_t k = 0; k < records.size(); ++k) {
    Record& r = records[k];
    // Pages repeat, as the links of one page come together.
    r.page = k > 0 && in.ConsumeBool() ? records[k - 1].page : in.ConsumeRandomLengthString(40);
    r.link = in.ConsumeRandomLengthString(40);
    r.target = in.ConsumeBool() ? r.link : in.ConsumeRandomLengthString(40);
    r.reason = in.ConsumeRandomLengthString(24);
  }
  // The views last as long as the records, which no longer move.
  for (Record& r : records) {
    r.record.page = r.page;
    r.record.link = r.link;
    r.record.target = r.target;
    r.record.reason = r.reason;
  }
  const std::size_t shown = quiet ? 0 : problems;
  for (const TReportFormatInfo& format : ReportFormats()) {
    const std::string out = write(format, quiet, records);
    if (format.name == "junit") {
      checkJunit(out, quiet ? 0 : records.size());
    } else if (format.name == "json") {
      checkJson(out, quiet, records);
    } else if (format.name == "csv") {
      checkCsv(out, quiet, records);
    } else if (format.name == "markdown") {
      checkMarkdown(out, shown);
    } else if (format.name == "github") {
      checkGithub(out, shown);
    } else if (format.name == "text") {
      checkText(out, shown);
    } else {
      check(false);  // a format with no reader here
    }
  }
  return 0;
}
