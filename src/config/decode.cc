/*
 * Turns one raw configuration value into a text, a 64-bit integer or a boolean. A YAML node first
 * goes through resolve, which settles from its tag, quoting and spelling whether it is text, a
 * boolean, an integer or a float; each converter then maps that variant to its own target.
 * Environment text skips resolve and counts as text, so it meets the same parsing as a quoted YAML
 * value. Mappings and lists are errors for all three converters.
 */
#include "config/decode.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <variant>

#include "util/format.h"
#include "util/numbers.h"

namespace talvex::config {

namespace {

// What a YAML scalar means before it meets its field: plain words may be
// booleans or numbers, everything else is text.
using Scalar = std::variant<std::string, bool, int64_t, double>;

// Guards strtod, which alone would also take "0x1p3" or "inf" and stop quietly at trailing junk.
bool isFloatSyntax(const std::string& s) {
  // [-+]? ( \.[0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  }
  // Digits on both sides of the point count together, so ".5" and "5." pass while "." and "+" do
  // not.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exp;
    // An exponent mark needs digits after it: "1e" and "1e+" stay text.
    if (exp == 0) return false;
  }
  return i == s.size();
}

Scalar resolve(const yaml::Node& n) {
  const std::string& t = n.text;
  const std::string& tag = n.tag;
  // An explicit string tag wins over the spelling, so `!!str 123` stays "123".
  if (tag == "!!str" || tag == "tag:yaml.org,2002:str") return t;
  // A quoted scalar carrying a number or boolean tag is read as if plain; other quoted ones stay
  // text.
  const bool typed = n.IsPlainScalar() || tag == "!!int" || tag == "!!float" || tag == "!!bool";
  if (!typed) return t;
  if (t == "true" || t == "True" || t == "TRUE") return true;
  if (t == "false" || t == "False" || t == "FALSE") return false;
  // Integers go before floats because isFloatSyntax accepts "123" too; digits that ParseInt
  // refuses can still become a double.
  if (auto i = util::ParseInt(t)) return *i;
  if (isFloatSyntax(t)) return std::strtod(t.c_str(), nullptr);
  if (t == ".inf" || t == ".Inf" || t == ".INF" || t == "+.inf" || t == "+.Inf" || t == "+.INF")
    return std::numeric_limits<double>::infinity();
  if (t == "-.inf" || t == "-.Inf" || t == "-.INF") return -std::numeric_limits<double>::infinity();
  if (t == ".nan" || t == ".NaN" || t == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  return t;
}

// The shortest decimal form that reads back as the same number, never with
// an exponent (1e3 is "1000", 1.50 is "1.5").
std::string floatText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  // Fixed notation can be long: the largest double has 309 digits and 5e-324 takes 326 characters.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

// Called once scalars and nulls are ruled out, so whatever is not a mapping is named a list.
Error shape(const yaml::Node& n, std::string_view want) {
  return Errorf("expected {}, got {}", want, n.IsMapping() ? "a mapping" : "a list");
}

}  // namespace

Result<std::string> ToText(const RawValue& v) {
  if (v.from == RawValue::From::Env) return v.text;
  const yaml::Node& n = *v.node;
  if (!n.IsScalar() && !n.IsNull()) return shape(n, "a text");
  const Scalar s = resolve(n);
  if (auto* text = std::get_if<std::string>(&s)) return *text;
  // A plain true in a text field becomes "1"; quote it to keep the word.
  if (auto* b = std::get_if<bool>(&s)) return std::string(*b ? "1" : "0");
  if (auto* i = std::get_if<int64_t>(&s)) return std::to_string(*i);
  return floatText(std::get<double>(s));
}

Result<int64_t> ToInt(const RawValue& v) {
  Scalar s;
  if (v.from == RawValue::From::Env) {
    s = v.text;
  } else {
    const yaml::Node& n = *v.node;
    if (!n.IsScalar() && !n.IsNull()) return shape(n, "an integer");
    s = resolve(n);
  }
  if (auto* b = std::get_if<bool>(&s)) return int64_t{*b ? 1 : 0};
  if (auto* i = std::get_if<int64_t>(&s)) return *i;
  if (auto* d = std::get_if<double>(&s)) {
    // The bound is 2^63. Casting NaN, an infinity or anything beyond int64_t would be undefined
    // behaviour, so they are refused first.
    if (!std::isfinite(*d) || std::fabs(*d) >= 9.2233720368547758e18)
      return Errorf("value {} out of range", floatText(*d));
    return static_cast<int64_t>(*d);  // cut towards zero
  }
  const std::string& text = std::get<std::string>(s);
  // Empty text means zero here and false in ToBool, so a variable or quoted value left blank is no
  // parse error.
  if (text.empty()) return int64_t{0};
  return util::ParseInt(text);
}

Result<bool> ToBool(const RawValue& v) {
  Scalar s;
  if (v.from == RawValue::From::Env) {
    s = v.text;
  } else {
    const yaml::Node& n = *v.node;
    if (!n.IsScalar() && !n.IsNull()) return shape(n, "a boolean");
    s = resolve(n);
  }
  if (auto* b = std::get_if<bool>(&s)) return *b;
  if (auto* i = std::get_if<int64_t>(&s)) return *i != 0;
  // NaN compares unequal to 0 and so counts as true.
  if (auto* d = std::get_if<double>(&s)) return *d != 0;
  const std::string& text = std::get<std::string>(s);
  if (text.empty()) return false;
  return util::ParseBool(text);
}

}  // namespace talvex::config
