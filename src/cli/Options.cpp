#include "Options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <regex>

#ifndef SITELARK_VERSION
#define SITELARK_VERSION "unknown"
#endif

namespace {

int parseCount(const std::string& option, const std::string& value, int least) {
  int n = 0;
  const char* end = value.data() + value.size();
  const auto [ptr, ec] = std::from_chars(value.data(), end, n);
  if (value.empty() || ec != std::errc() || ptr != end || n < least)
    throw TUsageError(option + " wants a whole number of at least " + std::to_string(least) +
                      ", not '" + value + "'");
  return n;
}

int parseSeconds(const std::string& option, const std::string& value) {
  char* end = nullptr;
  const double s = std::strtod(value.c_str(), &end);
  // A day is far more than any request should take; it also keeps the
  // milliseconds within an int.
  if (value.empty() || *end != '\0' || !std::isfinite(s) || s <= 0 || s > 86400)
    throw TUsageError(option + " wants a number of seconds above 0, not '" + value + "'");
  return std::max(1, static_cast<int>(std::lround(s * 1000)));
}

TReportFormat parseFormat(const std::string& option, const std::string& value) {
  if (value == "text") return TReportFormat::Text;
  if (value == "json") return TReportFormat::Json;
  if (value == "csv") return TReportFormat::Csv;
  if (value == "junit") return TReportFormat::Junit;
  if (value == "github") return TReportFormat::Github;
  if (value == "markdown") return TReportFormat::Markdown;
  throw TUsageError(option + " wants text, json, csv, junit, github or markdown, not '" + value +
                    "'");
}

// A whole number followed by one unit: s, m, h or d.
long long parseAge(const std::string& option, const std::string& value) {
  long long n = 0;
  const char* end = value.data() + value.size();
  const auto [ptr, ec] = std::from_chars(value.data(), end, n);
  const bool oneUnit = ec == std::errc() && ptr + 1 == end && n >= 0;
  long long unit = 0;
  if (oneUnit) {
    switch (*ptr) {
      case 's':
        unit = 1;
        break;
      case 'm':
        unit = 60;
        break;
      case 'h':
        unit = 3600;
        break;
      case 'd':
        unit = 86400;
        break;
      default:
        break;
    }
  }
  // Up to about a hundred years, so that the seconds stay far within range.
  if (unit == 0 || n > 36500LL * 86400 / unit)
    throw TUsageError(option + " wants a whole number with a unit s, m, h or d, not '" + value +
                      "'");
  return n * unit;
}

// Checked here so that a mistyped expression stops the run before any page is read.
void checkRegex(const std::string& option, const std::string& value) {
  try {
    std::regex check(value, std::regex::ECMAScript);
  } catch (const std::regex_error& e) {
    throw TUsageError(option + " wants a regular expression, not '" + value + "': " + e.what());
  }
}

struct OptionDef {
  char shortName;  // 0: none
  const char* longName;
  bool takesValue;
};

const OptionDef kOptionDefs[] = {
    {'d', "depth", true},       {'a', "all", false},        {'c', "check", false},
    {'o', "index", true},       {'f', "format", true},      {'j', "jobs", true},
    {0, "timeout", true},       {'q', "quiet", false},      {0, "host-jobs", true},
    {'V', "version", false},    {'h', "help", false},       {0, "rules", true},
    {0, "site-root", true},     {0, "no-fragments", false}, {0, "exclude", true},
    {0, "include", true},       {0, "exclude-path", true},  {0, "cache", true},
    {0, "max-cache-age", true},
};

void apply(TCliOptions& o, const OptionDef& def, const std::string& shown,
           const std::string& value) {
  switch (def.shortName) {
    case 'd':
      o.depth = parseCount(shown, value, 0);
      o.depthGiven = true;
      return;
    case 'a':
      o.all = true;
      return;
    case 'c':
      o.check = true;
      return;
    case 'o':
      if (value.empty()) throw TUsageError(shown + " wants a file name");
      o.indexFile = value;
      return;
    case 'f':
      o.format = parseFormat(shown, value);
      return;
    case 'j':
      o.checkSettings.maxParallel = parseCount(shown, value, 1);
      return;
    case 'q':
      o.quiet = true;
      return;
    case 'V':
      o.version = true;
      return;
    case 'h':
      o.help = true;
      return;
    default:
      break;
  }
  // Options without a short name.
  if (shown == "--rules") {
    if (value == "web")
      o.rules = TLinkRuleSet::Web;
    else if (value == "classic")
      o.rules = TLinkRuleSet::Classic;
    else
      throw TUsageError(shown + " wants web or classic, not '" + value + "'");
  } else if (shown == "--site-root") {
    if (value.empty()) throw TUsageError(shown + " wants a directory");
    o.siteRoot = value;
  } else if (shown == "--no-fragments") {
    o.fragments = false;
  } else if (shown == "--exclude" || shown == "--include" || shown == "--exclude-path") {
    checkRegex(shown, value);
    (shown == "--exclude"   ? o.excludes
     : shown == "--include" ? o.includes
                            : o.excludedPaths)
        .push_back(value);
  } else if (shown == "--cache") {
    if (value.empty()) throw TUsageError(shown + " wants a file name");
    o.cacheFile = value;
  } else if (shown == "--max-cache-age") {
    o.maxCacheAgeSeconds = parseAge(shown, value);
  } else if (shown == "--host-jobs") {
    o.checkSettings.hostJobs = parseCount(shown, value, 1);
  } else {  // --timeout: one request, its connection included
    const int ms = parseSeconds(shown, value);
    o.checkSettings.requestTimeoutMs = ms;
    o.checkSettings.connectTimeoutMs = std::min(o.checkSettings.connectTimeoutMs, ms);
  }
}

}  // namespace

TCliOptions ParseOptions(const std::vector<std::string>& args) {
  TCliOptions o;
  std::vector<std::string> operands;
  bool optionsEnd = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    // The value of an option that takes one: glued on, or the next argument.
    auto valueOf = [&](const std::string& shown, std::string glued, bool hasGlued) {
      if (hasGlued) return glued;
      if (i + 1 >= args.size()) throw TUsageError(shown + " wants a value");
      return args[++i];
    };
    if (arg[1] == '-') {
      const std::size_t eq = arg.find('=');
      const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const OptionDef* def = nullptr;
      for (const OptionDef& s : kOptionDefs)
        if (name == s.longName) def = &s;
      if (!def) throw TUsageError("unknown option '--" + name + "'");
      const std::string shown = "--" + name;
      if (!def->takesValue && eq != std::string::npos) throw TUsageError(shown + " takes no value");
      const std::string value =
          def->takesValue ? valueOf(shown, eq == std::string::npos ? "" : arg.substr(eq + 1),
                                    eq != std::string::npos)
                          : "";
      apply(o, *def, shown, value);
      continue;
    }
    // Short options may be bundled (-acq); one that takes a value ends the bundle.
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const OptionDef* def = nullptr;
      for (const OptionDef& s : kOptionDefs)
        if (s.shortName != 0 && s.shortName == arg[k]) def = &s;
      const std::string shown = std::string("-") + arg[k];
      if (!def) throw TUsageError("unknown option '" + shown + "'");
      if (def->takesValue) {
        apply(o, *def, shown, valueOf(shown, arg.substr(k + 1), k + 1 < arg.size()));
        break;
      }
      apply(o, *def, shown, "");
    }
  }
  if (o.help || o.version) return o;
  if (operands.empty()) throw TUsageError("no ROOT page given");
  if (operands.size() > 1) throw TUsageError("one ROOT page only, but also '" + operands[1] + "'");
  o.root = operands[0];
  if (o.root.empty()) throw TUsageError("the ROOT page name is empty");
  return o;
}

std::string VersionText() { return std::string("sitelark-cli ") + SITELARK_VERSION + "\n"; }

std::string HelpText() {
  return "Usage: sitelark-cli [options] ROOT\n"
         "Map a web site kept on a local disk from its root page ROOT, report its broken\n"
         "links, check its web links and write a site index.\n"
         "\n"
         "Options:\n"
         "  -d, --depth N      expand the tree N levels below the root, as expansions from\n"
         "                     code (default 1: what the window shows after Open)\n"
         "  -a, --all          map every local page reachable from ROOT: each page is\n"
         "                     expanded at its first place in breadth-first order and is\n"
         "                     a leaf wherever else it is linked, with the state its page\n"
         "                     got where it was read; every distinct page is read once, so\n"
         "                     cycles end (with --depth, no deeper than N levels)\n"
         "  -c, --check        check the web links of the mapped tree, as the Check\n"
         "                     command does\n"
         "  -o, --index FILE   write the site index of the mapped tree, as the Save command\n"
         "                     does; only to a regular file or a new name, never over a\n"
         "                     page of the site (\"-\": to standard output, and the\n"
         "                     report to standard error)\n"
         "  -f, --format F     report as text (default), json or csv on standard output\n"
         "  -j, --jobs N       links checked at once (default 16)\n"
         "      --host-jobs N  of them to one host (default 4)\n"
         "      --timeout S    time-out of one request in seconds (default 30)\n"
         "      --rules R      read links by the web rules (default: as a browser reads\n"
         "                     a page, links resolved as URLs, kinds by scheme, anchors\n"
         "                     checked) or by the classic rules (whatever follows HREF=\n"
         "                     in a tag, kinds by keywords in the text)\n"
         "      --site-root D  web rules: a link that begins with / is taken from D\n"
         "                     (default: the directory of ROOT); pages outside D are\n"
         "                     checked but not followed\n"
         "      --no-fragments web rules: do not check that #fragments name an anchor\n"
         "  -q, --quiet        only the summary\n"
         "  -V, --version      print the version and exit\n"
         "  -h, --help         print this help and exit\n"
         "\n"
         "A relative ROOT or FILE is taken from the working directory. Pages in the report\n"
         "are named relative to the directory of ROOT, each broken or unverified link with\n"
         "the page, line and column (in bytes) where its attribute begins:\n"
         "  docs/a.htm:12:7: broken: ../img/b.htm -> /site/img/b.htm (not found)\n"
         "  docs/a.htm:14:3: broken: http://host/dir/page.htm (HTTP 404)\n"
         "then a summary of the pages read, the links, the broken, unverified and\n"
         "excluded ones, the time taken and the nodes the index counts (the root too).\n"
         "Web links show as the address checked, with the reason of the check. json and\n"
         "csv give one record per link (page, line, link, kind, state, reason, target)\n"
         "and the totals; junit a test case per link, grouped by page; github a\n"
         "workflow command per broken (error) or unverified (warning) link; markdown a\n"
         "table of the totals and one of the broken and unverified links. On a\n"
         "terminal, standard error shows the progress.\n"
         "\n"
         "Exit status:\n"
         "  0  no link is broken\n"
         "  1  a link is broken, or a page could not be read to its end\n"
         "  2  usage error; ROOT or its directory cannot be read; the index cannot be\n"
         "     written\n";
}
