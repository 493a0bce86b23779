// Reads a web address the way browsers do: the basic URL parser of the URL
// standard, for UTF-8 input and without a document encoding other than UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TParsedUrl {
  std::string scheme;  // lower case, without ':'
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialized; "" for a file: URL on this machine
  std::optional<int> port;          // none when absent or the scheme's default
  bool hasOpaquePath = false;       // mailto:, javascript:, data: and the like
  std::string opaquePath;
  std::vector<std::string> path;  // segments, percent-encoded
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// input read against base (nullptr: input must be absolute); nullopt when it
// is no valid URL.
std::optional<TParsedUrl> ParseUrl(std::string_view input, const TParsedUrl* base = nullptr);
std::string SerializeUrl(const TParsedUrl& url);
