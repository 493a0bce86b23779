#include "Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Exceptions.h"
#include "HtmlTool.h"

namespace {
[[noreturn]] void raiseOpenError(const std::string& fileName, int error) {
  throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(error), error);
}

// One spare read-ahead block per thread. A scan opens page after page, and
// between them the tree grows: a fresh block per page would land on fresh heap
// pages each time, while the spare one stays warm.
thread_local std::unique_ptr<char[]> spareBlock;
}  // namespace

TFileStream::TFileStream(const std::string& fileName) : fileName_(fileName) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; fstat then
  // turns away everything that is not a regular file before a byte is read.
  fd_ = ::open(HostPath(fileName).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) raiseOpenError(fileName, errno);
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd_);
    fd_ = -1;
    raiseOpenError(fileName, error);
  }
  // O_NONBLOCK stays: it changes nothing for the reads of a regular file.
  device_ = st.st_dev;
  inode_ = st.st_ino;
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
  if (ahead_ && !spareBlock) spareBlock = std::move(ahead_);
}

std::size_t TFileStream::readFile(void* buffer, std::size_t count) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, count);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR)
      throw EStreamError("Cannot read file \"" + fileName_ + "\". " + std::strerror(errno));
  }
}

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
  if (aheadPos_ == aheadEnd_) {
    if (count >= kReadAheadSize) return readFile(buffer, count);
    if (!ahead_)  // not zeroed: only read bytes are handed out
      ahead_ =
          spareBlock ? std::move(spareBlock) : std::unique_ptr<char[]>(new char[kReadAheadSize]);
    aheadPos_ = 0;
    aheadEnd_ = readFile(ahead_.get(), kReadAheadSize);
  }
  std::size_t n = std::min(count, aheadEnd_ - aheadPos_);
  std::memcpy(buffer, ahead_.get() + aheadPos_, n);
  aheadPos_ += n;
  return n;
}

std::int64_t TFileStream::SeekRelative(std::int64_t offset) {
  // The file stands aheadEnd_ - aheadPos_ bytes past the position seen by the caller.
  auto held = static_cast<std::int64_t>(aheadEnd_ - aheadPos_);
  if (offset >= -static_cast<std::int64_t>(aheadPos_) && offset <= held) {
    off_t filePos = ::lseek(fd_, 0, SEEK_CUR);
    if (filePos >= 0) {
      aheadPos_ = static_cast<std::size_t>(static_cast<std::int64_t>(aheadPos_) + offset);
      return filePos - static_cast<std::int64_t>(aheadEnd_ - aheadPos_);
    }
  }
  off_t pos = ::lseek(fd_, static_cast<off_t>(offset - held), SEEK_CUR);
  if (pos < 0) throw EStreamError(std::string("Stream seek error: ") + std::strerror(errno));
  aheadPos_ = aheadEnd_ = 0;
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
