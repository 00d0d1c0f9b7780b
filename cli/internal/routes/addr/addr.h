// Session addresses: [user@]gateway[#relay]/session, the way verbs and
// agents name one session of one box.
//
// Parse and ParsePrefix only split and check the text; Resolve completes a
// parsed address from the configuration through a Resolver (default
// gateway, default user, pinned relay); MatchSession picks one session out of
// a box's list by name or by the start of its id. Nothing here prints, and
// everything is safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace vantel::addr {

// Every parse error wraps kErrBadAddress ("bad address"), so callers test
// for it: `bad address "gw": missing /session`.
extern const base::Error& kErrBadAddress;
// The causes of a ResolveError: "unknown" and "ambiguous".
extern const base::Error& kErrUnknown;
extern const base::Error& kErrAmbiguous;

// A parsed address; each part is empty when absent. Gateway is what the
// operator typed (a name, a fingerprint, an ssh alias, any selector the
// resolver knows), not yet a route key.
struct Parsed {
  std::string User;
  std::string Gateway;
  std::string Relay;
  std::string Session;
  friend bool operator==(const Parsed&, const Parsed&) = default;
};

// A completed address: GatewayFP is the gateway's route key.
struct Resolved {
  std::string GatewayFP;
  std::string User;
  std::string Relay;
  std::string Session;
  friend bool operator==(const Resolved&, const Resolved&) = default;
};

// One session offered for matching.
struct Candidate {
  std::string Sid;
  std::string Name;        // may be empty
  std::string NameSource;  // "auto" for a name made automatically
};

// A failed resolution, found with base::As<ResolveError>. Its error wraps Err,
// so base::Is(err, kErrUnknown) or base::Is(err, kErrAmbiguous) holds. Text:
//   ambiguous:           `<part> "<input>" is ambiguous:` then "\n  <candidate>" each
//   unknown, with input: `unknown <part> "<input>"`
//   unknown, no input:   `no <part> given and none pinned`
struct ResolveError {
  std::string Part;                     // "gateway", "user" or "session"
  std::string Input;                    // empty when the address named nothing
  std::vector<std::string> Candidates;  // what an ambiguous input could mean
  base::Error Err;                      // kErrUnknown or kErrAmbiguous
};
base::Error NewResolveError(ResolveError e);

// What resolution needs from the configuration. Every answer may be empty.
class Resolver {
 public:
  virtual ~Resolver() = default;
  // The user to take for a gateway (by route key) when the address names none.
  virtual std::string DefaultUser(std::string_view gateway_key) const = 0;
  // The gateway route key to take when the address names none.
  virtual std::string PinnedGateway() const = 0;
  // The relay to take for a gateway (by route key) when the address names none.
  virtual std::string PinnedRelay(std::string_view gateway_key) const = 0;
  // A non-empty key when input names exactly one gateway; otherwise no key,
  // with two or more labels when the input could mean several gateways.
  struct GatewayMatch {
    std::string key;
    std::vector<std::string> candidates;
  };
  virtual GatewayMatch ResolveGateway(std::string_view input) const = 0;
};

// A whole address, [user@]gateway[#relay]/session; the session may carry the
// tag s ("s:main"). An empty prefix ("/abc") is valid.
base::Result<Parsed> Parse(std::string_view address);
// A prefix without a session, [user@]gateway[#relay]; "" gives an empty Parsed.
base::Result<Parsed> ParsePrefix(std::string_view prefix);
// Completes gateway, user and relay, in that order; the session is carried
// over. Fails with a ResolveError of part "gateway" or "user".
base::Result<Resolved> Resolve(const Parsed& parsed, const Resolver& resolver);
// The id of the session input names: a name not made automatically first,
// else the one id that begins with input. Fails with a ResolveError of part
// "session" (ambiguous candidates read "<sid> (<name>)", the name cleaned).
base::Result<std::string> MatchSession(std::string_view input, const std::vector<Candidate>& candidates);

}  // namespace vantel::addr
