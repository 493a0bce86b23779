// The reader floor: reads every file named on standard input (one a line) in
// 64 KiB blocks and prints the bytes read, so that a map's time can be set
// against the cost of only reading the same pages. With a thread count N
// (read_floor N), N threads share the files, each taking the next unread name,
// so that a map on N threads has its own floor.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  std::vector<std::string> names;
  for (std::string name; std::getline(std::cin, name);) names.push_back(name);

  std::atomic<size_t> next{0};
  std::atomic<unsigned long long> total{0};
  auto reader = [&] {
    std::vector<char> block(64 * 1024);
    unsigned long long bytes = 0;
    for (size_t i; (i = next.fetch_add(1)) < names.size();) {
      const int fd = ::open(names[i].c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      for (ssize_t n; (n = ::read(fd, block.data(), block.size())) > 0;)
        bytes += static_cast<unsigned long long>(n);
      ::close(fd);
    }
    total += bytes;
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(reader);
  reader();
  for (auto& t : pool) t.join();
  std::printf("%llu\n", total.load());
  return 0;
}
