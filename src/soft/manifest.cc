/*
 * Turns a directory tree into a path-sorted list of entries and into text and back, and uses such
 * a list to check or remove a tree. A scan walks from open directory descriptors, sorts what it
 * found and only then hashes the regular files on worker threads. Comparing two lists is a single
 * merge pass, which works only because both are in byte order with no path twice; scanning
 * produces that order and parsing insists on it. Removal goes through the order backwards, so that
 * contents go before their folder.
 */
#include "soft/manifest.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>
#include <thread>

#include "soft/crypto.h"
#include "soft/pathtext.h"
#include "util/fs.h"

namespace talvex::soft {

namespace {

using Type = ManifestEntry::Type;

// Owns one descriptor and closes it once; -1 stands for none. Declaring the move operations
// deletes the copies, so two objects cannot end up closing the same number.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  // The swap leaves the old descriptor with the right-hand side. When that is a temporary, as in
  // `parent_fd = Fd(...)`, the old one is closed at the end of that statement.
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Top-level names get no "./" in front: join(".", "bin") is "bin", join("bin", "hello") is
// "bin/hello". cleanRelative refuses a "." component, so "./bin" could not be read back.
std::string join(const std::string& dir, const std::string& name) {
  return dir == "." ? name : dir + "/" + name;
}

// Undoes join: "share/doc/README" gives "share/doc", and a path without a slash gives ".". The
// root "." also yields ".", so callers deal with the root before asking.
std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

Type typeOf(mode_t mode) {
  if (S_ISREG(mode)) return Type::kFile;
  if (S_ISDIR(mode)) return Type::kDir;
  if (S_ISLNK(mode)) return Type::kLink;
  return Type::kOther;
}

// Opens `rel` below the root without following any link on the way; the
// kernel refuses a link anywhere in the path. Older kernels without openat2
// fall back to refusing a link in the last component only.
int openBeneath(int root_fd, const std::string& rel, int flags) {
  // Zeroed first because openat2 demands a mode of 0 when nothing is created. A link in the path
  // fails with ELOOP and a step out of the root with EXDEV; RemoveManifestEntries words its report
  // by these codes.
  struct open_how how = {};
  how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd = syscall(SYS_openat2, root_fd, rel.c_str(), &how, sizeof how);
  if (fd < 0 && errno == ENOSYS) return openat(root_fd, rel.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  return static_cast<int>(fd);
}

// A depth-first walk that appends to a manifest owned by the caller; both members are references
// and must outlive it. Entries come in whatever order readdir yields, so scan sorts them
// afterwards.
struct Walker {
  const std::string& root;
  Manifest& out;

  std::string full(const std::string& rel) const { return rel == "." ? root : root + "/" + rel; }

  Error walk(int dir_fd, const std::string& rel) {
    // fdopendir takes the descriptor over; the caller keeps its own.
    const int dir_copy = dup(dir_fd);
    if (dir_copy < 0) return util::SysError("dup", full(rel), errno);
    DIR* dir = fdopendir(dir_copy);
    if (dir == nullptr) {
      const int err = errno;
      close(dir_copy);
      return util::SysError("opendir", full(rel), err);
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared again after each name because the string work in between may set it.
    errno = 0;
    while (dirent* d = readdir(dir)) {
      const std::string name = d->d_name;
      if (name != "." && name != "..") names.push_back(name);
      errno = 0;
    }
    const int err = errno;
    closedir(dir);
    if (err != 0) return util::SysError("readdir", full(rel), err);
    // The stream is already closed here, so the recursion below holds one descriptor for each
    // level of depth and not a directory stream as well.
    for (const std::string& name : names) {
      const std::string path = join(rel, name);
      struct stat st;
      if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone while we looked
        return util::SysError("stat", full(path), errno);
      }
      ManifestEntry e;
      e.path = path;
      e.type = typeOf(st.st_mode);
      e.mode = st.st_mode & 07777;
      // Sizes of folders and links are left at 0. They depend on the file system, would make equal
      // trees compare unequal, and are written as "-", so they could not survive a round trip.
      if (e.type == Type::kFile) e.size = static_cast<uint64_t>(st.st_size);
      if (e.type == Type::kLink) {
        // One byte more than the reported length, so that a result filling the buffer means the
        // target may have been cut off and the buffer is doubled. "libx.so.1" has 9 bytes: the
        // buffer has 10, readlinkat returns 9 and the loop ends at once. Where the size is
        // reported as 0, it starts from 257.
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        ssize_t n;
        while ((n = readlinkat(dir_fd, name.c_str(), target.data(), target.size())) ==
               static_cast<ssize_t>(target.size()))
          target.resize(target.size() * 2);
        if (n < 0) return util::SysError("readlink", full(path), errno);
        target.resize(static_cast<size_t>(n));
        e.target = std::move(target);
      }
      out.push_back(std::move(e));
      if (S_ISDIR(st.st_mode)) {
        // If the folder was replaced by a link or a file since the stat, these flags make the open
        // fail, so the walk cannot wander out of the tree.
        Fd sub(openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub.ok()) return util::SysError("open", full(path), errno);
        if (Error e2 = walk(sub.get(), path)) return e2;
      }
    }
    return {};
  }
};

// Hashes the given files of the tree in parallel, largest first, writing
// each digest into its entry.
Error hashFiles(int root_fd, const std::string& root, std::vector<ManifestEntry*> files,
                unsigned threads) {
  if (files.empty()) return {};
  std::stable_sort(files.begin(), files.end(),
                   [](const ManifestEntry* a, const ManifestEntry* b) { return a->size > b->size; });
  if (threads == 0) threads = DefaultHashThreads();
  // No more workers than files: with 8 threads asked for and 3 files there are 3 workers, of which
  // the loop below starts 2 and the calling thread is the third.
  threads = static_cast<unsigned>(std::min<size_t>(threads, files.size()));
  // Make sure the library loads (and say so once) before any thread starts.
  if (Result<Sha256> probe = Sha256::Create(); !probe) return probe.error();

  // The workers share this index into `files`. fetch_add hands out each position once, so an entry
  // is written by a single worker and its digest needs no lock.
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex error_lock;
  Error first_error;
  const auto work = [&] {
    // Each worker has its own hasher and read buffer and uses them again for its next file;
    // nothing but the index, the flag and the error is shared for writing.
    Result<Sha256> hasher = Sha256::Create();
    std::string buffer;
    const auto fail = [&](Error e) {
      std::lock_guard<std::mutex> lock(error_lock);
      // Several workers may fail at about the same time; the first to take the lock decides the
      // error returned, the others are dropped.
      if (!first_error) first_error = std::move(e);
      failed = true;
    };
    if (!hasher) return fail(hasher.error());
    // After a failure the other workers finish the file in hand and take no new one, so some
    // entries may be left without a digest. The callers then return the error and discard the
    // manifest.
    while (!failed) {
      const size_t i = next.fetch_add(1);
      if (i >= files.size()) return;
      ManifestEntry& e = *files[i];
      const std::string full = root + "/" + e.path;
      // O_NONBLOCK: a FIFO put where a file was must not hang the walk.
      Fd fd(openBeneath(root_fd, e.path, O_RDONLY | O_NONBLOCK));
      if (!fd.ok()) return fail(util::SysError("open", full, errno));
      struct stat st;
      if (fstat(fd.get(), &st) != 0) return fail(util::SysError("stat", full, errno));
      // The type came from the earlier walk, and by now the name may lead to a folder or a FIFO,
      // both of which this open accepts.
      if (!S_ISREG(st.st_mode)) return fail(Errorf("文件在读取时被替换: {}", full));
      Result<Sha256Digest> digest = HashFd(*hasher, fd.get(), full, buffer);
      if (!digest) return fail(digest.error());
      e.sha256 = HexDigest(*digest);
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  // Joining comes before the locals go out of scope, since the workers hold references to them,
  // and it lets `first_error` be read without the lock.
  for (std::thread& t : pool) t.join();
  return first_error;
}

// No O_NOFOLLOW here, unlike every open below the root: the root itself may be given through a
// link.
Result<Fd> openRoot(const std::string& root) {
  Fd fd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.ok()) return util::SysError("open", root, errno);
  return fd;
}

Result<Manifest> scan(const std::string& root, int root_fd, const ScanOptions& options) {
  Manifest m;
  struct stat st;
  if (fstat(root_fd, &st) != 0) return util::SysError("stat", root, errno);
  m.push_back({".", Type::kDir, static_cast<uint32_t>(st.st_mode & 07777), 0, "", ""});
  Walker walker{root, m};
  if (Error e = walker.walk(root_fd, ".")) return e;
  std::sort(m.begin(), m.end(),
            [](const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; });
  // Pointers into `m` are taken only after the sort and no entry is added from here on. A later
  // sort or push_back would leave the workers writing to the wrong entry or to freed memory.
  if (options.hash) {
    std::vector<ManifestEntry*> files;
    for (ManifestEntry& e : m) {
      if (e.type == Type::kFile) files.push_back(&e);
    }
    if (Error e = hashFiles(root_fd, root, std::move(files), options.threads)) return e;
  }
  return m;
}

// Tells whether a path stays below the root and has just one spelling. The root "." passes only as
// the whole path.
bool cleanRelative(const std::string& path) {
  if (path == ".") return true;
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    const std::string_view part =
        std::string_view(path).substr(start, slash == std::string::npos ? std::string::npos
                                                                          : slash - start);
    // An empty part covers a leading, doubled or trailing slash alike: "/etc", "a//b" and "a/"
    // each yield one.
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

// Digests are compared as text, so upper-case digits are refused: the same digest in another case
// would count as changed content.
bool isHex64(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

constexpr std::string_view kHeader = "talvex-manifest 1";

}  // namespace

unsigned DefaultHashThreads() {
  cpu_set_t set;
  unsigned n = 0;
  // The affinity mask counts the processors this process may run on, which can be fewer than the
  // machine has. The call can fail, for one when the machine has more processors than the set can
  // hold. hardware_concurrency may answer 0 as well, and the clamp then gives 1.
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
  if (n == 0) n = std::thread::hardware_concurrency();
  // Past this the disk, not the processor, sets the pace.
  return std::clamp(n, 1u, 32u);
}

Result<Manifest> ScanTree(const std::string& root, const ScanOptions& options) {
  Result<Fd> fd = openRoot(root);
  if (!fd) return fd.error();
  return scan(root, fd->get(), options);
}

std::string FormatManifest(const Manifest& manifest) {
  std::string out(kHeader);
  out.push_back('\n');
  char mode[8];
  for (const ManifestEntry& e : manifest) {
    // The enumerators' values are the letters of the file format, so changing one changes the
    // format; ParseManifest casts the letter straight back.
    out.push_back(static_cast<char>(e.type));
    // The mask keeps the number to four octal digits, so " 0755 " with its terminator takes 7 of
    // the 8 bytes.
    snprintf(mode, sizeof mode, " %04o ", e.mode & 07777);
    out += mode;
    out += e.type == Type::kFile ? std::to_string(e.size) : "-";
    out.push_back(' ');
    if (e.type == Type::kFile) {
      // A file listed without hashing is written with "-", which ParseManifest refuses. Only a
      // manifest scanned with `hash` on can be read back.
      out += e.sha256.empty() ? "-" : e.sha256;
    } else if (e.type == Type::kLink) {
      out += EscapePath(e.target);
    } else {
      out.push_back('-');
    }
    out.push_back(' ');
    out += EscapePath(e.path);
    out.push_back('\n');
  }
  return out;
}

// Reads line by line and stops at the first fault. `line_no` goes up before a line is examined, so
// `fail` names the line at hand.
Result<Manifest> ParseManifest(std::string_view text, const std::string& source) {
  Manifest m;
  size_t line_no = 0;
  size_t pos = 0;
  const auto fail = [&](std::string_view why) {
    return Errorf("清单 {} 第 {} 行: {}", source, line_no, why);
  };
  while (pos < text.size()) {
    ++line_no;
    const size_t nl = text.find('\n', pos);
    // A last line without its newline is refused, which catches a file cut off in the middle of an
    // entry.
    if (nl == std::string_view::npos) return fail("缺少行尾的换行符");
    const std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (line_no == 1) {
      if (line == kHeader) continue;
      if (line.starts_with("talvex-manifest ")) return fail("不支持的清单格式版本");
      return fail("不是 talvex 清单 (第一行应为 \"talvex-manifest 1\")");
    }
    std::string_view fields[5];
    size_t start = 0;
    // The first four fields end at a space and the fifth takes the rest of the line. "d 0755 - ."
    // runs out of spaces at the fourth field; "d 0755 - - a b" leaves "a b" in the fifth, which
    // the check after the loop reports.
    for (int i = 0; i < 5; ++i) {
      const size_t sp = i < 4 ? line.find(' ', start) : std::string_view::npos;
      if (i < 4 && sp == std::string_view::npos) return fail("字段不足 (应为 5 个)");
      fields[i] = line.substr(start, sp == std::string_view::npos ? std::string_view::npos
                                                                   : sp - start);
      start = sp + 1;
    }
    if (fields[4].find(' ') != std::string_view::npos) return fail("字段过多 (应为 5 个)");
    ManifestEntry e;
    if (fields[0].size() != 1 || std::string_view("fdlo").find(fields[0][0]) == std::string_view::npos)
      return fail(fmt::format("未知的类型: {}", fields[0]));
    e.type = static_cast<Type>(fields[0][0]);
    const std::string_view mode = fields[1];
    if (mode.size() != 4 || !std::all_of(mode.begin(), mode.end(), [](char c) {
          return c >= '0' && c <= '7';
        }))
      return fail(fmt::format("权限格式错误: {}", mode));
    std::from_chars(mode.data(), mode.data() + mode.size(), e.mode, 8);
    if (e.type == Type::kFile) {
      const std::string_view size = fields[2];
      const auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), e.size);
      // The whole field must be a number in its one spelling. "-1" fails because the type is
      // unsigned, "12x" because `end` stops at the x, a number beyond 64 bits through `ec`, and
      // "01" through the leading zero; "0" alone is accepted.
      if (size.empty() || ec != std::errc() || end != size.data() + size.size() ||
          (size.size() > 1 && size[0] == '0'))
        return fail(fmt::format("大小格式错误: {}", size));
      if (!isHex64(fields[3])) return fail(fmt::format("SHA-256 格式错误: {}", fields[3]));
      e.sha256 = std::string(fields[3]);
    } else {
      if (fields[2] != "-") return fail("只有普通文件有大小");
      if (e.type == Type::kLink) {
        std::optional<std::string> target = UnescapePath(fields[3]);
        if (!target || target->empty() || target->find('\0') != std::string::npos)
          return fail("链接目标格式错误");
        e.target = std::move(*target);
      } else if (fields[3] != "-") {
        return fail("只有普通文件有 SHA-256, 只有链接有目标");
      }
    }
    std::optional<std::string> path = UnescapePath(fields[4]);
    // Checked after unescaping, so a slash, dot or NUL written as an escape is judged as the byte
    // it stands for.
    if (!path || !cleanRelative(*path)) return fail(fmt::format("路径格式错误: {}", fields[4]));
    if (*path == "." && e.type != Type::kDir) return fail("根 \".\" 必须是目录");
    e.path = std::move(*path);
    // Comparing with the previous entry alone is enough to prove the whole list ascending and free
    // of repeats. std::string compares bytes as unsigned, so names with bytes above 0x7f sort
    // after ASCII ones.
    if (!m.empty() && !(m.back().path < e.path))
      return fail(m.back().path == e.path ? "路径重复" : "路径未按顺序排列");
    m.push_back(std::move(e));
  }
  if (line_no == 0) {
    line_no = 1;
    return fail("不是 talvex 清单 (文件为空)");
  }
  return m;
}

Error WriteManifest(const std::string& path, const Manifest& manifest) {
  if (Error e = util::WriteFileAtomic(path, FormatManifest(manifest), 0644)) return e;
  // chmod ignores the umask, so the mode ends up exactly 0644. When it fails, the new manifest is
  // already in place although an error is returned.
  if (chmod(path.c_str(), 0644) != 0) return util::SysError("chmod", path, errno);
  return {};
}

Result<Manifest> ReadManifest(const std::string& path) {
  Result<std::string> text = util::ReadFile(path, size_t{1} << 30);
  if (!text) return text.error();
  return ParseManifest(*text, path);
}

// Both lists are walked once, `b` moving up to the first path not below the current one. Both
// should be hashed: if only one is, every file differs, and if neither is, a change that keeps
// size and mode goes unnoticed.
Manifest SnapshotDiff(const Manifest& before, const Manifest& after) {
  Manifest out;
  auto b = before.begin();
  for (const ManifestEntry& e : after) {
    while (b != before.end() && b->path < e.path) ++b;
    const bool existed = b != before.end() && b->path == e.path;
    if (!existed) {
      out.push_back(e);
    } else if (e.type == Type::kDir && b->type == Type::kDir) {
      // Skipped even if its mode changed: listed here, a folder that was there before would be up
      // for removal.
      continue;
    } else if (!(*b == e)) {
      out.push_back(e);
    }
  }
  return out;
}

ManifestSummary Summarize(const Manifest& manifest) {
  ManifestSummary s;
  for (const ManifestEntry& e : manifest) {
    switch (e.type) {
      case Type::kFile: ++s.files, s.bytes += e.size; break;
      case Type::kDir: ++s.dirs; break;
      case Type::kLink: ++s.links; break;
      case Type::kOther: ++s.others; break;
    }
  }
  return s;
}

Result<std::vector<Difference>> VerifyTree(const std::string& root, const Manifest& manifest,
                                           unsigned threads) {
  std::vector<Difference> out;
  // Opened here and not through openRoot because errno is needed: a root that is gone is a result,
  // with every entry missing, while other failures are errors.
  Fd root_fd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd.ok()) {
    if (errno != ENOENT) return util::SysError("open", root, errno);
    for (const ManifestEntry& e : manifest) out.push_back({Difference::Kind::kMissing, e.path, 0});
    return out;
  }
  // Only a listing at first; digests are worked out further down for the entries that need one.
  Result<Manifest> actual = scan(root, root_fd.get(), {.hash = false});
  if (!actual) return actual.error();

  // Folders of the manifest that are folders on disk too: what appears in
  // them unlisted is unexpected.
  std::vector<const std::string*> watched;
  std::vector<std::pair<const ManifestEntry*, ManifestEntry*>> to_hash;  // expected, actual
  std::vector<size_t> hash_slot;  // index into `out` for each of to_hash
  auto a = actual->begin();
  auto m = manifest.begin();
  // Looks for the parent among all watched folders, not just the latest. "lib-extra" sorts between
  // "lib" and "lib/x", since "-" comes before "/", so the folder pushed last need not be the
  // parent.
  const auto watchedDir = [&](const std::string& path) {
    const std::string parent = parentOf(path);
    return std::binary_search(watched.begin(), watched.end(), &parent,
                              [](const std::string* x, const std::string* y) { return *x < *y; });
  };
  while (a != actual->end() || m != manifest.end()) {
    if (a == actual->end() || (m != manifest.end() && m->path < a->path)) {
      out.push_back({Difference::Kind::kMissing, m->path, 0});
      ++m;
      continue;
    }
    if (m == manifest.end() || a->path < m->path) {
      // Sorted order puts every folder before its contents, so `watched`
      // already holds the parent when it matters.
      if (a->path != "." && watchedDir(a->path))
        out.push_back({Difference::Kind::kUnexpected, a->path, 0});
      ++a;
      continue;
    }
    unsigned changes = 0;
    if (a->type != m->type) {
      changes |= Difference::kType;
    } else {
      // Link modes are left out, as Linux gives every link 0777 and ignores it.
      if (a->type != Type::kLink && a->mode != m->mode) changes |= Difference::kMode;
      if (a->type == Type::kLink && a->target != m->target) changes |= Difference::kTarget;
      if (a->type == Type::kFile && a->size != m->size)
        changes |= Difference::kSize | Difference::kContent;
      // Paths arrive in order, so the list stays sorted for the lookup.
      if (a->type == Type::kDir) watched.push_back(&m->path);
    }
    if (changes != 0 || (a->type == Type::kFile && m->type == Type::kFile)) {
      // Entries without a difference so far go in too, with `changes` 0, to keep their place in
      // path order while the digest is pending. `hash_slot` holds an index because growing `out`
      // would invalidate a pointer.
      out.push_back({Difference::Kind::kChanged, m->path, changes});
      if (changes == 0) {
        to_hash.push_back({&*m, &*a});
        hash_slot.push_back(out.size() - 1);
      }
    }
    ++a, ++m;
  }

  std::vector<ManifestEntry*> files;
  for (auto& [expected, found] : to_hash) files.push_back(found);
  // hashFiles sorts its own copy of the list, so position i of `to_hash` and `hash_slot` still
  // belong together afterwards.
  if (Error e = hashFiles(root_fd.get(), root, files, threads)) return e;
  for (size_t i = 0; i < to_hash.size(); ++i) {
    if (to_hash[i].first->sha256 != to_hash[i].second->sha256)
      out[hash_slot[i]].changes |= Difference::kContent;
  }
  // Drops the placeholders whose digest turned out to agree.
  std::erase_if(out, [](const Difference& d) {
    return d.kind == Difference::Kind::kChanged && d.changes == 0;
  });
  return out;
}

std::string FormatDifference(const Difference& d) {
  const std::string path = EscapePath(d.path);
  switch (d.kind) {
    case Difference::Kind::kMissing: return "缺失: " + path;
    case Difference::Kind::kUnexpected: return "多余: " + path;
    case Difference::Kind::kChanged: break;
  }
  static constexpr std::pair<unsigned, const char*> kNames[] = {
      {Difference::kType, "类型"},    {Difference::kSize, "大小"},
      {Difference::kContent, "内容"}, {Difference::kMode, "权限"},
      {Difference::kTarget, "链接目标"},
  };
  std::string list;
  // The table's order is the printed order. A value of 14 is 2 + 4 + 8 and gives "大小, 内容, 权限".
  for (const auto& [bit, name] : kNames) {
    if ((d.changes & bit) == 0) continue;
    if (!list.empty()) list += ", ";
    list += name;
  }
  return "已修改 (" + list + "): " + path;
}

Result<RemoveReport> RemoveManifestEntries(const std::string& root, const Manifest& manifest) {
  RemoveReport report;
  Fd root_fd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd.ok()) {
    if (errno == ENOENT) return report;
    return util::SysError("open", root, errno);
  }
  // Deepest first: in reverse byte order every path comes before its folder.
  std::vector<const ManifestEntry*> order;
  bool has_root = false;
  for (const ManifestEntry& e : manifest) {
    // The root is kept for last and removed by its path, since the kernel refuses to remove a
    // folder by the name ".".
    if (e.path == ".") {
      // Paths are checked here as well because a manifest may come from code rather than from
      // ParseManifest.
      has_root = true;
    } else if (cleanRelative(e.path)) {
      order.push_back(&e);
    } else {
      report.failed.push_back({e.path, "路径不在安装目录内, 未删除"});
    }
  }
  std::sort(order.begin(), order.end(),
            [](const ManifestEntry* x, const ManifestEntry* y) { return x->path > y->path; });

  std::string parent_path;
  Fd parent_fd;
  for (const ManifestEntry* e : order) {
    const std::string parent = parentOf(e->path);
    // For "bin/hello" the parent is "bin" and the name starts at 4; at the top level the parent
    // "." is not part of the path, so it starts at 0.
    const std::string name = e->path.substr(parent == "." ? 0 : parent.size() + 1);
    // Siblings in a row share one open parent. After a failed open the next sibling tries again
    // and so gets its own line in the report.
    if (!parent_fd.ok() || parent != parent_path) {
      parent_path = parent;
      // A duplicate, because `parent_fd` closes what it holds and the root's descriptor is needed
      // until the end.
      parent_fd = Fd(parent == "." ? dup(root_fd.get())
                                   : openBeneath(root_fd.get(), parent, O_RDONLY | O_DIRECTORY));
      if (!parent_fd.ok()) {
        const int err = errno;
        if (err == ENOENT) continue;  // removed before
        report.failed.push_back(
            {e->path, err == ELOOP || err == ENOTDIR || err == EXDEV
                          ? std::string("路径中有符号链接或非目录, 未删除")
                          : util::ErrnoText(err)});
        continue;
      }
    }
    struct stat st;
    if (fstatat(parent_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) report.failed.push_back({e->path, util::ErrnoText(errno)});
      continue;
    }
    // Only the type is compared. A file whose content, size or mode has changed since is still
    // removed.
    if (typeOf(st.st_mode) != e->type) {
      report.failed.push_back({e->path, "类型与清单不符, 未删除"});
      continue;
    }
    const bool dir = e->type == Type::kDir;
    if (unlinkat(parent_fd.get(), name.c_str(), dir ? AT_REMOVEDIR : 0) == 0) {
      // POSIX lets a system report a folder with contents as either ENOTEMPTY or EEXIST, so both
      // count as kept. ENOENT at this point means someone else removed it first: neither counted
      // nor reported.
      ++report.removed;
    } else if (dir && (errno == ENOTEMPTY || errno == EEXIST)) {
      report.kept_dirs.push_back(e->path);
    } else if (errno != ENOENT) {
      report.failed.push_back({e->path, util::ErrnoText(errno)});
    }
  }
  parent_fd = Fd();
  root_fd = Fd();
  if (has_root) {
    if (rmdir(root.c_str()) == 0) {
      ++report.removed;
    } else if (errno == ENOTEMPTY || errno == EEXIST) {
      report.kept_dirs.push_back(".");
    } else if (errno != ENOENT) {
      report.failed.push_back({".", util::ErrnoText(errno)});
    }
  }
  return report;
}

}  // namespace talvex::soft
