#include "LinkFilter.h"

#include <re2/re2.h>

namespace {

// Names are bytes, not always UTF-8: taken as Latin-1, every byte is one
// character, so "." and a class match any byte as they do in a byte string.
RE2::Options patternOptions() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  return options;
}

std::vector<std::unique_ptr<RE2>> compile(const std::vector<std::string>& patterns) {
  std::vector<std::unique_ptr<RE2>> out;
  out.reserve(patterns.size());
  for (const std::string& p : patterns) out.push_back(std::make_unique<RE2>(p, patternOptions()));
  return out;
}

bool anyMatches(const std::vector<std::unique_ptr<RE2>>& expressions, const std::string& a,
                const std::string& b) {
  for (const auto& e : expressions)
    if (RE2::PartialMatch(a, *e) || (!b.empty() && RE2::PartialMatch(b, *e))) return true;
  return false;
}

}  // namespace

struct TLinkFilter::TCompiled {
  std::vector<std::unique_ptr<RE2>> excludes;
  std::vector<std::unique_ptr<RE2>> includes;
  std::vector<std::unique_ptr<RE2>> paths;
};

std::string FilterPatternError(const std::string& pattern) {
  const RE2 check(pattern, patternOptions());
  return check.ok() ? std::string() : check.error();
}

TLinkFilter::TLinkFilter(const std::vector<std::string>& excludes,
                         const std::vector<std::string>& includes,
                         const std::vector<std::string>& excludedPaths)
    : compiled_(std::make_unique<TCompiled>(
          TCompiled{compile(excludes), compile(includes), compile(excludedPaths)})) {}

TLinkFilter::~TLinkFilter() = default;

bool TLinkFilter::Excludes(const std::string& link, const std::string& target) const {
  // Include is the exception to exclude, as in other checkers: --exclude
  // example.org --include example.org/docs checks the docs alone of that host.
  if (anyMatches(compiled_->includes, link, target)) return false;
  if (compiled_->excludes.empty()) return !compiled_->includes.empty();
  return anyMatches(compiled_->excludes, link, target);
}

bool TLinkFilter::ExcludesPage(const std::string& sitePath) const {
  return anyMatches(compiled_->paths, sitePath, "");
}

bool TLinkFilter::Empty() const {
  return compiled_->excludes.empty() && compiled_->includes.empty() && compiled_->paths.empty();
}
