#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TextTable.h"

namespace {

// Many texts, near-copies among them, through several growths of the table:
// equal texts share one number, each number keeps its text and its address,
// and an emptied table starts again from the empty text alone.
TEST(TextTable, EqualTextsShareANumberThatKeepsItsTextThroughGrowth) {
  TTextTable table;
  EXPECT_EQ(table.Intern(""), 0u);
  std::vector<std::uint32_t> numbers;
  std::vector<const std::string*> addresses;
  const auto text = [](int i) { return "../docs/page" + std::to_string(i) + ".html#top"; };
  for (int i = 0; i < 20000; ++i) {
    numbers.push_back(table.Intern(text(i)));
    addresses.push_back(&table.At(numbers.back()));
    EXPECT_EQ(table.Intern(text(i / 2)), numbers[static_cast<std::size_t>(i / 2)]);
  }
  for (int i = 0; i < 20000; ++i) {
    const auto k = static_cast<std::size_t>(i);
    ASSERT_EQ(table.Intern(text(i)), numbers[k]);
    ASSERT_EQ(&table.At(numbers[k]), addresses[k]);
    ASSERT_EQ(table.At(numbers[k]), text(i));
  }
  EXPECT_EQ(table.Intern(std::string("a\0b", 3)), table.Intern(std::string("a\0b", 3)));
  EXPECT_NE(table.Intern(std::string("a\0b", 3)), table.Intern("a"));
  table.Clear();
  EXPECT_EQ(table.Intern(""), 0u);
  EXPECT_EQ(table.Intern("new"), 1u);
  EXPECT_EQ(table.At(1), "new");
}

}  // namespace
