/*
 * Runs one table of inputs through ToText, ToInt and ToBool and checks, for each, whether it
 * succeeds and with what value. The helpers build the two kinds of RawValue: one parses a small
 * YAML document, so quoting in the table matters, the other carries plain text.
 */
#include "config/decode.h"

#include <gtest/gtest.h>

namespace talvex::config {
namespace {

// Converts `value` as written in a YAML file, or as an environment text.
RawValue fromYaml(const std::string& value, yaml::Node* holder) {
  auto doc = yaml::Parse("k: " + value + "\n");
  EXPECT_TRUE(doc.ok()) << value;
  *holder = *doc->Find("k");
  // RawValue only points at its node, and the parsed document ends with this function, so the node
  // is copied into the caller's holder.
  RawValue v;
  v.from = RawValue::From::Yaml;
  v.node = holder;
  return v;
}

RawValue fromEnv(const std::string& text) {
  // Relies on RawValue starting out as From::Env.
  RawValue v;
  v.text = text;
  return v;
}

TEST(DecodeTest, LenientConversions) {
  struct Case {
    const char* value;
    bool yaml;  // written in the file (else: an environment text)
    const char* text;   // nullptr: conversion to text fails
    const char* integer;  // decimal expectation, nullptr: fails
    const char* boolean;  // "true"/"false", nullptr: fails
  };
  // Quoting decides the outcome: plain 123 is true as a boolean, while quoted 3306 is text that
  // ParseBool refuses. -0o17 is octal, -(1*8 + 7) = -15.
  const Case cases[] = {
      {"hello", true, "hello", nullptr, nullptr},
      {"123", true, "123", "123", "true"},
      {"0", true, "0", "0", "false"},
      {"1.50", true, "1.5", "1", "true"},
      {"-2.9", true, "-2.9", "-2", "true"},
      {"1e3", true, "1000", "1000", "true"},
      {"true", true, "1", "1", "true"},
      {"False", true, "0", "0", "false"},
      {"yes", true, "yes", nullptr, nullptr},
      {"\"3306\"", true, "3306", "3306", nullptr},
      {"'0x10'", true, "0x10", "16", nullptr},
      {"1_000", true, "1000", "1000", "true"},
      {"\"\"", true, "", "0", "false"},
      {"[1, 2]", true, nullptr, nullptr, nullptr},
      {"{a: 1}", true, nullptr, nullptr, nullptr},
      {"abc", false, "abc", nullptr, nullptr},
      {"-0o17", false, "-0o17", "-15", nullptr},
      {"T", false, "T", nullptr, "true"},
      {"f", false, "f", nullptr, "false"},
  };
  for (const auto& c : cases) {
    // Must outlive the three conversions below, since raw may point to it.
    yaml::Node holder;
    const RawValue raw = c.yaml ? fromYaml(c.value, &holder) : fromEnv(c.value);
    auto t = ToText(raw);
    auto i = ToInt(raw);
    auto b = ToBool(raw);
    EXPECT_EQ(t.ok(), c.text != nullptr) << c.value;
    // A wrong success or failure is reported above; the guard then keeps an absent value from
    // being read.
    if (t.ok() && c.text) {
      EXPECT_EQ(*t, c.text) << c.value;
    }
    EXPECT_EQ(i.ok(), c.integer != nullptr) << c.value;
    if (i.ok() && c.integer) {
      EXPECT_EQ(std::to_string(*i), c.integer) << c.value;
    }
    EXPECT_EQ(b.ok(), c.boolean != nullptr) << c.value;
    if (b.ok() && c.boolean) {
      EXPECT_EQ(*b ? "true" : "false", std::string(c.boolean)) << c.value;
    }
  }
}

}  // namespace
}  // namespace talvex::config
