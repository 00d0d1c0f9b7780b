// sessions.list: a box's sessions as `sessions --json` prints them, or why
// the box could not be listed.
#include "cli/internal/routes/client_auth/sshkey.h"
#include "cli/internal/routes/box_select/selectors.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/sessions/sessions_json/sessions_json.h"
#include "cli/internal/verb_support/verb_kit/cmd_global_flags.h"
#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/verbs/ext/extension_wire.h"
#include "cli/verbs/extension_host/extension_host.h"
#include "cli/verbs/extension_host/extension_host_internal.h"

namespace vantel::verbs::extension_host {

namespace {

// On success "unreachable" is empty and omitempty leaves it out of the reply. When the box could
// not be listed, "sessions" is an empty list and "unreachable" holds the reason.
struct ListedSessions {
  std::optional<std::vector<sessions_json::SessionJSON>> sessions;
  std::string unreachable;
};
VANTEL_JSON(ListedSessions, (sessions, "sessions"), (unreachable, "unreachable", base::json::omitempty))

}  // namespace

Method SessionsList() {
  return [](const base::Context&, const base::json::Raw& params) -> base::Result<base::json::Raw> {
    AddressParams p;
    VANTEL_TRY(extension::hostapi::DecodeHostParams(params, p));
    if (!p.address) return BadParams("sessions.list needs an address, <user>@<box>");
    // Only the error of this first resolution is used. An address that does not resolve is a coded
    // error here, unlike a box that resolves and then fails to list.
    if (base::Result<ext::ResolvedExt> r = ext::ResolveExtAddress(*p.address); !r.ok()) {
      return HostAddressError(r.error());
    }
    base::Result<ext::ExtTarget> t = ext::NewExtTarget()(*p.address, "", false);
    if (!t.ok()) return HostAddressError(t.error());
    // The guard takes over the target's release, so the early return for an unreachable box is
    // covered as well as the full listing.
    ext::ScopedRelease release(std::move(t->release));
    const agent_target::Target& target = t->target;
    const quillane_matrix::MatrixPtr m = HostMatrix(*target.cfg);

    ListedSessions out;
    // The optional is filled before the call, so the unreachable reply still carries "sessions":[]
    // and the assignment after the stamp has a vector to write to.
    out.sessions.emplace();
    base::Result<std::vector<protocol::SessionInfo>> listed = target.ListSessions();
    // A failed listing is still a successful reply: the classified error goes through
    // display_text::Clean into "unreachable", and the caller gets a result, not an error code.
    if (!listed.ok()) {
      out.unreachable = display_text::Clean(verb_kit::ClassifyChainError(listed.error()));
      return Encoded(out);
    }
    sessions_json::ListingStamp stamp{
        .gateway = target.rs.GatewayFP,
        .gateway_name = box_select::DisplayGatewayName(target.rs.GatewayFP, m.get(), *target.cfg),
        .user = target.rs.User,
        .relay = target.rs.Relay,
        .own_fp = "",
        .own_kind = verb_kit::OwnClientKind(),
    };
    // The signer list may be empty and its first entry may be null. In both cases own_fp stays ""
    // and the rows are still built.
    if (!target.auth.signers.empty() && target.auth.signers.front()) {
      stamp.own_fp = client_auth::FingerprintSHA256(target.auth.signers.front()->Public());
    }
    *out.sessions = sessions_json::SessionsJSONRows(*listed, stamp);
    return Encoded(out);
  };
}

}  // namespace vantel::verbs::extension_host
