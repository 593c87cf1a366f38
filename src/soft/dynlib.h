// libarchive and libcurl, loaded when an install first needs them. Most runs
// of the program never unpack or download anything, so they do not pay for
// mapping these libraries (and everything they pull in) at start-up.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "util/error.h"

namespace talvex::soft {

#define TALVEX_ARCHIVE_FUNCS_(X)        \
  X(archive_read_new)                   \
  X(archive_read_support_filter_gzip)   \
  X(archive_read_support_filter_bzip2)  \
  X(archive_read_support_filter_xz)     \
  X(archive_read_support_filter_zstd)   \
  X(archive_read_support_format_tar)    \
  X(archive_read_support_format_zip)    \
  X(archive_read_open_filename)         \
  X(archive_read_next_header)           \
  X(archive_read_data_skip)             \
  X(archive_read_data_block)            \
  X(archive_read_free)                  \
  X(archive_error_string)               \
  X(archive_errno)                      \
  X(archive_entry_pathname)             \
  X(archive_entry_pathname_utf8)        \
  X(archive_entry_set_pathname)         \
  X(archive_entry_hardlink)             \
  X(archive_entry_set_hardlink)         \
  X(archive_entry_symlink)              \
  X(archive_entry_filetype)             \
  X(archive_entry_perm)                 \
  X(archive_entry_set_perm)             \
  X(archive_write_disk_new)             \
  X(archive_write_disk_set_options)     \
  X(archive_write_header)               \
  X(archive_write_data_block)           \
  X(archive_write_finish_entry)         \
  X(archive_write_close)                \
  X(archive_write_free)

#define TALVEX_CURL_FUNCS_(X) \
  X(curl_global_init)         \
  X(curl_easy_init)           \
  X(curl_easy_setopt)         \
  X(curl_easy_perform)        \
  X(curl_easy_getinfo)        \
  X(curl_easy_cleanup)        \
  X(curl_easy_strerror)

#define TALVEX_DECLARE_FUNC_(f) decltype(&::f) f = nullptr;

// Members carry the names of the library functions they point to.
struct ArchiveApi {
  TALVEX_ARCHIVE_FUNCS_(TALVEX_DECLARE_FUNC_)
};

struct CurlApi {
  TALVEX_CURL_FUNCS_(TALVEX_DECLARE_FUNC_)
};

#undef TALVEX_DECLARE_FUNC_

// Loaded once per process; the error says which library is missing.
Result<const ArchiveApi*> LoadArchiveApi();
Result<const CurlApi*> LoadCurlApi();

}  // namespace talvex::soft
