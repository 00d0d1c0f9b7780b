#include "core/protocol/control.h"

#include "core/protocol/frame.h"

namespace vantel::protocol {

const base::Error& kErrEmptyVerb = base::Sentinel("protocol: control frame has empty verb");

namespace {
struct ErrorMember {
  std::string error;
};
VANTEL_JSON(ErrorMember, (error, "error"))
}  // namespace

base::Error WriteControl(base::Writer& w, std::string_view verb, std::uint64_t id) {
  return WriteControl(w, verb, id, base::json::Raw());
}

base::Error WriteControl(base::Writer& w, std::string_view verb, std::uint64_t id,
                         const base::json::Raw& payload) {
  ControlFrame frame{std::string(verb), id, payload};
  VANTEL_ASSIGN_OR_RETURN(std::string data, base::json::Marshal(frame));
  return WriteFrame(w, data);
}

base::Result<ControlFrame> ReadControl(base::Reader& r) {
  ControlFrame frame;
  std::string buf;
  VANTEL_TRY(ReadControlInto(r, frame, buf));
  return frame;
}

base::Error ReadControlInto(base::Reader& r, ControlFrame& frame, std::string& buf) {
  VANTEL_TRY(ReadFrameInto(r, MaxFrame, buf));
  // Members the frame leaves out must not keep the last frame's values.
  frame.verb.clear();
  frame.id = 0;
  frame.payload.clear();
  VANTEL_TRY(base::json::Unmarshal(buf, frame));
  if (frame.verb.empty()) return kErrEmptyVerb;
  return {};
}

std::string ReplyError(std::string_view payload) {
  ErrorMember m;
  // A payload that is not an object, or whose error is not a text, is not a
  // refusal; the reply record's own decoding reports what is wrong with it.
  if (base::json::Unmarshal(payload, m)) return {};
  return m.error;
}

bool IsUnknownVerb(std::string_view error_text) { return error_text.starts_with("unknown verb"); }

}  // namespace vantel::protocol
