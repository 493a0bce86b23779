#include "Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Exceptions.h"

namespace {
std::string hostName(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

[[noreturn]] void raiseOpenError(const std::string& fileName, int error) {
  throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(error));
}
}  // namespace

TFileStream::TFileStream(const std::string& fileName) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; fstat then
  // turns away everything that is not a regular file before a byte is read.
  fd_ = ::open(hostName(fileName).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) raiseOpenError(fileName, errno);
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd_);
    fd_ = -1;
    raiseOpenError(fileName, error);
  }
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, count);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return 0;  // a failed read delivers nothing
  }
}

std::int64_t TFileStream::SeekRelative(std::int64_t offset) {
  off_t pos = ::lseek(fd_, static_cast<off_t>(offset), SEEK_CUR);
  if (pos < 0) throw EStreamError(std::string("Stream seek error: ") + std::strerror(errno));
  return pos;
}

std::size_t TStringStream::Read(void* buffer, std::size_t count) {
  std::size_t n = std::min(count, text_.size() - pos_);
  std::memcpy(buffer, text_.data() + pos_, n);
  pos_ += n;
  return n;
}

std::int64_t TStringStream::SeekRelative(std::int64_t offset) {
  std::int64_t pos = static_cast<std::int64_t>(pos_) + offset;
  pos = std::clamp<std::int64_t>(pos, 0, static_cast<std::int64_t>(text_.size()));
  pos_ = static_cast<std::size_t>(pos);
  return pos;
}
