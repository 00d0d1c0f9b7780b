// Control envelopes: the request, reply and event frames of control streams,
// `{verb, id, payload}` as one JSON object in one frame, plus the reply
// conventions every control client shares (refusals carry a non-empty
// `error`; verbs without a reply record answer {ok, error}).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "base/result.h"

namespace vantel::protocol {

// "protocol: control frame has empty verb"
extern const base::Error& kErrEmptyVerb;

struct ControlFrame {
  std::string verb;        // request or event name; never empty
  std::uint64_t id = 0;    // request id; 0 on stream events
  base::json::Raw payload; // the record, verbatim; empty when absent

  // Decodes the payload into target with the protocol JSON options.
  template <class T>
  base::Error Decode(T& target) const {
    return base::json::Unmarshal(payload, target);
  }
};

VANTEL_JSON(ControlFrame, (verb, "verb"), (id, "id", base::json::omitempty),
            (payload, "payload", base::json::omitempty))

// Writes an envelope without a payload.
base::Error WriteControl(base::Writer& w, std::string_view verb, std::uint64_t id);

// Writes an envelope around an already-encoded JSON value (empty: no payload).
base::Error WriteControl(base::Writer& w, std::string_view verb, std::uint64_t id,
                         const base::json::Raw& payload);

// Writes an envelope around any value with a JSON form (a VANTEL_JSON record,
// a list, a map ...), encoded with the protocol JSON options.
template <class T>
base::Error WriteControl(base::Writer& w, std::string_view verb, std::uint64_t id, const T& payload) {
  VANTEL_ASSIGN_OR_RETURN(std::string raw, base::json::Marshal(payload));
  return WriteControl(w, verb, id, base::json::Raw(std::move(raw)));
}

// Reads one envelope (cap MaxFrame). JSON errors pass through unchanged; an
// empty verb fails with kErrEmptyVerb.
base::Result<ControlFrame> ReadControl(base::Reader& r);
// The same into frame, with buf for the frame's bytes; both keep their room
// from one call to the next (a stream of large frames allocates once).
base::Error ReadControlInto(base::Reader& r, ControlFrame& frame, std::string& buf);

// --- reply conventions ----------------------------------------------------

// The simple reply {ok}.
struct OKResponse {
  bool ok = false;
};
VANTEL_JSON(OKResponse, (ok, "ok"))

// The acknowledgement of verbs without a reply record: ok, or refused with
// the reason in error.
struct AckResponse {
  bool ok = false;
  std::string error;
};
VANTEL_JSON(AckResponse, (ok, "ok"), (error, "error", base::json::omitempty))

// The refusal text of a reply payload: its `error` member when that is a
// non-empty text, else "". Readers call this before decoding the reply record.
std::string ReplyError(std::string_view payload);

// Whether a refusal text says the daemon does not know the verb (an older
// daemon rather than a refusal).
bool IsUnknownVerb(std::string_view error_text);

}  // namespace vantel::protocol
