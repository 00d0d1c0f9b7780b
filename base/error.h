// Error values: the one way every operation of the program reports failure.
//
// An Error is cheap to copy (one shared pointer); the empty Error means
// success. A non-empty Error has a text, any number of wrapped causes, an
// optional identity (sentinels are compared by identity, never by text) and an
// optional typed payload. Is() and As<T>() walk the whole tree of causes,
// depth first, so "%w: %w" wraps stay testable on both sides.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

namespace vantel::base {

class Error;

namespace detail {
template <class T>
const void* TypeTag() {
  static const char tag = 0;
  return &tag;
}

struct ErrorNode {
  std::string text;
  std::vector<Error> causes;
  const void* payload_type = nullptr;
  std::shared_ptr<const void> payload;
  // A payload type may define `bool Is(const Error& target) const`; it is
  // consulted by Is() in addition to identity.
  std::function<bool(const Error& target)> is;
};
}  // namespace detail

class Error {
 public:
  // Success.
  Error() = default;

  // A new error value with its own identity; used for sentinels:
  //   const Error kNotFound = Error::New("pkg: not found");
  static Error New(std::string text);

  // An error with a text that wraps the given causes (none, one or several).
  static Error Wrap(std::string text, std::vector<Error> causes);

  // An error carrying a typed payload. `text` is what Text() reports; when
  // empty, the text of the first cause is used (a wrapper that only carries
  // routing facts adds no text).
  template <class T>
  static Error Make(T payload, std::string text, std::vector<Error> causes = {});

  bool ok() const { return node_ == nullptr; }
  explicit operator bool() const { return node_ != nullptr; }

  // The whole text of the error; empty for success.
  const std::string& Text() const;

  // The direct causes (what %w wrapped).
  const std::vector<Error>& Causes() const;

  // The first direct cause, or success.
  Error Unwrap() const;

  // Identity comparison: true when both are the same error value (copies of one
  // Error compare equal; two errors with the same text do not).
  bool SameAs(const Error& other) const { return node_ == other.node_; }

  // The payload of this very node when it has type T, else null.
  template <class T>
  const T* Payload() const;

 private:
  explicit Error(std::shared_ptr<const detail::ErrorNode> n) : node_(std::move(n)) {}
  friend bool IsImpl(const Error& err, const Error& target);
  std::shared_ptr<const detail::ErrorNode> node_;
};

// Whether `target` is `err` or any error wrapped inside it, by identity or by a
// payload's own Is().
bool Is(const Error& err, const Error& target);

// The first payload of type T found in err's tree (depth first), else null.
// The pointer lives as long as any copy of err.
template <class T>
const T* As(const Error& err);

// The first error node in err's tree (depth first, as As walks) whose own
// payload has type T, else success: the wrapper itself, for its text and
// its causes.
template <class T>
Error NodeWith(const Error& err);

// Convenience: a fresh error with the text, no identity worth keeping.
inline Error MakeError(std::string text) { return Error::Wrap(std::move(text), {}); }

// Several failures as one: the texts of those that are errors on lines of
// their own, each still reachable by Is and As. Success when none is an
// error; the error itself when only one is.
Error Join(std::vector<Error> errs);

// A sentinel for the whole process: a new error value of its own identity that
// is never destroyed. A process's exit destroys ordinary globals while a thread
// may still be copying one (a serving thread reading its last frame), so every
// package-level error is declared as a reference to one of these:
//   const Error& kNotFound = Sentinel("pkg: not found");
const Error& Sentinel(std::string text);
// The same for an error made from others (a sentinel wrapping a sentinel).
const Error& Sentinel(Error err);

// --- implementation -------------------------------------------------------

namespace detail {
template <class T>
concept HasIs = requires(const T& t, const Error& e) {
  { t.Is(e) } -> std::convertible_to<bool>;
};
}  // namespace detail

template <class T>
Error Error::Make(T payload, std::string text, std::vector<Error> causes) {
  auto n = std::make_shared<detail::ErrorNode>();
  if (text.empty() && !causes.empty()) text = causes.front().Text();
  n->text = std::move(text);
  n->causes = std::move(causes);
  n->payload_type = detail::TypeTag<T>();
  auto p = std::make_shared<const T>(std::move(payload));
  if constexpr (detail::HasIs<T>) {
    const T* raw = p.get();
    n->is = [raw](const Error& target) { return raw->Is(target); };
  }
  n->payload = std::move(p);
  return Error(std::move(n));
}

template <class T>
const T* Error::Payload() const {
  if (!node_ || node_->payload_type != detail::TypeTag<T>()) return nullptr;
  return static_cast<const T*>(node_->payload.get());
}

template <class T>
const T* As(const Error& err) {
  if (err.ok()) return nullptr;
  if (const T* p = err.Payload<T>()) return p;
  for (const Error& c : err.Causes()) {
    if (const T* p = As<T>(c)) return p;
  }
  return nullptr;
}

template <class T>
Error NodeWith(const Error& err) {
  if (err.ok() || err.Payload<T>() != nullptr) return err;
  for (const Error& c : err.Causes()) {
    if (Error n = NodeWith<T>(c)) return n;
  }
  return {};
}

}  // namespace vantel::base
