// A page's bytes decoded to UTF-8 as they are read, by the charset its server
// named (the encoding standard's labels), so that links and ids with letters
// beyond ASCII read as a browser reads them.
#pragma once

#include <memory>
#include <string>

#include "Streams.h"

// A stream over source that decodes charset to UTF-8; null when none is
// needed (UTF-8, no charset, a page that begins with a byte order mark, which
// the tokenizer reads itself; source is then left where it was) or the
// charset is unknown. US-ASCII and Latin-1 are read as windows-1252, as
// browsers read them. Reading ahead of source is bounded; undecodable bytes
// become U+FFFD. It seeks back within the last 64 KiB it handed out.
std::unique_ptr<TStream> DecodingStream(TStream& source, const std::string& charset);
