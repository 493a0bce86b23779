// Web addresses as a browser reads the links of a page on disk: resolution
// against the page's file: URL, the local file a file: URL names, the scheme
// that decides a link's kind, the fragment, and relative links between files.
// Every function is pure; texts are UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "UrlParser.h"

// The serialized absolute URL of input read against base (an absolute URL),
// or nullopt when input is no valid URL there. input is taken as written in
// an attribute: surrounding spaces and controls and every tab and line break
// are dropped.
std::optional<std::string> ResolveUrl(std::string_view base, std::string_view input);

// A base URL read once, to resolve the many links of one page against it.
class TBaseUrl {
 public:
  explicit TBaseUrl(std::string_view absoluteUrl);
  bool IsValid() const { return base_.has_value(); }
  // As ResolveUrl(base, input); nullopt for every input when the base is invalid.
  std::optional<std::string> Resolve(std::string_view input) const;
  // The shortcut Resolve takes for the common link, with the same answer as
  // the full parser: a relative path of plain characters (no "%", "\", ":",
  // "|", "?", space, control or non-ASCII byte; not "//") with an optional
  // plain fragment, or a fragment alone, against a file:, http: or https: URL
  // whose path starts with no drive letter. nullopt for any other input.
  std::optional<std::string> ResolvePlain(std::string_view input) const;

 private:
  std::optional<TParsedUrl> base_;
  bool plainBase_ = false;    // the shortcut applies to this base
  std::string origin_;        // "scheme://host:port", before the path
  std::string directory_;     // the base's path without its last segment, "/a/b"
  std::string unfragmented_;  // the whole base without its fragment
};

// The file: URL of an absolute, normalized POSIX path; each byte that a URL
// path escapes is percent-encoded, and so are "%", "\" and "|", so that the
// URL names exactly this file.
std::string FileUrlOfPath(std::string_view absolutePosixPath);

// The file that a file: URL names: its path percent-decoded, without query
// and fragment. nullopt when url is not a file: URL, names another host than
// this machine ("" or "localhost"), or decodes to a name no file can have (an
// encoded "/" or NUL) - a link to such a file: URL is broken.
std::optional<std::string> LocalPathOfFileUrl(std::string_view url);

// The lower-case scheme of an absolute URL, without ':'; "" when it has none.
std::string UrlScheme(std::string_view absoluteUrl);
// Kinds of links by scheme (lower case, as UrlScheme gives it).
bool IsWebScheme(std::string_view scheme);   // http, https
bool IsMailScheme(std::string_view scheme);  // mailto
bool IsNewsScheme(std::string_view scheme);  // news, nntp, snews
bool IsFileScheme(std::string_view scheme);  // file
// IsFileScheme(UrlScheme(absoluteUrl)), without making the scheme.
bool IsFileUrl(std::string_view absoluteUrl);

// The percent-decoded fragment of a serialized URL (after its first '#'), or
// nullopt when it has none; "" for a URL that ends in '#'.
std::optional<std::string> UrlFragment(std::string_view url);

// A relative URL with '/' separators, percent-encoded as FileUrlOfPath does,
// that leads from a page in the directory fromDir to the file toPath (both
// absolute, normalized POSIX paths; toPath ending in '/' names a directory).
// A first segment holding ':' gets "./" in front, so that it is not read as
// a scheme; the same directory gives "./".
std::string RelativeUrlBetween(std::string_view fromDir, std::string_view toPath);
