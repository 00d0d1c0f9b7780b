// The stand-alone viewer between two attaches: one event loop owns the
// model, applies every stream chunk, event, timer and key to it, and draws
// each frame in one write. The run loop opens it for a view request and
// attaches the session at once when the viewer took write.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/result.h"
#include "cli/internal/keys/key_source/key_source.h"
#include "cli/internal/sessions/take_io/take_io.h"
#include "cli/internal/sessions/viewer_io/viewer_io.h"

namespace vantel::app::viewer {

struct ViewerOptions {
  std::string sid;
  std::string name;
  bool viewerOnly = false;
  std::string banner;
  std::function<std::pair<int, int>()> size;  // columns, rows; 80 x 24 when unset
  // The take and its cancel: a take in flight when the viewer ends is
  // withdrawn, so write cannot pass to a client that has gone.
  take_io::TakeIO takes;
};

// Runs the viewer until the person leaves (false), the keys end (false) or a
// take succeeds (true). Fails only when neither the live screen nor the
// transcript could be opened.
base::Result<bool> runViewer(key_source::KeySource& keys, std::function<void(std::string_view)> out,
                             viewer_io::ViewerIO io, ViewerOptions opts, base::Clock& clock = base::DefaultClock());

// Installs the viewer as the run loop's answer to a view request, and the
// composer's /writer.
void InstallViewer();

}  // namespace vantel::app::viewer
