// Report text on its way to a stream: gathered in one large block and handed
// on in whole blocks, so that a report of millions of records costs a few
// stream calls instead of one per field or per character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string_view>

class TOutputBuffer {
 public:
  static constexpr std::size_t kDefaultCapacity = 512 * 1024;

  explicit TOutputBuffer(std::ostream& out, std::size_t capacity = kDefaultCapacity);
  ~TOutputBuffer();  // flushes
  TOutputBuffer(const TOutputBuffer&) = delete;
  TOutputBuffer& operator=(const TOutputBuffer&) = delete;

  void Write(std::string_view text) {
    if (text.size() <= static_cast<std::size_t>(limit_ - end_)) {
      if (!text.empty()) std::memcpy(end_, text.data(), text.size());
      end_ += text.size();
    } else {
      writeLong(text);
    }
  }
  void Put(char c) {
    if (end_ == limit_) Flush();
    *end_++ = c;
  }
  void Number(std::int64_t value);  // in decimal
  // Hands what is gathered to the stream (not flushing the stream itself).
  void Flush();

 private:
  void writeLong(std::string_view text);

  std::ostream& out_;
  std::unique_ptr<char[]> data_;
  char* end_;
  char* limit_;
};
