// Errors as values at module edges: a Result holds a value or one error text.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

// The error side of a Result: one user-facing text.
struct Error {
  std::string message;
};

inline Error err(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, Error> &&
                                              !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(v_).message; }
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : e_(std::move(e)) {}

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return e_->message; }
  Error take_error() && { return std::move(*e_); }

 private:
  std::optional<Error> e_;
};

using Status = Result<void>;

}  // namespace base

// Propagates the error of a Result expression out of the calling function.
#define TESS_TRY(expr)                                   \
  do {                                                   \
    auto&& tess_try_r_ = (expr);                         \
    if (!tess_try_r_.ok()) return std::move(tess_try_r_).take_error(); \
  } while (0)

#define TESS_CONCAT_INNER_(a, b) a##b
#define TESS_CONCAT_(a, b) TESS_CONCAT_INNER_(a, b)
// TESS_ASSIGN(auto x, f()); binds the value of f() or returns its error.
#define TESS_ASSIGN(decl, expr) TESS_ASSIGN_IMPL_(TESS_CONCAT_(tess_assign_r_, __LINE__), decl, expr)
#define TESS_ASSIGN_IMPL_(tmp, decl, expr)               \
  auto tmp = (expr);                                     \
  if (!tmp.ok()) return std::move(tmp).take_error();     \
  decl = std::move(tmp).value()
