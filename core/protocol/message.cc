#include "core/protocol/message.h"

#include "base/format.h"
#include "base/utf8.h"

namespace vantel::protocol {

const base::Error kErrInvalidMessage = base::Error::New("protocol: invalid message");
const base::Error kErrMessageBodyTooLarge =
    base::Errorf("%w: body over %d bytes", kErrInvalidMessage, kMaxMessageBody);

namespace {

constexpr std::string_view kCrockford = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::size_t kIDChars = 26;

}  // namespace

bool IsValidMessageID(std::string_view id) {
  if (id.size() != kIDChars || id[0] < '0' || id[0] > '7') return false;
  for (char c : id)
    if (kCrockford.find(c) == std::string_view::npos) return false;
  return true;
}

base::Error validateMessageBody(std::string_view kind, std::string_view body) {
  // Length first: an oversized body is refused without reading it.
  if (body.size() > kMaxMessageBody) return base::Errorf("%w (%d bytes)", kErrMessageBodyTooLarge, body.size());
  if (!base::utf8::ValidString(body)) return base::Errorf("%w: body is not UTF-8", kErrInvalidMessage);
  if (body.empty()) return base::Errorf("%w: empty %s body", kErrInvalidMessage, kind);
  return {};
}

}  // namespace vantel::protocol
