// Built only into sanitizer builds. LeakSanitizer is told of libfyaml's
// memory that is left on purpose or that libfyaml itself loses, and nothing
// else: after a parse error the YAML layer leaves the parser to the end of
// the process (tearing it down can crash libfyaml 0.7), with what its events
// had allocated, and libfyaml 0.7 loses an atom buffer on some inputs.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:fy_parser_create\n"
         "leak:fy_parser_set_string\n"
         "leak:fy_parse_load_document\n"
         "leak:fy_parser_parse\n"
         "leak:fy_atom_iter_grow_chunk\n";
}
