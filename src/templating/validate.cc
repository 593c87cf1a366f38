/*
 * Turns a command line into words, puts a file name in place of %s, runs the program without a
 * shell and reports its result as an Error. ValidateContentAt opens the target's folder and passes
 * it to ValidateContent, which writes the data to a temporary file there and calls RunValidator;
 * that builds the words with ValidatorArgv, which relies on Split. Splitting comes before
 * substitution, so blanks or quotes in a file name cannot move the word boundaries. An empty Error
 * means the content passed.
 */
#include "templating/validate.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "templating/child.h"
#include "util/path.h"

namespace talvex::templating {

namespace {

constexpr std::string_view kShellOperators = "|&;<>()$`";

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The words as written, quotes removed, %s and %% still in them.
Result<std::vector<std::string>> Split(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  // Tells an empty quoted word from no word: '' sets this without adding a character, so the empty
  // argument is kept, while a run of blanks adds nothing.
  bool in_word = false;
  for (size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (Blank(c)) {
      if (in_word) words.push_back(std::move(word));
      // A moved-from string has unspecified content, so it is emptied before the next word starts.
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\'') {
      const size_t close = command.find('\'', i + 1);
      if (close == std::string_view::npos) return Errorf("校验命令 '{}' 有误: 单引号未闭合", command);
      // Quoted text joins the word in progress instead of starting a new one: --x='a b' gives the
      // single word --x=a b.
      word.append(command.substr(i + 1, close - i - 1));
      i = close;
    } else if (c == '"') {
      size_t j = i + 1;
      for (; j < command.size() && command[j] != '"'; ++j) {
        // Stepping over the backslash also steps over an escaped quote, which the loop condition
        // would otherwise take for the closing one. Before other characters the backslash stays,
        // so \n remains two characters.
        if (command[j] == '\\' && j + 1 < command.size() &&
            std::string_view("\"\\$`").find(command[j + 1]) != std::string_view::npos)
          ++j;
        word.push_back(command[j]);
      }
      if (j == command.size()) return Errorf("校验命令 '{}' 有误: 双引号未闭合", command);
      i = j;
    } else if (c == '\\') {
      if (i + 1 == command.size()) return Errorf("校验命令 '{}' 有误: 末尾的反斜杠", command);
      word.push_back(command[++i]);
    } else if (kShellOperators.find(c) != std::string_view::npos) {
      return Errorf("校验命令 '{}' 不经过 shell 执行, 不能使用 '{}' (需要时请加引号)", command, c);
    } else {
      word.push_back(c);
    }
  }
  if (in_word) words.push_back(std::move(word));
  if (words.empty()) return Errorf("校验命令为空");
  return words;
}

// For messages: the words are not quoted again, so an argument 'a b' shows as a b.
std::string CommandText(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& a : argv) {
    if (!line.empty()) line += ' ';
    line += a;
  }
  return line;
}

// 300 ms gives 0.3 and 60000 ms gives 60, since {:g} drops trailing zeros.
std::string Seconds(std::chrono::milliseconds d) { return fmt::format("{:g}", static_cast<double>(d.count()) / 1000); }

// "killed", "segmentation fault": the wording of "signal: killed" elsewhere.
std::string SignalText(int sig) {
  std::string text = strsignal(sig);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::string RandomSuffix() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string s;
  // The -1 leaves out the array's terminating NUL, so that it cannot end up in a file name.
  for (int i = 0; i < 6; ++i) s.push_back(kChars[rd() % (sizeof kChars - 1)]);
  return s;
}

}  // namespace

// Works on words whose quotes are gone, so %s is replaced inside quoted text too. The result is
// built apart from the word being read, so a % within the file name is not taken for a
// placeholder.
Result<std::vector<std::string>> ValidatorArgv(std::string_view command, std::string_view file) {
  Result<std::vector<std::string>> words = Split(command);
  if (!words) return words.error();
  bool used = false;
  for (std::string& w : *words) {
    std::string out;
    for (size_t i = 0; i < w.size(); ++i) {
      if (w[i] != '%') {
        out.push_back(w[i]);
        continue;
      }
      // A % that ends its word gives NUL here and is refused like an unknown placeholder.
      const char next = i + 1 < w.size() ? w[i + 1] : '\0';
      if (next == 's') {
        out.append(file);
        used = true;
      } else if (next == '%') {
        out.push_back('%');
      } else {
        return Errorf("校验命令 '{}' 中有未知的占位符 '%{}' (只能用 %s 表示新内容的文件, %% 表示 %)", command,
                      next == '\0' ? std::string() : std::string(1, next));
      }
      // Skips the character after the %, so %%s becomes a literal %s and does not count as naming
      // the file.
      ++i;
    }
    w = std::move(out);
  }
  if (!used) return Errorf("校验命令 '{}' 中没有 %s (新内容的文件), 它不会检查任何东西", command);
  return words;
}

Error RunValidator(std::string_view command, int dir_fd, std::string_view file, std::string_view target,
                   std::chrono::milliseconds timeout) {
  Result<std::vector<std::string>> argv = ValidatorArgv(command, file);
  if (!argv) return argv.error();
  const std::string program = FindProgram((*argv)[0]);
  if (program.empty()) return Errorf("校验程序未安装: {}", (*argv)[0]);
  ChildLimits limits;
  limits.timeout = timeout;
  Result<ChildResult> run = RunChild(program, *argv, dir_fd, limits);
  if (!run) return Wrapf(run.error(), "校验 {} 失败: {}", target);
  std::string how;
  // The time limit is tested first, so a run that hit it is reported as such whatever signal or
  // status comes with it.
  if (run->timed_out)
    how = fmt::format("超过 {} 秒未结束, 已终止", Seconds(timeout));
  else if (run->signal != 0)
    how = "signal: " + SignalText(run->signal);
  else if (run->exit_status != 0)
    how = fmt::format("exit status {}", run->exit_status);
  else
    return {};
  std::string output = run->output;
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  if (run->truncated) output += "\n... (输出过长, 其余已略去)";
  if (output.empty()) return Errorf("校验 {} 失败 ({}: {}), 没有输出", target, CommandText(*argv), how);
  return Errorf("校验 {} 失败 ({}: {}):\n{}", target, CommandText(*argv), how, output);
}

Error ValidateContent(std::string_view command, std::string_view data, const util::DirHandle& dir,
                      std::string_view name, std::string_view target, std::chrono::milliseconds timeout) {
  // The command is checked before anything is written.
  if (Result<std::vector<std::string>> argv = ValidatorArgv(command, ""); !argv) return argv.error();
  std::string temp;
  int fd = -1;
  // A name already taken (EEXIST) draws a new suffix, up to 100 times; another error ends the
  // attempts at once. O_EXCL makes the open fail on an existing entry, so nothing already in the
  // folder is overwritten.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = fmt::format(".{}.talvex-{}", name, RandomSuffix());
    fd = openat(dir.fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return util::SysError("open", util::Join(dir.shown(), temp), errno);
  }
  if (fd < 0) return util::SysError("open", util::Join(dir.shown(), temp), EEXIST);
  // write may take fewer bytes than asked, so the rest is sent from `done` on; a call interrupted
  // by a signal is repeated.
  for (size_t done = 0; done < data.size();) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close and unlinkat may change errno.
      const int err = errno;
      close(fd);
      unlinkat(dir.fd(), temp.c_str(), 0);
      return util::SysError("write", util::Join(dir.shown(), temp), err);
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  Error result = RunValidator(command, dir.fd(), temp, target, timeout);
  unlinkat(dir.fd(), temp.c_str(), 0);
  return result;
}

// Creation, check and removal go through the one folder descriptor opened here, so they stay with
// the same folder even if its path is renamed meanwhile.
Error ValidateContentAt(std::string_view command, std::string_view data, const std::string& target,
                        std::chrono::milliseconds timeout) {
  const std::string folder = util::Dir(target);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return util::SysError("open", folder, errno);
  const util::DirHandle dir(fd, folder, false);
  return ValidateContent(command, data, dir, util::Base(target), target, timeout);
}

}  // namespace talvex::templating
