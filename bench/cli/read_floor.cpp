// The reader floor: reads every file named on standard input (one a line) in
// 64 KiB blocks and prints the bytes read, so that a map's time can be set
// against the cost of only reading the same pages.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

int main() {
  static char block[64 * 1024];
  unsigned long long total = 0;
  std::string name;
  while (std::getline(std::cin, name)) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;)
      total += static_cast<unsigned long long>(n);
    ::close(fd);
  }
  std::printf("%llu\n", total);
  return 0;
}
