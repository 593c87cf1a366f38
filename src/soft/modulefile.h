// Modulefiles of installed software: the Tcl text ("#%Module1.0") that both
// Lmod and Environment Modules load, made from what an installed tree holds.
#pragma once

#include <string>
#include <vector>

#include "util/error.h"

namespace talvex::soft {

// One environment change of a modulefile.
struct ModuleEnv {
  enum class Op { kPrepend, kSet };
  Op op;
  std::string var;    // PATH, LD_LIBRARY_PATH, ..., HELLO_ROOT
  std::string value;  // an absolute path
  bool operator==(const ModuleEnv&) const = default;
};

// "HELLO_ROOT" for "hello": upper case, every byte that is not an ASCII
// letter or digit as "_", and a leading "_" when the name starts with a
// digit (a variable named "7ZIP_ROOT" cannot be read from a shell).
std::string ModuleRootVar(const std::string& name);

// The changes for the installed tree at `root` (absolute), in file order:
// NAME_ROOT, then prepend-path for each of bin, sbin (PATH), lib, lib64
// (LD_LIBRARY_PATH and LIBRARY_PATH), include (CPATH), share/man or else man
// (MANPATH), lib/pkgconfig, lib64/pkgconfig, share/pkgconfig
// (PKG_CONFIG_PATH) that is a folder (a link to a folder counts), then
// CMAKE_PREFIX_PATH. CMAKE_PREFIX_PATH is prepended rather than set, so
// packages loaded together all stay visible to CMake.
//
// Refused: a root that is not absolute, or holds anything but printable
// ASCII, or '"' or '\' (Lmod copies values into Lua strings unescaped, and
// both systems decode other bytes by the user's locale), or ":", which
// every *PATH variable reads as a separator.
// `look_in`, when given, is where the tree is now (staged before it is
// moved to `root`): the folders are looked for there.
Result<std::vector<ModuleEnv>> ModuleEnvFor(const std::string& root, const std::string& name,
                                            const std::string& look_in = "");

// The modulefile text for the changes. `version` may be empty.
std::string ModulefileText(const std::string& name, const std::string& version,
                           const std::vector<ModuleEnv>& env);

// The changes as JSON, for the install record: an object whose keys are
// the variables in file order, a list of the prepended paths for a path
// variable and a string for a set one:
//   {"HELLO_ROOT":"/opt/hello","PATH":["/opt/hello/bin"],...}
std::string ModuleEnvJson(const std::vector<ModuleEnv>& env);

// A word Tcl reads back as exactly `s`: bare when every byte is plain
// (letters, digits, "/._-+,:=@%~^" and UTF-8 sequences), in braces when
// the braces are balanced and there is no backslash or control byte, else
// with every byte Tcl treats specially escaped by a backslash.
std::string TclQuote(const std::string& s);

// Where the modulefile of NAME and VERSION lives under `module_root`:
// MODULE_ROOT/NAME/VERSION, the layout both module systems read as
// `module load NAME/VERSION` (and `module load NAME`, which picks the
// highest version). Without a version the modulefile is the file
// MODULE_ROOT/NAME, which both read as a module without versions, loaded
// by `module load NAME`. NAME and VERSION may hold letters, digits and
// "._+-" and must not start with "." (both systems hide such files); any
// other is refused, so neither ever leaves the module root.
Result<std::string> ModulefilePath(const std::string& module_root, const std::string& name,
                                   const std::string& version);

// Writes `text` to ModulefilePath atomically with mode 0644, creating the
// missing folders with mode 0755. Returns the path written.
Result<std::string> WriteModulefile(const std::string& module_root, const std::string& name,
                                    const std::string& version, const std::string& text);

// The two steps of WriteModulefile, for a writer that puts the file in
// place later: the missing folders of `path` (mode 0755), refusing a
// folder at `path` itself; then the file, atomically with mode 0644.
Error MakeModulefileDirs(const std::string& path);
Error WriteModulefileAt(const std::string& path, const std::string& text);

}  // namespace talvex::soft
