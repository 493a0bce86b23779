#include "WebUrl.h"

#include <vector>

#include "UrlParser.h"
#include "UrlPercent.h"

namespace {

void appendPathBytes(std::string& out, std::string_view name) {
  for (char c : name) {
    auto b = static_cast<unsigned char>(c);
    // "|" could turn a first folder such as "C|" into a drive letter.
    AppendPercentEncoded(out, b, InPathSet(b) || b == '%' || b == '\\' || b == '|');
  }
}

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// The path of a file: URL written as ResolveUrl writes them, found without
// parsing; nullopt for anything that parsing might change.
std::optional<std::string_view> serializedFilePath(std::string_view url) {
  if (!url.starts_with("file:///")) return std::nullopt;
  std::string_view path = url.substr(7);
  // One pass, up to the query or fragment: this runs several times a link.
  for (std::size_t i = 0; i < path.size(); ++i) {
    auto b = static_cast<unsigned char>(path[i]);
    if (b == '?' || b == '#') return path.substr(0, i);
    if (b == '\\' || b == '|' || InPathSet(b)) return std::nullopt;
    bool segmentStart = path[i - (i > 0)] == '/';
    if (segmentStart && (b == '.' || b == '%')) return std::nullopt;  // maybe a dot segment
  }
  return path;
}

std::optional<std::string> decodedLocalPath(std::string_view encoded) {
  // An encoded '/' or NUL would name another file than the link does.
  if (encoded.find("%2f") != std::string_view::npos ||
      encoded.find("%2F") != std::string_view::npos)
    return std::nullopt;
  std::string path = PercentDecode(encoded);
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace

std::optional<std::string> BaseUrl::Resolve(std::string_view input) const {
  if (!base_) return std::nullopt;
  auto url = ParseUrl(input, &*base_);
  if (!url) return std::nullopt;
  return SerializeUrl(*url);
}

std::optional<std::string> ResolveUrl(std::string_view base, std::string_view input) {
  return BaseUrl(base).Resolve(input);
}

std::string FileUrlOfPath(std::string_view absolutePosixPath) {
  std::string out = "file://";
  if (!absolutePosixPath.starts_with('/')) out += '/';
  appendPathBytes(out, absolutePosixPath);
  return out;
}

std::optional<std::string> LocalPathOfFileUrl(std::string_view url) {
  if (auto path = serializedFilePath(url)) return decodedLocalPath(*path);
  auto parsed = ParseUrl(url);
  if (!parsed || parsed->scheme != "file" || parsed->host != "") return std::nullopt;
  std::string encoded;
  for (const std::string& segment : parsed->path) encoded += "/" + segment;
  return decodedLocalPath(encoded);
}

std::string UrlScheme(std::string_view absoluteUrl) {
  std::string scheme;
  for (char c : absoluteUrl) {
    if (c == ':') return scheme;
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!alpha && (scheme.empty() || !other)) return "";
    scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return "";
}

bool IsWebScheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }
bool IsMailScheme(std::string_view scheme) { return scheme == "mailto"; }
bool IsNewsScheme(std::string_view scheme) {
  return scheme == "news" || scheme == "nntp" || scheme == "snews";
}
bool IsFileScheme(std::string_view scheme) { return scheme == "file"; }

std::optional<std::string> UrlFragment(std::string_view url) {
  std::size_t hash = url.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  return PercentDecode(url.substr(hash + 1));
}

std::string RelativeUrlBetween(std::string_view fromDir, std::string_view toPath) {
  const std::vector<std::string_view> from = segments(fromDir);
  const std::vector<std::string_view> to = segments(toPath);
  const bool toDirectory = toPath.ends_with('/');
  std::size_t common = 0;
  while (common < from.size() && common < to.size() && from[common] == to[common]) ++common;
  // A file that is itself one of fromDir's folders is reached by going up.
  if (common == to.size() && !toDirectory && common > 0) --common;

  std::string out;
  for (std::size_t i = common; i < from.size(); ++i) out += "../";
  for (std::size_t i = common; i < to.size(); ++i) {
    if (i > common) out += '/';
    appendPathBytes(out, to[i]);
  }
  if (common < to.size() && toDirectory) out += '/';
  if (out.empty()) return "./";
  if (common == from.size() && common < to.size() && to[common].find(':') != std::string::npos)
    out.insert(0, "./");
  return out;
}
