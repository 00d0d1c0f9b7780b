// `ext`: the plumbing extensions use to reach a box's extension service or
// action. `ext call` and `ext dial` (their own files) and `ext socket
// add|remove|list`, which manage the launch-agent sockets; the one-line
// failure report all of them share.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "base/result.h"
#include "cli/internal/extensions/extension_socket/sockets.h"
#include "cli/verbs/ext/extension_wire.h"

namespace vantel::verbs::ext {

// What every ext command works with; passed by value.
struct ExtVerbDeps {
  int in_fd = 0;  // standard input
  base::Writer* out = nullptr;
  base::Writer* err_out = nullptr;
  NewExtTargetFn new_target;
  std::function<base::Result<extension_socket::Sockets>()> new_sockets;
  // Cancels with an interrupt cause on SIGINT or SIGTERM; the result stops
  // the watch.
  std::function<std::function<void()>(base::CancelCauseFunc)> cancel_on_signal;
  std::string system;  // "linux" or "darwin"
};

// The verb: the words after "ext"; the exit code.
int RunExt(const std::vector<std::string>& words, base::Writer& out);
int RunExtWith(const std::vector<std::string>& words, const ExtVerbDeps& deps);

// "✗ <program> ext <word>: <error>" on one line (line breaks as blanks) on
// err_out; returns code.
int ExtFail(std::string_view word, const base::Error& err, int code, const ExtVerbDeps& deps);

// The check every socket request passes first: the extension name, then the
// address (CheckExtAddress).
base::Error CheckSocketRequest(std::string_view ext, std::string_view address);

// The sockets of this user and release channel: the home folder, this
// program's path, the real user id, launchctl, the system clock, and
// addresses checked by ResolveExtAddress.
base::Result<extension_socket::Sockets> ExtensionSockets();

// Where this release channel keeps the extension sockets of the home folder.
extension_socket::Paths DefaultSocketPaths(std::string_view home);

// The system this program was built for.
std::string_view BuiltForSystem();

}  // namespace vantel::verbs::ext
