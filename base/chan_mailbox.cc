// Mailbox: a channel of closures with the posting errors the owners report.
#include "base/chan_mailbox.h"

#include <optional>
#include <utility>

namespace vantel::base {

const Error& kOwnerEnded = Sentinel("the owner has ended");
const Error& kMailboxFull = Sentinel("the owner has ended");

Mailbox::Mailbox(size_t capacity) : c_(capacity) {}

Error Mailbox::Post(Fn fn, Duration timeout) const {
  switch (c_.SendFor(std::move(fn), timeout)) {
    case ChanStatus::kOk: return Error();
    case ChanStatus::kClosed: return kOwnerEnded;
    case ChanStatus::kTimeout: break;
  }
  return kMailboxFull;
}

Error Mailbox::TryPost(Fn fn) const {
  // TrySend cannot tell full from closed; ask after a failure.
  if (c_.TrySend(std::move(fn))) return Error();
  return c_.Closed() ? kOwnerEnded : kMailboxFull;
}

void Mailbox::AddTo(Select& sel) const {
  sel.OnRecv(c_, [](std::optional<Fn> fn) {
    if (fn && *fn) (*fn)();
  });
}

size_t Mailbox::Drain() const {
  size_t n = 0;
  while (std::optional<Fn> fn = c_.TryRecv()) {
    if (*fn) (*fn)();
    n++;
  }
  return n;
}

void Mailbox::Close() const { c_.Close(); }

}  // namespace vantel::base
