#include "HtmlTool.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

std::string& currentDirectory() {
  static std::string dir = [] {
    char buf[PATH_MAX];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string("/");
  }();
  return dir;
}

// Components of path after the prefix, with "." dropped and ".." applied; ".."
// at the root stays at the root.
std::vector<std::string> normalizedComponents(const std::string& path, std::size_t from) {
  std::vector<std::string> parts;
  std::size_t i = from;
  while (i < path.size()) {
    std::size_t j = i;
    while (j < path.size() && !isSeparator(path[j])) ++j;
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    i = j + 1;
  }
  return parts;
}

std::string join(const std::string& prefix, const std::vector<std::string>& parts, char sep,
                 bool trailing) {
  std::string out = prefix;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += sep;
    out += parts[k];
  }
  if (trailing && !parts.empty()) out += sep;
  return out;
}

std::optional<std::string> tryFullPath(const std::string& name) {
  if (name.empty()) return std::nullopt;
  const bool trailing = isSeparator(name.back());
  std::string drive = DrivePart(name);
  std::string result;
  if (!drive.empty()) {
    // DOS names keep their drive and backslashes: rules on text only here.
    std::size_t from = drive.size();
    result = join(drive + "\\", normalizedComponents(name, from), '\\', trailing);
  } else {
    std::string absolute = isSeparator(name[0]) ? name : currentDirectory() + "/" + name;
    result = join("/", normalizedComponents(absolute, 0), '/', trailing);
  }
  if (result.size() >= PATH_MAX) return std::nullopt;  // too long for the host
  return result;
}

std::string hostName(const std::string& dir) {
  if (dir == "\\") return "/";
  return ReplaceChar(dir, '\\', '/');
}

// The directory part of a name (DirPart) without its drive, split at separators;
// the text before the first separator and after the last one does not count.
std::vector<std::string> directoryComponents(const std::string& name) {
  std::string dir = DirPart(name).substr(DrivePart(name).size());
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

}  // namespace

std::string ReplaceChar(const std::string& text, char find, char replaceBy) {
  std::string result = text;
  for (char& c : result)
    if (c == find) c = replaceBy;
  return result;
}

std::string DosToUrl(const std::string& text) { return ReplaceChar(text, '\\', '/'); }

std::string UrlToDos(const std::string& text) { return ReplaceChar(text, '/', '\\'); }

std::string CurrentDirectory() { return currentDirectory(); }

bool SetCurrentDirectory(const std::string& dir) {
  if (dir.empty()) return false;
  std::optional<std::string> full = tryFullPath(hostName(dir));
  if (!full || !DrivePart(*full).empty()) return false;
  struct stat st {};
  if (::stat(full->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  std::string value = *full;
  if (value.size() > 1 && value.back() == '/') value.pop_back();
  currentDirectory() = value;
  return true;
}

std::string FullPath(const std::string& name) { return tryFullPath(name).value_or(std::string()); }

std::string ResolvePath(const std::string& dir, const std::string& name) {
  try {
    SetCurrentDirectory(dir);  // a failure leaves the current directory as it was
    return tryFullPath(name).value_or(name);
  } catch (...) {
    return name;
  }
}

std::string DirPart(const std::string& name) {
  std::size_t pos = name.find_last_of("\\/:");
  return pos == std::string::npos ? std::string() : name.substr(0, pos + 1);
}

std::string NamePart(const std::string& name) {
  std::size_t pos = name.find_last_of("\\/:");
  return pos == std::string::npos ? name : name.substr(pos + 1);
}

std::string DrivePart(const std::string& name) {
  if (name.size() >= 2 && name[1] == ':') return name.substr(0, 2);
  if (name.size() >= 2 && name[0] == '\\' && name[1] == '\\') {
    std::size_t serverEnd = name.find_first_of("\\/", 2);
    if (serverEnd == std::string::npos) return name;
    std::size_t shareEnd = name.find_first_of("\\/", serverEnd + 1);
    return shareEnd == std::string::npos ? name : name.substr(0, shareEnd);
  }
  return std::string();
}

std::string RelativePath(const std::string& base, const std::string& dest) {
  if (!sameIgnoringCase(DrivePart(base), DrivePart(dest))) return dest;
  std::vector<std::string> from = directoryComponents(base);
  std::vector<std::string> to = directoryComponents(dest);
  std::size_t common = 0;
  while (common < from.size() && common < to.size() && sameIgnoringCase(from[common], to[common]))
    ++common;
  std::string result;
  for (std::size_t k = common; k < from.size(); ++k) result += "..\\";
  for (std::size_t k = common; k < to.size(); ++k) result += to[k] + "\\";
  return result + NamePart(dest);
}
