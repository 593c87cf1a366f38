// Lexical path operations: no file-system access.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace talvex::util {

// Shortest equivalent path: repeated separators become one, "." parts are
// dropped, ".." removes the part before it (and stays at the front of a
// relative path), a trailing "/" goes; "" becomes ".".
std::string Clean(std::string_view path);

// The parts between the separators, first to last, without the empty and
// "." ones: "/a//./b/" gives a, b. ".." stays a part; only Clean resolves it.
std::vector<std::string_view> Parts(std::string_view path);

// Joins the non-empty elements with "/" and cleans the result; "" when all
// elements are empty.
std::string Join(std::string_view a, std::string_view b);

// Everything before the last "/", cleaned; "." when there is none.
std::string Dir(std::string_view path);

// The last element, trailing slashes ignored; "." for "", "/" for "/".
std::string Base(std::string_view path);

}  // namespace talvex::util
