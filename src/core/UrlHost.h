// The host of a URL as a browser reads it: a domain (lower-cased, non-ASCII
// labels in Punycode), an IPv4 address in any of its legacy spellings, an
// IPv6 address in brackets, or, for schemes without special rules, an opaque
// host kept as written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The serialized host of input (the text between "//" or "@" and the port or
// path), or nullopt when it is no valid host. opaque: the scheme is not one of
// http, https, ws, wss, ftp or file.
std::optional<std::string> ParseUrlHost(std::string_view input, bool opaque);
