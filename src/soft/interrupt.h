// SIGINT, SIGTERM and SIGHUP during an install: the work stops at the next
// safe point, what the run made is removed, and only then does the process
// end (with status 128+N, see CaughtSignal).
//
// The handler only records the signal in a flag and writes one byte to a
// pipe (the self-pipe trick): both are async-signal-safe, and everything
// else happens on the normal path. Long loops (unpacking, copying,
// downloading) check the flag between blocks and return the error of
// CheckInterrupted; a wait for a child process polls the pipe, so that it
// wakes at once even when the signal came just before the wait began. The
// signals are handled with SA_RESTART, so the file operations of the
// cleanup itself are never cut short, and a second signal during the
// cleanup cannot stop it half-way.
#pragma once

#include "util/error.h"

namespace talvex::soft {

// While one lives, the three signals are caught instead of ending the
// process; a signal the process ignores (nohup's SIGHUP) stays ignored.
// Scopes nest; the outermost one clears the record of an earlier signal
// and restores the previous handlers when it ends.
class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
};

// The first signal caught by the current or the last scope; 0 for none.
int CaughtSignal();

// An error naming the signal caught in the active scope; none when there
// is none, or no scope.
Error CheckInterrupted();

// Whether a scope is active.
bool InterruptsHandled();

// Readable once a signal has been caught in the active scope; -1 outside.
int InterruptFd();

}  // namespace talvex::soft
