// Failures travel as values: an Error carries a one-line text and, when it wraps
// another error, keeps that cause attached ("context: cause").
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace orvane {

class Error {
 public:
  explicit Error(std::string text, std::error_code code = {})
      : text_(std::move(text)), code_(code) {}

  // "context: <cause text>", with the cause kept and its code carried up.
  static Error wrap(std::string_view context, Error cause) {
    const std::error_code code = cause.code_;
    return wrap(context, std::move(cause), code);
  }
  // The same under a code of its own: what the failure is to the caller, the cause kept.
  static Error wrap(std::string_view context, Error cause, std::error_code code) {
    // Appended rather than concatenated: GCC 12 warns falsely of `literal + string` here.
    std::string text(context);
    text.append(": ").append(cause.text_);
    Error e(std::move(text), code);
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  // An error from the operating system, "<operation> <path>: <reason>", the reason as
  // errnoText writes it.
  static Error fromErrno(std::string_view operation, std::string_view path, int err);

  const std::string& text() const { return text_; }
  std::error_code code() const { return code_; }
  const Error* cause() const { return cause_.get(); }

 private:
  std::string text_;
  std::error_code code_;
  std::shared_ptr<const Error> cause_;
};

// The reason for a system error as both peers read it: the C library's text with its first
// letter in lower case ("no such file or directory", "broken pipe"); a text that opens with
// an abbreviation keeps its capitals.
inline std::string errnoText(int err) {
  std::string text = std::generic_category().message(err);
  if (text.size() >= 2 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

inline Error Error::fromErrno(std::string_view operation, std::string_view path, int err) {
  std::string text(operation);
  if (!path.empty()) text.append(" ").append(path);
  text.append(": ").append(errnoText(err));
  return Error(std::move(text), std::error_code(err, std::generic_category()));
}

// Either a value or an Error. Deliberately small: value(), error(), and a bool test.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : v_(std::move(error)) {}  // NOLINT

  explicit operator bool() const { return v_.index() == 0; }
  bool ok() const { return v_.index() == 0; }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Success or an Error, for operations without a value.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::make_shared<Error>(std::move(error))) {}  // NOLINT

  explicit operator bool() const { return !error_; }
  bool ok() const { return !error_; }
  const Error& error() const { return *error_; }

 private:
  std::shared_ptr<Error> error_;
};

}  // namespace orvane
