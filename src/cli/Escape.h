// Every escaping rule of the reports, one home each: text for a terminal line,
// JSON strings, CSV fields, XML text, Markdown table cells and GitHub workflow
// commands. Pages are read as bytes, so each rule says what becomes of bytes
// that are not UTF-8 and of control characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "OutputBuffer.h"

// Length of the well-formed UTF-8 sequence starting at s[i], or 0 when there is
// none: no overlong form, no surrogate, nothing above U+10FFFF.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i);

// text fit for one line of a terminal: line feed, carriage return and tab as
// \n, \r and \t, every other control character (C0, DEL, C1) as \xHH.
// Text without them comes out unchanged; other bytes stay, UTF-8 or not.
std::string Printable(std::string_view text);

// s as a JSON string, quotes included. JSON must be UTF-8: with latin1 every
// byte from 0x7F up becomes the code point of its value, so that the raw bytes
// survive; otherwise a byte that is not part of UTF-8 becomes U+FFFD. Returns
// whether the text was UTF-8 as it stands.
bool WriteJsonString(TOutputBuffer& out, std::string_view s, bool latin1 = false);

// s as an RFC 4180 field: quoted, with quotes doubled, when it holds a comma,
// a quote or a line break; as it is otherwise.
void WriteCsvField(TOutputBuffer& out, std::string_view s);

// XML 1.0 text, fit for an attribute too: markup characters as references,
// control characters made Printable, bytes that are not UTF-8 as \xHH and
// U+FFFE and U+FFFF (which XML does not allow) as \ufffe and \uffff.
void AppendXml(std::string& out, std::string_view text);
std::string XmlText(std::string_view text);

// A Markdown table cell's text, read back as written by CommonMark and
// Python-Markdown alike: markup characters as references or backslash escapes,
// control characters made Printable.
std::string MarkdownCell(std::string_view text);

// The escapes of the workflow command syntax: the message takes %, CR and LF
// as %25, %0D and %0A; a property also : and , as %3A and %2C. Other control
// characters are made Printable.
std::string GithubEscape(std::string_view text, bool property);
