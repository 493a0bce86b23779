#include "WebUrl.h"

#include <array>
#include <vector>

#include "AsciiText.h"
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

// Bytes that the URL parser copies unchanged into a path and that end no
// segment and start no scheme, host, query or drive letter.
constexpr std::array<bool, 256> plainPathBytes() {
  std::array<bool, 256> plain{};
  for (int c = 'a'; c <= 'z'; ++c) plain[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) plain[c] = true;
  for (int c = '0'; c <= '9'; ++c) plain[c] = true;
  for (unsigned char c : std::string_view("-._~!$&'()*+,;=@/")) plain[c] = true;
  return plain;
}
constexpr std::array<bool, 256> kPlainPath = plainPathBytes();

// The same in a fragment, where "?", ":" and "%" are copied too.
constexpr std::array<bool, 256> plainFragmentBytes() {
  std::array<bool, 256> plain = plainPathBytes();
  for (unsigned char c : std::string_view("?:%")) plain[c] = true;
  return plain;
}
constexpr std::array<bool, 256> kPlainFragment = plainFragmentBytes();

bool allPlain(std::string_view text, const std::array<bool, 256>& plain) {
  for (char c : text)
    if (!plain[static_cast<unsigned char>(c)]) return false;
  return true;
}

bool isDriveLetterSegment(std::string_view s) {
  const bool alpha =
      s.size() == 2 && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'));
  return alpha && (s[1] == ':' || s[1] == '|');
}

}  // namespace

TBaseUrl::TBaseUrl(std::string_view absoluteUrl) : base_(ParseUrl(absoluteUrl)) {
  if (!base_) return;
  const TParsedUrl& base = *base_;
  // A file: path under a drive letter keeps the letter on "..": the full parser knows how.
  plainBase_ = (base.scheme == "file" || base.scheme == "http" || base.scheme == "https") &&
               base.host && !base.hasOpaquePath &&
               !(!base.path.empty() && isDriveLetterSegment(base.path[0]));
  if (!plainBase_) return;
  TParsedUrl origin = base;
  origin.path.clear();
  origin.query.reset();
  origin.fragment.reset();
  origin_ = SerializeUrl(origin);
  for (std::size_t i = 0; i + 1 < base.path.size(); ++i) {
    directory_ += '/';
    directory_ += base.path[i];
  }
  TParsedUrl unfragmented = base;
  unfragmented.fragment.reset();
  unfragmented_ = SerializeUrl(unfragmented);
}

std::optional<std::string> TBaseUrl::ResolvePlain(std::string_view input) const {
  if (!plainBase_ || input.empty()) return std::nullopt;
  const std::size_t hash = input.find('#');
  const std::string_view path = input.substr(0, hash);
  const std::string_view fragment =
      hash == std::string_view::npos ? std::string_view() : input.substr(hash + 1);
  if (!allPlain(path, kPlainPath) || !allPlain(fragment, kPlainFragment)) return std::nullopt;
  if (path.empty()) {  // a fragment alone: the base's path and query stay
    std::string out;
    out.reserve(unfragmented_.size() + input.size());
    out += unfragmented_;
    out += input;
    return out;
  }
  if (path.starts_with("//")) return std::nullopt;  // a host follows

  std::string out;
  out.reserve(origin_.size() + directory_.size() + input.size() + 1);
  out += origin_;
  const std::size_t root = out.size();
  std::string_view rest = path;
  if (rest.front() == '/') {
    rest.remove_prefix(1);
  } else {
    out += directory_;
  }
  // Each segment as the URL standard's path state takes it: "." vanishes,
  // ".." drops the last segment (none above the root), and either one as the
  // last segment leaves an empty one, a trailing "/".
  while (true) {
    const std::size_t slash = rest.find('/');
    const bool last = slash == std::string_view::npos;
    const std::string_view segment = rest.substr(0, slash);
    if (segment == "..") {
      const std::size_t cut = out.rfind('/');
      if (cut != std::string::npos && cut >= root) out.resize(cut);
      if (last) out += '/';
    } else if (segment == ".") {
      if (last) out += '/';
    } else {
      out += '/';
      out += segment;
    }
    if (last) break;
    rest.remove_prefix(slash + 1);
  }
  if (hash != std::string_view::npos) {
    out += '#';
    out += fragment;
  }
  return out;
}

std::optional<std::string> TBaseUrl::Resolve(std::string_view input) const {
  if (!base_) return std::nullopt;
  if (std::optional<std::string> plain = ResolvePlain(input)) return plain;
  auto url = ParseUrl(input, &*base_);
  if (!url) return std::nullopt;
  return SerializeUrl(*url);
}

std::optional<std::string> ResolveUrl(std::string_view base, std::string_view input) {
  return TBaseUrl(base).Resolve(input);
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
    scheme += LowerChar(c);
  }
  return "";
}

bool IsWebScheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }
bool IsMailScheme(std::string_view scheme) { return scheme == "mailto"; }
bool IsNewsScheme(std::string_view scheme) {
  return scheme == "news" || scheme == "nntp" || scheme == "snews";
}
bool IsFileScheme(std::string_view scheme) { return scheme == "file"; }
bool IsFileUrl(std::string_view absoluteUrl) {
  return absoluteUrl.size() > 4 && absoluteUrl[4] == ':' &&
         SameIgnoringCase(absoluteUrl.substr(0, 4), "file");
}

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
