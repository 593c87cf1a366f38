// Running one child program to its end, with the terminal's own output.
#pragma once

#include <string>
#include <vector>

#include "util/error.h"

namespace talvex::soft {

// Runs `program` (a path, never looked up or handed to a shell) with
// `args` (argv[1..]; argv[0] is `program`), in `cwd` when not empty. The
// child inherits the environment and standard output and error; its
// standard input is the null device. Waits for it to end. The error reads
// "exit status N" for a non-zero exit, "signal: NAME" for death by a signal,
// or "fork/exec PROGRAM: reason" when it cannot start; then `start_error`,
// when given, receives the operating system's errno (0 otherwise).
// While an InterruptScope is active the child leads a process group of its
// own; a caught signal is passed on to that group, which is killed if it
// has not ended after a grace period, and the error is CheckInterrupted's.
// With `log_fd` (an open file), the child's standard output and error
// reach ours through pipes and are copied to that file as well; a failed
// write to it is an error once the child has ended ("写入构建日志失败: ...").
Error RunProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::string& cwd = "", int* start_error = nullptr, int log_fd = -1);

// The conventional name of a signal ("killed", "terminated", ...), or
// "signal N" for one without a name.
std::string SignalName(int sig);

// The whole command line as one text for an info line: program and
// arguments separated by single spaces.
std::string CommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace talvex::soft
