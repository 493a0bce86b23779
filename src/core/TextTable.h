// The texts a tree shares: each distinct text kept once, numbered in the order
// it came, at an address that lasts until the table is emptied. A site's
// millions of links name some hundred thousand texts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TTextTable {
 public:
  TTextTable();
  // The number of text, added when new; the empty text is number 0.
  std::uint32_t Intern(std::string text);
  const std::string& At(std::uint32_t number) const {
    return chunks_[number >> kChunkBits][number & (kChunkSize - 1)];
  }
  // Every text but the empty one goes, and the memory with them.
  void Clear();

 private:
  static constexpr unsigned kChunkBits = 10;
  static constexpr std::uint32_t kChunkSize = std::uint32_t{1} << kChunkBits;
  void rehash(std::size_t slots);

  // The texts in blocks that never move, so that their addresses last.
  std::vector<std::unique_ptr<std::string[]>> chunks_;
  // Open addressing, at most half full: a slot holds the high 32 bits of its
  // text's hash and the text's number plus 1 (0: a free slot). A text costs
  // its string and one or two slots instead of a node of a hash set.
  std::vector<std::uint64_t> slots_;
  std::uint32_t count_ = 0;
};
