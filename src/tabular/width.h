// How many terminal columns a text takes: East Asian wide and full-width
// characters (CJK, kana, Hangul, full-width forms, most emoji) take two,
// combining marks and zero-width characters none, the rest one.
#pragma once

#include <cstddef>
#include <string_view>

namespace talvex::tabular {

size_t DisplayWidth(std::string_view text);

}  // namespace talvex::tabular
