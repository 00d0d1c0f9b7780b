// Running one extension action on an ext stream: the init line asks for the
// action, the daemon accepts or refuses it, then the action's output arrives
// as call frames until its exit code.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/conn.h"
#include "base/error.h"
#include "base/io.h"
#include "base/result.h"
#include "core/protocol/ext_frame.h"
#include "core/protocol/init_line.h"

namespace vantel::route {

// The daemon refused the request. Text: "the extension refused the request:
// <reason>", then ": <error>" when it gave detail, both cleaned for the
// terminal; the payload keeps them as sent.
struct ExtRefused {
  std::string reason;
  std::string error;
};
base::Error extRefusedError(std::string_view reason, std::string_view error);

// Replaceable steps of the call.
struct ExtCallSteps {
  // How long the daemon has to answer the request.
  std::chrono::nanoseconds replyWait = std::chrono::seconds(90);
};
ExtCallSteps& ExtSteps();
class ScopedExtCallSteps {
 public:
  explicit ScopedExtCallSteps(ExtCallSteps steps) : saved_(ExtSteps()) { ExtSteps() = steps; }
  ~ScopedExtCallSteps() { ExtSteps() = saved_; }
  ScopedExtCallSteps(const ScopedExtCallSteps&) = delete;
  ScopedExtCallSteps& operator=(const ScopedExtCallSteps&) = delete;

 private:
  ExtCallSteps saved_;
};

// Writes an ext init line (validated first; its errors unchanged) on an
// authenticated stream and reads the daemon's one answer within
// ExtSteps().replyWait; the read deadline is cleared again whatever the
// outcome. A missing or broken answer fails with "no answer to the ext
// request: ..."; a refusal is a success with ok false.
base::Result<protocol::ExtReply> sendExtInitLine(base::Conn& stream, const protocol::InitLine& line);

// The frames of an accepted call: output to out and err as it arrives, each
// frame written at once; the exit frame's code is the result, and nothing
// after it is read. A broken or missing frame fails with "the connection
// closed before the action ended: ...", a failed local write with "cannot
// write the action's output: ...".
base::Result<int> extCallFrames(base::Reader& stream, base::Writer& out, base::Writer& err);

// Runs action of extension ext with args on an authenticated stream that has
// no init line yet: sendExtInitLine, then extCallFrames. Output goes to out and err in the order it arrives; the
// result is the action's exit code (0-255). A missing or broken reply fails
// with "no answer to the ext request: ...", a refusal with ExtRefused, a
// broken or missing call frame with "the connection closed before the action
// ended: ...", a failed local write with "cannot write the action's output:
// ...". The caller closes the stream.
base::Result<int> extCall(base::Conn& stream, std::string_view ext, std::string_view action,
                          const std::vector<std::string>& args, base::Writer& out, base::Writer& err);

}  // namespace vantel::route
