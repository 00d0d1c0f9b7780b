// Result<T>: a value or an Error, never both.
#pragma once

#include <cassert>
#include <optional>
#include <utility>

#include "base/error.h"

namespace vantel::base {

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT(implicit)
  Result(Error err) : err_(std::move(err)) {     // NOLINT(implicit)
    assert(!err_.ok() && "Result built from a success Error");
  }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  const Error& error() const { return err_; }

  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }

  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

  T value_or(T fallback) const& { return ok() ? *value_ : std::move(fallback); }

 private:
  std::optional<T> value_;
  Error err_;
};

}  // namespace vantel::base

#define VANTEL_CONCAT_INNER(a, b) a##b
#define VANTEL_CONCAT(a, b) VANTEL_CONCAT_INNER(a, b)

// Returns the Error of an expression that yields an Error, when it failed.
#define VANTEL_TRY(expr)                               \
  do {                                                 \
    ::vantel::base::Error vantel_try_err_ = (expr);    \
    if (vantel_try_err_) return vantel_try_err_;       \
  } while (0)

// Declares or assigns `lhs` from a Result, returning its Error when it failed.
#define VANTEL_ASSIGN_OR_RETURN(lhs, expr) \
  VANTEL_ASSIGN_OR_RETURN_IMPL(VANTEL_CONCAT(vantel_res_, __LINE__), lhs, expr)
#define VANTEL_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                                 \
  if (!tmp.ok()) return tmp.error();                 \
  lhs = std::move(tmp).value()
