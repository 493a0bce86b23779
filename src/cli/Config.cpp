/*
 * Turns a TOML config file into command line options and checks the patterns of an ignore file.
 * ParseOptionsAndConfig reads the arguments, picks a file and has ApplyConfigFile load it;
 * ApplyConfigText then parses the text and passes each key through applyKey to that option's own
 * apply function, so a value in the file meets the same checks as one on the command line. Nothing
 * is kept between calls: the result builds up in the TCliOptions passed along. IgnorePatterns
 * stands apart from that path and only returns its list. Mistakes found here are raised as
 * TUsageError.
 */
#include "Config.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "LinkFilter.h"

// toml++ compiled into this unit alone, so that the program needs no shared
// library of it.
#define TOML_HEADER_ONLY 1
// Must come before the include to take effect; this unit only parses TOML and never writes it.
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

namespace {

// Options that only make sense on the command line.
bool commandLineOnly(std::string_view name) {
  return name == "help" || name == "version" || name == "config" || name == "no-config";
}

std::string place(const std::string& shownName, const toml::source_region& where) {
  return shownName + ":" + std::to_string(where.begin.line);
}

// A scalar as the option's value, or nullopt for a type no option takes.
std::optional<std::string> valueText(const toml::node& node) {
  if (const auto* s = node.as_string()) return s->get();
  if (const auto* i = node.as_integer()) return std::to_string(i->get());
  // to_chars gives the shortest text that reads back as the same number, whatever the locale: 0.50
  // becomes 0.5 and 2.0 becomes 2.
  if (const auto* f = node.as_floating_point()) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f->get());
    if (ec == std::errc()) return std::string(buf, end);
  }
  // Booleans, dates, tables and nested arrays end here.
  return std::nullopt;
}

void applyKey(const TOptionInfo& option, const std::string& key, const toml::node& value,
              const std::string& at, TCliOptions& options) {
  // Puts the file and line in front of the option's own message, which cannot know them.
  auto apply = [&](const std::string& text) {
    try {
      option.apply(options, key, text);
    } catch (const TUsageError& e) {
      throw TUsageError(at + ": " + e.what());
    }
  };
  if (option.argument.empty()) {
    const auto* flag = value.as_boolean();
    if (!flag) throw TUsageError(at + ": " + key + " wants true or false");
    if (flag->get()) apply("");
    return;
  }
  const std::string wants = at + ": " + key +
                            " wants a string or a number, or an array of them, as " +
                            std::string(option.argument);
  // Elements are applied as they are checked, so a bad third element throws with the first two
  // already in options. An empty array applies nothing.
  if (const auto* list = value.as_array()) {
    for (const toml::node& element : *list) {
      const std::optional<std::string> text = valueText(element);
      if (!text) throw TUsageError(wants);
      apply(*text);
    }
    return;
  }
  const std::optional<std::string> text = valueText(value);
  if (!text) throw TUsageError(wants);
  apply(*text);
}

// Anything but a directory counts, so a FIFO of that name is refused with a message by
// ApplyConfigFile instead of being passed over.
bool isFile(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

void ApplyConfigText(const std::string& text, const std::string& shownName, TCliOptions& options) {
  toml::table table;
  try {
    table = toml::parse(text, shownName);
  } catch (const toml::parse_error& e) {
    throw TUsageError(place(shownName, e.source()) + ": " + std::string(e.description()));
  }
  // toml++ keeps a table sorted by key, so options are applied in that order, not the file's, and
  // of two bad keys the first by name is reported.
  for (const auto& [key, value] : table) {
    const std::string name(key.str());
    const std::string at = place(shownName, key.source());
    const TOptionInfo* option = nullptr;
    for (const TOptionInfo& o : OptionTable())
      if (o.longName == name) option = &o;
    if (!option) throw TUsageError(at + ": unknown key '" + name + "'");
    if (commandLineOnly(name))
      throw TUsageError(at + ": " + name + " is taken from the command line only");
    applyKey(*option, name, value, at, options);
  }
}

void ApplyConfigFile(const std::string& file, TCliOptions& options) {
  // A FIFO or a device would hold the run: only a regular file is read.
  struct stat st {};
  // Empty means no failure so far; each later step runs only while it stays so.
  std::string why;
  if (::stat(file.c_str(), &st) != 0)
    why = std::strerror(errno);
  else if (S_ISDIR(st.st_mode))
    why = std::strerror(EISDIR);
  else if (!S_ISREG(st.st_mode))
    why = "not a regular file";
  std::ifstream in;
  if (why.empty()) in.open(file, std::ios::binary);
  if (why.empty() && !in) why = std::strerror(errno ? errno : EACCES);
  if (!why.empty()) throw TUsageError("cannot read the config file " + file + ": " + why);
  std::ostringstream text;
  // An empty file sets failbit on text, but str() still gives an empty string, which parses as a
  // table without keys.
  text << in.rdbuf();
  ApplyConfigText(text.str(), file, options);
}

std::vector<std::string> IgnorePatterns(const std::string& text, const std::string& shownName) {
  std::vector<std::string> patterns;
  std::istringstream lines(text);
  std::string line;
  // Skipped lines are counted too, so the number in a message matches the file.
  for (int number = 1; std::getline(lines, line); ++number) {
    // A carriage return is not among the blanks trimmed below and would become part of the
    // pattern.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    const std::size_t last = line.find_last_not_of(" \t");
    // For two spaces, /tmp/ and one space, first is 2 and last is 6, so 5 characters are kept.
    std::string pattern = line.substr(first, last - first + 1);
    if (const std::string error = FilterPatternError(pattern); !error.empty())
      throw TUsageError(shownName + ":" + std::to_string(number) +
                        ": not a regular expression (RE2 syntax): '" + pattern + "': " + error);
    patterns.push_back(std::move(pattern));
  }
  return patterns;
}

TCliOptions ParseOptionsAndConfig(const std::vector<std::string>& args) {
  // The command line alone first: it names the config file, or none, and a
  // mistake in it is told before the file is read.
  const TCliOptions given = ParseOptions(args);
  if (given.help || given.version || given.noConfig) return given;
  // Starts from defaults, not from given: the arguments are parsed again over it, and repeated
  // options would otherwise be added twice.
  TCliOptions base;
  if (!given.configFile.empty())
    ApplyConfigFile(given.configFile, base);
  else if (isFile(kConfigFileName))
    ApplyConfigFile(kConfigFileName, base);
  else
    return given;
  // The command line over the file: its values replace the file's, its
  // repeated options add to them.
  return ParseOptions(args, std::move(base));
}
