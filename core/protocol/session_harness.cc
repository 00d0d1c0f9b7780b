/*
 * Turns a request into either an empty error, meaning it passes, or one message from Fail, which
 * gives them all the same prefix. Validate checks sid and harness for both forms, then splits: a
 * clear ends there, while a report goes on to byte checks of its id and paths.
 */
#include "core/protocol/session_harness.h"

#include <optional>

#include "base/format.h"
#include "base/utf8.h"
#include "core/protocol/harness_host.h"

namespace vantel::protocol {

namespace {

base::Error Fail(std::string text) { return base::MakeError("proto: session.harness: " + text); }

// An empty id would pass here, so Validate has to refuse it before calling.
base::Error CheckSessionID(std::string_view id) {
  if (id.size() > kMaxHarnessSessionID) {
    return Fail(base::Sprintf("session_id exceeds %d bytes (%d)", kMaxHarnessSessionID, id.size()));
  }
  if (id.starts_with('-')) return Fail("session_id starts with -");
  for (std::size_t i = 0; i < id.size(); ++i) {
    // Where plain char is signed, 0x80 would be read as -128 and reported wrongly; the cast keeps
    // it at 128.
    const auto b = static_cast<unsigned char>(id[i]);
    if (b < 0x21 || b > 0x7e) {
      return Fail(base::Sprintf("session_id byte 0x%02x at index %d is not printable ASCII", b, i));
    }
  }
  return {};
}

base::Error CheckPath(std::string_view member, std::string_view path) {
  if (path.size() > kMaxHarnessPath) {
    return Fail(base::Sprintf("%s exceeds %d bytes (%d)", member, kMaxHarnessPath, path.size()));
  }
  if (!path.starts_with('/')) return Fail(base::Sprintf("%s %q is not absolute", member, path));
  // The loop below lets bytes from 0x80 up through, so malformed sequences are caught only here.
  if (!base::utf8::ValidString(path)) return Fail(base::Sprintf("%s is not valid UTF-8", member));
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto b = static_cast<unsigned char>(path[i]);
    if (b < 0x20 || b == 0x7f) return Fail(base::Sprintf("%s holds control byte 0x%02x at index %d", member, b, i));
  }
  return {};
}

}  // namespace

base::Error Validate(const SessionHarnessRequest& req) {
  if (req.sid.empty()) return Fail("sid is required");
  std::optional<std::string> name = HarnessName(req.harness);
  // A name that HarnessName returns in changed form is refused, not corrected, so the caller must
  // send the canonical spelling.
  if (!name || *name != req.harness) {
    return Fail(base::Sprintf("harness %q is not a canonical name matching %s", req.harness, kAgentNamePattern));
  }
  if (req.clear) {
    if (!req.session_id.empty() || !req.start_dir.empty() || !req.transcript.empty()) {
      return Fail("clear takes no session_id, start_dir or transcript");
    }
    return {};
  }
  if (req.session_id.empty() || req.start_dir.empty()) {
    return Fail("a report needs session_id and start_dir, or clear");
  }
  if (base::Error err = CheckSessionID(req.session_id)) return err;
  if (base::Error err = CheckPath("start_dir", req.start_dir)) return err;
  if (!req.transcript.empty()) return CheckPath("transcript", req.transcript);
  return {};
}

}  // namespace vantel::protocol
