// Byte streams the tokenizer reads pages through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// A source of bytes with a read and a seek relative to the current position.
class TStream {
 public:
  virtual ~TStream() = default;
  // Reads at most count bytes into buffer; returns the number delivered, 0 at the end.
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  // Moves the position by offset bytes (may be negative); returns the new position.
  virtual std::int64_t SeekRelative(std::int64_t offset) = 0;
};

// A read-only stream over a regular file. A name that cannot be opened, or that
// names anything but a regular file (directory, FIFO, socket, device), raises
// EFOpenError without blocking. Backslashes in the name are taken as slashes.
// A read that fails raises EStreamError with the reason.
// Small reads are served from a read-ahead block, so a page costs few system
// calls; the position seen through Read and SeekRelative stays exact.
class TFileStream : public TStream {
 public:
  explicit TFileStream(const std::string& fileName);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  std::size_t Read(void* buffer, std::size_t count) override;
  std::int64_t SeekRelative(std::int64_t offset) override;
  // The file as the file system knows it: device and inode.
  std::uint64_t Device() const { return device_; }
  std::uint64_t Inode() const { return inode_; }

 private:
  static constexpr std::size_t kReadAheadSize = 64 * 1024;
  std::size_t readFile(void* buffer, std::size_t count);

  std::string fileName_;
  int fd_ = -1;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  std::unique_ptr<char[]> ahead_;  // read from the file, not yet handed out
  std::size_t aheadPos_ = 0;
  std::size_t aheadEnd_ = 0;
};

// A stream over a copy of a text.
class TStringStream : public TStream {
 public:
  explicit TStringStream(std::string text) : text_(std::move(text)) {}
  std::size_t Read(void* buffer, std::size_t count) override;
  std::int64_t SeekRelative(std::int64_t offset) override;

 private:
  std::string text_;
  std::size_t pos_ = 0;
};
