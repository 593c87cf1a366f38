#include "soft/archive.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "soft/dynlib.h"
#include "soft/interrupt.h"
#include "soft/tree.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/strings.h"

namespace talvex::soft {

namespace {

// What the two kinds of libarchive handle share: the library's own account
// of the last failure, which says far more than any text of ours.
class Handle {
 public:
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  std::string Reason() const {
    if (const char* why = api_.archive_error_string(a_)) return why;
    const int err = api_.archive_errno(a_);
    return err > 0 ? util::ErrnoText(err) : "未知错误";
  }
  archive* get() const { return a_; }

 protected:
  Handle(const ArchiveApi& api, archive* a) : api_(api), a_(a) {}
  ~Handle() = default;

  const ArchiveApi& api_;
  archive* a_;
};

// One archive opened for reading, freed on every path out.
class Reader : public Handle {
 public:
  explicit Reader(const ArchiveApi& api) : Handle(api, api.archive_read_new()) {}
  ~Reader() {
    if (a_) api_.archive_read_free(a_);
  }

  Error Open(const std::string& path) {
    if (a_ == nullptr) return Error("libarchive 内存不足");
    api_.archive_read_support_filter_gzip(a_);
    api_.archive_read_support_filter_bzip2(a_);
    api_.archive_read_support_filter_xz(a_);
    api_.archive_read_support_filter_zstd(a_);
    api_.archive_read_support_format_tar(a_);
    api_.archive_read_support_format_zip(a_);
    if (api_.archive_read_open_filename(a_, path.c_str(), 64 * 1024) != ARCHIVE_OK)
      return Errorf("读取压缩包 {} 失败: {}", path, Reason());
    return {};
  }

  // The next entry, null at the end; an error for a damaged archive.
  Result<archive_entry*> Next(const std::string& path) {
    archive_entry* entry = nullptr;
    const int rc = api_.archive_read_next_header(a_, &entry);
    if (rc == ARCHIVE_EOF) return static_cast<archive_entry*>(nullptr);
    if (rc < ARCHIVE_WARN) return Errorf("读取压缩包 {} 失败: {}", path, Reason());
    return entry;
  }
};

class DiskWriter : public Handle {
 public:
  explicit DiskWriter(const ArchiveApi& api) : Handle(api, api.archive_write_disk_new()) {}
  ~DiskWriter() {
    if (a_) api_.archive_write_free(a_);
  }

  // The disk writer's own texts ("Write failed") leave the system's reason
  // in errno: a full disk must say so.
  std::string Reason() const {
    std::string why = Handle::Reason();
    const int err = api_.archive_errno(a_);
    if (err > 0 && api_.archive_error_string(a_) != nullptr) {
      const std::string sys = util::ErrnoText(err);
      if (util::AsciiLower(why).find(sys) == std::string::npos) why += ": " + sys;
    }
    return why;
  }
};

// The bits an installed entry keeps. The tree ends up owned by root and
// used by everyone: executables stay executable, but nothing runs with its
// owner's or group's rights, and no one but the owner may change it. The
// sticky bit goes too: it only matters on folders that others may write.
mode_t safePerm(mode_t perm) {
  return perm & ~mode_t(S_ISUID | S_ISGID | S_ISVTX | S_IWGRP | S_IWOTH);
}

std::string entryName(const ArchiveApi& api, archive_entry* entry) {
  const char* name = api.archive_entry_pathname(entry);
  if (name == nullptr) name = api.archive_entry_pathname_utf8(entry);
  return name ? name : "";
}

// The entry's path relative to the tree ("" for the tree itself), or why it
// may not be unpacked.
Result<std::string> relativePath(const std::string& raw) {
  if (raw.empty()) return Error("压缩包条目没有名称");
  if (raw[0] == '/') return Errorf("压缩包条目使用绝对路径: {}", raw);
  size_t start = 0;
  while (start <= raw.size()) {
    size_t slash = raw.find('/', start);
    if (slash == std::string::npos) slash = raw.size();
    if (raw.compare(start, slash - start, "..") == 0 && slash - start == 2)
      return Errorf("压缩包条目包含 '..': {}", raw);
    start = slash + 1;
  }
  const std::string cleaned = util::Clean(raw);
  return cleaned == "." ? std::string() : cleaned;
}

std::string firstPart(const std::string& rel) { return rel.substr(0, rel.find('/')); }

bool underRoot(const std::string& path, const std::string& root) {
  if (root == "/") return path[0] == '/';
  return path == root || path.rfind(root + "/", 0) == 0;
}

// A link's target judged by its text alone; chains of links are judged on
// disk once everything is unpacked.
bool linkTextStaysInside(const std::string& rel, const std::string& target,
                         const std::string& final_root) {
  if (!target.empty() && target[0] == '/') return underRoot(util::Clean(target), final_root);
  const std::string resolved = util::Join(util::Dir(rel), target);
  return resolved != ".." && resolved.rfind("../", 0) != 0;
}

struct Entry {
  std::string rel;
  mode_t type;
};

struct Layout {
  std::string strip;  // the top-level folder to drop, or empty
};

std::string stripped(const Layout& layout, const std::string& rel) {
  if (layout.strip.empty()) return rel;
  // "" is the tree itself: the "./" that leads `tar -C dir -czf x.tgz .`.
  if (rel.empty() || rel == layout.strip) return "";
  return rel.substr(layout.strip.size() + 1);
}

// The first pass: every entry is checked and the layout decided before a
// single byte is written.
Result<Layout> scan(const ArchiveApi& api, const std::string& path,
                    const std::string& final_root) {
  Reader reader(api);
  if (Error e = reader.Open(path)) return e;
  std::vector<Entry> entries;
  std::vector<std::pair<std::string, std::string>> symlinks;
  std::vector<std::pair<std::string, std::string>> hardlinks;
  while (true) {
    if (Error e = CheckInterrupted()) return e;
    Result<archive_entry*> next = reader.Next(path);
    if (!next) return next.error();
    archive_entry* entry = *next;
    if (entry == nullptr) break;
    Result<std::string> rel = relativePath(entryName(api, entry));
    if (!rel) return rel.error();
    const mode_t type = api.archive_entry_filetype(entry);
    const char* hardlink = api.archive_entry_hardlink(entry);
    if (hardlink != nullptr) {
      Result<std::string> target = relativePath(hardlink);
      if (!target || target->empty())
        return Errorf("硬链接指向安装路径之外: {} -> {}", *rel, hardlink);
      hardlinks.emplace_back(*rel, *target);
    } else if (type == AE_IFLNK) {
      const char* target = api.archive_entry_symlink(entry);
      symlinks.emplace_back(*rel, target ? target : "");
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return Errorf("压缩包条目类型不受支持 (只允许文件、目录和链接): {}", *rel);
    }
    if (!rel->empty()) entries.push_back({*rel, hardlink ? mode_t(AE_IFREG) : type});
    if (api.archive_read_data_skip(reader.get()) < ARCHIVE_WARN)
      return Errorf("读取压缩包 {} 失败: {}", path, reader.Reason());
  }
  // Folders alone install nothing, and with --force would replace a
  // working installation with an empty shell.
  if (std::none_of(entries.begin(), entries.end(),
                   [](const Entry& e) { return e.type != AE_IFDIR; }))
    return Errorf("压缩包中没有任何文件: {}", path);

  Layout layout;
  const std::string top = firstPart(entries.front().rel);
  bool single = true;
  for (const Entry& e : entries) {
    if (firstPart(e.rel) != top || (e.rel == top && e.type != AE_IFDIR)) {
      single = false;
      break;
    }
  }
  if (single) layout.strip = top;
  for (auto& [rel, target] : hardlinks) {
    if (!layout.strip.empty() && firstPart(target) != layout.strip)
      return Errorf("硬链接指向安装路径之外: {} -> {}", rel, target);
  }
  for (const auto& [rel, target] : symlinks) {
    if (!linkTextStaysInside(stripped(layout, rel), target, final_root))
      return Errorf("符号链接指向安装路径之外: {} -> {}", rel, target);
  }
  return layout;
}

Error copyData(const ArchiveApi& api, Reader& reader, DiskWriter& writer,
               const std::string& path, const std::string& rel) {
  while (true) {
    if (Error e = CheckInterrupted()) return e;
    const void* buf = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int rc = api.archive_read_data_block(reader.get(), &buf, &size, &offset);
    if (rc == ARCHIVE_EOF) return {};
    if (rc < ARCHIVE_WARN) return Errorf("读取压缩包 {} 失败: {}", path, reader.Reason());
    // A failed write (a full disk above all) is only a warning to
    // libarchive, which then finishes the entry at full size as a hole of
    // zeros: every warning here means a damaged tree.
    if (api.archive_write_data_block(writer.get(), buf, size, offset) < ARCHIVE_OK)
      return Errorf("写入 {} 失败: {}", rel, writer.Reason());
  }
}

}  // namespace

Error ExtractArchive(const std::string& path, const std::string& dest,
                     const std::string& final_root) {
  Result<const ArchiveApi*> loaded = LoadArchiveApi();
  if (!loaded) return loaded.error();
  const ArchiveApi& api = **loaded;

  Result<Layout> layout = scan(api, path, final_root);
  if (!layout) return layout.error();

  // Folders that the archive only implies get the usual 0755 rather than
  // whatever a strict umask of the administrator's shell would leave.
  struct MaskGuard {
    mode_t old = umask(022);
    ~MaskGuard() { umask(old); }
  } mask_guard;

  Reader reader(api);
  if (Error e = reader.Open(path)) return e;
  DiskWriter writer(api);
  if (writer.get() == nullptr) return Error("libarchive 内存不足");
  // Owners are deliberately not restored: what we install belongs to us.
  api.archive_write_disk_set_options(writer.get(),
                                     ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                         ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                         ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  while (true) {
    if (Error e = CheckInterrupted()) return e;
    Result<archive_entry*> next = reader.Next(path);
    if (!next) return next.error();
    archive_entry* entry = *next;
    if (entry == nullptr) break;
    // The first pass vetted every name; the archive is read again from the
    // same file, so a name that changed in between is refused again here.
    Result<std::string> rel = relativePath(entryName(api, entry));
    if (!rel) return rel.error();
    const std::string out = stripped(*layout, *rel);
    if (out.empty()) continue;
    if (!layout->strip.empty() && firstPart(*rel) != layout->strip)
      return Errorf("读取压缩包 {} 失败: 两次读取的内容不一致", path);
    const std::string full = dest + "/" + out;
    api.archive_entry_set_pathname(entry, full.c_str());
    if (const char* hardlink = api.archive_entry_hardlink(entry)) {
      Result<std::string> target = relativePath(hardlink);
      if (!target || target->empty() ||
          (!layout->strip.empty() && firstPart(*target) != layout->strip))
        return Errorf("硬链接指向安装路径之外: {} -> {}", *rel, hardlink);
      const std::string link_full = dest + "/" + stripped(*layout, *target);
      api.archive_entry_set_hardlink(entry, link_full.c_str());
    } else if (api.archive_entry_filetype(entry) == AE_IFLNK) {
      const char* target = api.archive_entry_symlink(entry);
      if (!linkTextStaysInside(out, target ? target : "", final_root))
        return Errorf("符号链接指向安装路径之外: {} -> {}", *rel, target ? target : "");
    } else if (api.archive_entry_filetype(entry) != AE_IFREG &&
               api.archive_entry_filetype(entry) != AE_IFDIR) {
      return Errorf("压缩包条目类型不受支持 (只允许文件、目录和链接): {}", *rel);
    }
    api.archive_entry_set_perm(entry, safePerm(api.archive_entry_perm(entry)));
    if (api.archive_write_header(writer.get(), entry) < ARCHIVE_OK)
      return Errorf("解压 {} 失败: {}", *rel, writer.Reason());
    if (Error e = copyData(api, reader, writer, path, *rel)) return e;
    if (api.archive_write_finish_entry(writer.get()) < ARCHIVE_OK)
      return Errorf("解压 {} 失败: {}", *rel, writer.Reason());
  }
  if (api.archive_write_close(writer.get()) < ARCHIVE_OK)
    return Errorf("解压 {} 失败: {}", path, writer.Reason());

  Result<std::string> escaping = FindEscapingLink(dest, final_root);
  if (!escaping) return escaping.error();
  if (!escaping->empty()) return Errorf("符号链接指向安装路径之外: {}", *escaping);
  return {};
}

}  // namespace talvex::soft
