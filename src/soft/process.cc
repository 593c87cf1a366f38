#include "soft/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>

#include "soft/interrupt.h"
#include "util/fs.h"

extern char** environ;

namespace talvex::soft {

std::string SignalName(int sig) {
  // The wording operators know from other tools' "signal: killed".
  static const char* const kNames[] = {
      nullptr,
      "hangup",
      "interrupt",
      "quit",
      "illegal instruction",
      "trace/breakpoint trap",
      "aborted",
      "bus error",
      "floating point exception",
      "killed",
      "user defined signal 1",
      "segmentation fault",
      "user defined signal 2",
      "broken pipe",
      "alarm clock",
      "terminated",
      "stack fault",
      "child exited",
      "continued",
      "stopped (signal)",
      "stopped",
      "stopped (tty input)",
      "stopped (tty output)",
      "urgent I/O condition",
      "CPU time limit exceeded",
      "file size limit exceeded",
      "virtual timer expired",
      "profiling timer expired",
      "window changed",
      "I/O possible",
      "power failure",
      "bad system call",
  };
  if (sig > 0 && sig < static_cast<int>(sizeof(kNames) / sizeof(kNames[0]))) return kNames[sig];
  return "signal " + std::to_string(sig);
}

std::string CommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line = program;
  for (const std::string& a : args) {
    line += ' ';
    line += a;
  }
  return line;
}

namespace {

// How long a build gets to stop on the signal we passed on before the rest
// of it is killed.
constexpr std::chrono::seconds kGrace(10);

// A descriptor that becomes readable when the child ends; -1 on kernels
// before 5.3, where the wait falls back to looking every 100 ms.
int childFd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Copies what the child writes to its standard output and error to ours
// and to the log file. Our own descriptors are written as they come, so
// the terminal sees the build as it goes.
class Tee {
 public:
  explicit Tee(int log_fd) : log_fd_(log_fd) {}
  ~Tee() {
    for (int& fd : read_) {
      if (fd >= 0) close(fd);
    }
    for (int& fd : write_) {
      if (fd >= 0) close(fd);
    }
  }
  Tee(const Tee&) = delete;
  Tee& operator=(const Tee&) = delete;

  Error Open() {
    for (int i = 0; i < 2; ++i) {
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) != 0) return util::SysError("pipe", "", errno);
      read_[i] = fds[0];
      write_[i] = fds[1];
      (void)fcntl(read_[i], F_SETFL, O_NONBLOCK);
    }
    return {};
  }
  // The child's ends, as its standard output and error.
  void AddTo(posix_spawn_file_actions_t* actions) const {
    posix_spawn_file_actions_adddup2(actions, write_[0], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions, write_[1], STDERR_FILENO);
  }
  // Once the child runs: only it may hold the write ends, so that the
  // pipes report their end when it (and what it started) is gone.
  void CloseWriteEnds() {
    for (int& fd : write_) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }
  // Adds the pipes still open to `fds`; returns how many.
  nfds_t Poll(struct pollfd* fds) const {
    nfds_t n = 0;
    for (int fd : read_) {
      if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
    }
    return n;
  }
  // Copies what is waiting in the pipes.
  void Pump() {
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
      while (read_[i] >= 0) {
        const ssize_t n = read(read_[i], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;  // EAGAIN: nothing more for now
        if (n == 0) {
          close(read_[i]);
          read_[i] = -1;
          break;
        }
        writeAll(i == 0 ? STDOUT_FILENO : STDERR_FILENO, buf, static_cast<size_t>(n), nullptr);
        writeAll(log_fd_, buf, static_cast<size_t>(n), &log_error_);
      }
    }
  }
  const Error& log_error() const { return log_error_; }

 private:
  // A terminal that went away is no reason to stop the build; a log that
  // cannot be written is reported once the child has ended.
  static void writeAll(int fd, const char* data, size_t size, Error* error) {
    while (size > 0) {
      const ssize_t w = write(fd, data, size);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        if (error && !*error) *error = Errorf("写入构建日志失败: {}", util::ErrnoText(errno));
        return;
      }
      data += w;
      size -= static_cast<size_t>(w);
    }
  }

  int log_fd_;
  int read_[2] = {-1, -1};
  int write_[2] = {-1, -1};
  Error log_error_;
};

// Waits for `pid` until it ends or `deadline` passes (no deadline when
// null); true when it ended, with its status. `tee`, when given, is kept
// flowing meanwhile: a child whose pipe is full would wait for us forever.
bool waitUntil(pid_t pid, int pidfd, int wake_fd, int* status,
               const std::chrono::steady_clock::time_point* deadline, Tee* tee = nullptr) {
  while (true) {
    if (tee) tee->Pump();
    const pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) {
      // What it wrote just before it ended is still in the pipes.
      if (tee) tee->Pump();
      return true;
    }
    if (wake_fd >= 0 && CaughtSignal() != 0) return false;
    int timeout = pidfd >= 0 ? -1 : 100;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (timeout < 0 || left.count() < timeout) timeout = static_cast<int>(left.count());
    }
    struct pollfd fds[4];
    nfds_t n = 0;
    if (pidfd >= 0) fds[n++] = {pidfd, POLLIN, 0};
    if (wake_fd >= 0) fds[n++] = {wake_fd, POLLIN, 0};
    if (tee) n += tee->Poll(fds + n);
    (void)poll(fds, n, timeout);
  }
}

// The child of an interruptible run leads a process group of its own, so
// that the signal reaches everything it started (a configure script's
// compilers, make's jobs), not just the child: SIGINT from the terminal
// reaches only the foreground group, which is ours, and SIGTERM only us.
// The caught signal is passed on to the whole group; what still runs after
// the grace period is killed, and the child is always waited for.
void stopGroup(pid_t pid, int pidfd, int* status, Tee* tee) {
  (void)kill(-pid, CaughtSignal());
  const auto deadline = std::chrono::steady_clock::now() + kGrace;
  if (!waitUntil(pid, pidfd, -1, status, &deadline, tee)) {
    (void)kill(-pid, SIGKILL);
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
  }
  // Whatever of the group outlived its leader; the group's id cannot have
  // been reused while any of them lives.
  (void)kill(-pid, SIGKILL);
}

}  // namespace

Error RunProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::string& cwd, int* start_error, int log_fd) {
  if (start_error) *start_error = 0;
  if (InterruptsHandled())
    if (Error e = CheckInterrupted()) return e;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // A group of its own only while signals are handled: the package
  // managers, run without, stay in the terminal's foreground group.
  const bool interruptible = InterruptsHandled();
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (interruptible) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::optional<Tee> tee;
  if (log_fd >= 0) {
    tee.emplace(log_fd);
    if (Error e = tee->Open()) {
      posix_spawn_file_actions_destroy(&actions);
      posix_spawnattr_destroy(&attr);
      return e;
    }
    tee->AddTo(&actions);
  }

  // Our own buffered lines must reach the terminal before the child's.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = 0;
  const int err = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (tee) tee->CloseWriteEnds();
  if (err != 0) {
    if (start_error) *start_error = err;
    return util::SysError("fork/exec", program, err);
  }

  int status = 0;
  Tee* pump = tee ? &*tee : nullptr;
  if (interruptible || pump) {
    const int pidfd = childFd(pid);
    const int wake_fd = interruptible ? InterruptFd() : -1;
    if (!waitUntil(pid, pidfd, wake_fd, &status, nullptr, pump))
      stopGroup(pid, pidfd, &status, pump);
    if (pidfd >= 0) close(pidfd);
    if (interruptible)
      if (Error e = CheckInterrupted()) return e;
  } else {
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return util::SysError("wait", program, errno);
    }
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return pump ? pump->log_error() : Error();
    return Errorf("exit status {}", WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    std::string text = "signal: " + SignalName(WTERMSIG(status));
    if (WCOREDUMP(status)) text += " (core dumped)";
    return Error(text);
  }
  return Errorf("exit status {}", status);
}

}  // namespace talvex::soft
