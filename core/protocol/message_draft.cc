#include "core/protocol/message_draft.h"

#include "base/format.h"
#include "core/notify/notify.h"
#include "core/protocol/message.h"

namespace vantel::protocol {

const base::Error& kErrConfirmAs = base::Sentinel("protocol: message.confirm: as must be human or agent");

base::Error MessageConfirmRequest::Validate() const {
  if (!notify::IsValidID(id)) return base::Errorf("%w: message.confirm: id %q", kErrInvalidMessage, id);
  if (as != "human" && as != "agent") return base::Errorf("%w, not %q", kErrConfirmAs, as);
  if (body) VANTEL_TRY(validateMessageBody(kMessageKindText, *body));
  return {};
}

base::Error MessageHandoverRequest::Validate() const {
  if (!notify::IsValidID(id)) return base::Errorf("%w: message.handover: id %q", kErrInvalidMessage, id);
  return {};
}

}  // namespace vantel::protocol
