/*
 * Turns the result of an HTTP read into an outcome, and derives from that a classic number, a line
 * for people, a reason code and, where the status decides alone, a link state. OutcomeOfRead fills
 * in what the read itself tells; the marks for a retry, an accepted status or a cached result keep
 * their defaults there. StateByStatus looks at the accepted mark and not at the user's ranges, so
 * the mark has to be set before it is called. RetryWaitMs works on the raw read instead.
 */
#include "CheckOutcome.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "HttpClient.h"

namespace {

// Failures without a case of their own become ReadFailed. NoRequest and RedirectScheme do not come
// out of this mapping.
TCheckFailure failureOf(THttpFailure failure) {
  switch (failure) {
    case THttpFailure::Resolve:
      return TCheckFailure::Resolve;
    case THttpFailure::Refused:
      return TCheckFailure::Refused;
    case THttpFailure::Reset:
      return TCheckFailure::Reset;
    case THttpFailure::Timeout:
      return TCheckFailure::Timeout;
    case THttpFailure::Tls:
      return TCheckFailure::Tls;
    case THttpFailure::Redirects:
      return TCheckFailure::Redirects;
    case THttpFailure::HeaderTooLarge:
      return TCheckFailure::HeaderTooLarge;
    case THttpFailure::Malformed:
      return TCheckFailure::Malformed;
    case THttpFailure::Empty:
      return TCheckFailure::EmptyReply;
    default:
      return TCheckFailure::ReadFailed;
  }
}

const char* failureText(TCheckFailure failure) {
  switch (failure) {
    case TCheckFailure::None:
      return "";
    case TCheckFailure::NoRequest:
      return "no request can be made for this address";
    case TCheckFailure::Resolve:
      return "host name not resolved";
    case TCheckFailure::Refused:
      return "connection refused";
    case TCheckFailure::Reset:
      return "connection reset";
    case TCheckFailure::Timeout:
      return "timed out";
    case TCheckFailure::Tls:
      return "TLS failure";
    case TCheckFailure::Redirects:
      return "too many redirects";
    case TCheckFailure::HeaderTooLarge:
      return "answer header too large";
    case TCheckFailure::Malformed:
      return "malformed answer";
    case TCheckFailure::EmptyReply:
      return "empty reply";
    case TCheckFailure::RedirectScheme:  // Reason names the scheme
    case TCheckFailure::ReadFailed:
      break;
  }
  return "read failed";
}

// Tested before the general "400 and up" rule in Result, so that a 403 gives rrRefused and not
// rrNotFound.
bool refusal(int status) { return status == 401 || status == 403 || status == 429; }

}  // namespace

// The order of the tests decides: a failure outweighs any status, and a refusal outweighs "Not
// Found" in the text. An empty answer with status 200 gives 0, which is neither an error value nor
// a positive count.
int TCheckOutcome::Result() const {
  if (failure == TCheckFailure::NoRequest) return rrNoRequest;
  if (failure != TCheckFailure::None) return rrReadFailed;
  if (refusal(status)) return rrRefused;
  if (status >= 400 || notFoundText) return rrNotFound;
  return static_cast<int>(bytes);
}

std::string TCheckOutcome::Reason() const {
  if (failure == TCheckFailure::RedirectScheme) {
    const auto colon = finalUrl.find(':');
    return "redirect to a " +
           (colon == std::string::npos ? finalUrl : finalUrl.substr(0, colon + 1)) +
           " address not followed";
  }
  if (failure != TCheckFailure::None) {
    std::string text = failureText(failure);
    if (hostGivenUp)
      text += failure == TCheckFailure::Refused ? " (an earlier request to this host was refused)"
                                                : " (two earlier requests to this host timed out)";
    // A failure at a redirect's target is that target's, not the link's host.
    if (!finalUrl.empty() && failure != TCheckFailure::Redirects)
      text += " after redirect to " + finalUrl;
    return text;
  }
  if (noTarget) return "redirect without a target";
  std::string text = status > 0 ? "HTTP " + std::to_string(status) : std::string("no status");
  // The two remarks exclude each other, and an empty answer is mentioned just for statuses below
  // 400, where a body would be expected.
  if (notFoundText) {
    text += ", \"Not Found\" in the answer";
  } else if (bytes == 0 && status < 400) {
    text += ", empty answer";
  }
  if (retried) text += ", asked twice";
  // Explains why a server error was not asked again: a 503 that names 60 s is over the limit and
  // reads "HTTP 503, asked to wait 60 s".
  if (!retried && status >= 500 && retryAfterSeconds > kRetryAfterLimitSeconds)
    text += ", asked to wait " + std::to_string(retryAfterSeconds) + " s";
  if (!finalUrl.empty()) text += " after redirect to " + finalUrl;
  if (accepted) text += ", accepted";
  // A negative age marks a result checked now, so 0 still counts as cached and reads "cached 0 s
  // ago".
  if (cachedSeconds >= 0) text += ", cached " + AgeText(cachedSeconds) + " ago";
  return text;
}

std::string AgeText(std::int64_t seconds) {
  // The largest unit the age holds once, rounded down: "59 s", "1 min", "23 h".
  constexpr std::int64_t kMinute = 60, kHour = 60 * kMinute, kDay = 24 * kHour;
  // The units are tried from the smallest up and the division drops the rest: 7199 s is 7199 /
  // 3600 = 1 h, and 86400 s is the first age told in days.
  if (seconds < kMinute) return std::to_string(seconds) + " s";
  if (seconds < kHour) return std::to_string(seconds / kMinute) + " min";
  if (seconds < kDay) return std::to_string(seconds / kHour) + " h";
  const std::int64_t days = seconds / kDay;
  return std::to_string(days) + (days == 1 ? " day" : " days");
}

// Without a default case, an answer that did arrive leaves the switch and is judged by its status
// and text below.
TReasonCode TCheckOutcome::Code() const {
  switch (failure) {
    case TCheckFailure::None:
      break;
    case TCheckFailure::NoRequest:
      return TReasonCode::NoRequest;
    case TCheckFailure::Resolve:
      return TReasonCode::HostNotResolved;
    case TCheckFailure::Refused:
      return TReasonCode::Refused;
    case TCheckFailure::Reset:
      return TReasonCode::Reset;
    case TCheckFailure::Timeout:
      return TReasonCode::Timeout;
    case TCheckFailure::Tls:
      return TReasonCode::Tls;
    case TCheckFailure::Redirects:
      return TReasonCode::TooManyRedirects;
    case TCheckFailure::HeaderTooLarge:
      return TReasonCode::HeaderTooLarge;
    case TCheckFailure::Malformed:
      return TReasonCode::MalformedAnswer;
    case TCheckFailure::EmptyReply:
      return TReasonCode::EmptyReply;
    case TCheckFailure::RedirectScheme:
    case TCheckFailure::ReadFailed:
      return TReasonCode::ReadFailed;
  }
  // An error status outweighs the text: a 404 page that says "Not Found" gives HttpStatus, a 200
  // page with the same words gives NotFoundText.
  return notFoundText && status < 400 ? TReasonCode::NotFoundText : TReasonCode::HttpStatus;
}

bool TAcceptedStatuses::Takes(const TCheckOutcome& outcome) const {
  if (outcome.failure != TCheckFailure::None || outcome.status <= 0 || outcome.notFoundText)
    return false;
  for (const auto& [first, last] : ranges)
    if (outcome.status >= first && outcome.status <= last) return true;
  return false;
}

// Clears the old ranges first. On an error, the items read before the faulty one stay in statuses,
// so a caller has to look at the returned text before using them.
std::string ParseAcceptedStatuses(std::string_view text, TAcceptedStatuses& statuses) {
  statuses.ranges.clear();
  // One status of three digits; advances at.
  auto status = [&text](std::size_t& at, int& value) {
    const char* begin = text.data() + at;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    // Requiring three characters turns away "20" and "2000"; the lower bound also turns away "099"
    // and "-12". On failure at stays where it was.
    if (ec != std::errc() || ptr - begin != 3 || value < kLowestStatus || value > kHighestStatus)
      return false;
    at += static_cast<std::size_t>(ptr - begin);
    return true;
  };
  const std::string allowed = "an HTTP status from " + std::to_string(kLowestStatus) + " to " +
                              std::to_string(kHighestStatus) + " or a range FIRST..LAST";
  std::size_t at = 0;
  // For "200..299,403" the first pass stores 200 to 299 and sets at to 9, the second stores 403
  // and sets at to 13, past the 12 characters. The body runs at least once, so an empty text is an
  // error.
  do {
    const std::size_t itemStart = at;
    const std::size_t itemEnd = std::min(text.find(',', at), text.size());
    const std::string item(text.substr(itemStart, itemEnd - itemStart));
    int first = 0, last = 0;
    if (!status(at, first)) return "'" + item + "' is not " + allowed;
    // A single status is stored as a range of one, 403 as 403 to 403.
    last = first;
    if (text.substr(at, 2) == "..") {
      at += 2;
      if (!status(at, last)) return "'" + item + "' is not " + allowed;
      if (last < first) return "the range '" + item + "' ends before it begins";
    }
    // Anything left before the comma, as in "200x", spoils the item.
    if (at != itemEnd) return "'" + item + "' is not " + allowed;
    statuses.ranges.emplace_back(first, last);
    // After a trailing comma at equals the text's size, so the loop runs once more and reports the
    // empty item.
    at = itemEnd + 1;
  } while (at <= text.size());
  return "";
}

std::optional<TLinkState> StateByStatus(const TCheckOutcome& outcome) {
  if (outcome.failure != TCheckFailure::None) return std::nullopt;
  // Stands before the status tests so that a 404 the user accepts is found, not broken.
  if (outcome.accepted) return TLinkState::Found;
  if (outcome.status == 404 || outcome.status == 410 || outcome.noTarget) return TLinkState::Broken;
  if (outcome.status >= 500 && outcome.status <= 599)
    return outcome.retried ? TLinkState::Broken : TLinkState::Unverified;
  // What is left, such as 200 or 403, is for the link rules to judge by their own measure.
  return std::nullopt;
}

TCheckOutcome OutcomeOfRead(const THttpReadResult& read, const char* bytes) {
  TCheckOutcome outcome;
  outcome.status = read.status;
  outcome.bytes = read.count;
  // Capped before the narrowing to int; a negative value, which means no Retry-After, passes
  // unchanged.
  outcome.retryAfterSeconds =
      read.retryAfterSeconds > 999999 ? 999999 : static_cast<int>(read.retryAfterSeconds);
  if (read.redirects > 0) outcome.finalUrl = read.finalUrl;
  // A failed read keeps its status, byte count and redirect address, but its bytes are not
  // searched.
  if (!read.ok) {
    outcome.failure = failureOf(read.failure);
    return outcome;
  }
  // 304 answers a conditional request, which the check never makes.
  outcome.noTarget =
      read.status >= 300 && read.status <= 399 && read.status != 304 && read.location.empty();
  // The first match is enough: if it begins beyond the reach, any later one does too.
  const auto at = std::string_view(bytes, read.count).find("Not Found");
  outcome.notFoundText = at != std::string_view::npos && at < kNotFoundReach;
  return outcome;
}

// Examples: 429 without Retry-After gives -1, 503 with 5 s gives 5000, 500 with 11 s gives -1, and
// 503 without Retry-After gets defaultWaitMs.
int RetryWaitMs(const THttpReadResult& read, int defaultWaitMs) {
  if (!read.ok) return -1;
  const bool askedToWait = read.retryAfterSeconds >= 0;
  // This limit also keeps the products below small: at most 10 * 1000 ms.
  if (askedToWait && read.retryAfterSeconds > kRetryAfterLimitSeconds) return -1;
  if (read.status == 429 || read.status == 503) {
    if (askedToWait) return static_cast<int>(read.retryAfterSeconds * 1000);
  }
  if (read.status == 429 || read.status < 500 || read.status > 599) return -1;
  return askedToWait ? static_cast<int>(read.retryAfterSeconds * 1000) : defaultWaitMs;
}
