// libFuzzer target: no template file may crash or hang the loader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "templating/loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tmpl = talvex::templating::ParseTemplate(text);
  if (tmpl) {
    // Touch what was read, so that a bad position or text shows up here.
    size_t total = tmpl->Description.size() + tmpl->Copyright.size();
    for (const auto& [name, steps] : tmpl->Stages)
      for (const auto& step : steps) total += step.Content.size() + step.ContentPos.indent;
    (void)total;
  } else if (tmpl.error().message().empty()) {
    __builtin_trap();  // every failure must say what went wrong
  }
  return 0;
}
