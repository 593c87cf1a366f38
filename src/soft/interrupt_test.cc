/*
 * Raises real signals in the test process and checks the flag, the pipe and the handlers during
 * and after a scope. Each test must leave the default handlers behind, since they belong to the
 * whole process.
 */
#include "soft/interrupt.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

namespace talvex::soft {
namespace {

void (*handlerOf(int sig))(int) {
  struct sigaction now {};
  sigaction(sig, nullptr, &now);
  return now.sa_handler;
}

bool readable(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  // The zero timeout makes this a check, not a wait, and the byte stays in the pipe.
  return poll(&p, 1, 0) == 1;
}

TEST(InterruptScopeTest, CatchesTheSignalsAndGivesThemBack) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    {
      InterruptScope scope;
      EXPECT_EQ(CaughtSignal(), 0) << "a new scope starts clean";
      ASSERT_FALSE(readable(InterruptFd()));
      ASSERT_EQ(raise(sig), 0);  // would end the test process without the scope
      EXPECT_EQ(CaughtSignal(), sig);
      EXPECT_TRUE(readable(InterruptFd()));
      EXPECT_TRUE(CheckInterrupted());
      ASSERT_EQ(raise(SIGTERM), 0);
      EXPECT_EQ(CaughtSignal(), sig) << "the first signal is the one reported";
    }
    EXPECT_EQ(handlerOf(sig), SIG_DFL);
    EXPECT_FALSE(InterruptsHandled());
    EXPECT_EQ(InterruptFd(), -1);
    EXPECT_EQ(CaughtSignal(), sig) << "still known once the work has unwound";
    EXPECT_FALSE(CheckInterrupted()) << "work after the scope is not stopped";
  }
  // The loop left SIGHUP recorded; a new outermost scope clears it before the next raise.
  InterruptScope scope;
  ASSERT_EQ(raise(SIGHUP), 0);
  EXPECT_EQ(CheckInterrupted().message(), "收到信号 SIGHUP，安装已中止");
}

TEST(InterruptScopeTest, NestsAndLeavesIgnoredSignalsIgnored) {
  signal(SIGHUP, SIG_IGN);  // as under nohup
  {
    InterruptScope outer;
    ASSERT_EQ(raise(SIGINT), 0);
    {
      InterruptScope inner;
      EXPECT_EQ(CaughtSignal(), SIGINT) << "an inner scope keeps what the outer one caught";
      // SIGHUP was ignored before the outer scope began, so no handler was installed for it.
      EXPECT_EQ(handlerOf(SIGHUP), SIG_IGN);
    }
    EXPECT_TRUE(InterruptsHandled());
    EXPECT_NE(handlerOf(SIGINT), SIG_DFL);
  }
  EXPECT_EQ(handlerOf(SIGHUP), SIG_IGN);
  EXPECT_EQ(handlerOf(SIGINT), SIG_DFL);
  // Undoes the SIG_IGN set above, which the scope has rightly kept.
  signal(SIGHUP, SIG_DFL);
}

}  // namespace
}  // namespace talvex::soft
