// Result: the value of a command body or one error text.
//
// Command bodies and the helpers under them never throw across a module
// boundary; they return Result<T>. The error side is always a plain English
// text, exactly what the page receives when the call is rejected.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace qiron_lib {

struct Error {
  std::string text;
};

inline Error err(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error e) : v_(std::in_place_index<1>, std::move(e.text)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  // By value, so `auto&& v = f().value();` cannot dangle on the temporary.
  T value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { assert(!ok()); return std::get<1>(v_); }
  Error take_error() && { assert(!ok()); return Error{std::get<1>(std::move(v_))}; }

 private:
  std::variant<T, std::string> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : error_(std::move(e.text)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { assert(failed_); return error_; }
  Error take_error() && { assert(failed_); return Error{std::move(error_)}; }

 private:
  std::string error_;
  bool failed_ = false;
};

using Status = Result<void>;

// "{description} (os error {number})", the form every OS error takes in a
// message. `errnum` is a number of the platform's own error space: an errno
// value here, a system error code on Windows; the error codes that
// <filesystem> reports carry numbers of that space on both.
std::string os_error_text(int errnum);

}  // namespace qiron_lib
