#include "OutputBuffer.h"

#include <charconv>

TOutputBuffer::TOutputBuffer(std::ostream& out, std::size_t capacity)
    : out_(out), data_(new char[capacity < 64 ? 64 : capacity]) {
  end_ = data_.get();
  limit_ = end_ + (capacity < 64 ? 64 : capacity);
}

TOutputBuffer::~TOutputBuffer() { Flush(); }

void TOutputBuffer::Number(std::int64_t value) {
  // 20 characters hold any 64-bit number with its sign.
  if (limit_ - end_ < 20) Flush();
  end_ = std::to_chars(end_, limit_, value).ptr;
}

void TOutputBuffer::Flush() {
  if (end_ == data_.get()) return;
  out_.write(data_.get(), end_ - data_.get());
  end_ = data_.get();
}

void TOutputBuffer::writeLong(std::string_view text) {
  Flush();
  // Text as large as the block goes on without a copy.
  if (text.size() >= static_cast<std::size_t>(limit_ - end_)) {
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
    return;
  }
  std::memcpy(end_, text.data(), text.size());
  end_ += text.size();
}
