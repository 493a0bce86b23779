#include "CheckOutcome.h"

#include <string_view>

#include "HttpClient.h"

namespace {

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
    case TCheckFailure::ReadFailed:
      break;
  }
  return "read failed";
}

bool refusal(int status) { return status == 401 || status == 403 || status == 429; }

}  // namespace

int TCheckOutcome::Result() const {
  if (failure == TCheckFailure::NoRequest) return rrNoRequest;
  if (failure != TCheckFailure::None) return rrReadFailed;
  if (refusal(status)) return rrRefused;
  if (status >= 400 || notFoundText) return rrNotFound;
  return static_cast<int>(bytes);
}

std::string TCheckOutcome::Reason() const {
  if (failure != TCheckFailure::None) {
    std::string text = failureText(failure);
    if (hostGivenUp)
      text += failure == TCheckFailure::Refused ? " (an earlier request to this host was refused)"
                                                : " (two earlier requests to this host timed out)";
    return text;
  }
  std::string text = status > 0 ? "HTTP " + std::to_string(status) : std::string("no status");
  if (notFoundText) {
    text += ", \"Not Found\" in the answer";
  } else if (bytes == 0 && status < 400) {
    text += ", empty answer";
  }
  if (retried) text += ", asked twice";
  if (!retried && status >= 500 && retryAfterSeconds > kRetryAfterLimitSeconds)
    text += ", asked to wait " + std::to_string(retryAfterSeconds) + " s";
  if (!finalUrl.empty()) text += " after redirect to " + finalUrl;
  if (cachedSeconds >= 0) text += ", cached " + AgeText(cachedSeconds) + " ago";
  return text;
}

std::string AgeText(std::int64_t seconds) {
  // The largest unit the age holds once, rounded down: "59 s", "1 min", "23 h".
  constexpr std::int64_t kMinute = 60, kHour = 60 * kMinute, kDay = 24 * kHour;
  if (seconds < kMinute) return std::to_string(seconds) + " s";
  if (seconds < kHour) return std::to_string(seconds / kMinute) + " min";
  if (seconds < kDay) return std::to_string(seconds / kHour) + " h";
  const std::int64_t days = seconds / kDay;
  return std::to_string(days) + (days == 1 ? " day" : " days");
}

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
    case TCheckFailure::ReadFailed:
      return TReasonCode::ReadFailed;
  }
  return notFoundText && status < 400 ? TReasonCode::NotFoundText : TReasonCode::HttpStatus;
}

std::optional<TLinkState> StateByStatus(const TCheckOutcome& outcome) {
  if (outcome.failure != TCheckFailure::None) return std::nullopt;
  if (outcome.status == 404 || outcome.status == 410) return TLinkState::Broken;
  if (outcome.status >= 500 && outcome.status <= 599)
    return outcome.retried ? TLinkState::Broken : TLinkState::Unverified;
  return std::nullopt;
}

TCheckOutcome OutcomeOfRead(const THttpReadResult& read, const char* bytes) {
  TCheckOutcome outcome;
  outcome.status = read.status;
  outcome.bytes = read.count;
  outcome.retryAfterSeconds =
      read.retryAfterSeconds > 999999 ? 999999 : static_cast<int>(read.retryAfterSeconds);
  if (read.redirects > 0) outcome.finalUrl = read.finalUrl;
  if (!read.ok) {
    outcome.failure = failureOf(read.failure);
    return outcome;
  }
  const auto at = std::string_view(bytes, read.count).find("Not Found");
  outcome.notFoundText = at != std::string_view::npos && at < kNotFoundReach;
  return outcome;
}

int RetryWaitMs(const THttpReadResult& read, int defaultWaitMs) {
  if (!read.ok) return -1;
  const bool askedToWait = read.retryAfterSeconds >= 0;
  if (askedToWait && read.retryAfterSeconds > kRetryAfterLimitSeconds) return -1;
  if (read.status == 429 || read.status == 503) {
    if (askedToWait) return static_cast<int>(read.retryAfterSeconds * 1000);
  }
  if (read.status == 429 || read.status < 500 || read.status > 599) return -1;
  return askedToWait ? static_cast<int>(read.retryAfterSeconds * 1000) : defaultWaitMs;
}
