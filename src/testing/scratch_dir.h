// A scratch folder for one test: made empty at the start, removed with all it
// holds at the end, even when the test took away its own permissions on a
// folder inside it.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace talvex::test {

class ScratchDir {
 public:
  // A new folder under $TMPDIR (else /tmp) whose name starts with `prefix`.
  // Its path is the real one, with no symbolic link in it, so that it
  // compares equal to what the code under test resolves. A folder that
  // cannot be made ends the test program: a test must not go on to write
  // below an empty path, which would be the root.
  explicit ScratchDir(std::string_view prefix = "talvex-test");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + rel.
  std::string operator/(std::string_view rel) const;

  // Writes `data` to the file `rel` below the folder, making missing
  // parents (0755), with `mode` regardless of the file-creation mask;
  // returns the file's path.
  std::string Write(std::string_view rel, std::string_view data, mode_t mode = 0644) const;

 private:
  std::string path_;
};

}  // namespace talvex::test
