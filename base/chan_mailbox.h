// Mailbox: one thread owns some state; other threads post closures for the
// owner to run. The owner adds the mailbox to its Select loop (AddTo) or runs
// Drain(); nobody else touches the state.
#pragma once

#include <cstddef>
#include <functional>

#include "base/chan.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/select.h"

namespace vantel::base {

// Post failed because the owner closed the mailbox.
extern const Error& kOwnerEnded;   // "the owner has ended"
// Post failed because the mailbox stayed full for the whole timeout: the owner
// is not taking work any more. Same text as kOwnerEnded, its own identity.
extern const Error& kMailboxFull;  // "the owner has ended"

class Mailbox {
 public:
  using Fn = std::function<void()>;

  explicit Mailbox(size_t capacity = 64);

  // Queues fn, waiting up to `timeout` for room. Copies of a Mailbox share it.
  // Never call it from the owner with a full mailbox: it would wait the timeout.
  Error Post(Fn fn, Duration timeout) const;
  // Queues fn only if there is room now.
  Error TryPost(Fn fn) const;

  // Owner side: a case that runs one posted closure when one is queued.
  void AddTo(Select& sel) const;
  // Owner side: runs every closure queued now; returns how many ran.
  size_t Drain() const;
  // Owner side: later posts fail with kOwnerEnded; queued closures still drain.
  void Close() const;

  const Chan<Fn>& C() const { return c_; }

 private:
  Chan<Fn> c_;
};

}  // namespace vantel::base
