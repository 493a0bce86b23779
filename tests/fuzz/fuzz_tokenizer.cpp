// The tokenizer must never read outside its buffer (AddressSanitizer watches
// every byte) and its tokens, texts and line numbers must not depend on how
// the stream splits its reads: one byte per read gives what one read gives.
#include <cstdint>
#include <string>

#include "Exceptions.h"
#include "Newparse.h"
#include "Streams.h"

namespace {

class OneByteStream : public TStringStream {
 public:
  using TStringStream::TStringStream;
  std::size_t Read(void* buffer, std::size_t count) override {
    return TStringStream::Read(buffer, count ? 1 : 0);
  }
};

// Every token as "kind line text", and the error that stopped the walk.
std::string Walk(TStream& stream) {
  std::string out;
  try {
    THtmlParser p(stream);
    for (; p.Token() != tokEOF; p.NextToken())
      out += std::to_string(p.Token()) + ' ' + std::to_string(p.LineNo()) + ' ' + p.TokenString() +
             '\n';
  } catch (const EParserError& e) {
    out += e.what();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  TStringStream whole(text);
  OneByteStream bytes(text);
  if (Walk(whole) != Walk(bytes)) __builtin_trap();
  return 0;
}
