// A hash of strings that also takes views, so that a set or map keyed by
// std::string can be searched with a std::string_view without a copy.
#pragma once

#include <functional>
#include <string_view>

struct TTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};
