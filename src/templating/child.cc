/*
 * Finds programs on the PATH and runs one as a child, collecting its output through a single pipe.
 * RunChild spawns the program, then alternates between reading the pipe and asking whether the
 * program has ended, since neither event implies the other. It leaves the loop on exit or at the
 * deadline, drains what is left, and kills the process group if time ran out. Keep limits what is
 * stored, while reading goes on regardless.
 */
#include "templating/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "util/fs.h"

extern char** environ;

namespace talvex::templating {

namespace {

// Folders usually carry execute permission too, so they are ruled out first. AT_EACCESS tests the
// effective user, as exec itself does.
bool Executable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
         faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// Owns one descriptor and closes it on every return path. Copying is disabled because two owners
// would close the same number twice.
class Fd {
 public:
  Fd() = default;
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fd = -1;
};

void Keep(ChildResult* result, const char* data, size_t n, size_t max) {
  // Taking the smaller value first keeps the unsigned subtraction from wrapping. With max 10 and 8
  // bytes held, 5 new bytes leave room for 2, and the result is marked truncated.
  const size_t room = max - std::min(max, result->output.size());
  result->output.append(data, std::min(room, n));
  if (n > room) result->truncated = true;
}

}  // namespace

std::string FindProgram(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return Executable(name) ? name : std::string();
  const char* env = std::getenv("PATH");
  const std::string list = env ? env : "";
  size_t start = 0;
  // The last entry has no colon after it, so it ends at the list's size, and the next start lies
  // one past that and stops the loop.
  while (start <= list.size()) {
    size_t colon = list.find(':', start);
    if (colon == std::string::npos) colon = list.size();
    const std::string dir = list.substr(start, colon - start);
    if (!dir.empty() && dir[0] == '/') {
      const std::string candidate = dir.back() == '/' ? dir + name : dir + "/" + name;
      if (Executable(candidate)) return candidate;
    }
    start = colon + 1;
  }
  return {};
}

Result<ChildResult> RunChild(const std::string& path, const std::vector<std::string>& argv, int dir_fd,
                             const ChildLimits& limits) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  Fd read_end, write_end;
  int fds[2];
  // Close-on-exec keeps the original pipe ends out of the program; the copies made by dup2 below
  // do not carry the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) return util::SysError("pipe", path, errno);
  read_end.fd = fds[0];
  write_end.fd = fds[1];

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, write_end.fd, STDERR_FILENO);
  if (dir_fd >= 0) posix_spawn_file_actions_addfchdir_np(&actions, dir_fd);
  // Whatever this process blocks or ignores is not the program's business.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = 0;
  const int err = posix_spawn(&pid, path.c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number instead of setting errno.
  if (err != 0) return util::SysError("fork/exec", path, err);
  // While this process held a write end, the read end would never report end of file.
  write_end.Close();

  ChildResult result;
  const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
  bool exited = false, eof = false;
  int status = 0;
  char buf[8192];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    // Short waits between checks on the program itself: something it started
    // may hold the pipe open after it has ended, or it may have closed its
    // output and gone on running.
    const int wait_ms = static_cast<int>(std::min<long>(left.count(), eof ? 10 : 100));
    int ready = 0;
    if (!eof) {
      struct pollfd p = {read_end.fd, POLLIN, 0};
      ready = poll(&p, 1, wait_ms);
      if (ready < 0 && errno != EINTR) return util::SysError("poll", path, errno);
      if (ready > 0) {
        const ssize_t n = read(read_end.fd, buf, sizeof buf);
        if (n < 0 && errno != EINTR && errno != EAGAIN) return util::SysError("read", path, errno);
        if (n == 0) eof = true;
        if (n > 0) {
          Keep(&result, buf, static_cast<size_t>(n), limits.max_output);
        }
      }
    } else {
      poll(nullptr, 0, wait_ms);
    }
    // Once reaped, the child must not be waited for again: a second waitpid would fail and turn a
    // finished run into an error.
    if (!exited) {
      const pid_t w = waitpid(pid, &status, WNOHANG);
      if (w == pid) exited = true;
      if (w < 0 && errno != EINTR) return util::SysError("wait", path, errno);
    }
    if (exited && (eof || ready == 0)) break;
  }
  // What it wrote just before it ended may not have been read yet.
  if (!eof && exited) {
    // A surviving descendant may still hold the pipe, and a blocking read would then hang.
    fcntl(read_end.fd, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(read_end.fd, buf, sizeof buf)) > 0;)
      Keep(&result, buf, static_cast<size_t>(n), limits.max_output);
  }
  if (result.timed_out) {
    // The negative number addresses the whole group, which has the child's pid because the spawn
    // attributes asked for group 0.
    kill(-pid, SIGKILL);
    if (!exited) {
      while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return util::SysError("wait", path, errno);
      }
    }
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace talvex::templating
