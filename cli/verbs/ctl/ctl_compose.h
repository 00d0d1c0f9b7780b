// The compose process: `ctl compose --inside` runs the attach's composer in
// a terminal of its own (a trell layer over the attach's block) and drives
// the attach through its UI socket: it reads the attach's state once a
// second, saves the draft on every edit, submits lines, runs slash
// commands, locks the attach, and hands pasted files to the attach to
// upload. It ends after one line sent, a command run, Escape, the lock key
// or the end of its input.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/conn.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/io.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "cli/internal/trell/trell_client/trell_client.h"

namespace vantel::verbs::ctl {

// The compose process's replaceable operations and settings.
struct ComposeDeps {
  base::Context ctx;  // cancelled by SIGTERM, SIGHUP or SIGINT
  int in_fd = 0;      // key input
  base::Writer* out = nullptr;
  base::Writer* err_out = nullptr;
  std::function<base::Result<std::shared_ptr<base::Conn>>(const std::string& path)> dial;
  trell_client::Host host;
  std::shared_ptr<trell_client::Client> client;
  std::function<base::Time()> now;
  std::function<std::pair<int, int>()> size;  // columns, rows
  std::function<std::function<void()>()> raw;  // raw mode on; the restore
  base::Duration refresh = base::kSecond;
  base::Duration upload_idle = 120 * base::kSecond;
};

// The real operations over the given cancellation.
ComposeDeps defaultComposeDeps(base::Context ctx);

// Runs the compose process against the attach whose UI socket is at
// socket_path: 0 when it ended normally, 130 when a signal ended it.
int composeHere(const std::string& socket_path);
// The same with the given operations (the tests' way in).
int composeHereWith(const std::string& socket_path, ComposeDeps deps);

// Rows the layer should have for line at columns: the box's rows plus one,
// at least 4; under an attach of attach_rows (>= 1) at most 40 % of them.
int composeLayerHeight(std::string_view line, int columns, int attach_rows);
// Each line of text made safe to draw.
std::string cleanLines(std::string_view text);
// The chunk holds Ctrl+C (0x03, or its kitty form ESC[99;5u).
bool isComposeCtrlC(std::string_view chunk);

}  // namespace vantel::verbs::ctl
