// The command line as the log file records it. The log is readable by
// everyone, so no credential given on the command line may reach it: the
// user-info part of URLs and the value of any flag whose name says it is a
// password are replaced by "***".
#pragma once

#include <string>

#include "cli/command.h"

namespace talvex::cmd {

// The program's name and `args` (the words after it) as `cmd`, the command
// they select, parses them, joined by spaces; a word that is empty or holds
// a blank or a quote is written quoted.
std::string LoggedCommandLine(cli::Command& cmd, const cli::Args& args);

}  // namespace talvex::cmd
