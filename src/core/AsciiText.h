// Case-insensitive tests on single-byte texts: only the ASCII letters are
// upper-cased, the way every keyword test of the site view reads a text.
#pragma once

#include <string>
#include <string_view>

// The text with its ASCII letters upper-cased; other bytes unchanged.
std::string UpperCase(std::string text);
// Where the upper-cased text holds word (given in upper case), or npos;
// without building the upper-cased copy.
std::size_t FindIgnoringCase(std::string_view text, std::string_view upperWord);
