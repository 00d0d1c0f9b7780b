// `ext call <user>@<box> <ext> <action> [args…]`: one action of an extension
// the box's daemon serves, its output streamed as it arrives, the program
// ending with the action's status. 255 for a failure of the request (one
// line), 128 + the signal for SIGINT and SIGTERM (nothing printed).
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/flag.h"
#include "base/io.h"
#include "base/result.h"
#include "cli/internal/routes/agent_target/agent_target.h"
#include "cli/verbs/ext/extension_ext_verbs.h"

namespace vantel::verbs::ext {

inline constexpr std::size_t kMaxCallArgs = 32;
inline constexpr std::size_t kMaxCallArgBytes = 4096;

struct ExtCallRequest {
  std::string address;
  std::string ext;
  std::string action;
  std::vector<std::string> args;

  // The address, the two names, then the argument count and each argument
  // (at most 4096 bytes, UTF-8, no NUL); the first failure.
  base::Error Check() const;
};

// The cause the call's context ends with when its time limit passes:
// "timed out after <D>; the stream was closed, which ends the action".
struct ExtTimeoutError {
  base::Duration after{};
};
base::Error NewExtTimeoutError(base::Duration after);

struct ExtCallParsed {
  bool handled = false;  // the run ends with code (a page or a usage failure)
  int code = 0;
  ExtCallRequest request;
  base::Duration timeout{};  // 0: none
  std::string ssh_host;
  bool quillane = false;
};
// The words after "ext call".
ExtCallParsed ParseExtCall(const std::vector<std::string>& args);

int RunExtCall(const std::vector<std::string>& args, const ExtVerbDeps& deps);

// OpenExt with the call's init line, then the frames to out and err_out;
// the action's exit code. ctx's end closes the stream.
base::Result<int> CallExtAction(const base::Context& ctx, base::Writer& out, base::Writer& err_out,
                                const agent_target::Target& target, const ExtCallRequest& request);

}  // namespace vantel::verbs::ext
