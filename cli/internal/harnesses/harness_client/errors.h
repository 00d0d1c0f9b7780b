// The harness client's errors: the daemon's refusal texts turned into typed
// values that the verbs print and callers test by identity.
//
// Each type is the payload of a base::Error (found with base::As<T>), and
// base::Is(err, kErrX) holds for its kind: a RefusalError for the kind its
// text maps to, a TooOldError for kErrTooOld, an AmbiguousError for
// kErrAmbiguous. The refusal text is kept as the daemon sent it; callers
// clean it before showing it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vantel::harness_client {

// What a login told about the daemon.
struct Hello {
  std::string Version;     // may be empty
  bool VudoFirst = false;  // new harnesses start in the Vudo domain by default
};

// Refusal kinds, compared by identity; their texts are fixed. <daemon> is
// the channel's daemon name.
extern const base::Error& kErrHarnessExists;    // "harness exists"
extern const base::Error& kErrHarnessNotFound;  // "harness not found"
extern const base::Error& kErrHarnessNotLive;   // "harness not live"
extern const base::Error& kErrReadOnlyDevice;   // "read-only device"
extern const base::Error& kErrWaitTimedOut;     // "harness wait timed out" (the refusal "timeout")
extern const base::Error& kErrHarnessLimit;     // "harness limit" (a refusal that begins so)
extern const base::Error& kErrAccessLimit;      // "access limit" (a refusal that begins so)
extern const base::Error& kErrRefused;          // "<daemon> refused the harness request"
extern const base::Error& kErrTooOld;           // "this <daemon> predates harness verbs"
extern const base::Error& kErrAmbiguous;        // "ambiguous harness name"
extern const base::Error& kErrNoSuchHarness;    // "no such harness"
extern const base::Error& kErrInvalidWait;      // "harness_client: invalid wait"

// The daemon refused a verb. Text: the daemon's text, unchanged.
struct RefusalError {
  std::string Verb;
  std::string Text;
  base::Error Kind;  // one of the refusal kinds above
  bool Is(const base::Error& target) const { return target.SameAs(Kind); }
};
base::Error NewRefusalError(std::string_view verb, std::string_view text, const base::Error& kind);

// The daemon does not know the harness verbs. Text: "<daemon> <version>
// predates harness verbs (<what showed it>)", "of an unknown version" in
// place of an empty version.
struct TooOldError {
  std::string Version;
  std::string Text;  // what showed it
  bool Is(const base::Error& target) const { return target.SameAs(kErrTooOld); }
};
base::Error NewTooOldError(std::string_view version, std::string_view text);

// A name prefix that matches several harnesses. Text: `harness "<query>" is
// ambiguous:` then "\n  <name>" for each candidate.
struct AmbiguousError {
  std::string Query;
  std::vector<std::string> Names;  // full references, sorted by bytes
  bool Is(const base::Error& target) const { return target.SameAs(kErrAmbiguous); }
};
base::Error NewAmbiguousError(std::string_view query, std::vector<std::string> names);

// The kind of a refusal text: the exact texts first, then the prefixes
// "harness limit" and "access limit", else kErrRefused.
const base::Error& RefusalKind(std::string_view text);

// The typed error of a refusal of verb: a TooOldError (with the hello's
// version) for a text that begins "unknown verb: harness.", else a
// RefusalError of RefusalKind(text).
base::Error Refusal(std::string_view verb, std::string_view text, const Hello& hello);

// A failure whose text already says what to do; printed cleaned.
struct HintError {
  std::string text;
};
base::Error NewHintError(std::string text);

}  // namespace vantel::harness_client
