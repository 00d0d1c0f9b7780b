/*
 * Checks message requests by their rules and recognises a refused kind in an error text. Each
 * Validate returns the first failure, wrapped in kErrInvalidMessage, or an empty error on success.
 * MessageKindRefused searches for the very text that MessageSendRequest::Validate gives for an
 * unknown kind, so the two must change together.
 */
#include "core/protocol/message_verbs.h"

#include "base/format.h"
#include "core/notify/notify.h"
#include "core/protocol/address.h"
#include "core/protocol/record_rules.h"

namespace vantel::protocol {

base::Error MessageSendRequest::Validate() const {
  if (base::Error err = ValidateSessionTarget(to)) return base::Errorf("%w: to: %w", kErrInvalidMessage, err);
  // An empty kind takes the rules of text and so passes the next check; the body check gets the
  // resolved kind, which its errors name.
  std::string_view k = kind.empty() ? kMessageKindText : std::string_view(kind);
  if (k != kMessageKindText && k != kMessageKindNotify) return base::Errorf("%w: kind %q", kErrInvalidMessage, kind);
  VANTEL_TRY(validateMessageBody(k, body));
  if (!ref.empty())
    if (base::Error err = ValidateMessageRef(ref)) return base::Errorf("%w: %w", kErrInvalidMessage, err);
  if (!thread.empty() && !notify::IsValidID(thread)) return base::Errorf("%w: thread %q", kErrInvalidMessage, thread);
  return validateTTL(ttl_s, kMaxTTLSeconds, kErrInvalidMessage);
}

base::Error MessageWaitRequest::Validate() const {
  if (!notify::IsValidID(id)) return base::Errorf("%w: message.wait: id %q", kErrInvalidMessage, id);
  if (until != kMessageDelivered && until != kMessageRead && until != kMessageAcked)
    return base::Errorf("%w: message.wait: until %q (want delivered, read or acked)", kErrInvalidMessage, until);
  if (timeout_ms < 0) return base::Errorf("%w: message.wait: negative timeout_ms", kErrInvalidMessage);
  return {};
}

base::Error MessageClaimRequest::Validate() const {
  auto addr = ParseAddress(loop);
  // The address must have parsed before its tag is read.
  if (!addr.ok()) return base::Errorf("%w: message.claim: %w", kErrInvalidMessage, addr.error());
  if (addr->tag != kTagLoop)
    return base::Errorf("%w: message.claim: %q is not a loop endpoint", kErrInvalidMessage, loop);
  return {};
}

bool MessageKindRefused(std::string_view error_text, std::string_view kind) {
  // %q adds the quotes, so an unquoted name or a longer one that starts the same does not match.
  std::string needle = base::Sprintf("%s: kind %q", kErrInvalidMessage.Text(), kind);
  return error_text.find(needle) != std::string_view::npos;
}

}  // namespace vantel::protocol
