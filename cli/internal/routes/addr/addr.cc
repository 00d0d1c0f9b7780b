#include "cli/internal/routes/addr/addr.h"

#include <utility>

#include "base/format.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "core/protocol/address.h"

namespace vantel::addr {

const base::Error& kErrBadAddress = base::Sentinel("bad address");
const base::Error& kErrUnknown = base::Sentinel("unknown");
const base::Error& kErrAmbiguous = base::Sentinel("ambiguous");

namespace {

constexpr std::string_view kAutoName = "auto";

// A quota (tag q) names no endpoint, so it cannot stand for a gateway or a
// session; every other outcome of the endpoint parser, errors included, lets
// the text through.
base::Error RefuseQuotaTarget(std::string_view text) {
  base::Result<protocol::Address> a = protocol::ParseAddress(text);
  if (a.ok() && a->tag == protocol::kTagQuota) return protocol::ValidateSessionTarget(text);
  return {};
}

base::Error Bad(std::string_view input, std::string_view reason) {
  return base::Errorf("%w %q: %s", kErrBadAddress, input, reason);
}

// The session segment without its optional tag s.
base::Result<std::string> UntagSession(std::string_view address, std::string_view segment) {
  const std::size_t colon = segment.find(':');
  if (colon == std::string_view::npos) return std::string(segment);
  const std::string_view tag = segment.substr(0, colon);
  const std::string_view rest = segment.substr(colon + 1);
  if (tag == protocol::kTagSession) {
    if (rest.empty() || rest.find(':') != std::string_view::npos) return Bad(address, "expected s:<sid|name>");
    return std::string(rest);
  }
  return Bad(address, base::Sprintf("a session verb takes a session, s:<sid|name>, not %s:", tag));
}

bool HasPrefix(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

base::Error NewResolveError(ResolveError e) {
  std::string text;
  if (e.Err.SameAs(kErrAmbiguous)) {
    text = base::Sprintf("%s %q is ambiguous:", e.Part, e.Input);
    for (const std::string& c : e.Candidates) text += "\n  " + c;
  } else if (!e.Input.empty()) {
    text = base::Sprintf("unknown %s %q", e.Part, e.Input);
  } else {
    text = base::Sprintf("no %s given and none pinned", e.Part);
  }
  base::Error cause = e.Err;
  return base::Error::Make(std::move(e), std::move(text), {std::move(cause)});
}

base::Result<Parsed> ParsePrefix(std::string_view prefix) {
  if (prefix.find('/') != std::string_view::npos) return Bad(prefix, "a gateway prefix carries no /session");
  Parsed p;
  std::string_view rest = prefix;
  if (const std::size_t at = prefix.find('@'); at != std::string_view::npos) {
    p.User = std::string(prefix.substr(0, at));
    rest = prefix.substr(at + 1);
    if (p.User.empty() || rest.find('@') != std::string_view::npos) {
      return Bad(prefix, "expected [user@]gateway[#relay]");
    }
  }
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    p.Relay = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
    if (p.Relay.empty()) return Bad(prefix, "empty #relay");
  }
  p.Gateway = std::string(rest);
  VANTEL_TRY(RefuseQuotaTarget(p.Gateway));
  if (p.Gateway.empty() && (!p.User.empty() || !p.Relay.empty())) {
    return Bad(prefix, "user@ and #relay need a gateway");
  }
  return p;
}

base::Result<Parsed> Parse(std::string_view address) {
  const std::size_t slash = address.find('/');
  if (slash == std::string_view::npos) {
    // A bare session name is what a listing shows: the form that reaches it.
    if (address.find_first_of("@#") == std::string_view::npos && !address.empty()) {
      return Bad(address, base::Sprintf("missing /session (as in /%s)", address));
    }
    return Bad(address, "missing /session");
  }
  const std::string_view segment = address.substr(slash + 1);
  if (segment.empty() || segment.find('/') != std::string_view::npos) {
    return Bad(address, "session must be one non-empty segment");
  }
  VANTEL_ASSIGN_OR_RETURN(Parsed p, ParsePrefix(address.substr(0, slash)));
  VANTEL_TRY(RefuseQuotaTarget(segment));
  VANTEL_ASSIGN_OR_RETURN(p.Session, UntagSession(address, segment));
  return p;
}

base::Result<Resolved> Resolve(const Parsed& parsed, const Resolver& resolver) {
  Resolved r;
  if (!parsed.Gateway.empty()) {
    Resolver::GatewayMatch m = resolver.ResolveGateway(parsed.Gateway);
    if (m.key.empty()) {
      // One label without a key is no choice between gateways: the input is unknown.
      if (m.candidates.size() >= 2) {
        return NewResolveError({"gateway", parsed.Gateway, std::move(m.candidates), kErrAmbiguous});
      }
      return NewResolveError({"gateway", parsed.Gateway, {}, kErrUnknown});
    }
    r.GatewayFP = std::move(m.key);
  } else {
    r.GatewayFP = resolver.PinnedGateway();
    if (r.GatewayFP.empty()) return NewResolveError({"gateway", "", {}, kErrUnknown});
  }
  r.User = parsed.User.empty() ? resolver.DefaultUser(r.GatewayFP) : parsed.User;
  if (r.User.empty()) return NewResolveError({"user", "", {}, kErrUnknown});
  r.Relay = parsed.Relay.empty() ? resolver.PinnedRelay(r.GatewayFP) : parsed.Relay;
  r.Session = parsed.Session;
  return r;
}

base::Result<std::string> MatchSession(std::string_view input, const std::vector<Candidate>& candidates) {
  for (const Candidate& c : candidates) {
    if (!c.Name.empty() && c.Name == input && c.NameSource != kAutoName) return c.Sid;
  }
  std::vector<const Candidate*> by_id;
  for (const Candidate& c : candidates) {
    if (HasPrefix(c.Sid, input)) by_id.push_back(&c);
  }
  if (by_id.size() == 1) return by_id.front()->Sid;
  if (by_id.empty()) return NewResolveError({"session", std::string(input), {}, kErrUnknown});
  // Ids and names come from the daemon: made safe before they reach a terminal.
  std::vector<std::string> labels;
  labels.reserve(by_id.size());
  for (const Candidate* c : by_id) {
    std::string label = display_text::Clean(c->Sid);
    if (!c->Name.empty()) label += " (" + display_text::Clean(c->Name) + ")";
    labels.push_back(std::move(label));
  }
  return NewResolveError({"session", std::string(input), std::move(labels), kErrAmbiguous});
}

}  // namespace vantel::addr
