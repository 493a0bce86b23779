// What the fetch of a page served over HTTP gave, besides its links: a
// value that travels with the page's links from the read to the apply step.
#pragma once

#include <cstdint>
#include <string>

#include "CheckOutcome.h"

// What the fetch of one page gave.
struct TServedFacts {
  // The final answer as the remote check would have it: status or failure,
  // redirects (finalUrl), Retry-After, a host given up.
  TCheckOutcome outcome;
  std::string address;       // asked for, without fragment
  std::string finalAddress;  // where the redirects followed ended; address without any
  std::string contentType;   // the media type in lower case, without parameters; "" when none
  std::string charset;       // the Content-Type's charset, lower case; "" when none
  std::string etag;          // the answer's validators, asked with next time
  std::string lastModified;
  bool notModified = false;  // the stored copy was current (304): its links stand
  bool scanned = false;      // read as HTML, or as a style sheet
  bool tooLarge = false;     // the body passed the size cap: read up to it
  // A redirect the scope does not take: not followed, the page checked only.
  bool redirectLeftScope = false;
  std::uint64_t bytes = 0;  // what the answers took on the wire, heads included
};
