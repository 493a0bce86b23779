// The report's output block: whatever lies where a block ends (a number, a
// text longer than the block, a single character) reaches the stream whole
// and in order.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

#include "OutputBuffer.h"

namespace {

TEST(OutputBuffer, EveryPieceArrivesWholeWhereverTheBlockEnds) {
  constexpr std::size_t kCapacity = 64;
  const std::string longText(kCapacity * 2 + 5, 'L');
  const std::string blockText(kCapacity, 'B');
  for (std::size_t lead = 0; lead < kCapacity * 2; ++lead) {
    std::ostringstream stream;
    std::string expected(lead, 'a');
    {
      TOutputBuffer out(stream, kCapacity);
      for (std::size_t i = 0; i < lead; ++i) out.Put('a');
      out.Number(std::numeric_limits<std::int64_t>::min());
      expected += std::to_string(std::numeric_limits<std::int64_t>::min());
      out.Write(longText);
      out.Number(std::numeric_limits<std::int64_t>::max());
      out.Write("");
      out.Put(',');
      out.Write(blockText);
      out.Number(0);
      expected += longText + std::to_string(std::numeric_limits<std::int64_t>::max()) + ',' +
                  blockText + '0';
      out.Flush();
      EXPECT_EQ(stream.str(), expected) << "lead " << lead;
      out.Write("tail");
      expected += "tail";
    }  // the rest goes out as the buffer ends
    EXPECT_EQ(stream.str(), expected) << "lead " << lead;
  }
}

}  // namespace
