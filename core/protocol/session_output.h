// Session output records: follow, screen, sync, history and search of a
// session's output, its chat and the log of who held write access. Plain
// records plus the request rules the client applies before sending; safe
// from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/result.h"
#include "core/protocol/session.h"

namespace vantel::protocol {

inline constexpr std::string_view kVerbSessionFollow = "session.follow";
inline constexpr std::string_view kVerbSessionScreen = "session.screen";
inline constexpr std::string_view kVerbSessionSync = "session.sync";
inline constexpr std::string_view kVerbSessionHistory = "session.history";
inline constexpr std::string_view kVerbSessionSearch = "session.search";
inline constexpr std::string_view kVerbSessionChatSend = "session.chat.send";
inline constexpr std::string_view kVerbSessionChatHistory = "session.chat.history";
inline constexpr std::string_view kVerbSessionTakes = "session.takes";

struct SessionFollowRequest {
  std::string sid;
  int64_t tail = 0;  // last output lines to start with; -1 for the whole ring
  bool follow = false;
  int64_t from_offset = 0;  // resume from this output-stream offset
};
VANTEL_JSON(SessionFollowRequest, (sid, "sid"), (tail, "tail"), (follow, "follow"),
            (from_offset, "from_offset", base::json::omitempty))

struct SessionFollowChunk {
  int64_t offset = 0;
  std::string text;
  bool end = false;
  bool gap = false;  // output was lost before this chunk
  std::string error;
};
VANTEL_JSON(SessionFollowChunk, (offset, "offset"), (text, "text", base::json::omitempty),
            (end, "end", base::json::omitempty), (gap, "gap", base::json::omitempty),
            (error, "error", base::json::omitempty))

inline constexpr std::string_view kScreenFormatANSI = "ansi";
inline constexpr std::string_view kScreenFormatText = "text";

struct SessionScreenRequest {
  std::string sid;
  std::string format;  // "", ansi or text
  bool follow = false;
};
VANTEL_JSON(SessionScreenRequest, (sid, "sid"), (format, "format", base::json::omitempty),
            (follow, "follow", base::json::omitempty))

// Fails with "proto: session.screen: format must be "ansi" or "text", got %q".
base::Error Validate(const SessionScreenRequest& request);

struct SessionScreenChunk {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  int64_t cursor_x = 0;
  int64_t cursor_y = 0;
  bool alt = false;
  int64_t offset = 0;
  base::json::Bytes payload;
  bool end = false;
  std::string error;
};
VANTEL_JSON(SessionScreenChunk, (cols, "cols", base::json::omitempty), (rows, "rows", base::json::omitempty),
            (cursor_x, "cursor_x"), (cursor_y, "cursor_y"), (alt, "alt", base::json::omitempty),
            (offset, "offset"), (payload, "payload", base::json::omitempty),
            (end, "end", base::json::omitempty), (error, "error", base::json::omitempty))

struct SessionSyncRequest {
  std::string sid;
  int64_t transcript_from_line = 0;
  int64_t transcript_max_lines = 0;
  bool no_transcript = false;
};
VANTEL_JSON(SessionSyncRequest, (sid, "sid", base::json::omitempty),
            (transcript_from_line, "transcript_from_line", base::json::omitempty),
            (transcript_max_lines, "transcript_max_lines", base::json::omitempty),
            (no_transcript, "no_transcript", base::json::omitempty))

inline constexpr std::string_view kSyncSeed = "seed";
inline constexpr std::string_view kSyncLive = "live";
inline constexpr std::string_view kSyncResize = "resize";
inline constexpr std::string_view kSyncTranscript = "transcript";
inline constexpr std::string_view kSyncEnd = "end";
inline constexpr std::string_view kSyncError = "error";

struct SessionSyncChunk {
  std::string kind;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  int64_t cursor_x = 0;
  int64_t cursor_y = 0;
  bool alt = false;
  int64_t offset = 0;
  base::json::Bytes payload;
  int64_t first_line = 0;
  std::vector<base::json::Bytes> lines;
  int64_t total_lines = 0;
  bool transcript_gap = false;
  std::string reason;
  std::string error;
  bool ring_gap = false;
};
VANTEL_JSON(SessionSyncChunk, (kind, "kind"), (cols, "cols", base::json::omitempty),
            (rows, "rows", base::json::omitempty), (cursor_x, "cursor_x", base::json::omitempty),
            (cursor_y, "cursor_y", base::json::omitempty), (alt, "alt", base::json::omitempty),
            (offset, "offset", base::json::omitempty), (payload, "payload", base::json::omitempty),
            (first_line, "first_line", base::json::omitempty), (lines, "lines", base::json::omitempty),
            (total_lines, "total_lines", base::json::omitempty),
            (transcript_gap, "transcript_gap", base::json::omitempty),
            (reason, "reason", base::json::omitempty), (error, "error", base::json::omitempty),
            (ring_gap, "ring_gap", base::json::omitempty))

// The kind a reader acts on: an error chunk without a kind counts as "error".
std::string_view EffectiveKind(const SessionSyncChunk& chunk);

// Whether a seed chunk is usable (a zero size is ignored).
bool UsableSeed(const SessionSyncChunk& chunk);

struct SessionHistoryRequest {
  std::string sid;
  int64_t from_line = 0;
  std::optional<int64_t> max_lines;
};
VANTEL_JSON(SessionHistoryRequest, (sid, "sid"), (from_line, "from_line"),
            (max_lines, "max_lines", base::json::omitempty))

struct SessionHistoryResponse {
  base::json::Bytes raw;                   // the whole history (answer to a SidRequest)
  std::vector<base::json::Bytes> lines;    // the page asked for
  int64_t total_lines = 0;
  int64_t first_line = 0;
};
VANTEL_JSON(SessionHistoryResponse, (raw, "raw", base::json::omitempty), (lines, "lines", base::json::omitempty),
            (total_lines, "total_lines"), (first_line, "first_line"))

// A history line that stands in place of lines that are not there (a gap in
// a cache, older lines trimmed) begins with this marker: a NUL byte and
// "vantel-transcript-discontinuity:". Writers put one blank and a text
// saying what is missing after the colon.
inline constexpr std::string_view kDiscontinuityMarker{"\0vantel-transcript-discontinuity:", 33};
inline bool IsDiscontinuityLine(std::string_view line) { return line.starts_with(kDiscontinuityMarker); }

inline constexpr std::size_t kSearchMaxQueryBytes = 256;
inline constexpr int kSearchMaxMatches = 200;

struct SessionSearchRequest {
  std::string sid;
  std::string query;
  int64_t max_matches = 0;
  std::string cursor;
};
VANTEL_JSON(SessionSearchRequest, (sid, "sid"), (query, "query"),
            (max_matches, "max_matches", base::json::omitempty), (cursor, "cursor", base::json::omitempty))

struct SessionSearchMatch {
  int64_t line = 0;
  int64_t rows = 0;
  std::vector<base::json::Bytes> before;
  std::vector<base::json::Bytes> after;
  base::json::Bytes text;
  std::vector<std::vector<int64_t>> spans;  // [start, end] of each hit in text
  int64_t at = 0;
};
VANTEL_JSON(SessionSearchMatch, (line, "line"), (rows, "rows", base::json::omitempty),
            (before, "before", base::json::omitempty), (after, "after", base::json::omitempty),
            (text, "text"), (spans, "spans", base::json::omitempty), (at, "at", base::json::omitempty))

struct SessionSearchResponse {
  std::vector<SessionSearchMatch> matches;
  std::string cursor;
  bool done = false;
  int64_t scanned_lines = 0;
  int64_t total_lines = 0;
  bool case_sensitive = false;
};
VANTEL_JSON(SessionSearchResponse, (matches, "matches", base::json::omitempty),
            (cursor, "cursor", base::json::omitempty), (done, "done", base::json::omitempty),
            (scanned_lines, "scanned_lines"), (total_lines, "total_lines"),
            (case_sensitive, "case_sensitive", base::json::omitempty))

inline constexpr std::size_t kChatMaxTextBytes = 8192;

struct SessionChatSendRequest {
  std::string sid;
  std::string text;
  bool paste = false;
};
VANTEL_JSON(SessionChatSendRequest, (sid, "sid"), (text, "text"), (paste, "paste", base::json::omitempty))

// Fails with "proto: session.chat.send: text is empty" or
// "proto: session.chat.send: text exceeds 8192 bytes (<length>)".
base::Error Validate(const SessionChatSendRequest& request);

struct SessionChatHistoryRequest {
  std::string sid;
  int64_t from_seq = 0;
  int64_t max = 0;
};
VANTEL_JSON(SessionChatHistoryRequest, (sid, "sid"), (from_seq, "from_seq", base::json::omitempty),
            (max, "max", base::json::omitempty))

struct SessionChatHistoryResponse {
  std::vector<ChatMessage> messages;
};
VANTEL_JSON(SessionChatHistoryResponse, (messages, "messages"))

// "session.chat.history: unexpected answer"
extern const base::Error& kErrChatHistoryUnexpected;

// Reads a session.chat.history reply: its messages when the reply holds a
// list (an empty list is an empty history); without one the reply is an
// acknowledgement whose error is the refusal, and without that it fails
// with kErrChatHistoryUnexpected.
base::Result<std::vector<ChatMessage>> ReadChatHistoryReply(std::string_view payload);

struct SessionTakesRequest {
  std::string sid;
  int64_t max = 0;
};
VANTEL_JSON(SessionTakesRequest, (sid, "sid"), (max, "max", base::json::omitempty))

struct SessionTakeLogEntry {
  int64_t at = 0;
  std::string how;  // how write access changed hands
  SessionWriter by;
  std::optional<SessionWriter> from;  // who held it before
};
VANTEL_JSON(SessionTakeLogEntry, (at, "at"), (how, "how"), (by, "by"), (from, "from", base::json::omitempty))

struct SessionTakesResponse {
  std::vector<SessionTakeLogEntry> entries;  // oldest first
  std::optional<bool> ok;  // may be absent
  std::string error;
};
VANTEL_JSON(SessionTakesResponse, (entries, "entries"), (ok, "ok", base::json::omitempty),
            (error, "error", base::json::omitempty))

// Whether a takes reply succeeded: no error and ok absent or true. Otherwise
// its error (possibly empty) is the refusal.
bool TakesReplyOK(const SessionTakesResponse& reply);

// Encode with an absent list written as [] (never null, never left out).
base::Result<std::string> MarshalJSON(const SessionChatHistoryResponse& response);
base::Result<std::string> MarshalJSON(const SessionTakesResponse& response);

}  // namespace vantel::protocol
