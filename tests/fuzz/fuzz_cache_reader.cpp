// Whatever the --cache file holds, reading it neither fails nor costs more
// than its lines, and what is kept of it survives a save: the input is loaded,
// a line recorded, old ones expired, the rest saved, and the saved file loads
// again to the same entries without a word.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "ResultCache.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// A directory of this process's own for the two files, removed at exit.
const std::string& workDir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/sitelark-fuzz-cache-XXXXXX";
    check(::mkdtemp(pattern) != nullptr);
    std::string made = pattern;
    static const std::string removeAtExit = made;
    std::atexit([] {
      ::unlink((removeAtExit + "/in").c_str());
      ::unlink((removeAtExit + "/out").c_str());
      ::rmdir(removeAtExit.c_str());
    });
    return made;
  }();
  return dir;
}

void writeInput(const std::string& name, const std::uint8_t* data, std::size_t size) {
  FILE* file = std::fopen(name.c_str(), "wb");
  check(file != nullptr);
  check(std::fwrite(data, 1, size, file) == size);
  check(std::fclose(file) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string in = workDir() + "/in", out = workDir() + "/out";
  writeInput(in, data, size);
  TResultCache first;
  first.Load(in, [](const std::string&) {});  // a warning is fine here
  first.FreshFound("http://a/", 0, 1);
  // A line recorded over one read, and the old ones expired, go through the
  // save's merge of the lines read with those added.
  first.Record("http://a/", TCheckOutcome{}, TLinkState::Found, 5);
  if (size > 0) first.Expire(data[0], 100);
  check(first.Save(out, {}).empty());
  TResultCache second;
  second.Load(out, [](const std::string&) { check(false); });
  check(second == first);
  return 0;
}
