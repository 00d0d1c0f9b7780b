#include "core/protocol/message.h"

#include "base/format.h"
#include "base/utf8.h"

namespace vantel::protocol {

const base::Error& kErrInvalidMessage = base::Sentinel("protocol: invalid message");
const base::Error& kErrMessageBodyTooLarge =
    base::Sentinel(base::Errorf("%w: body over %d bytes", kErrInvalidMessage, kMaxMessageBody));

base::Error validateMessageBody(std::string_view kind, std::string_view body) {
  // Length first: an oversized body is refused without reading it.
  if (body.size() > kMaxMessageBody) return base::Errorf("%w (%d bytes)", kErrMessageBodyTooLarge, body.size());
  if (!base::utf8::ValidString(body)) return base::Errorf("%w: body is not UTF-8", kErrInvalidMessage);
  if (body.empty()) return base::Errorf("%w: empty %s body", kErrInvalidMessage, kind);
  return {};
}

}  // namespace vantel::protocol
