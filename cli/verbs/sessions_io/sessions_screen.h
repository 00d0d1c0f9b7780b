// `sessions screen <addr>`: what a session's screen shows now, rendered by
// the daemon from its own screen model at the writer's geometry; one
// snapshot, or with --follow one per change until the session ends or the
// user interrupts. Never attaches, resizes or types.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "core/protocol/session_output.h"

namespace vantel::verbs::sessions_io {

// The line shown after "<program>: " for a daemon's refusal of a screen.
std::string ExplainScreenError(std::string_view daemon_text);

// One snapshot in plain form: text format puts "\f\n" before every
// snapshot of a follow but the first and "\n" after each; any other format
// writes the bytes as they came. One write.
base::Error WriteScreenChunk(base::Writer& out, bool text, bool follow, bool first,
                             const protocol::SessionScreenChunk& chunk);
// One snapshot as one JSON line; payload is the base64 of the bytes the
// plain form prints (text: the rows and "\n"). One write.
base::Error WriteScreenJSON(base::Writer& out, std::string_view format, const protocol::SessionScreenChunk& chunk);

// The read-and-print loop of one run over a control stream the request went
// out on. stopped tells whether a signal ended the run (then a failed read
// is quiet, exit 0).
struct ScreenPump {
  base::Writer* out = nullptr;
  base::Writer* diag = nullptr;
  std::string format;
  bool follow = false;
  bool json = false;
  std::function<bool()> stopped;
};
int PumpScreen(base::Reader& in, const ScreenPump& pump);

}  // namespace vantel::verbs::sessions_io
