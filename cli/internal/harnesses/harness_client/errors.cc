/*
 * Maps a daemon's refusal text to an error that has a typed payload and a kind tested by identity.
 * Refusal is the way in: a text about an unknown harness verb becomes a TooOldError, and any other
 * goes to RefusalKind, which tries the whole texts, then the prefixes, then settles on
 * kErrRefused. The rows of both tables point at the sentinels themselves, so the kind handed out
 * is the object that callers compare with.
 */
#include "cli/internal/harnesses/harness_client/errors.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/format.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::harness_client {
namespace {

// Also runs while the sentinels below are initialised, so the channel's names must be usable
// before main starts.
std::string Daemon() { return std::string(build_channel::Names().Daemon); }

}  // namespace

const base::Error& kErrHarnessExists = base::Sentinel("harness exists");
const base::Error& kErrHarnessNotFound = base::Sentinel("harness not found");
const base::Error& kErrHarnessNotLive = base::Sentinel("harness not live");
const base::Error& kErrReadOnlyDevice = base::Sentinel("read-only device");
const base::Error& kErrWaitTimedOut = base::Sentinel("harness wait timed out");
const base::Error& kErrHarnessLimit = base::Sentinel("harness limit");
const base::Error& kErrAccessLimit = base::Sentinel("access limit");
const base::Error& kErrRefused = base::Sentinel(Daemon() + " refused the harness request");
const base::Error& kErrTooOld = base::Sentinel("this " + Daemon() + " predates harness verbs");
const base::Error& kErrAmbiguous = base::Sentinel("ambiguous harness name");
const base::Error& kErrNoSuchHarness = base::Sentinel("no such harness");
const base::Error& kErrInvalidWait = base::Sentinel("harness_client: invalid wait");

namespace {

struct KindRow {
  std::string_view text;
  const base::Error* kind;
};

// The whole refusal text decides first; then the first prefix that begins it.
const std::array<KindRow, 5>& ExactKinds() {
  static const std::array<KindRow, 5> table = {{
      {"harness exists", &kErrHarnessExists},
      {"harness not found", &kErrHarnessNotFound},
      {"harness not live", &kErrHarnessNotLive},
      {"read-only device", &kErrReadOnlyDevice},
      {"timeout", &kErrWaitTimedOut},
  }};
  return table;
}

const std::array<KindRow, 2>& PrefixKinds() {
  // A prefix leaves room for detail: "harness limit of 8 reached" matches, "over the harness
  // limit" does not.
  static const std::array<KindRow, 2> table = {{
      {"harness limit", &kErrHarnessLimit},
      {"access limit", &kErrAccessLimit},
  }};
  return table;
}

// The final dot keeps this to harness verbs; an unknown "notify.latest" stays an ordinary refusal.
constexpr std::string_view kUnknownHarnessVerb = "unknown verb: harness.";

}  // namespace

base::Error NewRefusalError(std::string_view verb, std::string_view text, const base::Error& kind) {
  return base::Error::Make(RefusalError{std::string(verb), std::string(text), kind}, std::string(text));
}

base::Error NewTooOldError(std::string_view version, std::string_view text) {
  const std::string shown = version.empty() ? std::string("of an unknown version") : std::string(version);
  return base::Error::Make(TooOldError{std::string(version), std::string(text)},
                           base::Sprintf("%s %s predates harness verbs (%s)", Daemon(), shown, text));
}

base::Error NewAmbiguousError(std::string_view query, std::vector<std::string> names) {
  // Sorted before the text is built, so that the message and Names list the candidates in the same
  // order.
  std::sort(names.begin(), names.end());
  std::string text = base::Sprintf("harness %q is ambiguous:", query);
  for (const std::string& n : names) text += "\n  " + n;
  return base::Error::Make(AmbiguousError{std::string(query), std::move(names)}, std::move(text));
}

const base::Error& RefusalKind(std::string_view text) {
  for (const KindRow& row : ExactKinds()) {
    if (text == row.text) return *row.kind;
  }
  for (const KindRow& row : PrefixKinds()) {
    if (text.starts_with(row.text)) return *row.kind;
  }
  return kErrRefused;
}

base::Error Refusal(std::string_view verb, std::string_view text, const Hello& hello) {
  // Tested first, because RefusalKind has no row for this text and would answer kErrRefused.
  if (text.starts_with(kUnknownHarnessVerb)) return NewTooOldError(hello.Version, text);
  return NewRefusalError(verb, text, RefusalKind(text));
}

base::Error NewHintError(std::string text) {
  // Copied in a statement of its own: the order in which arguments are evaluated is unspecified,
  // so a copy beside the move could read an emptied string.
  std::string copy = text;
  return base::Error::Make(HintError{std::move(text)}, std::move(copy));
}

}  // namespace vantel::harness_client
