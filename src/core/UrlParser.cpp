#include "UrlParser.h"

#include <algorithm>

#include "AsciiText.h"
#include "UrlHost.h"
#include "UrlPercent.h"

namespace {

constexpr int kEof = -1;

bool isAlpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }

std::optional<int> defaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}
bool isSpecialScheme(std::string_view scheme) {
  return scheme == "file" || defaultPort(scheme).has_value();
}

bool isSingleDot(std::string_view s) { return s == "." || SameIgnoringCase(s, "%2e"); }
bool isDoubleDot(std::string_view s) {
  return s == ".." || SameIgnoringCase(s, ".%2e") || SameIgnoringCase(s, "%2e.") ||
         SameIgnoringCase(s, "%2e%2e");
}

// "C:" or "C|"; normalized only with the colon.
bool isDriveLetter(std::string_view s) {
  return s.size() == 2 && isAlpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool isNormalizedDriveLetter(std::string_view s) { return isDriveLetter(s) && s[1] == ':'; }
bool startsWithDriveLetter(std::string_view s) {
  return s.size() >= 2 && isDriveLetter(s.substr(0, 2)) &&
         (s.size() == 2 || std::string_view("/\\?#").find(s[2]) != std::string_view::npos);
}

void shortenPath(TParsedUrl& url) {
  if (url.scheme == "file" && url.path.size() == 1 && isNormalizedDriveLetter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

// Browsers drop leading and trailing controls and spaces, and every tab and
// line break within. Copies only when there is something to drop within.
std::string_view cleanInput(std::string_view input, std::string& storage) {
  auto isC0OrSpace = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && isC0OrSpace(input.front())) input.remove_prefix(1);
  while (!input.empty() && isC0OrSpace(input.back())) input.remove_suffix(1);
  if (input.find_first_of("\t\n\r") == std::string_view::npos) return input;
  storage.reserve(input.size());
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') storage += c;
  return storage;
}

enum class TState {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

class TParser {
 public:
  TParser(std::string_view input, const TParsedUrl* base)
      : in_(cleanInput(input, storage_)), base_(base) {}

  std::optional<TParsedUrl> Run() {
    const long size = static_cast<long>(in_.size());
    for (p_ = 0;; ++p_) {
      const int c = p_ < size ? static_cast<unsigned char>(in_[p_]) : kEof;
      if (!step(c)) return std::nullopt;
      if (c == kEof && p_ >= size) return std::move(url_);  // unless a state stepped back
    }
  }

 private:
  bool special() const { return special_; }
  void setScheme(std::string scheme) {
    url_.scheme = std::move(scheme);
    special_ = isSpecialScheme(url_.scheme);
  }
  // The input from the current position on.
  std::string_view rest() const {
    return p_ < static_cast<long>(in_.size()) ? in_.substr(p_) : std::string_view();
  }
  // Whether the input after the current position starts with s.
  bool restStartsWith(std::string_view s) const {
    std::string_view r = rest();
    return !r.empty() && r.substr(1).starts_with(s);
  }
  bool isSlash(int c) const { return c == '/' || (special() && c == '\\'); }
  // Appends the input from the current position up to the first byte of
  // stops, escaping the bytes of a set; the position is left on the last byte
  // taken. Most of a URL is read this way rather than byte by byte.
  void appendRun(std::string& out, std::string_view stops, bool (*inSet)(unsigned char)) {
    const auto start = static_cast<std::size_t>(p_);
    std::size_t end = start;
    auto isStop = [&](char c) {
      for (char stop : stops)
        if (c == stop) return true;
      return false;
    };
    while (end < in_.size() && !isStop(in_[end])) ++end;
    AppendEscaped(out, in_.substr(start, end - start), inSet);
    p_ = static_cast<long>(end) - 1;
  }
  void copyPath(const TParsedUrl& from) {
    url_.path.reserve(from.path.size() + 4);  // room for the segments of a relative link
    url_.path = from.path;
  }
  void copyAuthority(const TParsedUrl& from) {
    url_.username = from.username;
    url_.password = from.password;
    url_.host = from.host;
    url_.port = from.port;
  }

  // The basic URL parser's states, one step a byte (c is kEof at the end);
  // false when the input is no valid URL. A state that reads its byte again
  // steps p_ back. The groups that step byte by byte (scheme, authority and
  // host) are inlined here, so that such a step makes no call, as when Step
  // was one switch; the others step once a run of bytes or once a URL, and
  // inlining them too crowds out the compiler's own inlining (4.2% more
  // instructions per parse, against 1.3% this way).
  bool step(int c) {
    switch (state_) {
      case TState::SchemeStart:
      case TState::Scheme:
      case TState::NoScheme:
        return schemeStates(c);
      case TState::SpecialRelativeOrAuthority:
      case TState::PathOrAuthority:
      case TState::Relative:
      case TState::RelativeSlash:
        return relativeStates(c);
      case TState::SpecialAuthoritySlashes:
      case TState::SpecialAuthorityIgnoreSlashes:
      case TState::Authority:
      case TState::Host:
      case TState::Port:
        return authorityStates(c);
      case TState::File:
      case TState::FileSlash:
      case TState::FileHost:
        return fileStates(c);
      case TState::PathStart:
      case TState::Path:
      case TState::OpaquePath:
        return pathStates(c);
      case TState::Query:
      case TState::Fragment:
        return queryFragmentStates(c);
    }
    return false;
  }

  // The URL standard's scheme start state, scheme state and no scheme state.
  [[gnu::always_inline]] bool schemeStates(int c) {
    switch (state_) {
      case TState::SchemeStart:
        if (isAlpha(c)) {
          buffer_ += LowerChar(static_cast<char>(c));
          state_ = TState::Scheme;
        } else {
          state_ = TState::NoScheme;
          --p_;
        }
        return true;

      case TState::Scheme:
        if (isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.') {
          buffer_ += LowerChar(static_cast<char>(c));
        } else if (c == ':') {
          setScheme(std::move(buffer_));
          buffer_.clear();
          if (url_.scheme == "file") {
            state_ = TState::File;
          } else if (special() && base_ && base_->scheme == url_.scheme) {
            state_ = TState::SpecialRelativeOrAuthority;
          } else if (special()) {
            state_ = TState::SpecialAuthoritySlashes;
          } else if (restStartsWith("/")) {
            state_ = TState::PathOrAuthority;
            ++p_;
          } else {
            url_.hasOpaquePath = true;
            state_ = TState::OpaquePath;
          }
        } else {
          // Not a scheme after all: read the whole input again as relative.
          buffer_.clear();
          state_ = TState::NoScheme;
          p_ = -1;
        }
        return true;

      case TState::NoScheme:
        if (!base_ || (base_->hasOpaquePath && c != '#')) return false;
        if (base_->hasOpaquePath) {
          setScheme(base_->scheme);
          url_.hasOpaquePath = true;
          url_.opaquePath = base_->opaquePath;
          url_.query = base_->query;
          url_.fragment = "";
          state_ = TState::Fragment;
        } else {
          state_ = base_->scheme == "file" ? TState::File : TState::Relative;
          --p_;
        }
        return true;

      default:
        break;
    }
    return false;  // not a state of this group
  }

  // The URL standard's special relative or authority state, path or authority
  // state, relative state and relative slash state: what is taken from base.
  bool relativeStates(int c) {
    switch (state_) {
      case TState::SpecialRelativeOrAuthority:
        if (c == '/' && restStartsWith("/")) {
          state_ = TState::SpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state_ = TState::Relative;
          --p_;
        }
        return true;

      case TState::PathOrAuthority:
        if (c == '/') {
          state_ = TState::Authority;
        } else {
          state_ = TState::Path;
          --p_;
        }
        return true;

      case TState::Relative:
        setScheme(base_->scheme);
        if (isSlash(c)) {
          state_ = TState::RelativeSlash;
          return true;
        }
        copyAuthority(*base_);
        copyPath(*base_);
        url_.query = base_->query;
        if (c == '?') {
          url_.query = "";
          state_ = TState::Query;
        } else if (c == '#') {
          url_.fragment = "";
          state_ = TState::Fragment;
        } else if (c != kEof) {
          url_.query.reset();
          shortenPath(url_);
          state_ = TState::Path;
          --p_;
        }
        return true;

      case TState::RelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state_ = TState::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state_ = TState::Authority;
        } else {
          copyAuthority(*base_);
          state_ = TState::Path;
          --p_;
        }
        return true;

      default:
        break;
    }
    return false;  // not a state of this group
  }

  // The URL standard's special authority slashes state, special authority
  // ignore slashes state, authority state, host state (which the hostname
  // state is, for this parser) and port state.
  [[gnu::always_inline]] bool authorityStates(int c) {
    switch (state_) {
      case TState::SpecialAuthoritySlashes:
        state_ = TState::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && restStartsWith("/"))
          ++p_;
        else
          --p_;
        return true;

      case TState::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = TState::Authority;
          --p_;
        }
        return true;

      case TState::Authority:
        if (c == '@') {
          if (atSignSeen_) buffer_.insert(0, "%40");
          atSignSeen_ = true;
          for (char b : buffer_) {
            if (b == ':' && !passwordTokenSeen_) {
              passwordTokenSeen_ = true;
              continue;
            }
            auto u = static_cast<unsigned char>(b);
            AppendPercentEncoded(passwordTokenSeen_ ? url_.password : url_.username, u,
                                 InUserinfoSet(u));
          }
          buffer_.clear();
        } else if (c == kEof || c == '?' || c == '#' || isSlash(c)) {
          if (atSignSeen_ && buffer_.empty()) return false;
          p_ -= static_cast<long>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = TState::Host;
        } else {
          buffer_ += static_cast<char>(c);
        }
        return true;

      case TState::Host:
        if (c == ':' && !insideBrackets_) {
          if (buffer_.empty()) return false;
          if (!(url_.host = ParseUrlHost(buffer_, !special()))) return false;
          buffer_.clear();
          state_ = TState::Port;
        } else if (c == kEof || c == '?' || c == '#' || isSlash(c)) {
          --p_;
          if (special() && buffer_.empty()) return false;
          if (!(url_.host = ParseUrlHost(buffer_, !special()))) return false;
          buffer_.clear();
          state_ = TState::PathStart;
        } else {
          if (c == '[') insideBrackets_ = true;
          if (c == ']') insideBrackets_ = false;
          buffer_ += static_cast<char>(c);
        }
        return true;

      case TState::Port:
        if (isDigit(c)) {
          port_ = std::min(std::max(port_, 0L) * 10 + (c - '0'), 100000L);
        } else if (c == kEof || c == '?' || c == '#' || isSlash(c)) {
          if (port_ >= 0) {
            if (port_ > 65535) return false;
            if (port_ == defaultPort(url_.scheme))
              url_.port.reset();
            else
              url_.port = static_cast<int>(port_);
          }
          state_ = TState::PathStart;
          --p_;
        } else {
          return false;
        }
        return true;

      default:
        break;
    }
    return false;  // not a state of this group
  }

  // The URL standard's file state, file slash state and file host state.
  bool fileStates(int c) {
    switch (state_) {
      case TState::File:
        setScheme("file");
        url_.host = "";
        if (c == '/' || c == '\\') {
          state_ = TState::FileSlash;
        } else if (base_ && base_->scheme == "file") {
          url_.host = base_->host;
          copyPath(*base_);
          url_.query = base_->query;
          if (c == '?') {
            url_.query = "";
            state_ = TState::Query;
          } else if (c == '#') {
            url_.fragment = "";
            state_ = TState::Fragment;
          } else if (c != kEof) {
            url_.query.reset();
            if (!startsWithDriveLetter(rest()))
              shortenPath(url_);
            else
              url_.path.clear();
            state_ = TState::Path;
            --p_;
          }
        } else {
          state_ = TState::Path;
          --p_;
        }
        return true;

      case TState::FileSlash:
        if (c == '/' || c == '\\') {
          state_ = TState::FileHost;
        } else {
          if (base_ && base_->scheme == "file") {
            url_.host = base_->host;
            if (!startsWithDriveLetter(rest()) && !base_->path.empty() &&
                isNormalizedDriveLetter(base_->path[0]))
              url_.path.push_back(base_->path[0]);
          }
          state_ = TState::Path;
          --p_;
        }
        return true;

      case TState::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p_;
          if (isDriveLetter(buffer_)) {
            // "file://C:/x": the drive starts the path; the buffer carries it there.
            state_ = TState::Path;
          } else if (buffer_.empty()) {
            url_.host = "";
            state_ = TState::PathStart;
          } else {
            if (!(url_.host = ParseUrlHost(buffer_, false))) return false;
            if (*url_.host == "localhost") url_.host = "";
            buffer_.clear();
            state_ = TState::PathStart;
          }
        } else {
          buffer_ += static_cast<char>(c);
        }
        return true;

      default:
        break;
    }
    return false;  // not a state of this group
  }

  // The URL standard's path start state, path state and opaque path state.
  bool pathStates(int c) {
    switch (state_) {
      case TState::PathStart:
        if (special()) {
          state_ = TState::Path;
          if (c != '/' && c != '\\') --p_;
        } else if (c == '?') {
          url_.query = "";
          state_ = TState::Query;
        } else if (c == '#') {
          url_.fragment = "";
          state_ = TState::Fragment;
        } else if (c != kEof) {
          state_ = TState::Path;
          if (c != '/') --p_;
        }
        return true;

      case TState::Path:
        if (c == kEof || isSlash(c) || c == '?' || c == '#') {
          if (isDoubleDot(buffer_)) {
            shortenPath(url_);
            if (!isSlash(c)) url_.path.emplace_back();
          } else if (isSingleDot(buffer_)) {
            if (!isSlash(c)) url_.path.emplace_back();
          } else {
            if (url_.scheme == "file" && url_.path.empty() && isDriveLetter(buffer_))
              buffer_[1] = ':';
            url_.path.push_back(buffer_);
          }
          buffer_.clear();
          if (c == '?') {
            url_.query = "";
            state_ = TState::Query;
          } else if (c == '#') {
            url_.fragment = "";
            state_ = TState::Fragment;
          }
        } else {
          appendRun(buffer_, special() ? "/\\?#" : "/?#", InPathSet);
        }
        return true;

      case TState::OpaquePath:
        if (c == '?') {
          url_.query = "";
          state_ = TState::Query;
        } else if (c == '#') {
          url_.fragment = "";
          state_ = TState::Fragment;
        } else if (c != kEof) {
          appendRun(url_.opaquePath, "?#", InC0ControlSet);
        }
        return true;

      default:
        break;
    }
    return false;  // not a state of this group
  }

  // The URL standard's query state and fragment state.
  bool queryFragmentStates(int c) {
    switch (state_) {
      case TState::Query:
        if (c == '#') {
          url_.fragment = "";
          state_ = TState::Fragment;
        } else if (c != kEof) {
          appendRun(*url_.query, "#", special() ? InSpecialQuerySet : InQuerySet);
        }
        return true;

      case TState::Fragment:
        if (c != kEof) appendRun(*url_.fragment, "", InFragmentSet);
        return true;

      default:
        break;
    }
    return false;  // not a state of this group
  }

  std::string storage_;  // the cleaned input, when it had to be copied
  const std::string_view in_;
  const TParsedUrl* base_;
  TParsedUrl url_;
  TState state_ = TState::SchemeStart;
  long p_ = 0;
  long port_ = -1;  // none read yet
  std::string buffer_;
  bool special_ = false;
  bool atSignSeen_ = false;
  bool insideBrackets_ = false;
  bool passwordTokenSeen_ = false;
};

}  // namespace

std::optional<TParsedUrl> ParseUrl(std::string_view input, const TParsedUrl* base) {
  return TParser(input, base).Run();
}

std::string SerializeUrl(const TParsedUrl& url) {
  std::size_t size = url.scheme.size() + 16 + url.opaquePath.size();
  if (url.host) size += url.host->size() + url.username.size() + url.password.size();
  for (const std::string& segment : url.path) size += segment.size() + 1;
  if (url.query) size += url.query->size();
  if (url.fragment) size += url.fragment->size();
  std::string out;
  out.reserve(size);
  out += url.scheme;
  out += ':';
  if (url.host) {
    out += "//";
    if (!url.username.empty() || !url.password.empty()) {
      out += url.username;
      if (!url.password.empty()) out += ":" + url.password;
      out += "@";
    }
    out += *url.host;
    if (url.port) out += ":" + std::to_string(*url.port);
  }
  if (url.hasOpaquePath) {
    out += url.opaquePath;
  } else {
    // "/." keeps a path that starts with an empty segment from reading as a host.
    if (!url.host && url.path.size() > 1 && url.path[0].empty()) out += "/.";
    for (const std::string& segment : url.path) {
      out += '/';
      out += segment;
    }
  }
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}
