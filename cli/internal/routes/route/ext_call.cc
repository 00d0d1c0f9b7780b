#include "cli/internal/routes/route/ext_call.h"

#include "base/format.h"
#include "cli/internal/screen_text/display_text/display_text.h"

namespace vantel::route {

base::Error extRefusedError(std::string_view reason, std::string_view error) {
  std::string text = "the extension refused the request: " + display_text::Clean(reason);
  if (!error.empty()) text += ": " + display_text::Clean(error);
  return base::Error::Make(ExtRefused{.reason = std::string(reason), .error = std::string(error)}, text);
}

ExtCallSteps& ExtSteps() {
  static ExtCallSteps steps;
  return steps;
}

base::Result<protocol::ExtReply> sendExtInitLine(base::Conn& stream, const protocol::InitLine& line) {
  VANTEL_TRY(protocol::EncodeInitLine(stream, line));
  stream.SetReadDeadline(std::chrono::steady_clock::now() + ExtSteps().replyWait);
  base::Result<protocol::ExtReply> reply = protocol::ReadExtReply(stream);
  // What follows the answer (a call's frames, a service's bytes) runs as
  // long as it needs to.
  stream.SetReadDeadline(base::Deadline{});
  if (!reply.ok()) return base::Errorf("no answer to the ext request: %w", reply.error());
  return reply;
}

base::Result<int> extCall(base::Conn& stream, std::string_view ext, std::string_view action,
                          const std::vector<std::string>& args, base::Writer& out, base::Writer& err) {
  protocol::InitLine line{.kind = "ext", .ext = std::string(ext), .op = "call", .action = std::string(action)};
  if (!args.empty()) line.args = args;
  VANTEL_ASSIGN_OR_RETURN(protocol::ExtReply reply, sendExtInitLine(stream, line));
  if (!reply.ok) return extRefusedError(reply.reason, reply.error);
  return extCallFrames(stream, out, err);
}

base::Result<int> extCallFrames(base::Reader& stream, base::Writer& out, base::Writer& err) {
  for (;;) {
    base::Result<protocol::ExtCallFrame> frame = protocol::ReadExtCall(stream);
    if (!frame.ok()) return base::Errorf("the connection closed before the action ended: %w", frame.error());
    if (frame->kind == "exit") return static_cast<int>(frame->code);
    base::Writer& to = frame->kind == "stdout" ? out : err;
    if (frame->data.empty()) continue;
    if (base::Error werr = to.Write(frame->data)) return base::Errorf("cannot write the action's output: %w", werr);
  }
}

}  // namespace vantel::route
