// The UI socket of an interactive attach: other processes of the same user
// (the ctl verb, the separate compose process) drive the attach through it.
// Every request and answer is one control frame; an upload answers with a
// stream of events and then ends its connection.
//
// Both ends check the peer: a connection whose other end runs under another
// uid is refused before a byte is read or written.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/chan.h"
#include "base/conn.h"
#include "base/error.h"
#include "base/json.h"
#include "base/result.h"
#include "base/duration.h"
#include "cli/internal/sessions/attach_handle/attach_handle.h"

namespace vantel::attach_ui {

// The errors of the socket folder and of the dial, one identity each with
// the attach handle's: "attach_handle: no running attach at socket",
// "…: socket path too long", "…: socket is held by a running attach",
// "…: socket directory is not private to this user", "…: path exists and
// is not a socket".
using attach_handle::kErrNoRunningAttach;
using attach_handle::kErrNotPrivate;
using attach_handle::kErrNotSocket;
using attach_handle::kErrSocketHeld;
using attach_handle::kErrSocketPathTooLong;
// "the attach is locked"
extern const base::Error& kErrLocked;
// "attach_handle: an upload connection carries one upload"
extern const base::Error& kErrOneUpload;

// --- records ---------------------------------------------------------------

struct UITextRequest {
  std::string text;
};
VANTEL_JSON(UITextRequest, (text, "text"))

struct UIRunRequest {
  std::string line;
};
VANTEL_JSON(UIRunRequest, (line, "line"))

struct UILayerRequest {
  std::string layer_id;
};
VANTEL_JSON(UILayerRequest, (layer_id, "layer_id"))

struct UIUploadRequest {
  std::string path;
  std::string dest;
};
VANTEL_JSON(UIUploadRequest, (path, "path"), (dest, "dest", base::json::omitempty))

struct UIAck {
  bool ok = false;
  bool locked = false;
  std::string error;
};
VANTEL_JSON(UIAck, (ok, "ok"), (locked, "locked", base::json::omitempty),
            (error, "error", base::json::omitempty))

struct UICopyJoinResponse {
  std::string outcome;
  bool locked = false;
  std::string error;
};
VANTEL_JSON(UICopyJoinResponse, (outcome, "outcome", base::json::omitempty),
            (locked, "locked", base::json::omitempty), (error, "error", base::json::omitempty))

struct UIRunResponse {
  std::string feedback;
  bool view = false;
  bool exit = false;
  bool locked = false;
  std::string error;
};
VANTEL_JSON(UIRunResponse, (feedback, "feedback", base::json::omitempty),
            (view, "view", base::json::omitempty), (exit, "exit", base::json::omitempty),
            (locked, "locked", base::json::omitempty), (error, "error", base::json::omitempty))

struct UIProgress {
  std::int64_t sent = 0;
  std::int64_t total = 0;
};
VANTEL_JSON(UIProgress, (sent, "sent"), (total, "total"))

struct UIUploadEvent {
  std::optional<UIProgress> progress;
  bool done = false;
  std::string ref;
  bool locked = false;
  std::string error;
};
VANTEL_JSON(UIUploadEvent, (progress, "progress", base::json::omitempty),
            (done, "done", base::json::omitempty), (ref, "ref", base::json::omitempty),
            (locked, "locked", base::json::omitempty), (error, "error", base::json::omitempty))

struct UIInfo {
  std::string sid;
  std::string name;
  std::string box;
  std::string user;
  std::string gateway;
  std::string route;
  bool connected = false;
  bool writer = false;
  std::string client_version;
  std::string daemon_version;
  std::string trell_block;
  std::string draft;
  // Engaged whenever written, so an empty history goes out as [].
  std::optional<std::vector<std::string>> history = std::vector<std::string>{};
  std::string remote_cwd;
  bool locked = false;
  std::string layer_id;
  int rows = 0;
  std::string live;
  std::string uptime;
  std::string clock;
  std::string error;
};
VANTEL_JSON(UIInfo, (sid, "sid"), (name, "name"), (box, "box"), (user, "user"), (gateway, "gateway"),
            (route, "route"), (connected, "connected"), (writer, "writer"),
            (client_version, "client_version"), (daemon_version, "daemon_version"),
            (trell_block, "trell_block"), (draft, "draft"), (history, "history"),
            (remote_cwd, "remote_cwd"), (locked, "locked"), (layer_id, "layer_id", base::json::omitempty),
            (rows, "rows", base::json::omitempty), (live, "live", base::json::omitempty),
            (uptime, "uptime", base::json::omitempty), (clock, "clock", base::json::omitempty),
            (error, "error", base::json::omitempty))

// --- paths -------------------------------------------------------------------

// The platform's sun_path holds 104 bytes; socket paths keep a margin below it.
using attach_handle::kMaxSocketPath;

// $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp (empty values skipped).
std::string DefaultRuntimeDir();
// <runtime>/<client name>/attach.
std::string Dir(const std::string& runtime);
// The first 12 hex digits of SHA-256(gateway "-" sid), the handle's own.
using attach_handle::HandleBase;
// The UI handle: the base and "-ui", with the first 8 hex digits of
// SHA-256(block) between them inside a trell block.
std::string UIBlockHandle(std::string_view gateway, std::string_view sid, std::string_view block);
// <attach folder>/<handle or base>.sock, refused over 100 bytes (the
// handle's own path).
base::Result<std::string> SocketPath(const std::string& runtime, std::string_view gateway,
                                     std::string_view sid, std::string_view handle);
// The "*-ui.sock" files of the attach folder in lexical order; none without
// the folder. A folder that is not private to this user is an error.
base::Result<std::vector<std::string>> ListUI(const std::string& runtime);
// The folder made absolute, its links resolved, proven private (the
// handle's own proof, attach_handle::ResolvePrivateDir).
base::Result<std::string> ResolvePrivateDir(const std::string& dir);

// --- server ------------------------------------------------------------------

// What the attach does with each request. Calls arrive on connection
// threads, several at once.
class UIHandler {
 public:
  virtual ~UIHandler() = default;
  virtual base::Error Compose() = 0;
  virtual base::Error ComposeClosed(const std::string& layer_id) = 0;
  virtual base::Result<std::string> CopyJoin() = 0;
  virtual base::Error Draft(const std::string& text) = 0;
  virtual base::Result<UIInfo> Info() = 0;
  virtual base::Error Lock() = 0;
  virtual base::Error Ping() = 0;
  virtual base::Result<UIRunResponse> Run(const std::string& line) = 0;
  virtual base::Error Submit(const std::string& text) = 0;
  // gone closes when the client went away; progress sends one event.
  virtual base::Result<std::string> Upload(const std::string& path, const std::string& dest,
                                           base::Chan<std::monostate> gone,
                                           const std::function<void(UIProgress)>& progress) = 0;
};

class Server {
 public:
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // Stops accepting, waits for the accept loop and removes the socket file.
  // Connections being served finish on their own.
  base::Error Close();
  const std::string& Path() const { return path_; }

 private:
  friend base::Result<std::unique_ptr<Server>> ListenUI(const std::string& path,
                                                        std::shared_ptr<UIHandler> handler);
  Server() = default;
  struct State;
  std::shared_ptr<State> st_;
  std::string path_;
};

// Creates the socket (attach_handle::CreateSocket: its folder made 0700 and
// proven private before and after, a stale socket cleared, the file 0600)
// and serves it on a thread of its own.
base::Result<std::unique_ptr<Server>> ListenUI(const std::string& path, std::shared_ptr<UIHandler> handler);

// --- clients -----------------------------------------------------------------

// Connects within timeout to a socket served under our own uid. Failures
// wrap kErrNoRunningAttach ("%w: %v").
base::Result<std::shared_ptr<base::Conn>> DialUI(const std::string& path, base::Duration timeout);

// One request (id 1) and its answer decoded into answer; an "error" member
// becomes the error, with exactly its text. The caller sets deadlines.
template <class Req, class Ans>
base::Error CallUI(base::Conn& c, std::string_view verb, const Req& req, Ans& answer);

// Writes the request frame; the raw answer payload.
base::Result<std::string> CallUIRaw(base::Conn& c, std::string_view verb, const base::json::Raw& payload);
// The "error" member of an answer as an error (exactly its text), or none.
base::Error DecodeUIError(std::string_view payload);
// The "error" member of an answer as an error; else the payload into the record.
template <class Ans>
base::Error DecodeUI(std::string_view payload, Ans& answer) {
  if (base::Error e = DecodeUIError(payload)) return e;
  return base::json::Unmarshal(payload, answer);
}

template <class Req, class Ans>
base::Error CallUI(base::Conn& c, std::string_view verb, const Req& req, Ans& answer) {
  if constexpr (std::is_same_v<Req, base::json::Raw>) {
    VANTEL_ASSIGN_OR_RETURN(std::string payload, CallUIRaw(c, verb, req));
    return DecodeUI(payload, answer);
  } else {
    VANTEL_ASSIGN_OR_RETURN(std::string raw, base::json::Marshal(req));
    VANTEL_ASSIGN_OR_RETURN(std::string payload, CallUIRaw(c, verb, base::json::Raw(std::move(raw))));
    return DecodeUI(payload, answer);
  }
}

// The payload of requests without a record.
inline base::json::Raw EmptyPayload() { return base::json::Raw(std::string("{}")); }

// Sends ui.upload and reads its events until done (the reference) or an
// error; each read waits at most read_timeout (zero: no limit).
base::Result<std::string> UploadUI(base::Conn& c, const std::string& path, const std::string& dest,
                                   base::Duration read_timeout,
                                   const std::function<void(std::int64_t sent, std::int64_t total)>& progress);

}  // namespace vantel::attach_ui
