// Context: cancellation and deadlines handed down a call tree, classic style.
//
//   auto [ctx, cancel] = WithTimeout(parent, 5 * kSecond);
//   ... sel.OnRecv(ctx.Done(), [&](auto) { ... }); ...
//   cancel();  // always call it: it also releases the timer
//
// Cancelling a context cancels all its descendants. Err() is kCanceled or
// kDeadlineExceeded once done; Cause() is the error given to a
// WithCancelCause cancel (or Err() when none was given).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "base/chan.h"
#include "base/clock.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/timefmt.h"

namespace vantel::base {

extern const Error& kCanceled;          // "context canceled"
extern const Error& kDeadlineExceeded;  // "context deadline exceeded"

namespace detail {
struct ContextNode;
}

class Context {
 public:
  // The background context: never cancelled, no deadline.
  Context() = default;

  // Closed once the context is done; Nil() for the background context.
  Chan<std::monostate> Done() const;
  // Success until done; then kCanceled or kDeadlineExceeded.
  Error Err() const;
  // The earliest deadline on the way to the root, if any.
  std::optional<Time> Deadline() const;

 private:
  friend struct detail::ContextNode;
  friend Error Cause(const Context&);
  explicit Context(std::shared_ptr<detail::ContextNode> n) : node_(std::move(n)) {}
  std::shared_ptr<detail::ContextNode> node_;
};

using CancelFunc = std::function<void()>;
using CancelCauseFunc = std::function<void(Error cause)>;

Context Background();

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
// cancel(cause) records cause (kCanceled when cause is success).
std::pair<Context, CancelCauseFunc> WithCancelCause(const Context& parent);
// Done at `deadline` by `clock` (at once when it has passed) with kDeadlineExceeded.
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Time deadline,
                                            Clock& clock = DefaultClock());
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout,
                                           Clock& clock = DefaultClock());

// Why ctx is done: the cancel cause, else Err(); success while not done.
Error Cause(const Context& ctx);

// Runs fn once ctx is done: on the thread that ends it, after Done is
// closed (at once, on this thread, when ctx is already done; never for the
// background context). The result unregisters fn and tells whether that
// kept it from running: false once fn has started (or the stop ran before).
// Keep fn short and free of this context's cancel: it runs inside the cancel.
using StopFunc = std::function<bool()>;
StopFunc AfterFunc(const Context& ctx, std::function<void()> fn);

}  // namespace vantel::base
