// Where a page's lines end and where its columns count from, one rule for both
// rule sets: LF, CR LF and a lone CR each end a line (CR LF once), as the HTML
// standard's input stream reads them; a column counts bytes from the first
// byte of its line; a UTF-8 byte order mark that opens a page is no part of
// its first line.
#pragma once

#include <cstddef>
#include <cstdint>

// 3 when bytes open with the UTF-8 byte order mark, 0 otherwise.
std::size_t Utf8BomLength(const void* bytes, std::size_t size);

// Adds the line ends in [begin, end) to lines and returns where the last one
// ends (just past its LF or CR), or null when the range holds none. afterCr
// says that the bytes just before begin ended in CR, so that a LF at begin is
// that line end's own: it moves where the line begins but counts no line. On
// return it says the same of end, for a range that goes on from there.
const char* CountLineEnds(const char* begin, const char* end, std::int64_t& lines, bool& afterCr);

// Rewrites every line end in [begin, begin + size) as one LF, in place, and
// returns the new size; afterCr as for CountLineEnds (a LF at begin that ends
// a CR LF is dropped).
std::size_t FoldLineEnds(char* begin, std::size_t size, bool& afterCr);
