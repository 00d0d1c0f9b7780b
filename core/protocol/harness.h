// Harness records: what the daemon reports about a hosted program, and the
// requests that start, read, wait on, stream and end one, with the checks the
// client runs before sending them. Pure records and functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/attention/attention.h"
#include "core/protocol/endpoint_ref.h"
#include "core/protocol/session.h"

namespace vantel::protocol {

inline constexpr std::string_view kVerbHarnessList = "harness.ls";       // HarnessListResponse
inline constexpr std::string_view kVerbHarnessStart = "harness.start";   // HarnessStartResponse
inline constexpr std::string_view kVerbHarnessRead = "harness.read";     // HarnessReadResponse
inline constexpr std::string_view kVerbHarnessStatus = "harness.status"; // HarnessStatusResponse
inline constexpr std::string_view kVerbHarnessWait = "harness.wait";     // HarnessStatusResponse
inline constexpr std::string_view kVerbHarnessEnd = "harness.end";       // an ack
// Answered by a run of frames of this verb, each a SessionSyncChunk.
inline constexpr std::string_view kVerbHarnessStream = "harness.stream";

inline constexpr std::string_view kHarnessStarting = "starting";
inline constexpr std::string_view kHarnessRunning = "running";
inline constexpr std::string_view kHarnessExited = "exited";
inline constexpr std::string_view kHarnessInterrupted = "interrupted";

// "protocol: invalid harness request"
extern const base::Error& kErrInvalidHarnessRequest;

// One of the four harness states above.
bool IsValidHarnessState(std::string_view state);
// One of the wake modes a session.wake notice gives: pull, push or pending.
bool IsValidSessionWake(std::string_view mode);

struct HarnessInfo {
  std::string harness;  // <project>/<name>
  std::string project;
  std::string name;
  std::string state;  // starting, running, exited or interrupted
  std::vector<std::string> argv;
  std::string cwd;
  std::optional<int64_t> exit_code;
  int64_t started_at = 0;      // Unix seconds
  int64_t ended_at = 0;        // Unix seconds
  int64_t last_output_at = 0;  // Unix seconds
  std::optional<attention::Attention> attention;
  int64_t viewers = 0;
  std::optional<SessionWriter> writer;
  int64_t host_pid = 0;
  bool vudo = false;  // runs in the desktop login domain
  std::optional<EndpointRef> started_by;
  std::string kind;
  std::string endpoint;
  std::string transport;  // "pty" (also when empty) or "acp"
  std::string agent;
  std::string turn;  // state of the current or last ACP turn
  int64_t context_tokens = 0;
};
VANTEL_JSON(HarnessInfo, (harness, "harness"), (project, "project", base::json::omitempty),
            (name, "name", base::json::omitempty), (state, "state"), (argv, "argv", base::json::omitempty),
            (cwd, "cwd", base::json::omitempty), (exit_code, "exit_code", base::json::omitempty),
            (started_at, "started_at", base::json::omitempty), (ended_at, "ended_at", base::json::omitempty),
            (last_output_at, "last_output_at", base::json::omitempty),
            (attention, "attention", base::json::omitempty), (viewers, "viewers", base::json::omitempty),
            (writer, "writer", base::json::omitempty), (host_pid, "host_pid", base::json::omitempty),
            (vudo, "vudo", base::json::omitempty), (started_by, "started_by", base::json::omitempty),
            (kind, "kind", base::json::omitempty), (endpoint, "endpoint", base::json::omitempty),
            (transport, "transport", base::json::omitempty), (agent, "agent", base::json::omitempty),
            (turn, "turn", base::json::omitempty), (context_tokens, "context_tokens", base::json::omitempty))

struct HarnessListRequest {
  std::string project;
};
VANTEL_JSON(HarnessListRequest, (project, "project", base::json::omitempty))

struct HarnessListResponse {
  std::vector<HarnessInfo> harnesses;
};
VANTEL_JSON(HarnessListResponse, (harnesses, "harnesses"))

struct HarnessStartRequest {
  std::string harness;
  std::string cwd;
  std::vector<std::string> argv;
  uint16_t cols = 0;
  uint16_t rows = 0;
  std::string term;
  std::string color_term;
  std::string lang;
  bool vudo = false;
  std::string transport;
  std::string agent;
  int64_t context_tokens = 0;
};
VANTEL_JSON(HarnessStartRequest, (harness, "harness"), (cwd, "cwd", base::json::omitempty),
            (argv, "argv", base::json::omitempty), (cols, "cols", base::json::omitempty),
            (rows, "rows", base::json::omitempty), (term, "term", base::json::omitempty),
            (color_term, "color_term", base::json::omitempty), (lang, "lang", base::json::omitempty),
            (vudo, "vudo", base::json::omitempty), (transport, "transport", base::json::omitempty),
            (agent, "agent", base::json::omitempty), (context_tokens, "context_tokens", base::json::omitempty))

struct HarnessStartResponse {
  HarnessInfo harness;
};
VANTEL_JSON(HarnessStartResponse, (harness, "harness"))

struct HarnessRefRequest {
  std::string harness;
};
VANTEL_JSON(HarnessRefRequest, (harness, "harness"))

struct HarnessStatusResponse {
  HarnessInfo harness;
};
VANTEL_JSON(HarnessStatusResponse, (harness, "harness"))

struct HarnessReadRequest {
  std::string harness;
  std::optional<int64_t> lines;
  bool raw = false;
};
VANTEL_JSON(HarnessReadRequest, (harness, "harness"), (lines, "lines", base::json::omitempty),
            (raw, "raw", base::json::omitempty))

struct HarnessReadResponse {
  std::vector<base::json::Bytes> lines;
  base::json::Bytes raw;
};
VANTEL_JSON(HarnessReadResponse, (lines, "lines", base::json::omitempty), (raw, "raw", base::json::omitempty))

struct HarnessWaitRequest {
  std::string harness;
  std::vector<std::string> states;
  int64_t timeout_ms = 0;
};
VANTEL_JSON(HarnessWaitRequest, (harness, "harness"), (states, "states", base::json::omitempty),
            (timeout_ms, "timeout_ms", base::json::omitempty))

struct HarnessEndRequest {
  std::string harness;
  std::string project;
};
VANTEL_JSON(HarnessEndRequest, (harness, "harness", base::json::omitempty),
            (project, "project", base::json::omitempty))

struct HarnessStreamRequest {
  std::string harness;
  int64_t transcript_from_line = 0;
  int64_t transcript_max_lines = 0;
  bool no_transcript = false;
};
VANTEL_JSON(HarnessStreamRequest, (harness, "harness"),
            (transcript_from_line, "transcript_from_line", base::json::omitempty),
            (transcript_max_lines, "transcript_max_lines", base::json::omitempty),
            (no_transcript, "no_transcript", base::json::omitempty))

// Checks run before a request is sent; the first failing rule decides, as
// kErrInvalidHarnessRequest with a detail.
base::Error Validate(const HarnessStartRequest& req);
base::Error Validate(const HarnessEndRequest& req);
base::Error Validate(const HarnessStreamRequest& req);

}  // namespace vantel::protocol
