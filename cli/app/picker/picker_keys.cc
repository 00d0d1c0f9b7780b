#include "cli/app/picker/picker_keys.h"

#include <string>

#include "cli/app/picker/connections_view.h"
#include "cli/app/picker/devices_picker.h"
#include "cli/app/picker/pick_print.h"
#include "cli/app/picker/picker_actions.h"
#include "cli/app/picker/picker_hooks.h"
#include "cli/app/picker/picker_pins.h"
#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/internal/sessions/flow_errors/flow_errors.h"
#include "cli/internal/routes/pairing/pairing.h"

namespace vantel::app::picker {
namespace {

constexpr unsigned char kKeyEsc = 0x1b;
constexpr unsigned char kKeyCtrlC = 0x03;
constexpr std::string_view kIntroducers = "[OPX]^_";
// Keys that act on session rows only: nothing on a harness row.
constexpr std::string_view kSessionOnlyKeys = "sptiwbc";

PickerOutcome Quit(PickerPass& pass) { return {.quit = !pass.run().switch_mode(), .done = true}; }

std::string KeysNoRemoteNotice(std::string_view what) {
  return "no remote session to " + std::string(what) + " — p purges the local record";
}

PickerOutcome CreateFromPicker(PickerPass& pass) {
  PickerActions().leave_for(pass, 0);
  base::Result<std::shared_ptr<local_session::Session>> made = CreateFromRun(pass);
  if (made.ok()) return {.session = *made, .done = true};
  if (base::As<flow_errors::BoxReturn>(made.error()) != nullptr) return {.err = made.error(), .done = true};
  pass.run().io().out("\x1b[?1049h\x1b[2J\x1b[H");
  pass.model().notice = "new session failed: " + verb_kit::ClassifyChainError(made.error()) + " — ⏎ retries";
  pass.Render();
  return {};
}

PickerOutcome AuthKey(PickerPass& pass) {
  if (!pass.model().auth.active) return {};
  if (base::Error err = pass.AuthRowAction()) return {.err = err, .done = true};
  return {};
}

// Enter on a harness row: in the switch picker over an attach, the pick of
// that harness (shown by the attach once the picker is gone).
PickerOutcome OnHarnessEnter(PickerPass& pass) {
  const std::shared_ptr<SwitchHarnesses>& source = pass.run().args().harnesses;
  if (!pass.run().switch_mode() || !source) return {};
  const auto [row, on_harness] = pass.model().SelectedHarness();
  const auto& infos = pass.run().harness_section().infos;
  const auto it = infos.find(row.Ref());
  if (!on_harness || it == infos.end()) return {};
  source->picked = it->second.harness;
  return {.done = true};
}

PickerOutcome OnEnter(PickerPass& pass) {
  vantel::picker::Model& m = pass.model();
  if (m.OnHarness()) return OnHarnessEnter(pass);
  if (m.OnAuth()) return AuthKey(pass);
  auto [e, on_new] = m.Selected();
  if (on_new) return CreateFromPicker(pass);
  if (e.Live() && !PickerActions().ok_to_attach(pass, e.pty)) {
    m.notice = "attach cancelled";
    pass.Render();
    return {};
  }
  base::Result<std::shared_ptr<local_session::Session>> opened = PickerActions().open_entry(pass, e);
  if (!opened.ok()) return {.err = opened.error(), .done = true};
  PickerActions().leave_for(pass, 1);
  return {.session = *opened, .done = true};
}

void OnPinKey(PickerPass& pass) {
  vantel::picker::Model& m = pass.model();
  auto [e, on_new] = m.Selected();
  if (m.OnAuth() || on_new || (e.local_id.empty() && e.pty.sid.empty())) {
    m.notice = "nothing to pin here — ↑↓ to a session";
    pass.Render();
    return;
  }
  PickerRun& r = pass.run();
  base::Result<SessionPins> pins = toggleSessionPin(local_session::sessionStoreKey(r.gw_fp()), r.user(), e);
  if (!pins.ok()) {
    m.notice = "pin: " + pins.error().Text();
  } else {
    const SessionPins now = *pins;
    m.Repin([&now](const vantel::picker::Entry& x) { return now.Has(x); });
    m.notice = PinNotice(now.Has(e), e);
  }
  pass.Render();
}

PickerOutcome OnRowVerb(PickerPass& pass, unsigned char b) {
  vantel::picker::Model& m = pass.model();
  auto [e, on_new] = m.Selected();
  if (pass.run().switch_mode() && !on_new && m.IsCurrent(e)) {
    m.notice = "this is the session you are attached to — /detach before you stop, purge or restart it";
    pass.Render();
    return {};
  }
  if (b == 's') StopRow(pass);
  if (b == 'p') PurgeRow(pass);
  if (b == 't' && RestartRow(pass)) pass.Reload();
  pass.Render();
  return {};
}

PickerOutcome OnVerb(PickerPass& pass, unsigned char b) {
  vantel::picker::Model& m = pass.model();
  if (kSessionOnlyKeys.find(static_cast<char>(b)) != std::string_view::npos && m.OnHarness()) return {};
  switch (b) {
    case kKeyCtrlC:
    case 'q':
      return Quit(pass);
    case '\r':
    case '\n':
      return OnEnter(pass);
    case '/':
      m.StartSearch();
      pass.Render();
      return {};
    case 'j':
      m.Down();
      pass.Render();
      return {};
    case 'k':
      m.Up();
      pass.Render();
      return {};
    case 'n':
      return CreateFromPicker(pass);
    case 'a':
      return AuthKey(pass);
    case 'b': {
      if (!pass.run().pick_print()) return {};
      PickerOutcome out = OnEnter(pass);
      if (out.done && out.session) MarkPickBeside(true);
      return out;
    }
    case 'c': {
      auto [e, on_new] = m.Selected();
      if (!on_new && !m.OnAuth() && !e.Live()) m.notice = KeysNoRemoteNotice("list connections of");
      if (!on_new && !m.OnAuth() && e.Live()) {
        OpenConnectionsView()(pass, e.pty);
        return {};
      }
      pass.Render();
      return {};
    }
    case 'g':
      if (pass.run().switch_mode()) return {};
      OnBoxKey(pass);
      return {};
    case 'i':
      OnPinKey(pass);
      return {};
    case 'l':
      OnRelayKey(pass);
      return {};
    case 'o': {
      std::string notice = PickerActions().adopt(pass);
      if (!notice.empty()) m.notice = std::move(notice);
      pass.Render();
      return {};
    }
    case 'p':
    case 's':
    case 't':
      return OnRowVerb(pass, b);
    case 'r':
      pass.ReloadAnnounced();
      return {};
    case 'v':
      OpenDevicesFromPicker(pass);
      return {};
    case 'w': {
      auto [e, on_new] = m.Selected();
      if (on_new || m.OnAuth()) return {};
      if (!e.Live()) {
        m.notice = KeysNoRemoteNotice("watch");
        pass.Render();
        return {};
      }
      pass.run().io().out("\x1b[?1049l\x1b[2J\x1b[H");
      return {.err = flow_errors::ViewRequestError({.sid = e.pty.sid, .gw_fp = pass.run().gw_fp()}), .done = true};
    }
    default:
      return {};
  }
}

PickerOutcome OnSearchKey(PickerPass& pass, unsigned char b) {
  vantel::picker::Model& m = pass.model();
  if (b == kKeyCtrlC) return Quit(pass);
  if (b == 8 || b == 127) {
    m.BackspaceSearch();
    pass.Render();
    return {};
  }
  if (b == '\r' || b == '\n') return OnEnter(pass);
  if ((b >= 32 && b <= 126) || b >= 128) {
    m.TypeSearch(std::string(1, static_cast<char>(b)));
    pass.Render();
  }
  return {};
}

PickerOutcome OnPairingKey(PickerPass& pass, unsigned char b, key_parse::ArrowResult r) {
  if (r != key_parse::ArrowPlain) return {};
  const std::shared_ptr<pairing::PairSession>& pair = pass.run().args().pairing;
  if (b == 'l') {
    OnRelayKey(pass);
    return {};
  }
  const pairing::PairAction action = pairing::PairActionFor(b, pair->View());
  if (action == pairing::PairAction::kQuit) return {.quit = true, .done = true};
  if (pair->Act(action)) return {.done = true};
  pass.Render();
  return {};
}

}  // namespace

bool IsBareEsc(const key_parse::ArrowReader& arrows, std::string_view pending) {
  if (arrows.InSequence() || arrows.Pasting()) return false;
  return pending.empty() || kIntroducers.find(pending.front()) == std::string_view::npos;
}

std::string PinNotice(bool pinned, const vantel::picker::Entry& e) {
  const std::string& id = e.pty.sid.empty() ? e.local_id : e.pty.sid;
  return std::string(pinned ? "pinned " : "unpinned ") + id.substr(0, 8);
}

PickerOutcome OnPickerKey(PickerPass& pass, unsigned char b) {
  vantel::picker::Model& m = pass.model();
  PickerRun& run = pass.run();
  const std::string_view pending = *run.io().pending;
  const bool pairing_shown = run.args().pairing != nullptr;
  // A bare Esc is looked at before the pairing gets any key: it leaves a
  // pick-print or switch picker whether or not a pairing is shown.
  if (m.Searching() && b == kKeyEsc && IsBareEsc(pass.arrows(), pending)) {
    m.ClearSearch();
    pass.Render();
    return {};
  }
  if (PickerActions().quota_esc(pass, b)) return {};
  if ((run.switch_mode() || run.pick_print()) && b == kKeyEsc && IsBareEsc(pass.arrows(), pending)) {
    return {.quit = !run.switch_mode(), .done = true};
  }
  const key_parse::ArrowResult r = pass.arrows().Feed(b);
  if (pairing_shown) return OnPairingKey(pass, b, r);
  switch (r) {
    case key_parse::ArrowUp:
      m.Up();
      pass.Render();
      return {};
    case key_parse::ArrowDown:
      m.Down();
      pass.Render();
      return {};
    case key_parse::ArrowLeft:
    case key_parse::ArrowRight:
      if (r == key_parse::ArrowLeft && m.tab() > 0) m.PrevTab();
      if (r == key_parse::ArrowRight && m.tab() < vantel::picker::kTabAll) m.NextTab();
      PickerActions().sync_quota_tab(pass);
      pass.Render();
      return {};
    case key_parse::ArrowPlain:
      break;
    default:
      return {};
  }
  if (m.OnQuotaTab()) {
    if (PickerActions().quota_key(pass, b)) return Quit(pass);
    return {};
  }
  if (m.Searching()) return OnSearchKey(pass, b);
  return OnVerb(pass, b);
}

}  // namespace vantel::app::picker
