// The session picker in pairing mode: the full-screen pass that the pairing
// gate shows while this client's key waits for a gateway's approval. It
// draws the pairing header, the approval notice and the key hints through
// list_frame, advances the pairing every second, applies each probe answer,
// and hands the operator's keys to the pairing's actions, until the pairing
// completes, the operator continues or quits, or the input ends.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/chan.h"
#include "base/clock.h"
#include "cli/internal/screen_text/list_frame/list_frame.h"
#include "cli/internal/routes/pairing/pairing.h"

namespace vantel::app::picker {

// Where the pass reads, draws and counts its seconds. Empty members take
// the process's own: standard input's key source (terminal_io::Stdin()),
// standard output, the output terminal's size, the default clock.
struct PairingPickerIO {
  // Chunks of key bytes; closed at the end of input.
  base::Chan<std::string> keys = base::Chan<std::string>::Nil();
  // Key bytes received but not used yet; shared with whoever reads next.
  std::string* pending = nullptr;
  std::function<void(std::string_view)> out;
  std::function<std::pair<int, int>()> size;  // rows, columns; below 1: unknown
  // A send on it means the window changed size. Nil with the process's own
  // keys: the window-change signal's queue.
  base::Chan<int> winch = base::Chan<int>::Nil();
  base::Clock* clock = nullptr;
  // Whether the route has relays (the relay hint is shown).
  bool relays = false;
};

// Runs one pass over the pairing session; its answer is the pairing form's
// result (proceed, stop, or the gateway refused the user).
pairing::FormResult RunPairingPicker(const std::shared_ptr<pairing::PairSession>& session,
                                     PairingPickerIO io = {});

// The pairing screen for a view, as the pass paints it.
list_frame::Frame PairingFrame(const pairing::PairView& view, bool probing, bool relays);

// Installs the pairing pass and the program's chain classifier into the
// pairing gate's steps. The program calls it once at start, before the run
// loop (with the session flow's steps).
void InstallPairingSteps();

}  // namespace vantel::app::picker
