#include "UrlParser.h"

#include <algorithm>

#include "UrlHost.h"
#include "UrlPercent.h"

namespace {

constexpr int kEof = -1;

bool isAlpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::optional<int> defaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}
bool isSpecialScheme(std::string_view scheme) {
  return scheme == "file" || defaultPort(scheme).has_value();
}

bool equalsIgnoringCase(std::string_view text, std::string_view lowerWord) {
  if (text.size() != lowerWord.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (lower(text[i]) != lowerWord[i]) return false;
  return true;
}
bool isSingleDot(std::string_view s) { return s == "." || equalsIgnoringCase(s, "%2e"); }
bool isDoubleDot(std::string_view s) {
  return s == ".." || equalsIgnoringCase(s, ".%2e") || equalsIgnoringCase(s, "%2e.") ||
         equalsIgnoringCase(s, "%2e%2e");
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

void shortenPath(ParsedUrl& url) {
  if (url.scheme == "file" && url.path.size() == 1 && isNormalizedDriveLetter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

// Browsers drop leading and trailing controls and spaces, and every tab and
// line break within.
std::string cleanInput(std::string_view input) {
  auto isC0OrSpace = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && isC0OrSpace(input.front())) input.remove_prefix(1);
  while (!input.empty() && isC0OrSpace(input.back())) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

enum class State {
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

class Parser {
 public:
  Parser(std::string_view input, const ParsedUrl* base) : in_(cleanInput(input)), base_(base) {}

  std::optional<ParsedUrl> Run() {
    const long size = static_cast<long>(in_.size());
    for (p_ = 0;; ++p_) {
      const int c = p_ < size ? static_cast<unsigned char>(in_[p_]) : kEof;
      if (!Step(c)) return std::nullopt;
      if (c == kEof && p_ >= size) return url_;  // unless a state stepped back
    }
  }

 private:
  bool special() const { return isSpecialScheme(url_.scheme); }
  // The input from the current position on.
  std::string_view rest() const {
    return p_ < static_cast<long>(in_.size()) ? std::string_view(in_).substr(p_)
                                              : std::string_view();
  }
  // Whether the input after the current position starts with s.
  bool restStartsWith(std::string_view s) const {
    std::string_view r = rest();
    return !r.empty() && r.substr(1).starts_with(s);
  }
  bool isSlash(int c) const { return c == '/' || (special() && c == '\\'); }
  void copyAuthority(const ParsedUrl& from) {
    url_.username = from.username;
    url_.password = from.password;
    url_.host = from.host;
    url_.port = from.port;
  }

  bool Step(int c) {
    switch (state_) {
      case State::SchemeStart:
        if (isAlpha(c)) {
          buffer_ += lower(static_cast<char>(c));
          state_ = State::Scheme;
        } else {
          state_ = State::NoScheme;
          --p_;
        }
        return true;

      case State::Scheme:
        if (isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.') {
          buffer_ += lower(static_cast<char>(c));
        } else if (c == ':') {
          url_.scheme = std::move(buffer_);
          buffer_.clear();
          if (url_.scheme == "file") {
            state_ = State::File;
          } else if (special() && base_ && base_->scheme == url_.scheme) {
            state_ = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state_ = State::SpecialAuthoritySlashes;
          } else if (restStartsWith("/")) {
            state_ = State::PathOrAuthority;
            ++p_;
          } else {
            url_.hasOpaquePath = true;
            state_ = State::OpaquePath;
          }
        } else {
          // Not a scheme after all: read the whole input again as relative.
          buffer_.clear();
          state_ = State::NoScheme;
          p_ = -1;
        }
        return true;

      case State::NoScheme:
        if (!base_ || (base_->hasOpaquePath && c != '#')) return false;
        if (base_->hasOpaquePath) {
          url_.scheme = base_->scheme;
          url_.hasOpaquePath = true;
          url_.opaquePath = base_->opaquePath;
          url_.query = base_->query;
          url_.fragment = "";
          state_ = State::Fragment;
        } else {
          state_ = base_->scheme == "file" ? State::File : State::Relative;
          --p_;
        }
        return true;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && restStartsWith("/")) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state_ = State::Relative;
          --p_;
        }
        return true;

      case State::PathOrAuthority:
        if (c == '/') {
          state_ = State::Authority;
        } else {
          state_ = State::Path;
          --p_;
        }
        return true;

      case State::Relative:
        url_.scheme = base_->scheme;
        if (isSlash(c)) {
          state_ = State::RelativeSlash;
          return true;
        }
        copyAuthority(*base_);
        url_.path = base_->path;
        url_.query = base_->query;
        if (c == '?') {
          url_.query = "";
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment = "";
          state_ = State::Fragment;
        } else if (c != kEof) {
          url_.query.reset();
          shortenPath(url_);
          state_ = State::Path;
          --p_;
        }
        return true;

      case State::RelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state_ = State::Authority;
        } else {
          copyAuthority(*base_);
          state_ = State::Path;
          --p_;
        }
        return true;

      case State::SpecialAuthoritySlashes:
        state_ = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && restStartsWith("/"))
          ++p_;
        else
          --p_;
        return true;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::Authority;
          --p_;
        }
        return true;

      case State::Authority:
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
          state_ = State::Host;
        } else {
          buffer_ += static_cast<char>(c);
        }
        return true;

      case State::Host:
        if (c == ':' && !insideBrackets_) {
          if (buffer_.empty()) return false;
          if (!(url_.host = ParseUrlHost(buffer_, !special()))) return false;
          buffer_.clear();
          state_ = State::Port;
        } else if (c == kEof || c == '?' || c == '#' || isSlash(c)) {
          --p_;
          if (special() && buffer_.empty()) return false;
          if (!(url_.host = ParseUrlHost(buffer_, !special()))) return false;
          buffer_.clear();
          state_ = State::PathStart;
        } else {
          if (c == '[') insideBrackets_ = true;
          if (c == ']') insideBrackets_ = false;
          buffer_ += static_cast<char>(c);
        }
        return true;

      case State::Port:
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
          state_ = State::PathStart;
          --p_;
        } else {
          return false;
        }
        return true;

      case State::File:
        url_.scheme = "file";
        url_.host = "";
        if (c == '/' || c == '\\') {
          state_ = State::FileSlash;
        } else if (base_ && base_->scheme == "file") {
          url_.host = base_->host;
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == '?') {
            url_.query = "";
            state_ = State::Query;
          } else if (c == '#') {
            url_.fragment = "";
            state_ = State::Fragment;
          } else if (c != kEof) {
            url_.query.reset();
            if (!startsWithDriveLetter(rest()))
              shortenPath(url_);
            else
              url_.path.clear();
            state_ = State::Path;
            --p_;
          }
        } else {
          state_ = State::Path;
          --p_;
        }
        return true;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state_ = State::FileHost;
        } else {
          if (base_ && base_->scheme == "file") {
            url_.host = base_->host;
            if (!startsWithDriveLetter(rest()) && !base_->path.empty() &&
                isNormalizedDriveLetter(base_->path[0]))
              url_.path.push_back(base_->path[0]);
          }
          state_ = State::Path;
          --p_;
        }
        return true;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p_;
          if (isDriveLetter(buffer_)) {
            // "file://C:/x": the drive starts the path; the buffer carries it there.
            state_ = State::Path;
          } else if (buffer_.empty()) {
            url_.host = "";
            state_ = State::PathStart;
          } else {
            if (!(url_.host = ParseUrlHost(buffer_, false))) return false;
            if (*url_.host == "localhost") url_.host = "";
            buffer_.clear();
            state_ = State::PathStart;
          }
        } else {
          buffer_ += static_cast<char>(c);
        }
        return true;

      case State::PathStart:
        if (special()) {
          state_ = State::Path;
          if (c != '/' && c != '\\') --p_;
        } else if (c == '?') {
          url_.query = "";
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment = "";
          state_ = State::Fragment;
        } else if (c != kEof) {
          state_ = State::Path;
          if (c != '/') --p_;
        }
        return true;

      case State::Path:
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
            state_ = State::Query;
          } else if (c == '#') {
            url_.fragment = "";
            state_ = State::Fragment;
          }
        } else {
          auto u = static_cast<unsigned char>(c);
          AppendPercentEncoded(buffer_, u, InPathSet(u));
        }
        return true;

      case State::OpaquePath:
        if (c == '?') {
          url_.query = "";
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment = "";
          state_ = State::Fragment;
        } else if (c != kEof) {
          auto u = static_cast<unsigned char>(c);
          AppendPercentEncoded(url_.opaquePath, u, InC0ControlSet(u));
        }
        return true;

      case State::Query:
        if (c == '#') {
          url_.fragment = "";
          state_ = State::Fragment;
        } else if (c != kEof) {
          auto u = static_cast<unsigned char>(c);
          AppendPercentEncoded(*url_.query, u, special() ? InSpecialQuerySet(u) : InQuerySet(u));
        }
        return true;

      case State::Fragment:
        if (c != kEof) {
          auto u = static_cast<unsigned char>(c);
          AppendPercentEncoded(*url_.fragment, u, InFragmentSet(u));
        }
        return true;
    }
    return false;
  }

  const std::string in_;
  const ParsedUrl* base_;
  ParsedUrl url_;
  State state_ = State::SchemeStart;
  long p_ = 0;
  long port_ = -1;  // none read yet
  std::string buffer_;
  bool atSignSeen_ = false;
  bool insideBrackets_ = false;
  bool passwordTokenSeen_ = false;
};

}  // namespace

bool ParsedUrl::IsSpecial() const { return isSpecialScheme(scheme); }

std::optional<ParsedUrl> ParseUrl(std::string_view input, const ParsedUrl* base) {
  return Parser(input, base).Run();
}

std::string SerializeUrl(const ParsedUrl& url) {
  std::string out = url.scheme + ":";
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
    for (const std::string& segment : url.path) out += "/" + segment;
  }
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}
