// message watch, and the stop every stream pump of the family runs under.
#include <optional>
#include <string>

#include "base/io.h"
#include "base/select.h"
#include "cli/verbs/message/message_internal.h"
#include "cli/verbs/reach/reach_json.h"

namespace vantel::verbs::message {

StreamStop::StreamStop(message_client::Stream& stream) {
  // The closer's only work is to wake the pump's read once a signal ended
  // the stop context; the pump's own end lets it go too.
  closer_ = std::thread([&stream, ctx = stop_.ctx(), done = done_] {
    bool stopped = false;
    base::Select sel;
    sel.OnRecv(ctx.Done(), [&](std::optional<std::monostate>) { stopped = true; });
    sel.OnRecv(done, [](std::optional<int>) {});
    sel.Wait();
    if (stopped) stream.Close();
  });
}

StreamStop::~StreamStop() {
  done_.Close();
  closer_.join();
  stop_.Stop();
}

bool StreamEnded(const base::Error& err, const StreamStop& stop) {
  return base::Is(err, base::kEOF) || stop.Stopped();
}

int RunMessageWatch(const Words& args, const reach::ReachEnv* env) {
  Leaf l = ParseLeaf({"message", "watch"}, args, 0, 0);
  if (l.done || env == nullptr) return l.done ? l.code : -1;
  return WithClient(l, *env, [&](message_client::Client& c) -> base::Error {
    VANTEL_ASSIGN_OR_RETURN(std::string endpoint, EndpointFlag(l, *env, c));
    VANTEL_ASSIGN_OR_RETURN(message_client::Stream stream, c.Watch(endpoint));
    const bool json = l.Bool("json");
    base::Error err = PumpStream<protocol::MessageWatchEvent>(
        stream, &message_client::Stream::NextMessage, [&](const protocol::MessageWatchEvent& ev) {
          return json ? reach::WriteJSONLine(*env->out, ev) : WriteWatchEvent(*env->out, ev);
        });
    stream.Close();
    return err;
  });
}

}  // namespace vantel::verbs::message
