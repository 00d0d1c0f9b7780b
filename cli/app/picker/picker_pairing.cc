#include "cli/app/picker/picker_pairing.h"

#include <unistd.h>

#include <optional>

#include "base/fd.h"
#include "base/select.h"
#include "base/timer.h"
#include "cli/internal/routes/conn_events/conn_events.h"
#include "cli/app/picker/picker_run.h"
#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/keys/key_parse/arrow_reader.h"
#include "cli/internal/routes/route/stream.h"
#include "cli/internal/terminal/term_out/term_out.h"
#include "cli/internal/keys/terminal_io/stdin_reader.h"
#include "cli/internal/keys/terminal_io/terminal_io.h"
#include "cli/internal/screen_text/view_style/view_style.h"

namespace vantel::app::picker {
namespace {

using pairing::PairForm;

std::string Label(std::string_view label, std::string_view value) {
  std::string padded(label);
  padded.resize(10, ' ');
  return std::string(view_style::kDim) + padded + std::string(view_style::kReset) + std::string(value);
}

std::string GatewayLabel(const pairing::PairHeader& h) {
  if (!h.gateway.empty() && !h.gw_fp.empty()) return h.gateway + " (" + h.gw_fp + ")";
  if (!h.gateway.empty()) return h.gateway;
  if (!h.gw_fp.empty()) return h.gw_fp;
  return "unknown gateway";
}

std::string HintLine(PairForm form, bool relays) {
  if (form == PairForm::kNone) return "";
  std::string line;
  for (const auto& [label, key] : pairing::PairHints(form, relays)) {
    if (!line.empty()) line += " · ";
    line += view_style::Key(label, key);
  }
  return std::string(view_style::kDim) + line + std::string(view_style::kReset);
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t nl = text.find('\n', at);
    out.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return out;
}

}  // namespace

list_frame::Frame PairingFrame(const pairing::PairView& view, bool probing, bool relays) {
  const pairing::PairHeader h = pairing::PairPickerHeader(probing, view);
  list_frame::Frame f;
  f.top_line = HintLine(h.form, relays);
  // The identity box, all amber: the user and the gateway it pairs with.
  f.panel.tone = list_frame::kAccent;
  if (!view.user.empty()) f.panel.title_spans.push_back({view.user, ""});
  if (!view.user.empty()) f.panel.title_spans.push_back({" @ ", ""});
  f.panel.title_spans.push_back({GatewayLabel(h), ""});
  f.panel.panel_lines.push_back(Label("gateway", GatewayLabel(h)));
  f.panel.panel_lines.push_back(Label("status", h.status));
  if (!h.key_fp.empty()) f.panel.panel_lines.push_back(Label("key", h.key_fp));
  // The form's row in place of the new-session row, selected.
  f.head_rows.push_back(std::string(view_style::kAccent) + glyph::Now().Cursor + std::string(view_style::kReset) +
                        " " + std::string(view_style::kAccent) + pairing::PairRowLabel(h.form) +
                        std::string(view_style::kReset));
  f.head_rows.emplace_back();
  f.body_lines.emplace_back();
  const std::string notice = pairing::PairNotice(view);
  if (!notice.empty()) {
    for (const std::string& line : SplitLines(notice)) f.body_lines.push_back("  " + line);
  }
  return f;
}

pairing::FormResult RunPairingPicker(const std::shared_ptr<pairing::PairSession>& session, PairingPickerIO io) {
  // The session picker's own run loop, with the pairing shown: no list, the
  // pairing's screen, its probe answers and seconds, its keys.
  PickerIO pio{.keys = io.keys, .pending = io.pending, .out = io.out, .winch = io.winch, .clock = io.clock};
  if (io.size) pio.size = io.size;
  PickerOutcome out = RunPicker(PickerArgs{.pairing = session, .relays = io.relays}, std::move(pio));
  if (out.quit || out.err) return pairing::FormResult::kStop;
  return pairing::FormResultOf(*session, false);
}

void InstallPairingSteps() {
  pairing::GateSteps& steps = pairing::Steps();
  steps.pair_picker = [](const std::shared_ptr<pairing::PairSession>& session) {
    PairingPickerIO io;
    io.relays = route::routeHasRelay();
    return RunPairingPicker(session, std::move(io));
  };
  steps.classify = verb_kit::ClassifyChainError;
  // The gate's events belong to no session yet.
  steps.log_event = [](std::string_view event) { conn_events::SessionConnLog("").Picker(event); };
}

}  // namespace vantel::app::picker
