// The message client's errors: the daemon's refusal texts turned into typed
// values that verbs print and callers test by identity.
//
// Each type is the payload of a base::Error (found with base::As<T>), and
// base::Is(err, kErrX) holds for its kind: a RefusalError for the kind its
// text maps to, a TooOldError for kErrTooOld, a RetiredError for kErrRetired,
// a DeviceError for one of the three device kinds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vantel::message_client {

// Refusal kinds, compared by identity; their texts are fixed.
extern const base::Error& kErrNotLive;            // "not live"
extern const base::Error& kErrMessageNotFound;    // "message not found"
extern const base::Error& kErrNoSuchEndpoint;     // "no such endpoint"
extern const base::Error& kErrAmbiguousEndpoint;  // "ambiguous endpoint"
extern const base::Error& kErrInboxFull;          // "inbox full"
extern const base::Error& kErrRateLimit;          // "message rate limit"
extern const base::Error& kErrBodyTooLarge;       // "message body over 16 KiB"
extern const base::Error& kErrOnlyPersonGrants;   // "only a person can grant"
extern const base::Error& kErrGrantNotFound;      // "grant not found"
extern const base::Error& kErrReadOnlyDevice;     // "read-only device"
extern const base::Error& kErrTooManyDrafts;      // "too many unconfirmed drafts"
extern const base::Error& kErrDraftNotFound;      // "draft not found"
extern const base::Error& kErrDraftExpired;       // "draft expired"
extern const base::Error& kErrDraftDropped;       // "not sent: dropped by the user"
extern const base::Error& kErrHandoverNotSession;  // "only a message to a session can be handed to its harness"
extern const base::Error& kErrRefused;            // "<daemon> refused the request"
extern const base::Error& kErrTooOld;             // "daemon too old"
extern const base::Error& kErrRetired;            // "verb retired by this <daemon>"
// Device kinds.
extern const base::Error& kErrDeviceOnAnotherBox;  // "device on another box"
extern const base::Error& kErrAmbiguousDevice;     // "ambiguous device"
extern const base::Error& kErrNoSuchDevice;        // "no such device"

// A reply or stream frame of a verb the daemon should not have answered
// with (`<verb> answered as "<other>"`, `<verb> stream carried "<other>"`):
// a daemon out of step with this client, not a connection that failed.
extern const base::Error& kErrOutOfStep;  // "message_client: frame out of step"

// <daemon> is the channel's daemon name.

// The daemon refused a verb. Text: the daemon's text as received (callers
// clean it before showing it).
struct RefusalError {
  std::string Verb;
  std::string Text;
  base::Error Kind;  // one of the refusal kinds above
  bool Is(const base::Error& target) const { return target.SameAs(Kind); }
};
base::Error NewRefusalError(std::string_view verb, std::string_view text, const base::Error& kind);

// The daemon does not know the verb. Text: "daemon too old: <daemon> <version>
// answers unknown verb: <verb>", "of an unknown version" for an empty version.
struct TooOldError {
  std::string Verb;
  std::string Version;
  bool Is(const base::Error& target) const { return target.SameAs(kErrTooOld); }
};
base::Error NewTooOldError(std::string_view verb, std::string_view version);

// The daemon has retired the verb. Text: the daemon's text.
struct RetiredError {
  std::string Verb;
  std::string Text;
  bool Is(const base::Error& target) const { return target.SameAs(kErrRetired); }
};
base::Error NewRetiredError(std::string_view verb, std::string_view text);

// A device address that does not name exactly one enrolled device of this
// box. Text by kind:
//   kErrDeviceOnAnotherBox: `device "<input>" is on another box: resolve it
//                           with --box <box>, or give its whole fingerprint`
//   kErrAmbiguousDevice:    `device "<input>" is ambiguous:` then "\n  <candidate>" each
//   kErrNoSuchDevice:       `no enrolled device matches "<input>"`
struct DeviceError {
  std::string Input;
  std::string Box;                      // for a device on another box
  std::vector<std::string> Candidates;  // for an ambiguous one
  base::Error Kind;                     // one of the three device kinds
  bool Is(const base::Error& target) const { return target.SameAs(Kind); }
};
base::Error NewDeviceError(DeviceError e);

// The kind of a refusal text: that of the first phrase of the refusal table
// found anywhere in it (exact bytes), else kErrRefused.
base::Error RefusalKind(std::string_view text);
// Whether text begins with the verb followed by " is retired:".
bool IsRetiredText(std::string_view text, std::string_view verb);
// The typed error of a daemon refusal of verb: a TooOldError for exactly
// "unknown verb: <verb>", a RetiredError for a retired text, else a
// RefusalError of RefusalKind(text). version is the daemon's, maybe empty.
base::Error Refusal(std::string_view verb, std::string_view text, std::string_view version);

}  // namespace vantel::message_client
