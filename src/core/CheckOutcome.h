// What the remote check learnt about one link: the HTTP status of the final
// answer or the failure that kept it away, whether "Not Found" stands at the
// start of the answer, where redirects ended, and whether the server was asked
// a second time. The link rules judge the link's state from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "LinkVerdict.h"

struct THttpReadResult;

enum class TCheckFailure : std::uint8_t {
  None,
  NoRequest,       // no request could be made for the address
  Resolve,         // the host name was not resolved
  Refused,         // the host refused the connection
  Reset,           // the host reset the connection
  Timeout,         // connecting or waiting for the answer took too long
  Tls,             // TLS handshake or certificate check failed
  Redirects,       // too many redirects
  RedirectScheme,  // a redirect to an address that is not http: or https:, not followed
  HeaderTooLarge,  // the answer's head was longer than any sound one
  Malformed,       // what came back was no HTTP answer
  EmptyReply,      // the connection closed before any answer
  ReadFailed,      // any other failed read
};

// Results of one request in the classic numbering; 0 or more is the number of
// bytes read.
enum : int {
  rrReadFailed = -2,  // no answer: the host is unknown or unreachable, the transfer broke
  rrNotFound = -3,    // "Not Found" near the start of the answer, or an error status
  rrNoRequest = -4,   // no request could be made for the address
  rrRefused = -5,     // 401, 403 or 429: the server turned the robot away, which proves nothing
};

// "Not Found" counts when it begins at one of the answer's first 255 bytes.
inline constexpr std::size_t kNotFoundReach = 255;
// Longest Retry-After the check waits for before asking once more.
inline constexpr long kRetryAfterLimitSeconds = 10;

struct TCheckOutcome {
  TCheckFailure failure = TCheckFailure::None;
  bool notFoundText = false;   // "Not Found" begins within NotFoundReach bytes
  bool retried = false;        // the server was asked a second time
  bool hostGivenUp = false;    // not asked: the host had refused or timed out twice
  bool noTarget = false;       // a redirect answer (3xx) that named no target
  int status = 0;              // of the final answer; 0 when none came
  int retryAfterSeconds = -1;  // what the final answer's Retry-After asked for
  std::size_t bytes = 0;       // bytes read
  // Where redirects ended, or the target not followed (RedirectScheme); empty
  // when no redirect came.
  std::string finalUrl;
  // The status is one the user takes as found (TAcceptedStatuses); set where
  // the link is judged, never kept in a cache, so that it follows this run's
  // settings.
  bool accepted = false;
  std::int64_t cachedSeconds = -1;  // how long ago a kept result was checked; -1: checked now

  // The classic result: the bytes read, or one of the rr values.
  int Result() const;
  // One line for people: "HTTP 404", "timed out", "HTTP 200, \"Not Found\" in
  // the answer", "HTTP 200 after redirect to http://host/new.htm", "HTTP 200,
  // cached 3 h ago", ...
  std::string Reason() const;
  // The reason's code: the failure's, else what the answer said.
  TReasonCode Code() const;
};

// HTTP statuses the user takes as found whatever the rules make of them, such
// as a 403 from a site that turns robots away. Only an answer counts: a
// failure that kept it away (a time-out, too many redirects) is never
// accepted, nor an answer that begins with "Not Found" (its text, not its
// status, judges it).
struct TAcceptedStatuses {
  std::vector<std::pair<int, int>> ranges;  // first and last, both taken
  bool Takes(const TCheckOutcome& outcome) const;
};

// The lowest and highest status a range may name.
inline constexpr int kLowestStatus = 100;
inline constexpr int kHighestStatus = 999;

// Reads "200..299,403": statuses and ranges FIRST..LAST separated by commas.
// Returns why the text is not such a list ("" when it is), with what it read in
// statuses.
std::string ParseAcceptedStatuses(std::string_view text, TAcceptedStatuses& statuses);

// An age for people in the largest unit it holds once: "40 s", "5 min",
// "3 h", "1 day", "12 days".
std::string AgeText(std::int64_t seconds);

// What any rules make of an answer whose status speaks for itself: an accepted
// status is found; a page that is gone (404, 410), a redirect without a target,
// or a server that failed twice (5xx asked again), is broken whatever the link's
// name; a 5xx that was not asked again proves nothing. Empty for every other
// outcome.
std::optional<TLinkState> StateByStatus(const TCheckOutcome& outcome);

// The outcome of one read whose bytes are in bytes[0, read.count).
TCheckOutcome OutcomeOfRead(const THttpReadResult& read, const char* bytes);

// How long to wait before asking again after this read, or -1 for no second
// request: 429 and 503 that ask for at most RetryAfterLimitSeconds, and any
// other 5xx (after its Retry-After, or defaultWaitMs when it names none).
int RetryWaitMs(const THttpReadResult& read, int defaultWaitMs);
