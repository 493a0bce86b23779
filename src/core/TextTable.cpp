/*
 * Looks a text up by its hash in a table of slots, and moves only one not found into a chunk under
 * the next number, which its slot then records.
 */
#include "TextTable.h"

#include <functional>
#include <string_view>

namespace {
std::uint64_t hashOf(std::string_view text) { return std::hash<std::string_view>{}(text); }
std::uint32_t tagOf(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
}  // namespace

TTextTable::TTextTable() { Intern(std::string()); }

void TTextTable::Clear() {
  std::vector<std::unique_ptr<std::string[]>>().swap(chunks_);
  std::vector<std::uint64_t>().swap(slots_);
  count_ = 0;
  // A new node's target is number 0, so that number must be readable again at once.
  Intern(std::string());
}

void TTextTable::rehash(std::size_t slots) {
  std::vector<std::uint64_t> grown(slots, 0);
  const std::size_t mask = slots - 1;
  // Slots keep only the hash's high half, but positions come from its low bits, so each text is
  // hashed again.
  for (std::uint32_t number = 0; number < count_; ++number) {
    const std::uint64_t hash = hashOf(At(number));
    std::size_t i = hash & mask;
    while (grown[i] != 0) i = (i + 1) & mask;
    grown[i] = std::uint64_t{tagOf(hash)} << 32 | (number + 1);
  }
  slots_.swap(grown);
}

std::uint32_t TTextTable::Intern(std::string text) {
  // Growing comes before the search, because the free slot found below is filled later: with 32
  // texts in 64 slots, the next call makes it 128.
  if (2 * (std::size_t{count_} + 1) > slots_.size())
    rehash(slots_.empty() ? 64 : 2 * slots_.size());
  const std::uint64_t hash = hashOf(text);
  const std::uint32_t tag = tagOf(hash);
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  for (; slots_[i] != 0; i = (i + 1) & mask) {
    const std::uint64_t slot = slots_[i];
    const auto number = static_cast<std::uint32_t>(slot) - 1;
    // Different texts can share a tag, so the text itself decides.
    if (tagOf(slot) == tag && At(number) == text) return number;
  }
  if (count_ == chunks_.size() * kChunkSize)
    chunks_.push_back(std::make_unique<std::string[]>(kChunkSize));
  const std::uint32_t number = count_;
  chunks_[number >> kChunkBits][number & (kChunkSize - 1)] = std::move(text);
  slots_[i] = std::uint64_t{tag} << 32 | (number + 1);
  ++count_;
  return number;
}
