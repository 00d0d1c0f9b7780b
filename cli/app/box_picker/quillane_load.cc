// The picker catching up with the relay side of a bare launch, which opens
// the page without waiting for the relay tool: the background matrix load
// merged on an idle tick (which may still arm the countdown), and the relay
// daemon made ready on the first relay pick.
#include <string>

#include "cli/app/box_picker/box_picker.h"
#include "cli/internal/routes/ensure/ensure.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "cli/internal/routes/quillane_matrix/matrix_load.h"
#include "cli/internal/routes/quillane_transport/quillane_transport.h"

namespace vantel::app::box_picker {

// One counter for the whole process. Zero means that no relay pick has to wait for the daemon to
// be made ready.
std::atomic<int>& QuillaneEnsurePending() {
  static std::atomic<int> pending{0};
  return pending;
}

std::string QuillaneNotice(const base::Error& err) {
  if (!err) return "";
  return "quillane unavailable: " + err.Text() + " — ssh and local boxes still work";
}

// The pairing command is appended only if the error does not already name it, so the hint never
// gives it twice.
std::string QuillanePickHint(const base::Error& err) {
  std::string text = "quillane: " + err.Text();
  if (text.find("quillane bootstrap") == std::string::npos) {
    text += " — pair this device with `quillane bootstrap <blob> <pin>`";
  }
  return text;
}

// Once ui.keyed is set or a countdown exists, a late load must not move the focus. InitialFocus
// reads brows and the two last-box fields, so the rows must be rebuilt before this call and the
// fields set before the focus.
void ArmLateCountdown(GatewayUI& ui, const LateCountdownFn& late, const quillane_matrix::Matrix& matrix) {
  if (!late || ui.keyed || ui.countdown) return;
  std::optional<Countdown> c = late(matrix);
  if (!c || !c->Armed()) return;
  ui.countdown = *c;
  const std::string& last = ui.cfg->LastGateway;
  std::tie(ui.lastBoxID, ui.lastBoxUser) = BoxFocusFor(last, ui.cfg->GatewaySelectedUser(last), *ui.cfg);
  ui.focus = InitialFocus(ui.brows, ui.lastBoxID, ui.lastBoxUser);
}

// The merge function answers true if it changed the page, be it with routes or with a failure
// message, and false if no load was ready to take.
MergeFn QuillaneMerger(LateCountdownFn late) {
  return [late = std::move(late)](GatewayUI& ui) {
    quillane_matrix::QuillaneLoadResult loaded;
    if (!quillane_matrix::TakeQuillaneLoad(loaded)) return false;
    if (!ui.cfg) return false;
    if (loaded.err || loaded.matrix == nullptr) {
      ui.message = QuillaneNotice(loaded.err ? loaded.err : base::MakeError("no route matrix"));
      return true;
    }
    if (!loaded.matrix->DefaultGateway().empty()) (void)local_session::RehomeFlat(loaded.matrix->DefaultGateway());
    // The matrix goes in before the pins and rows are reloaded, and the countdown comes last
    // because it picks its focus from the new rows.
    ui.route.Matrix = loaded.matrix;
    ui.matrix = loaded.matrix;
    ui.ReloadRelayPins();
    ui.RebuildBoxes();
    ArmLateCountdown(ui, late, *loaded.matrix);
    return true;
  };
}

// The pending count is cleared only after the socket is ready, so a failed attempt is made again
// on the next relay pick.
base::Error EnsureQuillaneForPick(const std::string& socket, const Config& cfg) {
  if (QuillaneEnsurePending().load() == 0) return {};
  const std::string tool = cfg.ResolvedQuillaneBinFor(socket);
  if (base::Error err = ensure::Socket(socket, tool, cfg.AutostartEnabled())) return err;
  QuillaneEnsurePending().store(0);
  (void)quillane_transport::Register(socket, route::serviceName(), cfg.CarrierCeiling());
  return {};
}

// True means the pick was refused: the choice and its route are undone, and the message tells why.
// Picks over ssh never reach the relay daemon here.
bool GatewayUI::RefuseQuillanePick() {
  if (!chosen || !ensureQuillane) return false;
  const Pick p = PickFocused();
  if (!p.ok || p.kind != kRelay) return false;
  base::Error err = ensureQuillane();
  if (!err) return false;
  chosen = false;
  pickVia = kUnset;
  message = QuillanePickHint(err);
  return true;
}

}  // namespace vantel::app::box_picker
