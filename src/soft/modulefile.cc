/*
 * Turns an installed software tree into a modulefile and puts it in the module directory.
 * ModuleEnvFor checks the root and probes its folders to build a list of ModuleEnv changes, and
 * that list is the shared input of ModulefileText, which renders Tcl, and ModuleEnvJson, which
 * renders the same changes as JSON. TclQuote sits between raw values and the Tcl text.
 * WriteModulefile takes finished text and runs three steps in order: check the names and form the
 * path, make the folders, write the file. Failures come back as Error or Result values.
 */
#include "soft/modulefile.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstdint>

#include "soft/pathtext.h"
#include "util/fs.h"
#include "util/format.h"

namespace talvex::soft {

namespace {

// Uses stat rather than lstat, so a link to a folder counts as a folder. A missing path or a
// failed call reads as "not a folder".
bool isDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Covers ASCII only. Bytes from 0x80 up return false here, and TclQuote measures them as UTF-8
// sequences instead.
bool isPlain(uint8_t b) {
  if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) return true;
  switch (b) {
    case '/': case '.': case '_': case '-': case '+': case ',': case ':':
    case '=': case '@': case '%': case '~': case '^':
      return true;
    default:
      return false;
  }
}

bool bracesSafe(const std::string& s) {
  int depth = 0;
  for (char c : s) {
    const auto b = static_cast<uint8_t>(c);
    if (c == '\\' || b < 0x20 || b == 0x7f) return false;
    if (c == '{') ++depth;
    // A closing brace ahead of its opener would end the Tcl word early, so "a}b{" fails here
    // although its counts match.
    if (c == '}' && --depth < 0) return false;
  }
  return depth == 0;
}

// Letters, digits and "._+-", not starting with "." (both systems hide
// such modulefiles): the names every module system and shell take as they
// are, and never a path.
bool moduleNameOk(const std::string& s) {
  if (s.empty() || s[0] == '.') return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string ModuleRootVar(const std::string& name) {
  std::string var;
  // A leading digit gets "_" in front and is still copied by the loop: "7zip" gives "_7ZIP_ROOT".
  if (!name.empty() && name[0] >= '0' && name[0] <= '9') var.push_back('_');
  for (char c : name) {
    if (c >= 'a' && c <= 'z') {
      var.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      var.push_back(c);
    } else {
      var.push_back('_');
    }
  }
  return var + "_ROOT";
}

Result<std::vector<ModuleEnv>> ModuleEnvFor(const std::string& root, const std::string& name,
                                            const std::string& look_in) {
  if (root.empty() || root[0] != '/') return Errorf("安装路径不是绝对路径: {}", root);
  // What both module systems read back intact, found by loading modulefiles
  // with each: Lmod turns Tcl values into Lua strings without escaping '"'
  // or '\', both decode other bytes by the user's locale (Lmod wrongly even
  // in a UTF-8 one), and the shell they print for ends a command at a
  // newline.
  for (char c : root) {
    // Holds whether char is signed or not: a byte such as 0xe9 is negative and below 0x20 in one
    // case, and above 0x7e in the other.
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\')
      return Errorf("安装路径含有模块系统无法可靠读取的字符 (控制字符、非 ASCII 字符、\" 或 \\): {}",
                    EscapePath(root));
  }
  // The root is known to be printable ASCII by now, so the message can show it unescaped.
  if (root.find(':') != std::string::npos)
    return Errorf("安装路径含有冒号, 无法加入 PATH 等变量: {}", root);
  std::string base = root;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // Empty for the root "/", so that joining gives "/bin" and not "//bin". ROOT and
  // CMAKE_PREFIX_PATH use base, which stays "/".
  const std::string prefix = base == "/" ? "" : base;
  // The probe path is only used to look for folders. Emitted values are built from root, so a
  // staging location never reaches the modulefile.
  std::string probe = look_in.empty() ? base : look_in;
  while (probe.size() > 1 && probe.back() == '/') probe.pop_back();
  if (probe == "/") probe.clear();
  const auto isSub = [&](const char* sub) { return isDir(probe + "/" + sub); };

  std::vector<ModuleEnv> env;
  env.push_back({ModuleEnv::Op::kSet, ModuleRootVar(name), base});
  const auto prepend = [&](const std::string& var, const std::string& sub) {
    env.push_back({ModuleEnv::Op::kPrepend, var, prefix + "/" + sub});
  };
  // Module commands run in file order and each prepend goes to the front, so after loading, sbin
  // stands before bin in PATH. Reordering these lists changes lookup order for users.
  for (const char* sub : {"bin", "sbin"}) {
    if (isSub(sub)) prepend("PATH", sub);
  }
  for (const char* sub : {"lib", "lib64"}) {
    if (isSub(sub)) {
      prepend("LD_LIBRARY_PATH", sub);
      prepend("LIBRARY_PATH", sub);
    }
  }
  if (isSub("include")) prepend("CPATH", "include");
  // Only one man folder is added: with both present, share/man wins and man is ignored.
  if (isSub("share/man")) {
    prepend("MANPATH", "share/man");
  } else if (isSub("man")) {
    prepend("MANPATH", "man");
  }
  for (const char* sub : {"lib/pkgconfig", "lib64/pkgconfig", "share/pkgconfig"}) {
    if (isSub(sub)) prepend("PKG_CONFIG_PATH", sub);
  }
  env.push_back({ModuleEnv::Op::kPrepend, "CMAKE_PREFIX_PATH", base});
  return env;
}

std::string TclQuote(const std::string& s) {
  if (s.empty()) return "{}";
  bool plain = true;
  for (size_t i = 0; i < s.size() && plain;) {
    const auto b = static_cast<uint8_t>(s[i]);
    if (isPlain(b)) {
      // A length of 0, for a high byte that starts no sequence, falls through to the last branch
      // and makes the word not plain.
      ++i;
    } else if (size_t len = b >= 0x80 ? Utf8SequenceLength(s, i) : 0; len > 0) {
      i += len;
    } else {
      plain = false;
    }
  }
  if (plain) return s;
  // Inside braces Tcl substitutes nothing, so "$", "[" and spaces need no escapes. This form is
  // tried before backslashes because it keeps the value readable.
  if (bracesSafe(s)) return "{" + s + "}";
  // Reached only with unbalanced braces, a backslash or a control byte: "/opt/{open" becomes
  // "/opt/\{open".
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\\': case '{': case '}': case '[': case ']': case '$': case '"': case ';':
      case ' ': case '#':
        out.push_back('\\');
        out.push_back(c);
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string ModulefileText(const std::string& name, const std::string& version,
                           const std::vector<ModuleEnv>& env) {
  std::string text = "#%Module1.0\n";
  text += "module-whatis " + TclQuote(version.empty() ? name : name + " " + version) + "\n";
  for (const ModuleEnv& e : env) {
    text += e.op == ModuleEnv::Op::kSet ? "setenv " : "prepend-path ";
    text += e.var + " " + TclQuote(e.value) + "\n";
  }
  return text;
}

std::string ModuleEnvJson(const std::vector<ModuleEnv>& env) {
  // Variables in order of first appearance; a path variable collects its
  // values in file order.
  std::vector<std::pair<const ModuleEnv*, std::vector<const std::string*>>> vars;
  for (const ModuleEnv& e : env) {
    auto it = vars.begin();
    while (it != vars.end() && it->first->var != e.var) ++it;
    if (it == vars.end()) {
      vars.push_back({&e, {}});
      // push_back may move the storage, so the iterator is taken again. The stored pointers point
      // into env, not vars, and stay good.
      it = vars.end() - 1;
    }
    it->second.push_back(&e.value);
  }
  std::string out = "{";
  for (const auto& [first, values] : vars) {
    // More than the opening brace means a member has already been written, so a comma is due.
    if (out.size() > 1) out.push_back(',');
    util::AppendJSONString(out, first->var);
    out.push_back(':');
    if (first->op == ModuleEnv::Op::kSet) {
      // When a variable is set more than once, the last value is kept, as it would be after
      // running the setenv lines. The list is never empty, since an entry gets a value as soon as
      // it is made.
      util::AppendJSONString(out, *values.back());
      continue;
    }
    out.push_back('[');
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out.push_back(',');
      util::AppendJSONString(out, *values[i]);
    }
    out.push_back(']');
  }
  out.push_back('}');
  return out;
}

Result<std::string> ModulefilePath(const std::string& module_root, const std::string& name,
                                   const std::string& version) {
  // Runs before any path is built. Refusing "/" and a leading "." is what keeps names like "a/b"
  // and ".." from leading out of the module root.
  if (!moduleNameOk(name))
    return Errorf("软件名不能用作模块名 (只允许字母、数字和 . _ + -, 且不以 . 开头): {}",
                  EscapePath(name));
  if (!version.empty() && !moduleNameOk(version))
    return Errorf("版本号不能用作模块名 (只允许字母、数字和 . _ + -, 且不以 . 开头): {}",
                  EscapePath(version));
  std::string path = module_root;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  path += "/" + name;
  if (!version.empty()) path += "/" + version;
  return path;
}

Error MakeModulefileDirs(const std::string& path) {
  // The folders made here get 0755 whatever the file-creation mask: users
  // must be able to read the modulefiles.
  std::vector<std::string> made;
  // Climbs from the parent folder until something exists, noting the missing folders deepest
  // first. Folders that already exist are not noted, so their modes stay untouched.
  for (std::string dir = path.substr(0, path.rfind('/')); !dir.empty();
       dir = dir.substr(0, dir.rfind('/'))) {
    struct stat st;
    if (lstat(dir.c_str(), &st) == 0) break;
    made.push_back(dir);
  }
  if (!made.empty()) {
    // The front entry is the deepest folder, so this one call creates the whole missing chain.
    if (Error e = util::MakeDirs(made.front(), 0755)) return e;
    for (const std::string& dir : made) {
      if (chmod(dir.c_str(), 0755) != 0) return util::SysError("chmod", dir, errno);
    }
  }
  struct stat st;
  // If a folder is at the path, its parents existed too and the loop above noted nothing, so this
  // refusal leaves no new folders behind.
  if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    // A version-less modulefile where versions of the name are already
    // installed (or the reverse): the two layouts cannot share the name.
    return Errorf("模块文件路径已是目录: {}", path);
  }
  return {};
}

Error WriteModulefileAt(const std::string& path, const std::string& text) {
  if (Error e = util::WriteFileAtomic(path, text, 0644)) return e;
  // WriteFileAtomic keeps the mode of a file it replaces; a modulefile that
  // users cannot read is no modulefile.
  if (chmod(path.c_str(), 0644) != 0) return util::SysError("chmod", path, errno);
  return {};
}

Result<std::string> WriteModulefile(const std::string& module_root, const std::string& name,
                                    const std::string& version, const std::string& text) {
  // The names are checked before the disk is touched, so a refused name creates nothing.
  Result<std::string> path = ModulefilePath(module_root, name, version);
  if (!path) return path.error();
  if (Error e = MakeModulefileDirs(*path)) return e;
  if (Error e = WriteModulefileAt(*path, text)) return e;
  return *path;
}

}  // namespace talvex::soft
