// A step's `validate` command: the program that reads the new content before
// it replaces the target (`dhcpd -t -cf %s`, `nodeattr -f %s -k`), so that a
// configuration the service would refuse never goes live.
//
// The command is split into words the way a shell splits simple words, and
// run without a shell:
//   - words are separated by blanks (spaces, tabs, line breaks);
//   - 'single quotes' keep everything inside as it is;
//   - "double quotes" keep everything but \" \\ \$ \` which stand for the
//     second character;
//   - outside quotes a backslash keeps the next character as it is;
//   - nothing is expanded: no variables, no ~, no wildcards.
// The characters a shell would act on, | & ; < > ( ) $ `, are refused
// outside quotes rather than passed on as words: `dhcpd -t -cf %s >/dev/null`
// would otherwise hand ">/dev/null" to dhcpd as an argument.
// In every word %s stands for the new content's file and %% for a percent
// sign; a command without %s is refused (it would check nothing), as is a %
// before any other character.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/fs.h"

namespace talvex::templating {

inline constexpr std::chrono::milliseconds kValidateTimeout{60'000};

// The words of `command` with %s replaced by `file`.
Result<std::vector<std::string>> ValidatorArgv(std::string_view command, std::string_view file);

// Runs `command` on the existing file `file` (a name in the folder `dir_fd`
// holds open, or an absolute path) in that folder; `target` is the path the
// content is meant for, which messages name. A program that is not
// installed fails with "校验程序未安装: NAME"; a non-zero exit, a signal or
// the time limit fails with the program's output.
Error RunValidator(std::string_view command, int dir_fd, std::string_view file, std::string_view target,
                   std::chrono::milliseconds timeout = kValidateTimeout);

// Checks `data` as the new content of the entry `name` of `dir` (the
// target's folder): it is written to a new temporary file ".NAME.talvex-XXXXXX"
// (mode 0600) beside the target, checked there with RunValidator, and the
// temporary file is removed whatever the outcome. The target is not touched.
Error ValidateContent(std::string_view command, std::string_view data, const util::DirHandle& dir,
                      std::string_view name, std::string_view target,
                      std::chrono::milliseconds timeout = kValidateTimeout);

// ValidateContent for the target at `target`, whose folder must exist.
Error ValidateContentAt(std::string_view command, std::string_view data, const std::string& target,
                        std::chrono::milliseconds timeout = kValidateTimeout);

}  // namespace talvex::templating
