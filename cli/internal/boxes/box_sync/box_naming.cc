// The box.name.set exchange and the `gateways name` steps around it.
#include "cli/internal/boxes/box_sync/box_naming.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "base/json.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/update.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "core/protocol/control.h"

namespace vantel::box_sync {

// BoxNameSetOn judges a reply by which of these fields are filled: error first, then default_name
// or box_fp.
VANTEL_JSON(BoxNamesReply, (box_fp, "box_fp"), (default_name, "default_name"), (short_name, "short_name"),
            (broadcast_name, "broadcast_name"), (aliases, "aliases"), (error, "error", base::json::omitempty))

namespace {

struct BoxNameSetRequest {
  std::string box_fp;
  std::string short_name;
};
// short_name is written even when empty, because an empty value is the request to clear the name:
// "-" goes out as "short_name":"".
VANTEL_JSON(BoxNameSetRequest, (box_fp, "box_fp"), (short_name, "short_name"))

constexpr auto kExchangeDeadline = std::chrono::seconds(5);

base::Error unreachableText(std::string_view text) { return boxUnreachable(base::MakeError(std::string(text))); }

// Held just while the slot is read or replaced. Callers get a copy of the setter and run it
// unlocked, so a slow exchange does not block the slot.
std::mutex g_setter_mu;
BoxNameSetter& setterSlot() {
  static BoxNameSetter setter;  // guarded by g_setter_mu; empty: the default
  return setter;
}

// Has the signature of a BoxNameSetter and answers as unreachable, so NameBox takes its fallback
// and still names the box on this client.
base::Result<BoxNamesReply> notSetUp(std::string_view, std::string_view, std::string_view,
                                     const client_config::Config&) {
  return unreachableText(kNoConnectionSetUp);
}

std::string clientName() { return std::string(build_channel::Names().Client); }
std::string daemonName() { return std::string(build_channel::Names().Daemon); }

}  // namespace

// The text is left empty so that the cause's text shows through: a cause "dial: refused" is
// reported as just that.
base::Error boxUnreachable(const base::Error& cause) { return base::Error::Make(BoxUnreachable{}, "", {cause}); }

bool IsBoxUnreachable(const base::Error& err) { return base::As<BoxUnreachable>(err) != nullptr; }

const base::Error& ErrNoBoxNames() {
  // One shared object, since base::Is matches this error by identity; a second error with the same
  // text would not match.
  static const base::Error& err =
      base::Sentinel(daemonName() + " there does not store box names yet (older than this cli)");
  return err;
}

base::Result<BoxNamesReply> BoxNameSetOn(std::shared_ptr<base::Conn> stream, std::string_view box_fp,
                                         std::string_view short_name) {
  // Closes the stream on each return below. The by-value shared_ptr parameter outlives this local,
  // so the reference stays valid in the destructor.
  struct Closer {
    base::Conn& c;
    ~Closer() { (void)c.Close(); }
  } closer{*stream};
  // One absolute deadline covers the write and the read together, not five seconds for each.
  stream->SetDeadline(std::chrono::steady_clock::now() + kExchangeDeadline);
  const BoxNameSetRequest req{.box_fp = std::string(box_fp), .short_name = std::string(short_name)};
  if (base::Error err = protocol::WriteControl(*stream, "box.name.set", 1, req)) return boxUnreachable(err);
  auto frame = protocol::ReadControl(*stream);
  if (!frame.ok()) return boxUnreachable(frame.error());
  BoxNamesReply reply;
  if (base::Error err = frame->Decode(reply)) return boxUnreachable(err);
  // Must come before the general error test: as a refusal, an older daemon's answer would make
  // NameBox exit 1 and save nothing instead of naming the box here.
  if (reply.error.starts_with("unknown verb")) return ErrNoBoxNames();
  if (!reply.error.empty()) return base::Error::Make(BoxNameRefused{.text = reply.error}, reply.error);
  // Either field is enough: {"box_fp":"G1"} is accepted, while {} falls through to ErrNoBoxNames.
  if (!reply.default_name.empty() || !reply.box_fp.empty()) return reply;
  return ErrNoBoxNames();
}

BoxNameSetter DaemonBoxNameSet(route::AuthState credentials, std::string relay_socket) {
  return [credentials = std::move(credentials), relay_socket = std::move(relay_socket)](
             std::string_view route_key, std::string_view box_fp, std::string_view short_name,
             const client_config::Config& cfg) -> base::Result<BoxNamesReply> {
    std::string user = cfg.GatewaySelectedUser(route_key);
    // Both checks run before the dial, the user first, so a box lacking both reports the missing
    // user.
    if (user.empty()) return unreachableText(kNoUserOnBox);
    if (box_fp.empty()) return unreachableText(kBoxFPUnknown);
    auto stream = CurrentSteps().openControl(DaemonTargetFor(route_key, std::move(user), credentials, relay_socket, cfg));
    if (!stream.ok()) {
      // An error already marked unreachable is passed on as it is, not wrapped a second time.
      if (IsBoxUnreachable(stream.error())) return stream.error();
      return boxUnreachable(stream.error());
    }
    return BoxNameSetOn(*stream, box_fp, short_name);
  };
}

void InstallBoxNameSetter(BoxNameSetter setter) {
  std::lock_guard lock(g_setter_mu);
  setterSlot() = std::move(setter);
}

BoxNameSetter CurrentBoxNameSetter() {
  std::lock_guard lock(g_setter_mu);
  // An empty std::function throws when called, so callers get notSetUp and can call the result
  // without testing it.
  if (!setterSlot()) return notSetUp;
  return setterSlot();
}

std::string BoxFPOf(std::string_view route_key, const client_config::Config& cfg) {
  if (const client_config::BoxPref* box = cfg.BoxFor(route_key); box && !box->GatewayFP.empty()) {
    return box->GatewayFP;
  }
  // This machine's daemon is known by the fingerprint its login reported,
  // the one `gateways list` shows, once a client has connected.
  if (route_key == client_config::kLocalRoute) return cfg.LocalBoxFP();
  // Reached when no box gave a fingerprint. An empty result makes DaemonBoxNameSet stop with
  // kBoxFPUnknown before dialing.
  if (auto it = cfg.Gateways.find(std::string(route_key)); it != cfg.Gateways.end() && it->second.Kind == "ssh") {
    return "";
  }
  return std::string(route_key);
}

std::string ReportBoxNameFallback(std::string_view display_name, const base::Error& err) {
  const std::string name = display_text::Clean(display_name);
  // Looks through wrapping errors, so a wrapped ErrNoBoxNames still gets the older-daemon line.
  if (base::Is(err, ErrNoBoxNames())) {
    return clientName() + ": " + daemonName() + " on " + name +
           " does not store box names yet (older than this cli); named on this client only";
  }
  return clientName() + ": could not reach " + daemonName() + " on " + name + " (" + display_text::Clean(err.Text()) +
         "); named on this client only";
}

int NameBox(std::string_view route_key, std::string_view display_name, std::string_view short_word,
            client_config::Config& cfg, base::Writer& err) {
  const std::string short_name = short_word == "-" ? std::string() : std::string(short_word);
  const std::string box_fp = BoxFPOf(route_key, cfg);
  auto reply = CurrentBoxNameSetter()(route_key, box_fp, short_name, cfg);
  // Any answer from the daemon, even a refusal, means a login may have rewritten the file, and
  // saving the caller's older cfg could lose that. When unreachable, or when the load fails, cfg
  // stays as passed.
  if (reply.ok() || !IsBoxUnreachable(reply.error())) {
    // The login to the box may have synced its identity into the file.
    client_config::Config fresh;
    if (client_config::Load(fresh).ok()) cfg = std::move(fresh);
  }
  if (!reply.ok()) {
    if (const BoxNameRefused* refused = base::As<BoxNameRefused>(reply.error())) {
      (void)err.Write(clientName() + ": " + display_text::Clean(display_name) + ": " +
                      display_text::Clean(refused->text) + "\n");
      // Returns before the update below, which is why a refusal leaves the file unchanged.
      return 1;
    }
    (void)err.Write(ReportBoxNameFallback(display_name, reply.error()) + "\n");
    cfg.SetGatewayName(route_key, short_name);
  } else {
    // The names kept come from the daemon's default_name and aliases, not from the word typed.
    cfg.ApplyBoxNames(route_key, reply->default_name, reply->aliases, client_config::ValidBoxName);
  }
  if (auto saved = client_config::Update(cfg); !saved.ok()) {
    (void)err.Write(clientName() + ": " + saved.error().Text() + "\n");
    return 1;
  }
  return 0;
}

}  // namespace vantel::box_sync
