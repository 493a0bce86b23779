/*
 * Turns the program's arguments into a TCliOptions and writes the help text, both from one table,
 * kOptions. ParseOptions looks up the table entry for each option and calls its apply function
 * with the option as written and its value; that function checks the value, mostly through the
 * small parse helpers, and stores the result. A bad word raises TUsageError from wherever it is
 * found, so the caller gets a complete set of options or none. Rules that span several options are
 * checked after the last argument has been read. HelpText walks the same table, so a new entry is
 * at once parsed and documented.
 */
#include "Options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "LinkFilter.h"
#include "ReportWriter.h"
#include "RuleSets.h"

#ifndef SITELARK_VERSION
// A build may define this itself; VersionText appends it to a std::string, so it has to be
// something such as a quoted literal.
#define SITELARK_VERSION "unknown"
#endif

namespace {

// Takes the whole value or nothing. std::from_chars skips no blanks and accepts no plus sign, so "
// 5" and "+5" are refused.
int parseCount(const std::string& option, const std::string& value, int least) {
  int n = 0;
  const char* end = value.data() + value.size();
  const auto [ptr, ec] = std::from_chars(value.data(), end, n);
  // Each test catches another kind of input: ec a text without digits or a number too large for an
  // int, ptr a tail as in "12x", and least a number such as -3, which from_chars itself reads
  // without complaint.
  if (value.empty() || ec != std::errc() || ptr != end || n < least)
    throw TUsageError(option + " wants a whole number of at least " + std::to_string(least) +
                      ", not '" + value + "'");
  return n;
}

// Reads seconds, fractions allowed, and returns whole milliseconds: "2.5" gives 2500.
int parseSeconds(const std::string& option, const std::string& value) {
  char* end = nullptr;
  // strtod leaves end at the first character it could not use, so a tail as in "5s" shows up as
  // *end not being the terminator. It also reads "inf" and "nan", hence the isfinite test below.
  const double s = std::strtod(value.c_str(), &end);
  // A day is far more than any request should take; it also keeps the
  // milliseconds within an int.
  if (value.empty() || *end != '\0' || !std::isfinite(s) || s <= 0 || s > 86400)
    throw TUsageError(option + " wants a number of seconds above 0, not '" + value + "'");
  // A tiny but positive time would round to 0: "0.0001" is 0.1 ms. The lower bound of 1 keeps the
  // result positive, as the check above promises.
  return std::max(1, static_cast<int>(std::lround(s * 1000)));
}

// parseCount has already refused malformed numbers and those below least, with its own message;
// what is left to test here is the upper bound.
int parseCountUpTo(const std::string& option, const std::string& value, int least, int most) {
  const int n = parseCount(option, value, least);
  if (n > most)
    throw TUsageError(option + " wants a whole number from " + std::to_string(least) + " to " +
                      std::to_string(most) + ", not '" + value + "'");
  return n;
}

// A byte no header line may hold: a line break would start another header
// (or the body), and the other control bytes are no text.
bool headerUnsafe(char c) {
  // Where char is signed, a byte from 0x80 up is negative and would pass for one below 0x20. The
  // cast keeps UTF-8 text from being refused as control characters.
  const auto b = static_cast<unsigned char>(c);
  return (b < 0x20 && c != '\t') || b == 0x7F;
}

// The text is returned unchanged. Unlike the value of a --header, which may be empty after its
// colon, an empty user agent is refused.
std::string parseUserAgent(const std::string& option, const std::string& value) {
  if (value.empty() || std::any_of(value.begin(), value.end(), headerUnsafe))
    throw TUsageError(option + " wants a text without line breaks or control characters");
  return value;
}

// "NAME: VALUE" with a token NAME (RFC 9110). The value may be a secret (a
// token, a cookie): no message shows it, nor the text when it has no name.
std::string parseHeader(const std::string& option, const std::string& value) {
  const std::size_t colon = value.find(':');
  // Without a colon the name is left empty rather than taken from the whole text, which could be
  // the secret itself.
  const std::string name = value.substr(0, colon == std::string::npos ? 0 : colon);
  const bool token = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // strchr also finds the terminating zero of its string, so a zero byte in the name would count
    // as a token character without the first test.
    return alnum || (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
  });
  // This comes before the check of the value because the message there quotes the name, which by
  // then is known to be a token.
  if (colon == std::string::npos || !token)
    throw TUsageError(option +
                      " wants NAME: VALUE, NAME a token (letters, digits and !#$%&'*+-.^_`|~); "
                      "the text given is not shown");
  // The search starts at the colon, as the name has been judged by the stricter token rule. Tabs
  // pass, since headerUnsafe lets them through.
  if (std::any_of(value.begin() + static_cast<std::ptrdiff_t>(colon), value.end(), headerUnsafe))
    throw TUsageError(option + " '" + name +
                      ": (value not shown)' has a line break or control character in its value");
  // The whole line is returned, name and colon included, not the value alone.
  return value;
}

// The name is checked against the same list that --report and the help use, so the error names the
// formats that exist.
std::string parseFormat(const std::string& option, const std::string& value) {
  if (!FindReportFormat(value))
    throw TUsageError(option + " wants " + ReportFormatNames() + ", not '" + value + "'");
  return value;
}

// A whole number followed by one unit: s, m, h or d.
long long parseAge(const std::string& option, const std::string& value) {
  long long n = 0;
  const char* end = value.data() + value.size();
  const auto [ptr, ec] = std::from_chars(value.data(), end, n);
  // Exactly one character must follow the digits. "12" leaves none and "12hm" leaves two, so both
  // fail; ec is tested first, as ptr marks the end of a number only when one was read.
  const bool oneUnit = ec == std::errc() && ptr + 1 == end && n >= 0;
  // 0 means no valid unit. It covers a malformed number as well as an unknown letter, so that one
  // test below refuses both.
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
  // The bound was divided by the unit before the comparison, so this product cannot overflow: for
  // days the most is 36500, and 36500 * 86400 is 3153600000.
  return n * unit;
}

// Checked here so that a mistyped expression stops the run before any page is read.
void checkRegex(const std::string& option, const std::string& value) {
  // The returned text is the reason for a refusal; an empty one means that the expression was
  // accepted.
  if (const std::string error = FilterPatternError(value); !error.empty())
    throw TUsageError(option + " wants a regular expression (RE2 syntax), not '" + value +
                      "': " + error);
}

// Seconds as the help shows them: in the largest unit that divides them.
std::string ageText(long long seconds) {
  // Units are tried from the largest down and must divide without a remainder: 86400 gives "1d",
  // while 5400 is no whole number of days or hours and gives "90m". Zero is divisible by every
  // unit, so it is kept out of the loop and shown as "0s".
  for (const auto& [unit, letter] : {std::pair{86400LL, 'd'}, {3600LL, 'h'}, {60LL, 'm'}})
    if (seconds > 0 && seconds % unit == 0) return std::to_string(seconds / unit) + letter;
  return std::to_string(seconds) + 's';
}

// %g drops trailing zeros, so the help shows 30000 as "30" and 1500 as "1.5", the form that
// parseSeconds reads back.
std::string msText(int ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", ms / 1000.0);
  return buf;
}

// Read in both directions: parseFailOn goes from name to level, FailOnName from level to name. A
// new level needs a row here, and its name in the message of parseFailOn, which is written out by
// hand.
constexpr std::pair<TFailOn, std::string_view> kFailOnNames[] = {
    {TFailOn::Broken, "broken"},
    {TFailOn::Unverified, "unverified"},
    {TFailOn::Warning, "warning"}};

// Names must match exactly, in lower case and without abbreviation.
TFailOn parseFailOn(const std::string& option, const std::string& value) {
  for (const auto& [level, name] : kFailOnNames)
    if (value == name) return level;
  throw TUsageError(option + " wants broken, unverified or warning, not '" + value + "'");
}

// FORMAT or FORMAT:FILE.
TReportRequest parseReport(const std::string& option, const std::string& value) {
  // Only the first colon separates, so a file name may hold more of them: "json:C:/out.json" gives
  // the format "json" and the file "C:/out.json".
  const std::size_t colon = value.find(':');
  TReportRequest request;
  // With no colon, colon is npos and substr takes the whole value.
  request.format = value.substr(0, colon);
  if (!FindReportFormat(request.format))
    throw TUsageError(option + " wants FORMAT or FORMAT:FILE, FORMAT " + ReportFormatNames() +
                      ", not '" + value + "'");
  if (colon != std::string::npos) {
    request.file = value.substr(colon + 1);
    // An empty file stands for standard output, so "json:" has to be refused here or it would
    // quietly mean the same as "json".
    if (request.file.empty())
      throw TUsageError(option + " wants a file name after '" + request.format + ":'");
  }
  return request;
}

// The check comes first, so an expression that is refused does not reach the list. Values are
// appended, which keeps the order given and lets the option be repeated.
void addRegex(std::vector<std::string>& list, const std::string& shown, const std::string& value) {
  checkRegex(shown, value);
  list.push_back(value);
}

using TOpts = TCliOptions;
using TArg = const std::string&;

// The order of the entries is the order of the help. An empty argument name marks an option
// without a value, and ParseOptions relies on that to decide whether to consume one. The functions
// are lambdas without captures, as the table holds plain function pointers; whatever they change
// must be reached through o. A help text that holds {default} needs a defaultOf, or the help shows
// nothing in its place.
const TOptionInfo kOptions[] = {
    {'d', "depth", "N",
     "expand the tree N levels below the root, as expansions from code, each page expanded "
     "wherever it is linked (1: what the window shows after Open); default: the whole site, "
     "as --all maps it",
     nullptr,
     [](TOpts& o, TArg shown, TArg value) {
       // 0 is allowed and expands nothing below the root. The -1 that stands for the whole site
       // cannot be given by hand, since parseCount refuses it.
       o.depth = parseCount(shown, value, 0);
       o.depthGiven = true;
     }},
    {'a', "all", "",
     "map every local page reachable from ROOT: each page is expanded at its first place in "
     "breadth-first order and is a leaf wherever else it is linked, with the state its page got "
     "where it was read; every distinct page (by the web rules, a file in each directory it is "
     "reached through) is read once, so cycles end; the default unless --depth is given (with "
     "--depth, no deeper than N levels)",
     nullptr, [](TOpts& o, TArg, TArg) { o.all = true; }},
    {0, "threads", "N",
     "read the pages of each level on N threads and apply them in page order, so the tree and "
     "the reports are the same whatever N (1: pages read one after the other by the thread "
     "that maps; default: one per core)",
     nullptr,
     [](TOpts& o, TArg shown, TArg value) { o.threads = parseCountUpTo(shown, value, 1, 256); }},
    {0, "watch", "",
     "after the report, follow the directories the map read pages from (and those of missing "
     "targets) and answer each batch of changes with what it changed, a line each: "
     "\"broken: page:line:col: link (reason)\" (or \"unverified: ...\"), \"mended: "
     "page:line:col: link\", \"page added: page\", \"page dropped: page\", then \"totals: N "
     "pages, N links, N broken, N unverified\"; with --format json one JSON object per batch on "
     "one line; SIGINT ends it with the exit status of the last map; with --check each web "
     "address is requested once in the watch, a new one when a link to it appears (through "
     "--cache when given)",
     nullptr, [](TOpts& o, TArg, TArg) { o.watch = true; }},
    {'c', "check", "", "check the web links of the mapped tree, as the Check command does", nullptr,
     [](TOpts& o, TArg, TArg) { o.check = true; }},
    {'o', "index", "FILE",
     "write the site index of the mapped tree (HTML, not a report), as the Save command does; "
     "only to a regular file or a new name, never over a page of the site (\"-\": to standard "
     "output, and the report to standard error)",
     nullptr,
     [](TOpts& o, TArg shown, TArg value) {
       // An empty indexFile means that no index is wanted, so "--index=" would otherwise be
       // accepted and do nothing.
       if (value.empty()) throw TUsageError(shown + " wants a file name");
       o.indexFile = value;
     }},
    {'f', "format", "F",
     "report on standard output as F (default {default}):", [](const TOpts& d) { return d.format; },
     [](TOpts& o, TArg shown, TArg value) {
       o.format = parseFormat(shown, value);
       // format has a value even when nobody asked for one. This flag lets ParseOptions count only
       // a requested format as a report on standard output.
       o.formatGiven = true;
     }},
    {0, "report", "FORMAT[:FILE]",
     "write a report as FORMAT (one of --format's) to FILE, or without FILE to standard output "
     "in place of --format's; may be given more than once, one report on standard output at "
     "most; a FILE is written as the index is, never over a page of the site",
     nullptr,
     [](TOpts& o, TArg shown, TArg value) { o.reports.push_back(parseReport(shown, value)); }},
    {0, "fail-on", "LEVEL",
     "exit with status 1 when the report finds broken links or pages not read to their end "
     "(broken), also unverified links (unverified), or also warnings: a page read with a "
     "page_warning, or a root page whose name the classic rules take for a remote link "
     "(warning); default {default}",
     [](const TOpts& d) { return std::string(FailOnName(d.failOn)); },
     [](TOpts& o, TArg shown, TArg value) { o.failOn = parseFailOn(shown, value); }},
    {'j', "jobs", "N", "links checked at once (default {default})",
     [](const TOpts& d) { return std::to_string(d.checkSettings.maxParallel); },
     [](TOpts& o, TArg shown, TArg value) {
       o.checkSettings.maxParallel = parseCount(shown, value, 1);
     }},
    {0, "host-jobs", "N", "of them to one host (default {default})",
     [](const TOpts& d) { return std::to_string(d.checkSettings.hostJobs); },
     [](TOpts& o, TArg shown, TArg value) {
       o.checkSettings.hostJobs = parseCount(shown, value, 1);
     }},
    {0, "timeout", "S", "time-out of one request in seconds (default {default})",
     [](const TOpts& d) { return msText(d.checkSettings.requestTimeoutMs); },
     [](TOpts& o, TArg shown, TArg value) {
       // One request, its connection included.
       const int ms = parseSeconds(shown, value);
       o.checkSettings.requestTimeoutMs = ms;
       // Connecting is part of the request, so its limit may not exceed the new one: "--timeout 2"
       // lowers a longer connect time-out to 2000 ms and leaves a shorter one alone.
       o.checkSettings.connectTimeoutMs = std::min(o.checkSettings.connectTimeoutMs, ms);
     }},
    {0, "accept", "CODES",
     "take web links whose answer has one of these HTTP statuses as found, such as "
     "200..299,403: statuses and ranges FIRST..LAST separated by commas; the reason says "
     "\"accepted\"; an answer that holds \"Not Found\" near its start and a failure without an "
     "answer "
     "are judged as ever",
     nullptr,
     [](TOpts& o, TArg shown, TArg value) {
       // The statuses go straight into the settings; the returned text is empty on success and
       // otherwise says what was wrong.
       if (const std::string why = ParseAcceptedStatuses(value, o.checkSettings.accepted);
           !why.empty())
         throw TUsageError(shown + " wants HTTP statuses such as 200..299,403: " + why);
     }},
    {0, "user-agent", "TEXT",
     "name TEXT as the user agent of every request (default: the program and its version under "
     "the web rules, zi_zore under the classic ones)",
     nullptr,
     [](TOpts& o, TArg shown, TArg value) {
       o.checkSettings.userAgent = parseUserAgent(shown, value);
     }},
    {0, "header", "HEADER",
     "send HEADER, written \"NAME: VALUE\", with every request (a cookie or a token, say); may "
     "be given more than once; its value is never shown in a report or a message",
     nullptr,
     [](TOpts& o, TArg shown, TArg value) {
       // Appended, so headers given earlier, also those already in the starting options, are kept.
       o.checkSettings.headers.push_back(parseHeader(shown, value));
     }},
    {0, "insecure", "",
     "do not verify TLS certificates or host names (the report's summary says so)", nullptr,
     [](TOpts& o, TArg, TArg) { o.checkSettings.insecure = true; }},
    {0, "max-retries", "N",
     "ask a server that asked to be asked again (429, 503, other 5xx) at most N more times "
     "(default {default}, at most 10)",
     [](const TOpts& d) { return std::to_string(d.checkSettings.maxRetries); },
     [](TOpts& o, TArg shown, TArg value) {
       o.checkSettings.maxRetries = parseCountUpTo(shown, value, 0, 10);
     }},
    {0, "max-redirects", "N",
     "follow at most N redirects for one link; more is \"too many redirects\" (default "
     "{default}, at most 50)",
     [](const TOpts& d) { return std::to_string(d.checkSettings.maxRedirects); },
     [](TOpts& o, TArg shown, TArg value) {
       o.checkSettings.maxRedirects = parseCountUpTo(shown, value, 0, 50);
     }},
    {0, "rules", "R",
     "read links by the web rules (as a browser reads a page, links resolved as URLs, kinds by "
     "scheme, anchors checked) or by the classic rules (whatever follows HREF= in a tag, kinds "
     "by keywords in the text); default {default}",
     [](const TOpts& d) { return d.rules; },
     [](TOpts& o, TArg shown, TArg value) {
       // The list of names is put together only for the message, from the rule sets themselves, so
       // it needs no change when a set is added.
       if (!FindRuleSet(value)) {
         std::string names;
         for (const TRuleSet& set : RuleSets())
           names += (names.empty() ? "" : " or ") + std::string(set.name);
         throw TUsageError(shown + " wants " + names + ", not '" + value + "'");
       }
       o.rules = value;
     }},
    {0, "site-root", "D",
     "web rules: a link that begins with / is taken from D (default: the directory of the first "
     "ROOT); "
     "pages outside D are checked but not followed",
     nullptr,
     [](TOpts& o, TArg shown, TArg value) {
       // An empty siteRoot stands for the root page's directory, so an empty value cannot be taken
       // as a directory.
       if (value.empty()) throw TUsageError(shown + " wants a directory");
       o.siteRoot = value;
     }},
    {0, "no-fragments", "", "web rules: do not check that #fragments name an anchor", nullptr,
     [](TOpts& o, TArg, TArg) { o.fragments = false; }},
    {0, "no-line-ranges", "",
     "web rules: a fragment #A-B (or #LA-LB) is a missing anchor even when A and B are ids of "
     "its page",
     nullptr, [](TOpts& o, TArg, TArg) { o.lineRanges = false; }},
    {0, "exclude", "REGEX",
     "leave out every link REGEX (RE2 syntax) matches, as written or as where it leads (a web "
     "link's address, a local link's path in the site): neither followed nor checked nor "
     "reported, only counted; may be given more than once",
     nullptr, [](TOpts& o, TArg shown, TArg value) { addRegex(o.excludes, shown, value); }},
    {0, "include", "REGEX",
     "keep the links REGEX matches even where an --exclude matches them; without --exclude, "
     "check only those links and exclude the rest; may be given more than once",
     nullptr, [](TOpts& o, TArg shown, TArg value) { addRegex(o.includes, shown, value); }},
    {0, "exclude-path", "REGEX",
     "do not read the pages whose name REGEX matches; links to them are still found or broken; "
     "may be given more than once",
     nullptr, [](TOpts& o, TArg shown, TArg value) { addRegex(o.excludedPaths, shown, value); }},
    {0, "cache", "FILE",
     "keep the web links checked, with their outcomes, in FILE, and take found ones younger "
     "than --max-cache-age from it instead of asking again",
     nullptr,
     [](TOpts& o, TArg shown, TArg value) {
       // An empty cacheFile means no cache, so an empty name would turn the option into no option
       // at all.
       if (value.empty()) throw TUsageError(shown + " wants a file name");
       o.cacheFile = value;
     }},
    {0, "max-cache-age", "AGE",
     "how long a found result stays good: a whole number with a unit s, m, h or d (default "
     "{default})",
     [](const TOpts& d) { return ageText(d.maxCacheAgeSeconds); },
     [](TOpts& o, TArg shown, TArg value) { o.maxCacheAgeSeconds = parseAge(shown, value); }},
    {0, "remap", "FROM=TO",
     "web rules: take a link whose address begins with FROM (e.g. the site's own address "
     "https://example.org/docs/) as if it began with TO (e.g. site/, a directory taken from "
     "the working directory, or another address) before it is judged, so that a link to the "
     "site's own pages is checked as a local file; the first FROM that matches wins; may be "
     "given more than once",
     nullptr,
     [](TOpts& o, TArg shown, TArg value) {
       // The first = separates, so TO may contain one and FROM may not: "a=b=c" maps "a" to "b=c".
       const std::size_t eq = value.find('=');
       if (eq == std::string::npos || eq == 0 || eq + 1 == value.size())
         throw TUsageError(shown + " wants FROM=TO, not '" + value + "'");
       // Kept in the order given, because the first FROM that matches wins.
       o.remaps.emplace_back(value.substr(0, eq), value.substr(eq + 1));
     }},
    {0, "scope", "PREFIX",
     "a ROOT served over HTTP: follow the pages whose address begins with PREFIX (an absolute "
     "address) instead of those under the root's directory on its scheme, host and port; pages "
     "outside are checked but not followed; may be given more than once",
     nullptr,
     [](TOpts& o, TArg shown, TArg value) {
       // Only the presence of "://" is tested; the rest of the address is stored as written.
       if (value.find("://") == std::string::npos)
         throw TUsageError(shown + " wants an absolute address, not '" + value + "'");
       o.scope.push_back(value);
     }},
    {0, "max-page-size", "MB",
     "a ROOT served over HTTP: read at most MB megabytes of a page, its links up to there "
     "(default {default})",
     [](const TOpts& d) { return std::to_string(d.maxPageBytes / 1000000); },
     [](TOpts& o, TArg shown, TArg value) {
       // The count is widened to 64 bits before it is multiplied. As an int, 3000 * 1000000 would
       // already overflow. The default in the help divides by the same million.
       o.maxPageBytes = static_cast<std::uint64_t>(parseCount(shown, value, 1)) * 1000000;
     }},
    {0, "max-pages", "N",
     "a ROOT served over HTTP: fetch at most N pages, then check the rest without following "
     "them (default {default})",
     [](const TOpts& d) { return std::to_string(d.maxPages); },
     [](TOpts& o, TArg shown, TArg value) { o.maxPages = parseCount(shown, value, 1); }},
    {0, "ignore-robots", "",
     "a ROOT served over HTTP: follow the pages its host's robots.txt disallows too", nullptr,
     [](TOpts& o, TArg, TArg) { o.ignoreRobots = true; }},
    {0, "sitemap", "SITEMAP",
     "a ROOT served over HTTP: map the pages the sitemap (or sitemap index) SITEMAP lists too, "
     "as further roots, and report its entries that are broken; SITEMAP is an address, a file, "
     "or auto for the sitemaps the root host's robots.txt names; may be given more than once",
     nullptr,
     [](TOpts& o, TArg shown, TArg value) {
       if (value.empty()) throw TUsageError(shown + " wants an address, a file or auto");
       o.sitemaps.push_back(value);
     }},
    {0, "config", "FILE",
     "read options from the TOML file FILE instead of sitelark.toml in the working directory "
     "(keys: the long names of these options)",
     nullptr,
     [](TOpts& o, TArg shown, TArg value) {
       // An empty configFile stands for sitelark.toml in the working directory, so an empty name
       // would silently read that file instead.
       if (value.empty()) throw TUsageError(shown + " wants a file name");
       o.configFile = value;
     }},
    {0, "no-config", "", "read no config file", nullptr,
     [](TOpts& o, TArg, TArg) { o.noConfig = true; }},
    {'q', "quiet", "", "only the summary", nullptr, [](TOpts& o, TArg, TArg) { o.quiet = true; }},
    {'V', "version", "", "print the version and exit", nullptr,
     [](TOpts& o, TArg, TArg) { o.version = true; }},
    {'h', "help", "", "print this help and exit", nullptr,
     [](TOpts& o, TArg, TArg) { o.help = true; }},
};

// The words of text on lines of at most kWidth columns, the first after
// `first`, the others indented by indent columns.
constexpr std::size_t kWidth = 79;

// Fills lines greedily, word by word, and ends the last one with a line break too. The first word
// follows `first` without a space, so the caller pads `first` to the column where the text should
// begin.
std::string wrap(std::string first, std::size_t indent, std::string_view text) {
  std::string out;
  std::string line = std::move(first);
  bool empty = true;  // no word on the line yet
  for (std::size_t i = 0; i < text.size();) {
    // At the last word find returns npos, which min turns into the end of the text; i then passes
    // the size and the loop ends.
    const std::size_t end = std::min(text.find(' ', i), text.size());
    const std::string_view word = text.substr(i, end - i);
    i = end + 1;
    // The 1 is the space before the word: on a line of 70 columns a word of 8 still fits (79), one
    // of 9 does not. A line without a word yet is not broken, so an overlong word stands alone and
    // sticks out.
    if (!empty && line.size() + 1 + word.size() > kWidth) {
      out += line + '\n';
      line = std::string(indent, ' ');
      empty = true;
    }
    if (!empty) line += ' ';
    line += word;
    empty = false;
  }
  return out + line + '\n';
}

}  // namespace

// The span points into a static table, so it stays valid for the whole run and the caller owns
// nothing.
std::span<const TOptionInfo> OptionTable() { return kOptions; }

// The inverse of parseFailOn; a value without a row in the table gives an empty name.
std::string_view FailOnName(TFailOn level) {
  for (const auto& [each, name] : kFailOnNames)
    if (each == level) return name;
  return {};
}

// Reads from a freshly made TCliOptions, so the help shows the built-in default even when a config
// file has set another value.
std::string OptionDefault(const TOptionInfo& option) {
  return option.defaultOf ? option.defaultOf(TCliOptions{}) : std::string();
}

// Starts from a given set of options and applies the arguments from left to right. A repeated
// single value replaces the earlier one, while list options add to what start already holds.
TCliOptions ParseOptions(const std::vector<std::string>& args, TCliOptions start) {
  TCliOptions o = std::move(start);
  std::vector<std::string> operands;
  bool optionsEnd = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and an empty string are too short to be options and count as operands. Operands
    // may stand between options, as parsing goes on after them.
    if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    // From here on even a word that begins with a dash is a ROOT, and so is a second "--".
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    // The value of an option that takes one: glued on, or the next argument.
    auto valueOf = [&](const std::string& shown, std::string glued, bool hasGlued) {
      // Whether a value was glued on is passed separately from its text, so "--index=" delivers an
      // empty value and does not swallow the next argument.
      if (hasGlued) return glued;
      if (i + 1 >= args.size()) throw TUsageError(shown + " wants a value");
      // Advancing the outer loop's counter keeps the value from being read again as an argument of
      // its own. It is taken whatever it looks like: "--depth -1" hands "-1" to parseCount, which
      // refuses it.
      return args[++i];
    };
    if (arg[1] == '-') {
      const std::size_t eq = arg.find('=');
      // The two dashes are skipped and the count shortened to match: in "--depth=3" the = is at 7,
      // so 5 characters remain, "depth". The name must be complete, as no abbreviations are looked
      // up.
      const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const TOptionInfo* def = nullptr;
      for (const TOptionInfo& s : kOptions)
        if (name == s.longName) def = &s;
      if (!def) throw TUsageError("unknown option '--" + name + "'");
      const std::string shown = "--" + name;
      const bool takesValue = !def->argument.empty();
      // Tested by the = itself, so "--all=" is refused although nothing follows it.
      if (!takesValue && eq != std::string::npos) throw TUsageError(shown + " takes no value");
      const std::string value =
          takesValue ? valueOf(shown, eq == std::string::npos ? "" : arg.substr(eq + 1),
                               eq != std::string::npos)
                     : "";
      def->apply(o, shown, value);
      continue;
    }
    // Short options may be bundled (-acq); one that takes a value ends the bundle.
    for (std::size_t k = 1; k < arg.size(); ++k) {
      // Entries without a short name hold 0 there, and the loop skips them so that a zero byte in
      // the argument cannot match one.
      const TOptionInfo* def = nullptr;
      for (const TOptionInfo& s : kOptions)
        if (s.shortName != 0 && s.shortName == arg[k]) def = &s;
      const std::string shown = std::string("-") + arg[k];
      if (!def) throw TUsageError("unknown option '" + shown + "'");
      if (!def->argument.empty()) {
        // The rest of the word is the value when there is one: "-j8" gives "8". In "-qj 8" nothing
        // follows the j, so the next argument is used. Leaving the loop afterwards keeps the
        // value's letters from being read as options.
        def->apply(o, shown, valueOf(shown, arg.substr(k + 1), k + 1 < arg.size()));
        break;
      }
      def->apply(o, shown, "");
    }
  }
  // Returns before the operands are checked, so --help and --version work without a ROOT. Bad
  // options have raised their error by now all the same.
  if (o.help || o.version) return o;
  if (operands.empty()) throw TUsageError("no ROOT page given");
  for (const std::string& operand : operands)
    if (operand.empty()) throw TUsageError("a ROOT page name is empty");
  o.root = operands[0];
  // One stream cannot hold two reports one after the other.
  int toStdout = o.formatGiven ? 1 : 0;
  // Each report without a file counts. "--format json --report csv" makes two and is refused;
  // "--report csv" alone makes one, since the default format is not counted.
  for (const TReportRequest& r : o.reports) toStdout += r.file.empty() ? 1 : 0;
  if (toStdout > 1)
    throw TUsageError("two reports to standard output; give the others a FILE (--report " +
                      (o.reports.empty() ? o.format : o.reports.back().format) + ":FILE)");
  // operands holds at least one name here, by the check above, so begin() + 1 is valid; with a
  // single ROOT the range is empty.
  o.moreRoots.assign(operands.begin() + 1, operands.end());
  return o;
}

std::string VersionText() { return std::string("sitelark-cli ") + SITELARK_VERSION + "\n"; }

// Works in two passes over the table: the first builds the names and finds the widest, the second
// can then set all help texts at the same column.
std::string HelpText() {
  std::string help =
      "Usage: sitelark-cli [options] ROOT...\n"
      "Map a web site kept on a local disk from its root page ROOT (and from more\n"
      "ROOTs, such as orphan pages, in the same map), report its broken links, check\n"
      "its web links and write a site index.\n"
      "The report goes to standard output (--format), or to files (--report F:FILE);\n"
      "-o FILE (--index) writes the site index, an HTML page, not a report.\n"
      "\n"
      "Options:\n";
  // Each option's names, then its help from one column on.
  std::vector<std::string> names;
  std::size_t column = 0;
  for (const TOptionInfo& option : kOptions) {
    // The six blanks are as wide as "  -d, ", so the long names line up whether or not an option
    // has a short one.
    std::string name = option.shortName ? std::string("  -") + option.shortName + ", " : "      ";
    name += "--" + std::string(option.longName);
    if (!option.argument.empty()) name += " " + std::string(option.argument);
    // The 2 leaves at least two blanks between the longest name and its help.
    column = std::max(column, name.size() + 2);
    names.push_back(std::move(name));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    const TOptionInfo& option = kOptions[i];
    std::string text(option.help);
    // Only the first {default} in a text is replaced; the 9 is the length of that marker.
    if (const std::size_t at = text.find("{default}"); at != std::string::npos)
      text.replace(at, 9, OptionDefault(option));
    // column is at least two more than any name's size, so the subtraction of unsigned sizes
    // cannot wrap around.
    help += wrap(names[i] + std::string(column - names[i].size(), ' '), column, text);
    // The list of report formats is printed right below the --format entry, which is found by its
    // long name; renaming the option there means changing it here.
    if (option.longName != "format") continue;
    std::size_t nameWidth = 0;
    for (const TReportFormatInfo& f : ReportFormats())
      nameWidth = std::max(nameWidth, f.name.size());
    for (const TReportFormatInfo& f : ReportFormats()) {
      std::string first = std::string(column + 2, ' ') + std::string(f.name);
      // Pads the name to the column where its help starts. As nameWidth is the longest name, this
      // never cuts one short, and the same sum is passed to wrap as the indent of the following
      // lines.
      first.resize(column + 2 + nameWidth + 2, ' ');
      help += wrap(first, column + 2 + nameWidth + 2, f.help);
    }
  }
  return help +
         "\n"
         "A relative ROOT or FILE is taken from the working directory. Pages in the report\n"
         "are named relative to the directory of the first ROOT, each broken or unverified\n"
         "link with the page, line and column (in bytes) where its attribute begins:\n"
         "  docs/a.htm:12:7: broken: ../img/b.htm -> /site/img/b.htm (not found)\n"
         "  docs/a.htm:14:3: broken: http://host/dir/page.htm (HTTP 404)\n"
         "then a summary of the pages read, the links, the broken, unverified and\n"
         "excluded ones, the time taken and the nodes the index counts (the root too).\n"
         "Web links show as the address checked, with the reason of the check. json and\n"
         "csv give one record per link (page, line, link, kind, state, reason, target)\n"
         "and the totals. On a terminal, standard error shows the progress.\n"
         "\n"
         "Exit status:\n"
         "  0  no link is broken (nothing at or above the --fail-on level)\n"
         "  1  a link is broken, or a page could not be read to its end; with --fail-on\n"
         "     unverified also a link unverified, with --fail-on warning also a warning\n"
         "  2  usage error; ROOT or its directory cannot be read; the index cannot be\n"
         "     written\n";
}
