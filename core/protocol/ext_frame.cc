/*
 * Reads and writes the reply and call frames of an ext stream, with the same Validate rules
 * applied in both directions. Reading goes from the capped base frame through JSON decoding to
 * Validate; writing validates first, then marshals and hands over one base frame. A value that
 * breaks the rules therefore neither leaves through the writers nor reaches a caller of the
 * readers.
 */
#include "core/protocol/ext_frame.h"

#include "base/format.h"
#include "base/utf8.h"
#include "core/protocol/frame.h"

namespace vantel::protocol {

const base::Error& kErrInvalidExtFrame = base::Sentinel("protocol: invalid ext frame");

namespace {

base::Error CheckReplyText(std::string_view text) {
  if (text.size() > kMaxExtReplyText) {
    return base::Errorf("%w: reply text over %d bytes", kErrInvalidExtFrame, kMaxExtReplyText);
  }
  if (!base::utf8::ValidString(text)) return base::Errorf("%w: reply text is not UTF-8", kErrInvalidExtFrame);
  return {};
}

template <class T>
base::Result<T> ReadChecked(base::Reader& r, std::uint32_t cap) {
  // Frame errors are returned as they are, so a caller can still tell end of stream or
  // kErrFrameTooLarge from a malformed payload.
  VANTEL_ASSIGN_OR_RETURN(std::string payload, ReadFrameMax(r, cap));
  T v;
  if (base::Error err = base::json::Unmarshal(payload, v)) return base::Errorf("%w: %v", kErrInvalidExtFrame, err);
  VANTEL_TRY(v.Validate());
  return v;
}

template <class T>
base::Error WriteChecked(base::Writer& w, const T& v) {
  VANTEL_TRY(v.Validate());
  VANTEL_ASSIGN_OR_RETURN(std::string payload, base::json::Marshal(v));
  return WriteFrame(w, payload);
}

}  // namespace

base::Error ExtReply::Validate() const {
  // Once this has passed, an ok reply has both texts empty, so the text checks below matter only
  // for refusals.
  if (ok && (!reason.empty() || !error.empty())) {
    return base::Errorf("%w: an ok reply carries no reason", kErrInvalidExtFrame);
  }
  if (ok || !reason.empty()) {
    VANTEL_TRY(CheckReplyText(reason));
    VANTEL_TRY(CheckReplyText(error));
  }
  // An error text alone does not tell the user why.
  if (!ok && reason.empty()) return base::Errorf("%w: a refusal names its reason", kErrInvalidExtFrame);
  return {};
}

base::Error ExtCallFrame::Validate() const {
  if (kind == "exit") {
    // The process-style range is inclusive: 0 and 255 pass, -1 and 256 fail.
    if (!data.empty() || code < 0 || code > kMaxExtExitCode) {
      return base::Errorf("%w: exit carries a code 0-%d and no data", kErrInvalidExtFrame, kMaxExtExitCode);
    }
    return {};
  }
  if (kind == "stdout" || kind == "stderr") {
    // Empty data is accepted, so an output frame may carry nothing at all.
    if (code != 0 || data.size() > kMaxExtCallData) {
      return base::Errorf("%w: %s carries at most %d bytes and no code", kErrInvalidExtFrame, kind,
                          kMaxExtCallData);
    }
    return {};
  }
  return base::Errorf("%w: unknown call frame kind %q", kErrInvalidExtFrame, kind);
}

base::Result<ExtReply> ReadExtReply(base::Reader& r) { return ReadChecked<ExtReply>(r, kMaxExtReplyFrame); }

base::Result<ExtCallFrame> ReadExtCall(base::Reader& r) {
  return ReadChecked<ExtCallFrame>(r, kMaxExtCallFrame);
}

base::Error WriteExtReply(base::Writer& w, const ExtReply& reply) { return WriteChecked(w, reply); }
base::Error WriteExtCall(base::Writer& w, const ExtCallFrame& frame) { return WriteChecked(w, frame); }

}  // namespace vantel::protocol
