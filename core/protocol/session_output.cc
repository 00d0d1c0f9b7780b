/*
 * Holds the request checks for screen and chat, the rules for reading sync chunks and replies, and
 * two list encoders. The private wire structs serve decoding and encoding, with an optional list
 * that tells a missing list from an empty one.
 */
#include "core/protocol/session_output.h"

#include <string>

#include "base/format.h"
#include "core/protocol/control.h"

namespace vantel::protocol {

base::Error Validate(const SessionScreenRequest& request) {
  const std::string& f = request.format;
  // The match is exact, so "ANSI" is refused, while an empty format passes.
  if (f.empty() || f == kScreenFormatANSI || f == kScreenFormatText) return {};
  return base::MakeError("proto: session.screen: format must be " + base::Quote(kScreenFormatANSI) + " or " +
                         base::Quote(kScreenFormatText) + ", got " + base::Quote(f));
}

base::Error Validate(const SessionChatSendRequest& request) {
  if (request.text.empty()) return base::MakeError("proto: session.chat.send: text is empty");
  // The limit counts bytes, not characters: 8192 pass, 8193 fail.
  if (request.text.size() > kChatMaxTextBytes) {
    return base::MakeError("proto: session.chat.send: text exceeds " + std::to_string(kChatMaxTextBytes) +
                           " bytes (" + std::to_string(request.text.size()) + ")");
  }
  return {};
}

// A kind that is set wins even when error is filled too. The returned view may point into chunk,
// so it must not outlive it.
std::string_view EffectiveKind(const SessionSyncChunk& chunk) {
  if (chunk.kind.empty() && !chunk.error.empty()) return kSyncError;
  return chunk.kind;
}

bool UsableSeed(const SessionSyncChunk& chunk) {
  return EffectiveKind(chunk) == kSyncSeed && chunk.cols != 0 && chunk.rows != 0;
}

namespace {
struct ChatHistoryWire {
  std::optional<std::vector<ChatMessage>> messages;
};
VANTEL_JSON(ChatHistoryWire, (messages, "messages"))

struct TakesWire {
  std::optional<std::vector<SessionTakeLogEntry>> entries;
};
VANTEL_JSON(TakesWire, (entries, "entries"))
}  // namespace

const base::Error& kErrChatHistoryUnexpected = base::Sentinel("session.chat.history: unexpected answer");

base::Result<std::vector<ChatMessage>> ReadChatHistoryReply(std::string_view payload) {
  ChatHistoryWire wire;
  VANTEL_TRY(base::json::Unmarshal(payload, wire));
  // The list is tested first, so a reply holding both messages and an error still yields the
  // messages.
  if (wire.messages.has_value()) return std::move(*wire.messages);
  AckResponse ack;
  if (base::json::Unmarshal(payload, ack).ok() && !ack.error.empty()) return base::Error::New(ack.error);
  return kErrChatHistoryUnexpected;
}

bool TakesReplyOK(const SessionTakesResponse& reply) {
  // An error outweighs ok: true; an absent ok counts as true.
  return reply.error.empty() && reply.ok.value_or(true);
}

base::Result<std::string> MarshalJSON(const SessionChatHistoryResponse& response) {
  // Assigning the vector always sets the optional, so an empty history is still written as a list.
  return base::json::Marshal(ChatHistoryWire{.messages = response.messages});
}

base::Result<std::string> MarshalJSON(const SessionTakesResponse& response) {
  return base::json::Marshal(TakesWire{.entries = response.entries});
}

}  // namespace vantel::protocol
