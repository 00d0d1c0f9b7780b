#include <unistd.h>

#include <chrono>
#include <string>

#include "base/files.h"
#include "base/format.h"
#include "cli/internal/sessions/attach_handle/attach_handle.h"
#include "core/protocol/control.h"
#include "core/protocol/session.h"

namespace vantel::attach_handle {

base::Result<std::shared_ptr<base::Conn>> Dial(const std::string& path, base::Duration timeout) {
  // A socket in a folder others could reach may be anyone's: it is no attach
  // of ours.
  base::Result<PrivateDir> folder = ResolvePrivateDir(base::filepath::Dir(path));
  if (!folder.ok()) return base::Errorf("%w: %v", kErrNoAttach, folder.error());
  base::Result<std::shared_ptr<base::Conn>> dialled =
      base::DialUnix(base::filepath::Join(folder->path, base::filepath::Base(path)), timeout);
  if (!dialled.ok()) return base::Errorf("%w: %v", kErrNoAttach, dialled.error());
  std::shared_ptr<base::Conn> conn = *dialled;
  auto fail = [&](const base::Error& why) -> base::Error {
    (void)conn->Close();
    return base::Errorf("%w: %v", kErrNoAttach, why);
  };
  base::Result<base::PeerCredentials> peer = base::PeerCred(*conn);
  if (!peer.ok()) return fail(peer.error());
  if (peer->uid != ::getuid()) return fail(base::Errorf("the listener runs as uid %d, not as us", int(peer->uid)));
  conn->SetDeadline(std::chrono::steady_clock::now() + timeout);
  base::Result<ReadResult> probe = ReadSid(*conn, "", 0, 0);
  if (!probe.ok()) {
    if (base::Is(probe.error(), kErrFollowRefused)) {
      (void)conn->Close();
      return probe.error();
    }
    return fail(probe.error());
  }
  conn->SetDeadline(base::Deadline{});
  return conn;
}

base::Error InputSid(base::Conn& conn, std::string_view sid, std::string_view bytes) {
  protocol::SessionInputRequest req{.sid = std::string(sid), .bytes = base::json::Bytes(std::string(bytes))};
  VANTEL_TRY(protocol::WriteControl(conn, protocol::kVerbSessionInput, 1, req));
  VANTEL_ASSIGN_OR_RETURN(protocol::ControlFrame reply, protocol::ReadControl(conn));
  protocol::AckResponse ack;
  VANTEL_TRY(reply.Decode(ack));
  if (ack.ok) return {};
  return base::Error::New(ack.error.empty() ? std::string("session.input refused") : ack.error);
}

base::Result<protocol::SessionFollowChunk> NextChunk(base::Conn& conn) {
  VANTEL_ASSIGN_OR_RETURN(protocol::ControlFrame frame, protocol::ReadControl(conn));
  protocol::SessionFollowChunk chunk;
  VANTEL_TRY(frame.Decode(chunk));
  return chunk;
}

base::Result<ReadResult> ReadSid(base::Conn& conn, std::string_view sid, std::int64_t tail, std::int64_t offset) {
  protocol::SessionFollowRequest req{.sid = std::string(sid), .tail = tail, .follow = false, .from_offset = offset};
  VANTEL_TRY(protocol::WriteControl(conn, protocol::kVerbSessionFollow, 2, req));
  ReadResult out;
  out.offset = offset;
  for (;;) {
    VANTEL_ASSIGN_OR_RETURN(protocol::SessionFollowChunk chunk, NextChunk(conn));
    if (!chunk.error.empty()) return base::Errorf("%w: %s", kErrFollowRefused, chunk.error);
    out.text += chunk.text;
    out.offset = chunk.offset;
    if (chunk.end) return out;
  }
}

std::string_view TailRawLines(std::string_view bytes, std::int64_t count) {
  if (count < 0) return bytes;
  if (count == 0) return {};
  std::size_t end = bytes.size();
  if (end > 0 && bytes[end - 1] == '\n') --end;  // the last byte's newline starts no line
  std::int64_t seen = 0;
  while (end > 0) {
    std::size_t nl = bytes.rfind('\n', end - 1);
    if (nl == std::string_view::npos) break;
    if (++seen == count) return bytes.substr(nl + 1);
    end = nl;
  }
  return bytes;
}

void Backlog::Append(std::string_view text, std::int64_t after) {
  std::lock_guard lk(mu_);
  connected_ = true;
  after_ = after;
  if (text.empty()) return;
  buf_.append(text);
  if (buf_.size() - start_ > cap_) {
    std::size_t cut = buf_.size() - cap_;
    std::size_t nl = buf_.find('\n', cut);
    start_ = nl == std::string::npos ? buf_.size() : nl + 1;
  }
  // The dead front goes once it is as large as what is kept, so every byte
  // is moved a bounded number of times.
  if (start_ > 0 && start_ >= buf_.size() - start_) {
    buf_.erase(0, start_);
    start_ = 0;
  }
}

void Backlog::MarkConnected() {
  std::lock_guard lk(mu_);
  connected_ = true;
}

void Backlog::MarkDisconnected() {
  std::lock_guard lk(mu_);
  connected_ = false;
}

std::size_t Backlog::size() const {
  std::lock_guard lk(mu_);
  return buf_.size() - start_;
}

base::Result<ReadResult> Backlog::Read(std::int64_t tail) const {
  std::lock_guard lk(mu_);
  if (tail == 0) return ReadResult{.text = "", .offset = after_};
  if (!connected_ || tail < 0) return kErrBacklog;
  std::string_view live = Live();
  std::string_view cut = TailRawLines(live, tail);
  if (cut.size() == live.size()) {
    // The whole text: enough only when it holds tail lines itself.
    std::int64_t lines = 0;
    for (char c : live) lines += c == '\n' ? 1 : 0;
    if (!live.empty() && live.back() != '\n') ++lines;
    if (lines < tail) return kErrBacklog;
  }
  return ReadResult{.text = std::string(cut), .offset = after_};
}

}  // namespace vantel::attach_handle
