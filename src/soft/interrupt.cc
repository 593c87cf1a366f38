/*
 * Records the first of three signals in a flag and makes a pipe readable, for as long as a scope
 * lives. The state is shared by the whole process: the outermost scope sets it up and undoes it,
 * and `depth` turns inner scopes into mere counting.
 */
#include "soft/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace talvex::soft {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t caught = 0;
// The pipe's write end as the handler sees it; -1 outside a scope.
volatile sig_atomic_t wakeFd = -1;
int readFd = -1;
int depth = 0;
struct sigaction previous[3];
bool installed[3];

extern "C" void onSignal(int sig) {
  // write can change errno, which the interrupted code may be about to read.
  const int saved = errno;
  if (caught == 0) caught = sig;
  const int fd = wakeFd;
  if (fd >= 0) {
    const char byte = 1;
    (void)!write(fd, &byte, 1);  // a full pipe has woken its reader already
  }
  errno = saved;
}

const char* signalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "?";
  }
}

}  // namespace

InterruptScope::InterruptScope() {
  if (depth++ > 0) return;
  caught = 0;
  int fds[2];
  // Without a pipe both ends stay -1, and signals are still recorded in the flag.
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    readFd = fds[0];
    wakeFd = fds[1];
  }
  struct sigaction action {};
  action.sa_handler = onSignal;
  // Blocks other signals while the handler runs, so the test and the set of `caught` are not split
  // by a second one.
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) {
    installed[i] = false;
    if (sigaction(kSignals[i], nullptr, &previous[i]) != 0) continue;
    if (previous[i].sa_handler == SIG_IGN) continue;
    installed[i] = sigaction(kSignals[i], &action, nullptr) == 0;
  }
}

InterruptScope::~InterruptScope() {
  if (--depth > 0) return;
  for (int i = 0; i < 3; ++i) {
    if (installed[i]) sigaction(kSignals[i], &previous[i], nullptr);
  }
  const int fd = wakeFd;
  wakeFd = -1;
  if (fd >= 0) close(fd);
  if (readFd >= 0) close(readFd);
  readFd = -1;
}

int CaughtSignal() { return caught; }

Error CheckInterrupted() {
  const int sig = caught;
  if (sig == 0 || depth == 0) return {};
  return Errorf("收到信号 {}，安装已中止", signalName(sig));
}

bool InterruptsHandled() { return depth > 0; }

int InterruptFd() { return depth > 0 ? readFd : -1; }

}  // namespace talvex::soft
