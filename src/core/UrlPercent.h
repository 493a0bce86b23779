// Percent-encoding as web addresses use it: the sets of bytes that each part
// of a URL escapes, and decoding.
#pragma once

#include <string>
#include <string_view>

// Each set holds the bytes below 0x20 and from 0x7F up, plus what it lists.
bool InC0ControlSet(unsigned char b);
bool InFragmentSet(unsigned char b);      // space " < > `
bool InQuerySet(unsigned char b);         // space " # < >
bool InSpecialQuerySet(unsigned char b);  // the query set and '
bool InPathSet(unsigned char b);          // the query set and ? ` { }
bool InUserinfoSet(unsigned char b);      // the path set and / : ; = @ [ \ ] ^ |

// Appends b to out, as %XX (upper-case hex) when escape is true.
void AppendPercentEncoded(std::string& out, unsigned char b, bool escape);
// Appends bytes to out, each byte for which inSet holds as %XX.
void AppendEscaped(std::string& out, std::string_view bytes, bool (*inSet)(unsigned char));
// The bytes of text with every %XX decoded; a "%" without two hex digits stays.
std::string PercentDecode(std::string_view text);
