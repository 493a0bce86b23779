/*
 * Decides by plain text comparison which addresses belong to a crawl and how a page is named. The
 * constructor of the scope normalizes the root and the prefixes once; later queries only cut the
 * fragment and compare beginnings, so they rely on addresses serialized the same way.
 */
#include "CrawlScope.h"

#include <optional>

#include "WebUrl.h"

bool IsServedName(std::string_view name) {
  return name.starts_with("http://") || name.starts_with("https://");
}

std::string_view Unfragmented(std::string_view address) {
  // Without a "#", find gives npos and the whole view comes back. The result points into the
  // caller's text.
  return address.substr(0, address.find('#'));
}

namespace {

// The address as a URL serializes it, without fragment; "" when it is none.
std::string normalized(const std::string& address) {
  const std::optional<std::string> url = ResolveUrl(address, address);
  return url ? std::string(Unfragmented(*url)) : std::string();
}

// "scheme://host[:port]": up to the first "/" after the "//".
std::string originOf(const std::string& url) {
  const std::size_t slashes = url.find("//");
  if (slashes == std::string::npos) return {};
  const std::size_t path = url.find('/', slashes + 2);
  return path == std::string::npos ? url : url.substr(0, path);
}

}  // namespace

// origin_ is computed from root_, so root_ must stay declared before it.
TCrawlScope::TCrawlScope(const std::string& root, const std::vector<std::string>& prefixes)
    : root_(normalized(root)), origin_(originOf(root_)) {
  for (const std::string& prefix : prefixes)
    if (std::string url = normalized(prefix); !url.empty()) prefixes_.push_back(std::move(url));
  // Tests the argument, not prefixes_: when prefixes were given but none could be read, the scope
  // takes nothing.
  if (!prefixes.empty() || root_.empty()) return;
  // Under the root's directory: the path up to its last "/", the query left out.
  const std::string_view path = std::string_view(root_).substr(0, root_.find('?'));
  prefixes_.emplace_back(path.substr(0, path.rfind('/') + 1));
}

bool TCrawlScope::Takes(std::string_view address) const {
  const std::string_view page = Unfragmented(address);
  for (const std::string& prefix : prefixes_)
    if (page.starts_with(prefix)) return true;
  return false;
}

std::string TCrawlScope::PathOnOrigin(std::string_view address) const {
  const std::string_view page = Unfragmented(address);
  // Every text starts with an empty origin, hence the separate test.
  if (origin_.empty() || !page.starts_with(origin_)) return {};
  const std::string_view rest = page.substr(origin_.size());
  if (rest.empty()) return "/";
  if (rest[0] != '/') return {};  // a longer host or port
  return std::string(rest);
}

std::string ServedPageName(std::string_view root, std::string_view page) {
  const std::string_view rootPath = Unfragmented(root).substr(0, root.find('?'));
  const std::string_view dir = rootPath.substr(0, rootPath.rfind('/') + 1);
  const std::string origin = originOf(std::string(root));
  if (page.starts_with(dir) && page.size() > dir.size())
    return std::string(page.substr(dir.size()));
  if (!origin.empty() && page.starts_with(origin) && page.size() > origin.size() &&
      page[origin.size()] == '/')
    return std::string(page.substr(origin.size()));
  return std::string(page);
}
