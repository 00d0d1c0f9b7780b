/*
 * Turns the daemon's session entries into JSON rows and writes them as one line.
 * RenderSessionsJSON calls SessionsJSONLine, which encodes what SessionsJSONRows builds; that in
 * turn calls one helper per nested record. The helpers pass texts through Clean and turn an absent
 * record into an empty optional, which the field's JSON declaration then shows as null or leaves
 * out. The listing stamp supplies the columns shared by all rows and the identity that decides
 * each "mine" flag.
 */
#include "cli/internal/sessions/sessions_json/sessions_json.h"

#include <algorithm>
#include <string>

#include "cli/internal/screen_text/display_text/display_text.h"
#include "core/protocol/harness_host.h"

namespace vantel::sessions_json {
namespace {

using display_text::Clean;

// Matches exact lower-case names, so "shell" and "Agent" both give an empty view. The result
// points into the argument and lives no longer than it does.
std::string_view KnownKind(std::string_view kind) {
  return kind == "app" || kind == "tui" || kind == "agent" ? kind : std::string_view();
}

}  // namespace

// The check for an empty own_fp comes first because two missing fingerprints would otherwise
// compare equal.
bool IsMine(std::string_view fp, std::string_view kind, std::string_view own_fp, std::string_view own_kind) {
  if (own_fp.empty() || own_fp != fp) return false;
  std::string_view mine = KnownKind(own_kind);
  // Unknown kinds all reduce to the empty view, so "cli" against "cli" would match without the
  // test for empty.
  return !mine.empty() && mine == KnownKind(kind);
}

// The fingerprint is used for the comparison but not put in the record. IsMine gets the kind as
// sent, not the cleaned copy, so cleaning can't affect the match.
std::optional<WriterJSON> WriterJSONOf(const std::optional<protocol::SessionWriter>& writer,
                                       std::string_view own_fp, std::string_view own_kind) {
  if (!writer.has_value()) return std::nullopt;
  return WriterJSON{.device = Clean(writer->device),
                    .kind = Clean(writer->kind),
                    .mine = IsMine(writer->fp, writer->kind, own_fp, own_kind)};
}

std::optional<TakeJSON> TakeJSONOf(const std::optional<protocol::SessionTake>& take, std::string_view own_fp,
                                   std::string_view own_kind) {
  if (!take.has_value()) return std::nullopt;
  return TakeJSON{.device = Clean(take->device),
                  .kind = Clean(take->kind),
                  .mine = IsMine(take->fp, take->kind, own_fp, own_kind),
                  .since = Rfc3339OrEmpty(take->since),
                  .idle_at = Rfc3339OrEmpty(take->idle_at)};
}

// Presence of the record decides, not its kind: a reported kind of "none" still yields an object,
// and only a missing record leaves the member out.
std::optional<SessionStatus> AttentionJSONOf(const protocol::SessionInfo& info) {
  if (!info.attention.has_value()) return std::nullopt;
  SessionStatus status = SessionStatusOf(info);
  // SessionStatusOf keeps texts as sent, so this is where the text is cleaned for the listing; the
  // other members stay as it filled them.
  status.text = Clean(status.text);
  return status;
}

std::vector<ConnectionJSON> ConnectionsJSONOf(const protocol::SessionInfo& info) {
  std::vector<ConnectionJSON> out;
  out.reserve(info.connections.size());
  for (const protocol::SessionConnection& c : info.connections) {
    out.push_back(ConnectionJSON{.device = Clean(c.device),
                                 .kind = Clean(c.kind),
                                 .via = Clean(c.via),
                                 .role = Clean(c.role),
                                 .stream = Clean(c.stream),
                                 .origin = Clean(c.origin),
                                 .since = Rfc3339OrEmpty(c.since)});
  }
  return out;
}

// Rebuilt field by field, so a field added to SessionCreator stays at its default in the output
// until it is also copied here.
std::optional<protocol::SessionCreator> CleanCreator(const protocol::SessionInfo& info) {
  if (!info.created_by.has_value()) return std::nullopt;
  const protocol::SessionCreator& c = *info.created_by;
  return protocol::SessionCreator{.gateway = Clean(c.gateway),
                                  .gateway_fp = Clean(c.gateway_fp),
                                  .user = Clean(c.user),
                                  .sid = Clean(c.sid),
                                  .kind = Clean(c.kind)};
}

std::optional<protocol::SessionNotifications> CleanNotifications(const protocol::SessionInfo& info) {
  if (!info.notifications.has_value()) return std::nullopt;
  protocol::SessionNotifications out{.queued = info.notifications->queued};
  if (info.notifications->last.has_value()) {
    const protocol::NotifyPush& last = *info.notifications->last;
    // The "at" value is already text, so it is cleaned rather than formatted as the numeric times
    // are; v is carried over unchanged.
    out.last = protocol::NotifyPush{.id = Clean(last.id),
                                    .code = Clean(last.code),
                                    .from = Clean(last.from),
                                    .ref = Clean(last.ref),
                                    .at = Clean(last.at),
                                    .v = last.v};
  }
  return out;
}

std::vector<SessionJSON> SessionsJSONRows(const std::vector<protocol::SessionInfo>& sessions,
                                          const ListingStamp& stamp) {
  std::vector<SessionJSON> rows;
  rows.reserve(sessions.size());
  for (const protocol::SessionInfo& s : sessions) {
    // A fresh row for each session, so a harness set for one can't carry over to the next.
    SessionJSON row;
    row.sid = s.sid;
    row.name = s.name;
    row.name_source = s.name_source;
    row.state = s.state;
    row.vudo = s.vudo;
    row.gateway = stamp.gateway;
    row.gateway_name = stamp.gateway_name;
    row.user = stamp.user;
    row.relay = stamp.relay;
    row.created = Rfc3339OrEmpty(s.created_at);
    row.last_activity = Rfc3339OrEmpty(s.last_interact_at);
    row.opened_kind = std::string(KnownKind(s.opened_kind));
    row.writer = WriterJSONOf(s.writer, stamp.own_fp, stamp.own_kind);
    // A negative count is shown as 0, so -5 gives 0. The explicit type is needed because the
    // literal 0 is an int and std::max wants both arguments alike.
    row.output_bytes = std::max<int64_t>(s.output_bytes, 0);
    row.last_output_at = Rfc3339OrEmpty(s.last_output_at);
    // A session that isn't live keeps an empty harness even if the daemon names one; a name that
    // HarnessName doesn't know is empty too.
    if (s.state == "live") row.harness = protocol::HarnessName(s.harness).value_or("");
    row.take = TakeJSONOf(s.take, stamp.own_fp, stamp.own_kind);
    row.created_by = CleanCreator(s);
    row.attention = AttentionJSONOf(s);
    row.connections = ConnectionsJSONOf(s);
    row.notifications = CleanNotifications(s);
    rows.push_back(std::move(row));
  }
  return rows;
}

base::Result<std::string> SessionsJSONLine(const std::vector<protocol::SessionInfo>& sessions,
                                           const ListingStamp& stamp) {
  // Engaged even when empty, so no sessions encode as [] rather than null.
  std::optional<std::vector<SessionJSON>> rows = SessionsJSONRows(sessions, stamp);
  VANTEL_ASSIGN_OR_RETURN(std::string text, base::json::Marshal(rows));
  return text + "\n";
}

base::Error RenderSessionsJSON(base::Writer& out, const std::vector<protocol::SessionInfo>& sessions,
                               const ListingStamp& stamp) {
  // Encoding finishes before the first write, so an encoding error leaves out untouched.
  VANTEL_ASSIGN_OR_RETURN(std::string text, SessionsJSONLine(sessions, stamp));
  return out.Write(text);
}

}  // namespace vantel::sessions_json
