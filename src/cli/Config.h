// The options a project keeps with its site: a TOML file (sitelark.toml in the
// working directory, or --config FILE) whose keys are the long names of the
// command line's options, and an ignore file (.sitelarkignore in the site
// root) of patterns to leave out.
#pragma once

#include <string>
#include <vector>

#include "Options.h"

// The config file read when no --config is given, in the working directory.
inline constexpr const char* kConfigFileName = "sitelark.toml";
// The ignore file, in the site root.
inline constexpr const char* kIgnoreFileName = ".sitelarkignore";

// Applies a config file's text to options, each key as the option of that long
// name would be given on the command line: a string or a number is its value,
// true gives an option without one (false leaves it out), an array gives the
// option once for each element. shownName names the file in messages. Raises
// TUsageError, naming the file, the line and the key, for a text that is not
// TOML, an unknown key, a value of the wrong type or one the option refuses.
void ApplyConfigText(const std::string& text, const std::string& shownName, TCliOptions& options);
// The same for a file. Raises TUsageError when it cannot be read too.
void ApplyConfigFile(const std::string& file, TCliOptions& options);

// The patterns of an ignore file's text: one RE2 expression a line; blank lines
// and lines whose first non-blank character is # say nothing. Raises
// TUsageError naming the file and the line of an expression RE2 refuses.
std::vector<std::string> IgnorePatterns(const std::string& text, const std::string& shownName);

// The options of a run: the command line over the config file (options given
// on the command line win; repeated options add to the file's), the config
// file found as above unless --no-config. Raises TUsageError.
TCliOptions ParseOptionsAndConfig(const std::vector<std::string>& args);
