// A page's bytes decoded to UTF-8 as they are read, by the charset its server
// named (the encoding standard's labels), so that links and ids with letters
// beyond ASCII read as a browser reads them.
#pragma once

#include <memory>
#include <string>

#include "Streams.h"

// A stream over source that decodes charset to UTF-8; null when none is
// needed (UTF-8, US-ASCII, no charset, a page that begins with a byte order
// mark, which the tokenizer reads itself) or the charset is unknown. Reading
// ahead of source is bounded; undecodable bytes become U+FFFD.
std::unique_ptr<TStream> DecodingStream(TStream& source, const std::string& charset);
