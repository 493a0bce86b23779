// The command line of sitelark-cli: what it asks for, and the help and version
// texts. Parsing knows nothing of the site; it only checks the words.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "RemoteCheckSettings.h"

enum class TReportFormat { Text, Json, Csv, Junit, Github, Markdown };
enum class TLinkRuleSet { Web, Classic };

struct TCliOptions {
  std::string root;  // as written; made absolute by the caller
  int depth = 1;     // levels expanded below the root
  bool depthGiven = false;
  bool all = false;
  bool check = false;
  std::string indexFile;  // empty: no index
  TReportFormat format = TReportFormat::Text;
  bool quiet = false;
  TLinkRuleSet rules = TLinkRuleSet::Web;
  std::string siteRoot;  // --site-root, as written; "" for the root page's directory
  bool fragments = true;
  // Which links are checked at all, and which pages are read: regular
  // expressions (ECMAScript) as written, in the order given.
  std::vector<std::string> excludes;
  std::vector<std::string> includes;
  std::vector<std::string> excludedPaths;
  std::string cacheFile;                 // --cache: "" for none
  long long maxCacheAgeSeconds = 86400;  // --max-cache-age
  // The check's settings; the core's defaults unless given.
  TRemoteCheckSettings checkSettings;
  bool help = false;
  bool version = false;
};

// A command line that cannot be followed. The message is one line, without the
// program name.
class TUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the arguments after the program name. Raises TUsageError.
TCliOptions ParseOptions(const std::vector<std::string>& args);

std::string HelpText();
std::string VersionText();
