/*
 * Holds the table of field types by topic and finds the entry for a topic. The table is rebuilt on
 * each call from small helpers, so callers share nothing. A topic without an entry yields nullopt,
 * and ValidateNoticeFields then applies just its general checks.
 */
#include "core/protocol/notice_schema.h"

namespace vantel::protocol {

// Scans in order and returns the first match. The pointer leads into this schema's own vector, so
// it is valid only while the schema lives and its fields are unchanged.
const NoticeField* NoticeSchema::Find(std::string_view key) const {
  for (const NoticeField& f : fields)
    if (f.key == key) return &f;
  return nullptr;
}

namespace {

NoticeField Str(std::string key) { return {std::move(key), "string", {}}; }
NoticeField Int(std::string key) { return {std::move(key), "int", {}}; }
NoticeField Num(std::string key) { return {std::move(key), "number", {}}; }
NoticeField Bool(std::string key) { return {std::move(key), "bool", {}}; }
// The list of values matters to this type alone; the other helpers leave it empty.
NoticeField Enum(std::string key, std::vector<std::string> values) {
  return {std::move(key), "enum", std::move(values)};
}

// The state of a running program, shared by sessions and harnesses.
std::vector<NoticeField> ProgramStateFields() {
  return {Enum("state", {"starting", "running", "exited", "interrupted"}),
          Enum("attention", {"done", "blocked", "error", "idle", "working"}), Int("exit_code"), Str("program")};
}

}  // namespace

std::vector<NoticeSchema> NoticeSchemas() {
  return {
      {"session.state", ProgramStateFields()},
      {"session.conn", {Enum("event", {"attach", "detach", "take", "release"}), Str("by"), Str("role"), Str("route")}},
      {"harness.state", ProgramStateFields()},
      {"harness.turn",
       {Str("message"), Enum("state", {"queued", "running", "done", "failed", "cancelled"}), Str("reason"),
        Str("stop_reason")}},
      {"session.wake", {Enum("wakeable", {"push", "pending", "pull"})}},
      {"project.state",
       {Str("feature"), Enum("state", {"review", "approved", "blocked", "answered", "closed"}), Str("commit")}},
      {"site.*", {Bool("up"), Int("status"), Int("latency_ms"), Int("cert_days")}},
      {"harness.quota",
       {Str("kind"), Enum("auth", {"signed_in", "auth_required", "not_installed", "unknown"}),
        Enum("state", {"ok", "not_logged_in", "old_harness", "timeout", "failed", "no_reader"}), Num("worst_percent"),
        Str("measured_at")}},
      {"box.health", {Num("load"), Int("mem_free_mb"), Int("disk_free_gb"), Int("harnesses")}},
  };
}

std::optional<NoticeSchema> NoticeSchemaFor(std::string_view topic) {
  std::string_view key = topic;
  // The bare "site." gets the schema as well, though ValidateNoticeTopic refuses it as a topic.
  if (topic.size() >= 5 && topic.starts_with("site.")) key = "site.*";
  // The loop keeps the temporary table alive, and since the table belongs to this call its entry
  // can be moved out instead of copied.
  for (NoticeSchema& s : NoticeSchemas())
    if (s.topic == key) return std::move(s);
  return std::nullopt;
}

}  // namespace vantel::protocol
