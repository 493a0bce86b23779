// The parts of fetching a page over HTTP that stand on their own: reading the
// Content-Type header. MakeHttpPageFetcher (ServedPage.h) is built on them.
#pragma once

#include <string>
#include <string_view>

// A Content-Type header value taken apart.
struct TMediaType {
  std::string type;     // "text/html": lower case, without parameters; "" when none
  std::string charset;  // the charset parameter, lower case, unquoted; "" when none
};

// Reads "Text/HTML; charset=\"UTF-8\"" and the like: parameters separated by
// semicolons, blanks around any part, quoted values (with backslash escapes).
TMediaType ParseContentType(std::string_view value);
