// The path helpers take any text: nothing raises; DirPart and NamePart split a
// name without losing a byte; FullPath of its own result changes nothing; and
// RelativePath between two absolute names leads back to the second.
#include <cstdint>
#include <string>

#include "HtmlTool.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\n');
  const std::string a = input.substr(0, cut);
  const std::string b = cut == std::string::npos ? std::string() : input.substr(cut + 1);

  for (const std::string& name : {a, b}) {
    check(DirPart(name) + NamePart(name) == name);
    const std::string full = FullPath(name);
    if (!full.empty()) check(FullPath(full) == full);
    (void)DrivePart(name);
    (void)ResolvePath(name, name);
  }
  (void)RelativePath(a, b);

  // Two absolute POSIX names: the relative path, taken from the first one's
  // directory, names the second.
  const std::string from = FullPath("/" + a);
  const std::string to = FullPath("/" + b);
  if (from.empty() || to.empty()) return 0;
  const std::string back = FullPath(DirPart(from) + RelativePath(from, to));
  if (!back.empty()) check(back == to);
  return 0;
}
