/*
 * Turns link kinds, states and reason codes into the words and texts of reports, a state's word
 * back into its state, and an errno value into a reason code. The name lookups index constant
 * tables by the enumerator's number, so each table must keep its enum's order. The views they
 * return point at string literals and stay valid throughout the run.
 */
#include "LinkVerdict.h"

#include <array>
#include <cerrno>

namespace {

// A row holds no code of its own; its position alone ties it to one.
struct TReasonNames {
  std::string_view word;
  std::string_view text;
};

// In the order of TReasonCode.
constexpr auto kReasons = std::to_array<TReasonNames>({
    {"", ""},
    {"not_found", "not found"},
    {"not_opened", "cannot be opened"},
    {"is_directory", "is a directory"},
    {"permission_denied", "permission denied"},
    {"symlink_loop", "symbolic link loop"},
    {"not_read_to_end", "not read to its end"},
    {"page_warning", "its links may not all have been read"},
    {"missing_anchor", "missing anchor"},
    {"invalid_url", "not a valid URL"},
    {"link_too_long", "link longer than 64 KiB, not read"},
    {"other_host", "a file on another host"},
    {"no_host", "no host in the address"},
    {"http_status", "HTTP status"},
    {"not_found_text", "\"Not Found\" in the answer"},
    {"no_request", "no request can be made for this address"},
    {"host_not_resolved", "host name not resolved"},
    {"refused", "connection refused"},
    {"reset", "connection reset"},
    {"timeout", "timed out"},
    {"tls", "TLS failure"},
    {"too_many_redirects", "too many redirects"},
    {"header_too_large", "answer header too large"},
    {"malformed_answer", "malformed answer"},
    {"empty_reply", "empty reply"},
    {"read_failed", "read failed"},
    {"robots_disallowed", "disallowed by robots.txt"},
    {"page_limit", "not read: the crawl reached its page limit (--max-pages)"},
    {"served_file_link", "a file: link on a page served over HTTP: never read"},
});

// Catches a missing or extra row, but not two swapped ones. None is 0 and ServedFileLink 28, so 29
// rows are needed.
static_assert(kReasons.size() == static_cast<std::size_t>(kLastReasonCode) + 1,
              "one row per reason code");

}  // namespace

std::string_view LinkKindName(TLinkKind kind) {
  static constexpr std::array<std::string_view, 6> kNames = {"page", "web",    "mail",
                                                             "news", "anchor", "other"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::string_view LinkStateName(TLinkState state) {
  // A state added without a name here would still compile and read as an empty view.
  static constexpr std::array<std::string_view, kLinkStateCount> kNames = {"unchecked", "found",
                                                                           "broken", "unverified"};
  return kNames[static_cast<std::size_t>(state)];
}

// Searches through LinkStateName, so both directions share one table. The match is exact: "broken"
// gives Broken at i = 2, "Broken" gives nullopt.
std::optional<TLinkState> LinkStateByName(std::string_view name) {
  for (int i = 0; i < kLinkStateCount; ++i) {
    const auto state = static_cast<TLinkState>(i);
    if (LinkStateName(state) == name) return state;
  }
  return std::nullopt;
}

std::string_view ReasonCodeName(TReasonCode code) {
  return kReasons[static_cast<std::size_t>(code)].word;
}

std::string_view ReasonCodeText(TReasonCode code) {
  return kReasons[static_cast<std::size_t>(code)].text;
}

TReasonCode ReasonOfFileError(int error) {
  switch (error) {
    case ENOENT:
    // A path that runs through a plain file, or a name over the system's limit, can name no
    // existing file either.
    case ENOTDIR:
    case ENAMETOOLONG:
      return TReasonCode::NotFound;
    case EISDIR:
      return TReasonCode::IsDirectory;
    case EACCES:
    case EPERM:
      return TReasonCode::PermissionDenied;
    case ELOOP:
      return TReasonCode::SymlinkLoop;
    default:
      return TReasonCode::NotOpened;
  }
}
