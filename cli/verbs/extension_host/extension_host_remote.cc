// box.extensions and ext.call: what a box advertises, and one action of a
// box extension with its output capped.
#include "base/utf8.h"
#include "cli/verbs/ext/extension_call.h"
#include "cli/verbs/ext/extension_dial_context.h"
#include "cli/verbs/ext/extension_wire.h"
#include "cli/verbs/extension_host/extension_host.h"
#include "cli/verbs/extension_host/extension_host_internal.h"
#include "core/protocol/auth.h"

namespace vantel::verbs::extension_host {

namespace {

namespace hostapi = extension::hostapi;

struct Advert {
  std::string name;
  std::string version;
  bool service = false;
  std::optional<std::vector<std::string>> actions;
};
VANTEL_JSON(Advert, (name, "name"), (version, "version"), (service, "service"), (actions, "actions"))

struct Adverts {
  std::string server_version;
  bool supported = false;
  std::optional<std::vector<Advert>> extensions;
};
VANTEL_JSON(Adverts, (server_version, "server_version"), (supported, "supported"), (extensions, "extensions"))

struct CallParams {
  std::string address;
  std::string ext;
  std::string action;
  std::vector<std::string> args;
  std::optional<int64_t> timeout_ms;
};
VANTEL_JSON(CallParams, (address, "address"), (ext, "ext"), (action, "action"), (args, "args"),
            (timeout_ms, "timeout_ms"))

struct CallResult {
  int exit = 0;
  std::string stdout_text;
  std::string stderr_text;
  bool truncated = false;
};
VANTEL_JSON(CallResult, (exit, "exit"), (stdout_text, "stdout"), (stderr_text, "stderr"), (truncated, "truncated"))

constexpr int64_t kMaxTimeoutMS = 600000;

// What the box at address advertises, its hello read on a login of its own.
// take_slot: whether a relay selector built for the dial may take the
// process's empty slot (see agent_target::Target).
base::Result<Adverts> AdvertsAt(const base::Context& ctx, const std::string& address, bool take_slot) {
  base::Result<ext::ExtTarget> t = ext::NewExtTarget()(address, "", false);
  if (!t.ok()) return HostAddressError(t.error());
  ext::ScopedRelease release(std::move(t->release));
  t->target.take_empty_selector_slot = take_slot;
  base::Result<agent_target::Dialled> d = ext::DialExt(ctx, t->target);
  if (!d.ok()) return hostapi::Fail(hostapi::kFailed, d.error().Text());
  (void)d->conn->Close();
  Adverts out{.server_version = d->hello.version,
              .supported = protocol::ServerAtLeast(d->hello.version, ext::kMinExtVersion),
              .extensions = std::vector<Advert>()};
  if (out.supported) {
    for (const protocol::ExtensionInfo& e : d->hello.extensions) {
      out.extensions->push_back(Advert{.name = e.name, .version = e.version, .service = e.service, .actions = e.actions});
    }
  }
  return out;
}

}  // namespace

Method BoxExtensions() {
  return [](const base::Context& ctx, const base::json::Raw& params) -> base::Result<base::json::Raw> {
    AddressParams p;
    VANTEL_TRY(hostapi::DecodeHostParams(params, p));
    VANTEL_ASSIGN_OR_RETURN(Adverts out, AdvertsAt(ctx, p.address.value_or(""), true));
    return Encoded(out);
  };
}

base::Result<std::vector<std::string>> HelloAdverts(const base::Context& ctx, const client_config::BoxPref& box) {
  std::string user = box.LastUser;
  if (user.empty() && !box.Users.empty()) user = box.Users.front().Name;
  if (user.empty()) return base::MakeError("no user on this box");
  // The picker asks in the background, while the person may pick a box: the
  // dial leaves the process's relay selection as it is.
  VANTEL_ASSIGN_OR_RETURN(Adverts got, AdvertsAt(ctx, user + "@" + box.DisplayName(), false));
  std::vector<std::string> names;
  for (const Advert& a : *got.extensions) names.push_back(a.name);
  return names;
}

Method ExtCall() {
  return [](const base::Context& ctx, const base::json::Raw& params) -> base::Result<base::json::Raw> {
    CallParams p;
    VANTEL_TRY(hostapi::DecodeHostParams(params, p));
    const ext::ExtCallRequest request{.address = p.address, .ext = p.ext, .action = p.action, .args = p.args};
    if (base::Error err = request.Check()) return BadParams(err.Text());
    base::Context call = ctx;
    base::CancelFunc cancel = [] {};
    if (p.timeout_ms) {
      if (*p.timeout_ms < 1 || *p.timeout_ms > kMaxTimeoutMS) return BadParams("timeout_ms is 1 to 600000");
      // The method's own 30 s still bound the call: a longer limit does not
      // lengthen it.
      std::tie(call, cancel) = base::WithTimeout(ctx, *p.timeout_ms * base::kMillisecond);
    }
    struct CancelAtEnd {
      base::CancelFunc& fn;
      ~CancelAtEnd() { fn(); }
    } cancel_at_end{cancel};
    base::Result<ext::ExtTarget> t = ext::NewExtTarget()(p.address, "", false);
    if (!t.ok()) return HostAddressError(t.error());
    ext::ScopedRelease release(std::move(t->release));
    CappedBuffer out, err_out;
    base::Result<int> code = ext::CallExtAction(call, out, err_out, t->target, request);
    if (!code.ok()) return hostapi::Fail(hostapi::kFailed, code.error().Text());
    return Encoded(CallResult{.exit = *code,
                              .stdout_text = base::utf8::SanitizeRuns(out.Kept()),
                              .stderr_text = base::utf8::SanitizeRuns(err_out.Kept()),
                              .truncated = out.Cut() || err_out.Cut()});
  };
}

}  // namespace vantel::verbs::extension_host
