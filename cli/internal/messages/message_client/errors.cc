/*
 * Sorts a daemon's refusal text into a typed error and builds the message that goes with it.
 * Refusal is the entry point for daemon text: it tries the exact unknown-verb form, then the
 * retired prefix, and leaves the rest to the phrase search in RefusalKind. Device errors take a
 * separate path through NewDeviceError, which composes its text here from the fields of the
 * payload. Both paths rest on the sentinels below, which are made once during static
 * initialization and compared by identity.
 */
#include "cli/internal/messages/message_client/errors.h"

#include <array>
#include <utility>

#include "base/format.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::message_client {
namespace {

// The daemon as the channel names it; its names are constant records, so
// this is safe while the sentinels below are made.
std::string Daemon() { return std::string(build_channel::Names().Daemon); }

}  // namespace

const base::Error& kErrNotLive = base::Sentinel("not live");
const base::Error& kErrMessageNotFound = base::Sentinel("message not found");
const base::Error& kErrNoSuchEndpoint = base::Sentinel("no such endpoint");
const base::Error& kErrAmbiguousEndpoint = base::Sentinel("ambiguous endpoint");
const base::Error& kErrInboxFull = base::Sentinel("inbox full");
const base::Error& kErrRateLimit = base::Sentinel("message rate limit");
const base::Error& kErrBodyTooLarge = base::Sentinel("message body over 16 KiB");
const base::Error& kErrOnlyPersonGrants = base::Sentinel("only a person can grant");
const base::Error& kErrGrantNotFound = base::Sentinel("grant not found");
const base::Error& kErrReadOnlyDevice = base::Sentinel("read-only device");
const base::Error& kErrTooManyDrafts = base::Sentinel("too many unconfirmed drafts");
const base::Error& kErrDraftNotFound = base::Sentinel("draft not found");
const base::Error& kErrDraftExpired = base::Sentinel("draft expired");
const base::Error& kErrDraftDropped = base::Sentinel("not sent: dropped by the user");
const base::Error& kErrHandoverNotSession =
    base::Sentinel("only a message to a session can be handed to its harness");
const base::Error& kErrRefused = base::Sentinel(Daemon() + " refused the request");
const base::Error& kErrTooOld = base::Sentinel("daemon too old");
const base::Error& kErrRetired = base::Sentinel("verb retired by this " + Daemon());
const base::Error& kErrDeviceOnAnotherBox = base::Sentinel("device on another box");
const base::Error& kErrAmbiguousDevice = base::Sentinel("ambiguous device");
const base::Error& kErrNoSuchDevice = base::Sentinel("no such device");
const base::Error& kErrOutOfStep = base::Sentinel("message_client: frame out of step");

namespace {

// The phrase views a string literal and kind points at a sentinel, so a row owns nothing and both
// outlive it.
struct RefusalRow {
  std::string_view phrase;
  const base::Error* kind;
};

// In order: the first phrase found decides. A notice over its limits maps to
// the message kinds of the same limit.
const std::array<RefusalRow, 17>& RefusalTable() {
  // Built on the first call, not at namespace scope, so the sentinel references are already bound
  // when their addresses are taken. The size must equal the number of rows: a spare row would hold
  // an empty phrase, which is found in every text, and a null kind, which RefusalKind would
  // dereference.
  static const std::array<RefusalRow, 17> table = {{
      {"not live", &kErrNotLive},
      {"message not found", &kErrMessageNotFound},
      {"no such endpoint", &kErrNoSuchEndpoint},
      {"ambiguous endpoint", &kErrAmbiguousEndpoint},
      {"inbox full", &kErrInboxFull},
      {"message rate limit", &kErrRateLimit},
      {"notice rate limit", &kErrRateLimit},
      {"message body over 16 KiB", &kErrBodyTooLarge},
      {"notice fields over 2 KiB", &kErrBodyTooLarge},
      {"only a person can grant", &kErrOnlyPersonGrants},
      {"grant not found", &kErrGrantNotFound},
      {"read-only device", &kErrReadOnlyDevice},
      {"too many unconfirmed drafts", &kErrTooManyDrafts},
      {"draft not found", &kErrDraftNotFound},
      {"draft expired", &kErrDraftExpired},
      {"not sent: dropped by the user", &kErrDraftDropped},
      {"only a message to a session can be handed to its harness", &kErrHandoverNotSession},
  }};
  return table;
}

std::string DeviceErrorText(const DeviceError& e) {
  if (e.Kind.SameAs(kErrDeviceOnAnotherBox)) {
    return base::Sprintf("device %q is on another box: resolve it with --box %s, or give its whole fingerprint",
                         e.Input, e.Box);
  }
  if (e.Kind.SameAs(kErrAmbiguousDevice)) {
    std::string text = base::Sprintf("device %q is ambiguous:", e.Input);
    // The newline comes before each candidate, so the text has no trailing newline and an empty
    // list leaves just the heading.
    for (const std::string& c : e.Candidates) text += "\n  " + c;
    return text;
  }
  // Reached by elimination, so a Kind other than the two tested above gets this text.
  return base::Sprintf("no enrolled device matches %q", e.Input);
}

}  // namespace

base::Error NewRefusalError(std::string_view verb, std::string_view text, const base::Error& kind) {
  // Kind is stored by value, which lets Refusal pass the temporary that RefusalKind returns.
  RefusalError e{.Verb = std::string(verb), .Text = std::string(text), .Kind = kind};
  return base::Error::Make(std::move(e), std::string(text));
}

base::Error NewTooOldError(std::string_view verb, std::string_view version) {
  // The placeholder goes into the message alone; the payload keeps the empty Version, so callers
  // can still tell that it was unknown.
  const std::string shown = version.empty() ? "of an unknown version" : std::string(version);
  std::string text = base::Sprintf("daemon too old: %s %s answers unknown verb: %s", Daemon(), shown, verb);
  return base::Error::Make(TooOldError{.Verb = std::string(verb), .Version = std::string(version)},
                           std::move(text));
}

base::Error NewRetiredError(std::string_view verb, std::string_view text) {
  return base::Error::Make(RetiredError{.Verb = std::string(verb), .Text = std::string(text)}, std::string(text));
}

base::Error NewDeviceError(DeviceError e) {
  // The text must be made first, because the next line moves e away.
  std::string text = DeviceErrorText(e);
  return base::Error::Make(std::move(e), std::move(text));
}

base::Error RefusalKind(std::string_view text) {
  for (const RefusalRow& row : RefusalTable()) {
    // For "notice rate limit reached" the first six rows miss and the seventh gives kErrRateLimit.
    // An empty text matches no row.
    if (text.find(row.phrase) != std::string_view::npos) return *row.kind;
  }
  return kErrRefused;
}

bool IsRetiredText(std::string_view text, std::string_view verb) {
  constexpr std::string_view kRetired = " is retired:";
  // With verb "link.list" (9 bytes) and the 12-byte marker, a text needs at least 21 bytes;
  // "link.list is retired" has 20 and fails for want of the colon.
  return text.size() >= verb.size() + kRetired.size() && text.substr(0, verb.size()) == verb &&
         text.substr(verb.size(), kRetired.size()) == kRetired;
}

base::Error Refusal(std::string_view verb, std::string_view text, std::string_view version) {
  constexpr std::string_view kUnknownVerb = "unknown verb: ";
  // The length must match exactly: 14 bytes of prefix plus 12 for "message.send" make 26, so one
  // more character after the verb makes it an ordinary refusal.
  if (text.size() == kUnknownVerb.size() + verb.size() && text.substr(0, kUnknownVerb.size()) == kUnknownVerb &&
      text.substr(kUnknownVerb.size()) == verb) {
    return NewTooOldError(verb, version);
  }
  // Checked before the phrase search, since the free text after the colon could contain a table
  // phrase such as "not live" and be taken for that kind.
  if (IsRetiredText(text, verb)) return NewRetiredError(verb, text);
  return NewRefusalError(verb, text, RefusalKind(text));
}

}  // namespace vantel::message_client
