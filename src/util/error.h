// Errors are values: an operation that can fail returns an Error (empty on
// success) or a Result<T>. A wrapping error keeps its cause so callers can
// walk the chain, while message() is the full text shown to the operator.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace talvex {

class Error {
 public:
  // No error.
  Error() = default;

  // An error with its own text and, optionally, the cause it wraps. The text
  // is the whole message: wrapping helpers have already placed the cause's
  // message in it.
  explicit Error(std::string message, std::shared_ptr<const Error> cause = nullptr)
      : present_(true), message_(std::move(message)), cause_(std::move(cause)) {}

  // The end of a run whose reasons are already on the console: the entry
  // point ends the process with `status`, printing nothing more, and no
  // hook or clean-up of the run comes after it. Code that meets one passes
  // it up unchanged.
  static Error SilentExit(int status) {
    Error e;
    e.present_ = true;
    e.exit_status_ = status;
    return e;
  }

  explicit operator bool() const { return present_; }
  bool ok() const { return !present_; }

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }

  // The status a silent exit asks for; nullopt for every other error.
  std::optional<int> exit_status() const { return exit_status_; }

 private:
  bool present_ = false;
  std::optional<int> exit_status_;
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

// Errorf("配置文件已存在: {} (使用 --force 覆盖)", path)
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

// Wrapf(cause, "加载配置文件 {} 失败: {}", path): the cause's message fills the
// last placeholder, the way a "%w" verb does.
template <typename... Args>
Error Wrapf(const Error& cause, fmt::format_string<Args..., const std::string&> format,
            Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)..., cause.message()),
               std::make_shared<const Error>(cause));
}

// A value or the error that prevented it. `E` is the error's type: Error,
// or a richer one of a layer below (db::DBResult carries the engine's kind
// of failure).
template <typename T, typename E = Error>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(E error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  const E& error() const { return error_; }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }

 private:
  std::optional<T> value_;
  E error_;
};

}  // namespace talvex
