// Runs parse trees against data, appending the output to one string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "templating/text/parse.h"
#include "templating/text/value.h"

namespace talvex::templating::text {

// Bounds on one execution, so that no template text can run away.
struct ExecLimits {
  // {{template}} calls plus nested if/with/range bodies at one time.
  int max_depth = 1000;
  // Statements, commands and loop iterations executed.
  uint64_t max_steps = 100'000'000;
  // Bytes of output, and of any text a function builds.
  size_t max_output = size_t{256} << 20;
  // Output of earlier executions that counts against max_output as well,
  // where several texts make one result that is held as a whole.
  size_t output_used = 0;
};

struct ExecFailure {
  size_t pos = 0;       // byte offset in the source of the failing place
  std::string message;  // executing "NAME" at <...>: reason
};

bool ExecuteTree(const TreeSet& trees, std::string_view source, const Tree& tree, const Value& data,
                 const ExecLimits& limits, std::string* out, ExecFailure* failure);

}  // namespace talvex::templating::text
