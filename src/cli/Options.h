// The command line of sitelark-cli: what it asks for, and the help and version
// texts. Parsing knows nothing of the site; it only checks the words.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "RemoteCheckSettings.h"

// What makes the exit status 1, each level with those before it: broken links
// and pages not read to their end; unverified links; warnings (a page read
// with a page_warning, or a root page the classic rules take for a remote
// link).
enum class TFailOn { Broken, Unverified, Warning };

// A report besides the one on standard output, or instead of it.
struct TReportRequest {
  std::string format;  // a name of ReportFormats()
  std::string file;    // as written; "" for standard output
};

struct TCliOptions {
  std::string root;                    // the first ROOT, as written; made absolute by the caller
  std::vector<std::string> moreRoots;  // the ROOTs after the first, as written
  int depth = -1;                      // levels expanded below the root; -1: the whole site
  bool depthGiven = false;
  bool all = false;  // --all given
  int threads = 0;   // threads that read pages; 0: one per core
  bool check = false;
  bool watch = false;           // --watch: follow the disk after the report
  std::string indexFile;        // empty: no index
  std::string format = "text";  // a name of ReportFormats()
  bool formatGiven = false;
  std::vector<TReportRequest> reports;  // --report, in the order given
  TFailOn failOn = TFailOn::Broken;
  bool quiet = false;
  std::string rules = "web";  // the name of a rule set (RuleSets.h)
  std::string siteRoot;       // --site-root, as written; "" for the root page's directory
  bool fragments = true;
  bool lineRanges = true;  // --no-line-ranges
  // Which links are checked at all, and which pages are read: regular
  // expressions (RE2 syntax) as written, in the order given.
  std::vector<std::string> excludes;
  std::vector<std::string> includes;
  std::vector<std::string> excludedPaths;
  std::string cacheFile;                 // --cache: "" for none
  long long maxCacheAgeSeconds = 86400;  // --max-cache-age
  // The check's settings; the core's defaults unless given.
  TRemoteCheckSettings checkSettings;
  // --remap: links that begin with a prefix, and what replaces it, in the order
  // given.
  std::vector<std::pair<std::string, std::string>> remaps;
  // A ROOT served over HTTP: the prefixes of the pages followed (--scope, in
  // the order given; none: under the root's directory), the most of a page
  // read, robots.txt, sitemaps (URL, FILE or "auto") and the pages fetched.
  std::vector<std::string> scope;
  std::uint64_t maxPageBytes = std::uint64_t{50} * 1000 * 1000;
  bool ignoreRobots = false;
  std::vector<std::string> sitemaps;
  int maxPages = 100000;
  std::string configFile;  // --config: "" for sitelark.toml in the working directory
  bool noConfig = false;
  bool help = false;
  bool version = false;
};

// A command line that cannot be followed. The message is one line, without the
// program name.
class TUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An option: its names, the name of its value, its help and its default. The
// parser, --help and the manual page's test all read this table.
struct TOptionInfo {
  char shortName;  // 0: none
  std::string_view longName;
  std::string_view argument;  // the value's name; "" for an option without one
  std::string_view help;      // "{default}" stands for the default
  // The default as the help shows it, read from a default TCliOptions; nullptr
  // for none.
  std::string (*defaultOf)(const TCliOptions& defaults);
  // shown: the option as written (-d or --depth), for messages.
  void (*apply)(TCliOptions& o, const std::string& shown, const std::string& value);
};

std::span<const TOptionInfo> OptionTable();
// The option's default as the help shows it, or "".
std::string OptionDefault(const TOptionInfo& option);

// The name --fail-on takes for a level.
std::string_view FailOnName(TFailOn level);

// Reads the arguments after the program name over start (the options of a
// config file, or the defaults). Raises TUsageError.
TCliOptions ParseOptions(const std::vector<std::string>& args, TCliOptions start = {});

std::string HelpText();
std::string VersionText();
