// The stream's joints with the output side, the key loop and the run.
#include <memory>
#include <thread>
#include <utility>

#include "cli/cmd/vantel/attach_session.h"
#include "cli/cmd/vantel/attach_stream.h"

namespace vantel::cmd {

void OnWindowChange(AttachSession& s) { BroadcastRemoteSize(s); }

void InstallStreamWiring(const std::shared_ptr<AttachSession>& s) {
  StreamHooks& h = s->stream.hooks;
  // The hooks live inside the record, so they hold it weakly; each thread
  // they start holds it for its own life.
  std::weak_ptr<AttachSession> weak = s;
  h.go = [weak](std::function<void()> fn) {
    if (std::shared_ptr<AttachSession> sp = weak.lock()) GoThread(sp, "stream", std::move(fn));
  };
  h.reader = ReadStream;
  // The stream's watchdogs stop with the run. The waiter holds only the two
  // queues, never the record.
  std::thread([done = s->run.done, mine = s->stream.done] {
    (void)done.Recv();
    mine.Close();
  }).detach();
}

void WireStreamForKeys(AttachSession& s) {
  KeyWiring& w = s.keys.wire;
  // The key loop holds the record for its whole life.
  AttachSession* sp = &s;
  w.writePTY = [sp](std::uint8_t type, std::string_view payload) -> base::Error {
    WritePTY(*sp, type, payload);
    return base::Error();
  };
  w.isConnected = [sp] { return IsConnected(*sp); };
  if (w.done.IsNil()) w.done = s.stream.done;
}

}  // namespace vantel::cmd
