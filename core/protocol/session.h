// Session control records: the requests and replies of the session.* verbs,
// SessionInfo as session.list reports it (with its nested records) and the
// SessionEvent frames of a session.watch stream. Plain records; safe from any
// thread.
//
// The shell-identity record a session carries is kept verbatim (json::Raw):
// its codec lives with its reader, and a verbatim copy keeps every byte the
// daemon sent. Attention, activity and pushed notifications are typed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/result.h"
#include "core/attention/attention.h"
#include "core/protocol/activity.h"
#include "core/protocol/notify_verbs.h"

namespace vantel::protocol {

// Session verbs.
inline constexpr std::string_view kVerbSessionList = "session.list";
inline constexpr std::string_view kVerbSessionNew = "session.new";
inline constexpr std::string_view kVerbSessionRename = "session.rename";
inline constexpr std::string_view kVerbSessionRestart = "session.restart";
inline constexpr std::string_view kVerbSessionClose = "session.close";
inline constexpr std::string_view kVerbSessionPurge = "session.purge";
inline constexpr std::string_view kVerbSessionRelease = "session.release";
inline constexpr std::string_view kVerbSessionDetach = "session.detach";
inline constexpr std::string_view kVerbSessionInput = "session.input";
inline constexpr std::string_view kVerbSessionSignal = "session.signal";
inline constexpr std::string_view kVerbSessionDeliver = "session.deliver";
inline constexpr std::string_view kVerbSessionTake = "session.take";
inline constexpr std::string_view kVerbSessionTakeCancel = "session.take.cancel";
inline constexpr std::string_view kVerbSessionTakeAccept = "session.take.accept";
inline constexpr std::string_view kVerbSessionTakeRefuse = "session.take.refuse";
inline constexpr std::string_view kVerbSessionJoinApprove = "session.join.approve";
inline constexpr std::string_view kVerbSessionJoinRefuse = "session.join.refuse";
inline constexpr std::string_view kVerbSessionWatch = "session.watch";
inline constexpr std::string_view kVerbSessionEvent = "session.event";
inline constexpr std::string_view kVerbSessionHarness = "session.harness";

// Seconds the client allows for a reply: session.take waits for a person.
inline constexpr int kSessionTakeReplySeconds = 35;
inline constexpr int kSessionReplySeconds = 5;

// "<client>: the gateway's <daemon> predates session.signal; update it",
// with the channel's program names (this package knows neither).
std::string SignalPredatesText(std::string_view client, std::string_view daemon);

struct SidRequest {
  std::string sid;
};
VANTEL_JSON(SidRequest, (sid, "sid"))

struct SessionNewResponse {
  std::string sid;  // empty on a refusal
};
VANTEL_JSON(SessionNewResponse, (sid, "sid"))

struct SessionRenameRequest {
  std::string sid;
  std::string name;  // empty: back to an automatic name
};
VANTEL_JSON(SessionRenameRequest, (sid, "sid"), (name, "name"))

struct SessionInputRequest {
  std::string sid;
  base::json::Bytes bytes;  // typed into the session
};
VANTEL_JSON(SessionInputRequest, (sid, "sid"), (bytes, "bytes"))

struct SessionSignalRequest {
  std::string sid;
  std::string kind;  // question, permission, idle, done, waiting, working, error, none
  std::string text;
  std::string notification_type;
};
VANTEL_JSON(SessionSignalRequest, (sid, "sid"), (kind, "kind"), (text, "text", base::json::omitempty),
            (notification_type, "notification_type", base::json::omitempty))

struct SessionDeliverRequest {
  std::string sid;
  std::string deliver;  // on or off
};
VANTEL_JSON(SessionDeliverRequest, (sid, "sid"), (deliver, "deliver"))

struct SessionDeliverResponse {
  std::string sid;
  std::string deliver;
  std::string wake;  // how the session is woken for deliveries, shown as is
  std::string error;  // the daemon's refusal
};
VANTEL_JSON(SessionDeliverResponse, (sid, "sid"), (deliver, "deliver"),
            (wake, "wake", base::json::omitempty), (error, "error", base::json::omitempty))

// "session.deliver: empty answer"
extern const base::Error& kErrDeliverEmptyAnswer;

// Whether a session.deliver reply is an answer: its error text when set,
// kErrDeliverEmptyAnswer when it names no setting.
base::Error CheckDeliverReply(const SessionDeliverResponse& reply);

struct SessionAnswerRequest {
  std::string sid;
  std::string fp;           // the device fingerprint the answered request names
  std::uint64_t req_id = 0; // the request's id from its event
};
VANTEL_JSON(SessionAnswerRequest, (sid, "sid"), (fp, "fp"), (req_id, "req_id", base::json::omitempty))

struct SessionNewRequest {
  std::optional<std::string> shell;  // absent: the daemon chooses
  std::optional<std::string> cwd;    // absent: the daemon chooses
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::string term;
  std::string color_term;
  std::string lang;
  std::string fg;
  std::string bg;
  std::string cursor;
  std::string preset;
  bool vudo = false;
};
VANTEL_JSON(SessionNewRequest, (shell, "shell", base::json::omitempty), (cwd, "cwd", base::json::omitempty),
            (cols, "cols"), (rows, "rows"), (term, "term", base::json::omitempty),
            (color_term, "color_term", base::json::omitempty), (lang, "lang", base::json::omitempty),
            (fg, "fg", base::json::omitempty), (bg, "bg", base::json::omitempty),
            (cursor, "cursor", base::json::omitempty), (preset, "preset", base::json::omitempty),
            (vudo, "vudo", base::json::omitempty))

struct SessionRelay {
  std::string id;
  std::string face;
};
VANTEL_JSON(SessionRelay, (id, "id", base::json::omitempty), (face, "face", base::json::omitempty))

struct SessionOrigin {
  std::string sid;
  std::string gateway;
  std::string gateway_fp;
  std::string name;
};
VANTEL_JSON(SessionOrigin, (sid, "sid", base::json::omitempty), (gateway, "gateway", base::json::omitempty),
            (gateway_fp, "gateway_fp", base::json::omitempty), (name, "name", base::json::omitempty))

struct SessionWriter {
  std::string device;
  std::string fp;
  std::string kind;
  std::string via;
  std::string label;
  std::string version;
  std::string client_ip;
  std::optional<SessionRelay> relay;
  std::optional<SessionOrigin> origin;
  std::string mode;  // write or auto write
};
VANTEL_JSON(SessionWriter, (device, "device", base::json::omitempty), (fp, "fp", base::json::omitempty),
            (kind, "kind", base::json::omitempty), (via, "via", base::json::omitempty),
            (label, "label", base::json::omitempty), (version, "version", base::json::omitempty),
            (client_ip, "client_ip", base::json::omitempty), (relay, "relay", base::json::omitempty),
            (origin, "origin", base::json::omitempty), (mode, "mode", base::json::omitempty))

struct SessionConnection {
  std::string device;
  std::string fp;
  std::string kind;
  std::string via;
  std::string role;
  std::string stream;
  int64_t since = 0;
  std::string origin;
  bool bound = false;
};
VANTEL_JSON(SessionConnection, (device, "device", base::json::omitempty), (fp, "fp", base::json::omitempty),
            (kind, "kind", base::json::omitempty), (via, "via", base::json::omitempty), (role, "role"),
            (stream, "stream", base::json::omitempty), (since, "since", base::json::omitempty),
            (origin, "origin", base::json::omitempty), (bound, "bound", base::json::omitempty))

struct SessionCreator {
  std::string gateway;
  std::string gateway_fp;
  std::string user;
  std::string sid;
  std::string kind;
};
VANTEL_JSON(SessionCreator, (gateway, "gateway", base::json::omitempty),
            (gateway_fp, "gateway_fp", base::json::omitempty), (user, "user", base::json::omitempty),
            (sid, "sid", base::json::omitempty), (kind, "kind", base::json::omitempty))

struct SessionNotifications {
  int64_t queued = 0;
  std::optional<NotifyPush> last;  // the last pushed notification
};
VANTEL_JSON(SessionNotifications, (queued, "queued"), (last, "last", base::json::omitempty))

struct SessionTake {
  std::string device;
  std::string fp;
  std::string kind;
  std::string via;
  int64_t since = 0;
  int64_t idle_at = 0;
  std::string label;
  std::string version;
  std::string client_ip;
  std::optional<SessionRelay> relay;
  std::optional<SessionOrigin> origin;
};
VANTEL_JSON(SessionTake, (device, "device", base::json::omitempty), (fp, "fp", base::json::omitempty),
            (kind, "kind", base::json::omitempty), (via, "via", base::json::omitempty),
            (since, "since", base::json::omitempty), (idle_at, "idle_at", base::json::omitempty),
            (label, "label", base::json::omitempty), (version, "version", base::json::omitempty),
            (client_ip, "client_ip", base::json::omitempty), (relay, "relay", base::json::omitempty),
            (origin, "origin", base::json::omitempty))

struct SessionInfo {
  std::string sid;
  std::string name;
  std::string name_source;  // "auto" for an automatic name
  std::string shell;
  base::json::Raw shell_info;  // the identified shell or program, verbatim
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  int64_t created_at = 0;
  int64_t last_interact_at = 0;
  std::string state;  // as the daemon words it; "live" marks a running harness
  int64_t restart_count = 0;
  int64_t disk_bytes = 0;
  int64_t output_bytes = 0;  // negative values are shown as 0
  int64_t last_output_at = 0;
  bool alive = false;
  int64_t holder_pid = 0;
  bool connected = false;
  std::string attached_by;
  std::string attached_kind;
  std::string attached_fp;
  std::string holder_version;
  std::string attached_client_version;
  std::string last_attached_by;
  std::string last_attached_fp;
  std::string last_attached_via;
  std::string last_attached_kind;
  int64_t last_attached_at = 0;
  std::optional<SessionWriter> writer;
  int64_t viewers = 0;
  std::optional<attention::Attention> attention;  // what the session's program asks for
  std::string harness;
  int64_t pending_joins = 0;
  bool vudo = false;
  std::string attached_via;
  std::string opened_kind;  // tui, app or agent
  std::string cwd;
  std::vector<SessionConnection> connections;
  std::optional<SessionTake> take;
  std::optional<SessionCreator> created_by;
  std::optional<SessionNotifications> notifications;
  std::vector<ActivityRecord> activity;  // recent program activity
  std::string wake;
  std::string deliver;  // on or off
};
VANTEL_JSON(SessionInfo, (sid, "sid"), (name, "name"), (name_source, "name_source", base::json::omitempty),
            (shell, "shell"), (shell_info, "shell_info", base::json::omitempty), (cols, "cols"),
            (rows, "rows"), (created_at, "created_at"), (last_interact_at, "last_interact_at"),
            (state, "state"), (restart_count, "restart_count"),
            (disk_bytes, "disk_bytes", base::json::omitempty),
            (output_bytes, "output_bytes", base::json::omitempty),
            (last_output_at, "last_output_at", base::json::omitempty), (alive, "alive"),
            (holder_pid, "holder_pid", base::json::omitempty), (connected, "connected", base::json::omitempty),
            (attached_by, "attached_by", base::json::omitempty),
            (attached_kind, "attached_kind", base::json::omitempty),
            (attached_fp, "attached_fp", base::json::omitempty),
            (holder_version, "holder_version", base::json::omitempty),
            (attached_client_version, "attached_client_version", base::json::omitempty),
            (last_attached_by, "last_attached_by", base::json::omitempty),
            (last_attached_fp, "last_attached_fp", base::json::omitempty),
            (last_attached_via, "last_attached_via", base::json::omitempty),
            (last_attached_kind, "last_attached_kind", base::json::omitempty),
            (last_attached_at, "last_attached_at", base::json::omitempty),
            (writer, "writer", base::json::omitempty), (viewers, "viewers", base::json::omitempty),
            (attention, "attention", base::json::omitempty), (harness, "harness", base::json::omitempty),
            (pending_joins, "pending_joins", base::json::omitempty), (vudo, "vudo", base::json::omitempty),
            (attached_via, "attached_via", base::json::omitempty),
            (opened_kind, "opened_kind", base::json::omitempty), (cwd, "cwd", base::json::omitempty),
            (connections, "connections", base::json::omitempty), (take, "take", base::json::omitempty),
            (created_by, "created_by", base::json::omitempty),
            (notifications, "notifications", base::json::omitempty),
            (activity, "activity", base::json::omitempty), (wake, "wake", base::json::omitempty),
            (deliver, "deliver", base::json::omitempty))

struct SessionListResponse {
  std::vector<SessionInfo> sessions;
};
VANTEL_JSON(SessionListResponse, (sessions, "sessions"))

struct ChatMessage {
  int64_t seq = 0;  // a reader drops a message whose seq it already holds
  int64_t at = 0;
  std::string device;
  std::string text;
  bool paste = false;
};
VANTEL_JSON(ChatMessage, (seq, "seq"), (at, "at"), (device, "device"), (text, "text"),
            (paste, "paste", base::json::omitempty))

// Event names the client acts on; others are carried and shown as text.
inline constexpr std::string_view kEventChat = "chat";
inline constexpr std::string_view kEventRole = "role";
inline constexpr std::string_view kEventRenamed = "renamed";
inline constexpr std::string_view kEventActivity = "activity";
inline constexpr std::string_view kEventAttention = "attention";
inline constexpr std::string_view kEventNotify = "notify";
inline constexpr std::string_view kEventJoinRequest = "join_request";
inline constexpr std::string_view kEventTakeRequest = "take_request";
inline constexpr std::string_view kEventTakePending = "take_pending";
inline constexpr std::string_view kEventTakeCancelled = "take_cancelled";
inline constexpr std::string_view kEventOpened = "opened";
inline constexpr std::string_view kEventClosed = "closed";
inline constexpr std::string_view kEventDead = "dead";

struct SessionEvent {
  std::string sid;
  std::string event;
  std::string role;
  std::string by_device;
  std::string by_kind;
  std::string from_device;
  std::string fp;
  std::uint64_t req_id = 0;
  int64_t deadline = 0;
  std::string kind;
  std::string text;
  std::optional<attention::Attention> attention;
  std::optional<ChatMessage> chat;
  std::optional<NotifyPush> notification;
  std::vector<ActivityRecord> activity;
  std::string by_fp;
  std::string from_fp;
  std::string mode;
};
VANTEL_JSON(SessionEvent, (sid, "sid"), (event, "event"), (role, "role", base::json::omitempty),
            (by_device, "by_device", base::json::omitempty), (by_kind, "by_kind", base::json::omitempty),
            (from_device, "from_device", base::json::omitempty), (fp, "fp", base::json::omitempty),
            (req_id, "req_id", base::json::omitempty), (deadline, "deadline", base::json::omitempty),
            (kind, "kind", base::json::omitempty), (text, "text", base::json::omitempty),
            (attention, "attention", base::json::omitempty), (chat, "chat", base::json::omitempty),
            (notification, "notification", base::json::omitempty),
            (activity, "activity", base::json::omitempty), (by_fp, "by_fp", base::json::omitempty),
            (from_fp, "from_fp", base::json::omitempty), (mode, "mode", base::json::omitempty))

// The answer to an event that awaits one (join_request, take_request).
SessionAnswerRequest AnswerFor(const SessionEvent& event);

// Reads a session.new reply payload. Returns the sid; a refusal fails with
// the daemon's reason (matching kErrSessionNewRefused); a payload with
// neither a sid nor an error fails with "<kind>: <daemon> answered
// session.new without a sid (daemon refusal or version skew?)", wrapping kind;
// daemon is the channel's daemon name.
extern const base::Error& kErrSessionNewRefused;
base::Result<std::string> ReadSessionNewReply(std::string_view payload, const base::Error& kind,
                                              std::string_view daemon);

// "session.watch not acknowledged". This package is shared by programs of
// both channels and knows neither name; the client puts its own name in front
// (wrapping this sentinel) where it reports the error.
extern const base::Error& kErrWatchNotAcknowledged;

// Whether the first reply of a watch stream acknowledges it: verb
// session.watch and ok true.
base::Error CheckWatchAck(std::string_view verb, std::string_view payload);

// Whether a sid is safe to use as one file or folder name: not empty, at most
// 128 bytes, no "/", NUL or control bytes, and no leading ".".
bool IsSafeSid(std::string_view sid);

}  // namespace vantel::protocol
