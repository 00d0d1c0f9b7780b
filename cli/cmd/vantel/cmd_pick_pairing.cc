/*
 * Shows the device pairing form on the terminal's alternate screen and runs it until the pairing
 * session gives an answer or the operator quits. One loop handles pending key bytes first and,
 * when there are none, waits for keys, probe results, a one-second tick or a window size change.
 * The session holds the pairing state; each redraw builds a new frame from its current view. The
 * last function installs this picker, with the error classifier and the event log, into the
 * pairing gate's steps.
 */
#include "cli/cmd/vantel/cmd_pick_pairing.h"

#include <unistd.h>

#include <optional>

#include "base/fd.h"
#include "base/select.h"
#include "base/timer.h"
#include "cli/cmd/vantel/conn_events.h"
#include "cli/cmd/vantel/status.h"
#include "cli/internal/glyph/glyph.h"
#include "cli/internal/key_parse/arrow_reader.h"
#include "cli/internal/route/stream.h"
#include "cli/internal/term_out/term_out.h"
#include "cli/internal/terminal_io/stdin_reader.h"
#include "cli/internal/terminal_io/terminal_io.h"
#include "cli/internal/view_style/view_style.h"

namespace vantel::cmd {
namespace {

using pairing::PairForm;

// The label takes exactly ten bytes, so the values line up: "gateway" gets three spaces after it.
// A label longer than ten would be cut.
std::string Label(std::string_view label, std::string_view value) {
  std::string padded(label);
  padded.resize(10, ' ');
  return std::string(view_style::kDim) + padded + std::string(view_style::kReset) + std::string(value);
}

// Prefers the name with the fingerprint in brackets, then whichever of the two is present, so the
// title and the gateway row are never blank.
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

// Keeps empty lines: "a\n" gives "a" and "", and an empty text gives one empty line. The <= in the
// loop lets a final newline yield that last empty piece.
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

// Whatever the caller leaves unset in io falls back to the real terminal, so the same loop can run
// on supplied channels, clock and output. Returns kStop on quit or end of input, otherwise the
// result worked out from the session.
pairing::FormResult RunPairingPicker(const std::shared_ptr<pairing::PairSession>& session, PairingPickerIO io) {
  bool own_winch = false;
  if (io.keys.IsNil()) {
    io.keys = terminal_io::stdinChunks();
    // The window-change channel is opened only along with the default key channel. own_winch
    // records that, so a channel passed in by the caller is not stopped at the end.
    if (io.winch.IsNil()) {
      io.winch = terminal_io::WinchChan();
      own_winch = true;
    }
  }
  // The buffer lives outside this call: bytes typed ahead are used here first, and those behind
  // the deciding key stay in it afterwards.
  if (io.pending == nullptr) io.pending = &terminal_io::pendingKeys();
  if (!io.out) io.out = [](std::string_view s) { (void)base::WriteFull(STDOUT_FILENO, s); };
  if (!io.size) {
    io.size = [] {
      auto ws = terminal_io::Size(term_out::outputTerminalFd());
      // An unknown size is passed on as 0 by 0 rather than ending the picker.
      return ws.ok() ? std::pair<int, int>{ws->rows, ws->cols} : std::pair<int, int>{0, 0};
    };
  }
  base::Clock& clock = io.clock ? *io.clock : base::DefaultClock();
  // Kept outside the lambda so that the same viewport serves every redraw.
  list_frame::Viewport viewport;
  auto render = [&] {
    const auto [rows, cols] = io.size();
    io.out(list_frame::Render(rows, cols, &viewport, PairingFrame(session->View(), session->Probing(), io.relays)));
  };
  io.out("\x1b[?1049h");
  render();
  base::Ticker tick(std::chrono::seconds(1), clock);
  key_parse::ArrowReader arrows;
  // 0 stop (quit or end of input), else the pairing's own answer.
  std::optional<pairing::FormResult> result;
  while (!result) {
    // Waits only when no byte is left over; a chunk of several keys is worked off one byte per
    // turn before results or ticks are looked at again.
    if (io.pending->empty()) {
      bool ended = false;
      bool finished = false;
      base::Select sel;
      // The handlers only set flags or redraw; the result is chosen after Wait returns, where the
      // end of input comes before a finished pairing.
      sel.OnRecv(io.keys, [&](std::optional<std::string> chunk) {
        if (!chunk) {
          ended = true;
          return;
        }
        *io.pending += *chunk;
      });
      sel.OnRecv(session->Results(), [&](std::optional<pairing::ProbeResult> r) {
        if (!r) return;
        if (session->Apply(*r)) {
          finished = true;
        } else {
          render();
        }
      });
      sel.OnRecv(tick.C(), [&](std::optional<base::Time>) {
        // Redraws only when the session reports a change, so an idle form is not repainted each
        // second.
        if (session->Tick()) render();
      });
      sel.OnRecv(io.winch, [&](std::optional<int>) { render(); });
      sel.Wait();
      if (ended) {
        result = pairing::FormResult::kStop;
      } else if (finished) {
        result = pairing::FormResultOf(*session, false);
      }
      continue;
    }
    // Taken as unsigned, so bytes of 128 and above do not turn negative.
    const unsigned char b = static_cast<unsigned char>(io.pending->front());
    io.pending->erase(0, 1);
    // Only plain bytes act: the letters inside an arrow key, a paste or a
    // terminal's report are not the operator's keys.
    if (arrows.Feed(b) != key_parse::ArrowPlain) continue;
    if (b == 'l') {
      // The relay switch is not built; the key only redraws.
      render();
      continue;
    }
    // The key is judged against the view as it is now, since a probe result may have changed the
    // form after the last key.
    const pairing::PairAction action = pairing::PairActionFor(b, session->View());
    if (action == pairing::PairAction::kQuit) {
      result = pairing::FormResult::kStop;
    } else if (session->Act(action)) {
      result = pairing::FormResultOf(*session, false);
    } else {
      render();
    }
  }
  tick.Stop();
  if (own_winch) terminal_io::StopWinch(io.winch);
  // Undoes the switch to the alternate screen made before the first render and makes the cursor
  // visible, so what was on the terminal before comes back.
  io.out("\x1b[?25h\x1b[?1049l");
  return *result;
}

// Has to run before the gate uses these steps. The relay question is asked each time the picker
// opens, not once at installation.
void InstallPairingSteps() {
  pairing::GateSteps& steps = pairing::Steps();
  steps.pair_picker = [](const std::shared_ptr<pairing::PairSession>& session) {
    PairingPickerIO io;
    io.relays = route::routeHasRelay();
    return RunPairingPicker(session, std::move(io));
  };
  steps.classify = ClassifyChainError;
  // The gate's events belong to no session yet.
  steps.log_event = [](std::string_view event) { SessionConnLog("").Picker(event); };
}

}  // namespace vantel::cmd
