#include "HtmlTool.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "AsciiText.h"

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Per thread, as what is learnt about directories below: a page read on a
// worker resolves nothing against the tree's thread's directory.
std::string& currentDirectory() {
  thread_local std::string dir = [] {
    char buf[PATH_MAX];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string("/");
  }();
  return dir;
}

void appendNormalized(std::string& out, std::size_t rootEnd, const std::string& path,
                      std::size_t from, char sep);

// The current directory in the normal form of tryFullPath, worked out once
// for each current directory: every relative name resolved starts with it.
const std::string& normalizedCurrentDirectory() {
  thread_local std::string from;
  thread_local std::string normalized;
  if (normalized.empty() || from != currentDirectory()) {
    std::string result = "/";
    appendNormalized(result, 1, currentDirectory(), 0, '/');
    from = currentDirectory();
    normalized = std::move(result);
  }
  return normalized;
}

// Appends the components of path from position from to out, whose first
// rootEnd bytes are the root, with "." dropped and ".." applied; ".." at the
// root stays at the root. Components are joined by sep.
void appendNormalized(std::string& out, std::size_t rootEnd, const std::string& path,
                      std::size_t from, char sep) {
  std::size_t i = from;
  while (i < path.size()) {
    std::size_t j = i;
    while (j < path.size() && !isSeparator(path[j])) ++j;
    const std::size_t len = j - i;
    if (len == 2 && path[i] == '.' && path[i + 1] == '.') {
      if (out.size() > rootEnd) {
        std::size_t cut = out.find_last_of(sep);
        out.resize(cut == std::string::npos || cut < rootEnd ? rootEnd : cut);
      }
    } else if (len > 0 && !(len == 1 && path[i] == '.')) {
      if (out.size() > rootEnd) out += sep;
      out.append(path, i, len);
    }
    i = j + 1;
  }
}

std::optional<std::string> tryFullPath(const std::string& name) {
  if (name.empty()) return std::nullopt;
  const bool trailing = isSeparator(name.back());
  std::string drive = DrivePart(name);
  std::string result;
  if (!drive.empty()) {
    // DOS names keep their drive and backslashes: rules on text only here.
    // A network name without its share ends in its separator already.
    result = isSeparator(drive.back()) ? drive : drive + "\\";
    appendNormalized(result, result.size(), name, drive.size(), '\\');
  } else if (isSeparator(name[0])) {
    result = "/";
    appendNormalized(result, 1, name, 0, '/');
  } else {
    result = normalizedCurrentDirectory();
    appendNormalized(result, 1, name, 0, '/');
  }
  if (trailing && !isSeparator(result.back())) result += drive.empty() ? '/' : '\\';
  // A network name with an empty server or share (\\\p, \\s\\sh)
  // reads as another network part once its doubled separators are gone: it
  // names no file rather than two different ones.
  if (!drive.empty()) {
    const std::string kept = DrivePart(result);
    if (kept != drive && kept != drive + '\\') return std::nullopt;
  }
  if (result.size() >= PATH_MAX) return std::nullopt;  // too long for the host
  return result;
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of a drive letter and its colon at the front of name, or 0.
std::size_t driveLetterLength(const std::string& name) {
  if (name.size() < 2 || !isLetter(name[0]) || name[1] != ':') return 0;
  return name.size() == 2 || isSeparator(name[2]) ? 2 : 0;
}

// Where the name part begins: after the last separator, or after the drive.
std::size_t namePartStart(const std::string& name) {
  const std::size_t pos = name.find_last_of("\\/");
  if (pos != std::string::npos) return pos + 1;
  return driveLetterLength(name);
}

// The directory part of a name (DirPart) without its drive, split at separators;
// the text before the first separator and after the last one does not count.
std::vector<std::string> directoryComponents(const std::string& name) {
  const std::string whole = DirPart(name);
  const std::size_t drive = DrivePart(name).size();
  const std::string dir = drive < whole.size() ? whole.substr(drive) : std::string();
  std::vector<std::string> parts;
  std::size_t first = dir.find_first_of("\\/");
  if (first == std::string::npos) return parts;
  std::size_t i = first + 1;
  for (;;) {
    std::size_t j = dir.find_first_of("\\/", i);
    if (j == std::string::npos) break;
    parts.push_back(dir.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A site's pages sit in few directories and a map resolves every link against
// one of them: the answer for each is kept (by its full path), not asked per link.
std::unordered_map<std::string, bool>& knownDirectories() {
  thread_local std::unordered_map<std::string, bool> known;
  return known;
}

bool isKnownDirectory(const std::string& path) {
  auto& known = knownDirectories();
  if (const auto kept = known.find(path); kept != known.end()) return kept->second;
  const bool answer = isDirectory(path);
  known.emplace(path, answer);
  return answer;
}

// The absolute directory ResolvePath entered last and the current directory
// that left.
struct TEntered {
  std::string dir;
  std::string current;
};
TEntered& lastEntered() {
  thread_local TEntered last;
  return last;
}

// Makes dir the current directory when it names a directory; asks the file
// system through isDir.
bool enterDirectory(const std::string& dir, bool (*isDir)(const std::string&)) {
  if (dir.empty()) return false;
  std::optional<std::string> full = tryFullPath(HostPath(dir));
  if (!full || !DrivePart(*full).empty()) return false;
  std::string value = std::move(*full);
  if (value.size() > 1 && value.back() == '/') value.pop_back();
  // Entering the directory we are in changes nothing either way: spare the
  // file system a question on every page of an expansion.
  if (value == currentDirectory()) return true;
  if (!isDir(value)) return false;
  currentDirectory() = std::move(value);
  return true;
}

}  // namespace

// Texts are taken by value so that a temporary is converted in place.
std::string ReplaceChar(std::string text, char find, char replaceBy) {
  for (char& c : text)
    if (c == find) c = replaceBy;
  return text;
}

std::string DosToUrl(std::string text) { return ReplaceChar(std::move(text), '\\', '/'); }

std::string UrlToDos(std::string text) { return ReplaceChar(std::move(text), '/', '\\'); }

std::string HostPath(std::string name) { return ReplaceChar(std::move(name), '\\', '/'); }

std::string CurrentDirectory() { return currentDirectory(); }

bool SetCurrentDirectory(const std::string& dir) { return enterDirectory(dir, isDirectory); }

bool EnterKnownDirectory(const std::string& dir) { return enterDirectory(dir, isKnownDirectory); }

void ForgetDirectories() {
  knownDirectories().clear();
  lastEntered() = {};
}

std::string FullPath(const std::string& name) { return tryFullPath(name).value_or(std::string()); }

std::string ResolvePath(const std::string& dir, const std::string& name) {
  // Only a text too long for a string can fail here; out of memory travels on,
  // so that a program can end with a word about it.
  try {
    // A failure leaves the current directory as it was. The links of a page
    // come one after the other with the same absolute directory: the same
    // answer again from the same current directory is not worked out again.
    TEntered& last = lastEntered();
    if (dir.empty() || !isSeparator(dir[0]) || dir != last.dir ||
        currentDirectory() != last.current) {
      enterDirectory(dir, isKnownDirectory);
      if (!dir.empty() && isSeparator(dir[0])) last = {dir, currentDirectory()};
    }
    return tryFullPath(name).value_or(name);
  } catch (const std::length_error&) {
    return name;
  }
}

std::string DirPart(const std::string& name) { return name.substr(0, namePartStart(name)); }

std::string NamePart(const std::string& name) { return name.substr(namePartStart(name)); }

std::string DrivePart(const std::string& name) {
  if (const std::size_t n = driveLetterLength(name); n > 0) return name.substr(0, n);
  if (name.size() >= 2 && name[0] == '\\' && name[1] == '\\') {
    std::size_t serverEnd = name.find_first_of("\\/", 2);
    if (serverEnd == std::string::npos) return name;
    std::size_t shareEnd = name.find_first_of("\\/", serverEnd + 1);
    return shareEnd == std::string::npos ? name : name.substr(0, shareEnd);
  }
  return std::string();
}

std::string RelativePath(const std::string& base, const std::string& dest) {
  const std::string baseDrive = DrivePart(base);
  const std::string destDrive = DrivePart(dest);
  // DOS names ignore letter case; POSIX names do not.
  const bool dos = !baseDrive.empty() && !destDrive.empty();
  auto same = [dos](const std::string& a, const std::string& b) {
    return dos ? SameIgnoringCase(a, b) : a == b;
  };
  if (!same(baseDrive, destDrive)) return dest;
  std::vector<std::string> from = directoryComponents(base);
  std::vector<std::string> to = directoryComponents(dest);
  std::size_t common = 0;
  while (common < from.size() && common < to.size() && same(from[common], to[common])) ++common;
  std::string result;
  for (std::size_t k = common; k < from.size(); ++k) result += "..\\";
  for (std::size_t k = common; k < to.size(); ++k) result += to[k] + "\\";
  result += NamePart(dest);
  // "x:" in front would read as a drive, "javascript:" as a scheme.
  const std::size_t firstEnd = result.find_first_of("\\/");
  if (result.find(':') < firstEnd) result.insert(0, ".\\");
  return result;
}
