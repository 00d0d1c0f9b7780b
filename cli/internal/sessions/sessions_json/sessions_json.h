// The sessions listing as JSON: one object per listed session, with the
// listing's gateway, user and relay stamped on each, and every text that a
// person could read made safe to print. Also handed to extensions that ask
// for a session list. Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "cli/internal/sessions/sessions_json/session_status.h"
#include "core/protocol/session.h"

namespace vantel::sessions_json {

struct WriterJSON {
  std::string device;
  std::string kind;
  bool mine = false;
  friend bool operator==(const WriterJSON&, const WriterJSON&) = default;
};
VANTEL_JSON(WriterJSON, (device, "device"), (kind, "kind"), (mine, "mine"))

struct TakeJSON {
  std::string device;
  std::string kind;
  bool mine = false;
  std::string since;    // RFC 3339 or empty
  std::string idle_at;  // RFC 3339 or empty
  friend bool operator==(const TakeJSON&, const TakeJSON&) = default;
};
VANTEL_JSON(TakeJSON, (device, "device"), (kind, "kind"), (mine, "mine"), (since, "since"),
            (idle_at, "idle_at"))

struct ConnectionJSON {
  std::string device;
  std::string kind;
  std::string via;
  std::string role;
  std::string stream;
  std::string origin;
  std::string since;  // RFC 3339 or empty
};
VANTEL_JSON(ConnectionJSON, (device, "device"), (kind, "kind"), (via, "via"), (role, "role"),
            (stream, "stream"), (origin, "origin", base::json::omitempty), (since, "since"))

struct SessionJSON {
  std::string sid;
  std::string name;
  std::string name_source;
  std::string state;
  bool vudo = false;
  std::string gateway;
  std::string gateway_name;
  std::string user;
  std::string relay;
  std::string created;
  std::string last_activity;
  std::string opened_kind;
  std::optional<WriterJSON> writer;  // null when nobody writes
  int64_t output_bytes = 0;
  std::string last_output_at;
  std::string harness;
  std::optional<TakeJSON> take;  // null when no take waits
  std::optional<protocol::SessionCreator> created_by;
  std::optional<SessionStatus> attention;
  std::vector<ConnectionJSON> connections;
  std::optional<protocol::SessionNotifications> notifications;
};
VANTEL_JSON(SessionJSON, (sid, "sid"), (name, "name"), (name_source, "name_source"), (state, "state"),
            (vudo, "vudo", base::json::omitempty), (gateway, "gateway"), (gateway_name, "gateway_name"),
            (user, "user"), (relay, "relay"), (created, "created"), (last_activity, "last_activity"),
            (opened_kind, "opened_kind"), (writer, "writer"), (output_bytes, "output_bytes"),
            (last_output_at, "last_output_at"), (harness, "harness"), (take, "take"),
            (created_by, "created_by", base::json::omitempty), (attention, "attention", base::json::omitempty),
            (connections, "connections", base::json::omitempty),
            (notifications, "notifications", base::json::omitempty))

// What every row of one listing shares: where it was listed and who lists.
struct ListingStamp {
  std::string gateway;       // the gateway key
  std::string gateway_name;  // its display name
  std::string user;
  std::string relay;
  std::string own_fp;    // this client's key fingerprint; empty without signers
  std::string own_kind;  // this client's kind: app when dialling as a person
};

// Whether a listed device record is this client: the fingerprints are equal
// and non-empty, and both kinds, each kept only when app, tui or agent, are
// equal and non-empty.
bool IsMine(std::string_view fp, std::string_view kind, std::string_view own_fp, std::string_view own_kind);

std::optional<WriterJSON> WriterJSONOf(const std::optional<protocol::SessionWriter>& writer,
                                       std::string_view own_fp, std::string_view own_kind);
std::optional<TakeJSON> TakeJSONOf(const std::optional<protocol::SessionTake>& take, std::string_view own_fp,
                                   std::string_view own_kind);
// The status record when the daemon reported attention, its text cleaned.
std::optional<SessionStatus> AttentionJSONOf(const protocol::SessionInfo& info);
std::vector<ConnectionJSON> ConnectionsJSONOf(const protocol::SessionInfo& info);
std::optional<protocol::SessionCreator> CleanCreator(const protocol::SessionInfo& info);
std::optional<protocol::SessionNotifications> CleanNotifications(const protocol::SessionInfo& info);

// One object per listed session, in the order listed.
std::vector<SessionJSON> SessionsJSONRows(const std::vector<protocol::SessionInfo>& sessions,
                                          const ListingStamp& stamp);

// The rows as one JSON array on one line and a newline ("[]\n" for none).
base::Result<std::string> SessionsJSONLine(const std::vector<protocol::SessionInfo>& sessions,
                                           const ListingStamp& stamp);

// Writes SessionsJSONLine to out; returns the encoding or write error.
base::Error RenderSessionsJSON(base::Writer& out, const std::vector<protocol::SessionInfo>& sessions,
                               const ListingStamp& stamp);

}  // namespace vantel::sessions_json
