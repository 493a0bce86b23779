// What a link is and what became of it: its kind, its state and why, as plain
// values. The rules give them; the front ends and report writers read them;
// how they are drawn is the window's own business.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class TLinkKind : std::uint8_t { Page, Web, Mail, News, Anchor, Other };

// Unchecked: no scan and no check has reached the link yet.
enum class TLinkState : std::uint8_t { Unchecked, Found, Broken, Unverified };
inline constexpr int kLinkStateCount = 4;

// Why a link has its state. Each code has a stable lower-case word for the
// reports (ReasonCodeName) and a text for people (ReasonCodeText).
enum class TReasonCode : std::uint8_t {
  None,              // nothing to say: not judged, or found as expected
  NotFound,          // no such file
  NotOpened,         // the file is there but cannot be opened (a FIFO, a device)
  IsDirectory,       // the name is a directory, not a page
  PermissionDenied,  // the file, or a directory on the way to it, may not be read
  SymlinkLoop,       // a symbolic link loop on the way to the file
  NotReadToEnd,      // the page was opened but its reading failed part way
  PageWarning,       // the page was read, but what it holds may not be all its links
  MissingAnchor,     // the page has no such id or name
  InvalidUrl,        // nothing a browser could open
  LinkTooLong,       // too long to keep
  OtherHost,         // a file: URL naming another host
  NoHost,            // a web link without the "//" that begins a host: not requested
  HttpStatus,        // the server's answer; its status is in the verdict
  NotFoundText,      // "Not Found" near the start of the answer
  NoRequest,         // no request could be made for the address
  HostNotResolved,   // the host name was not resolved
  Refused,           // the connection was refused
  Reset,             // the connection was reset
  Timeout,           // connecting or waiting for the answer took too long
  Tls,               // TLS handshake or certificate check failed
  TooManyRedirects,
  HeaderTooLarge,   // the answer's head was longer than any sound one
  MalformedAnswer,  // what came back was no HTTP answer
  EmptyReply,       // the connection closed before any answer
  ReadFailed,       // any other failed read
  // Pages served over HTTP:
  RobotsDisallowed,  // the site's robots.txt keeps crawlers from the page: not fetched
  PageLimit,         // the crawl had read as many pages as it may: not fetched
  // A file: link on a page served over HTTP: never read, and so proved
  // neither way (the last code).
  ServedFileLink,
};
inline constexpr TReasonCode kLastReasonCode = TReasonCode::ServedFileLink;

struct TLinkVerdict {
  TLinkState state = TLinkState::Unchecked;
  TLinkKind kind = TLinkKind::Page;
  TReasonCode reason = TReasonCode::None;
  std::string text;    // the reason for people; "" when nothing was said
  int httpStatus = 0;  // of the final answer, when a check had one
};

// "page", "web", "mail", "news", "anchor", "other".
std::string_view LinkKindName(TLinkKind kind);
// "unchecked", "found", "broken", "unverified".
std::string_view LinkStateName(TLinkState state);
// The state a name of LinkStateName stands for; empty for any other text.
std::optional<TLinkState> LinkStateByName(std::string_view name);
// "" for None, else a word such as "not_found", "missing_anchor", "http_status".
std::string_view ReasonCodeName(TReasonCode code);
// The text a code stands for when its rule says nothing more ("not found").
std::string_view ReasonCodeText(TReasonCode code);
// Why a file could not be opened or looked up, from the system's error number
// (errno): missing, a directory, no permission, a symbolic link loop, or
// NotOpened for any other.
TReasonCode ReasonOfFileError(int error);
