// Which addresses of a site served over HTTP are its pages, followed by the
// crawl: by default those on the root's scheme, host and port under the
// root's directory; else those under any of the prefixes the user gave.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Whether a name is the address of a page served over HTTP (http: or
// https:) rather than a file: the names pages are known by in a crawl.
bool IsServedName(std::string_view name);

// The address without its fragment: the one a page is fetched (and known) by.
std::string_view Unfragmented(std::string_view address);

// A served page as reports name it: its address relative to the root page's
// directory, else its path on the root's origin ("/other/page.html"), else
// its whole address.
std::string ServedPageName(std::string_view root, std::string_view page);

class TCrawlScope {
 public:
  TCrawlScope() = default;
  // root: the root page's address; prefixes: absolute addresses, none for
  // the default. Each is read as a URL (host in lower case, default port
  // left out), so a prefix matches the addresses links resolve to.
  TCrawlScope(const std::string& root, const std::vector<std::string>& prefixes);
  // Whether the scope takes the address (absolute, serialized; its fragment
  // does not count).
  bool Takes(std::string_view address) const;
  // The root page's address as a URL, without fragment; "" for no root.
  const std::string& Root() const { return root_; }
  // "scheme://host[:port]" of the root.
  const std::string& Origin() const { return origin_; }
  const std::vector<std::string>& Prefixes() const { return prefixes_; }
  // The path and query of an address of the root's origin, for robots.txt;
  // "" when the address is of another origin.
  std::string PathOnOrigin(std::string_view address) const;

 private:
  std::string root_;
  std::string origin_;
  std::vector<std::string> prefixes_;
};
