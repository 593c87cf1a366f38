// Lenient conversion of configuration values into typed fields.
#pragma once

#include <cstdint>
#include <string>

#include "util/error.h"
#include "yaml/yaml.h"

namespace talvex::config {

// A value from the file (a YAML node) or from the environment (always text).
struct RawValue {
  enum class From { Yaml, Env } from = From::Env;
  const yaml::Node* node = nullptr;  // when from the file
  std::string text;                  // when from the environment or a default
};

// The reason is a short description such as `parsing "abc": invalid syntax`.
Result<std::string> ToText(const RawValue& v);
Result<int64_t> ToInt(const RawValue& v);
Result<bool> ToBool(const RawValue& v);

}  // namespace talvex::config
