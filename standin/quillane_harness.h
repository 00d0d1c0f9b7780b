// Starts the relay daemon stand-in (standin/quillane, a Python program) for
// end-to-end tests and reads back its request log.
//
// The stand-in answers the control exchanges from the scenario JSON (see
// standin/quillane/daemon.py for its shape) and logs every request frame, one
// JSON object per line, before it answers: once a test has its answer, the
// log holds the request.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/process.h"
#include "base/result.h"
#include "base/testing.h"

namespace vantel::standin {

// The folder holding the stand-in's quillane-cli and quillaneb-cli, for PATH.
std::string QuillaneBinDir();

struct QuillaneOptions {
  // The scenario, as JSON text ("{}": every exchange succeeds).
  std::string scenario_json = "{}";
  // Run the daemon as the user nobody (setpriv), in a folder only nobody
  // can use. Needs root.
  bool as_nobody = false;
  // Run the daemon as this account (setpriv, with its own groups), in a
  // folder only that account can use. Needs root.
  std::string as_account;
  // Follow a command file from the start (standin/quillane/commands.py),
  // written through Command.
  bool commands = false;
  // How long to wait for the start line and the socket.
  std::chrono::nanoseconds start_timeout = std::chrono::seconds(20);
};

// One line of the request log.
struct RequestLogLine {
  std::int64_t conn = 0;    // connection number, from 1 in order of acceptance
  std::string raw;          // the request frame's payload as text
  base::json::Value request;  // the payload decoded (null when it is not JSON)
  base::json::Value open;     // open_stream: want_session_id, fresh_carrier, wait_ms, relay, pick
  std::string command;        // conn 0: a command that was run
  std::string error;          // why that command could not run
};

class QuillaneStandin {
  struct Tag {};

 public:
  // Writes the scenario to a temporary file, starts `quillane-cli daemon` on
  // a socket of its own and waits until the socket accepts connections.
  static base::Result<std::unique_ptr<QuillaneStandin>> Start(const QuillaneOptions& opts = {});

  QuillaneStandin(Tag, std::unique_ptr<testing::TempDir> dir, base::Process proc,
                  std::string socket_path, std::string log_path, std::string stderr_path);
  // Stops the stand-in (see Stop) and removes its temporary folder.
  ~QuillaneStandin();
  QuillaneStandin(const QuillaneStandin&) = delete;
  QuillaneStandin& operator=(const QuillaneStandin&) = delete;

  const std::string& socket_path() const { return socket_path_; }

  // The request log so far.
  base::Result<std::vector<RequestLogLine>> Requests() const;

  // Appends one command to the command file (Start with commands) and waits
  // up to 20 s for the stand-in's note of it; its refusal as an error.
  base::Error Command(const std::string& line);

  // Stops the stand-in: SIGTERM, then SIGKILL after 10 seconds. Fails unless
  // it exited with status 0 on the SIGTERM. Later calls return success.
  base::Error Stop();

 private:
  std::unique_ptr<testing::TempDir> dir_;
  std::optional<base::Process> proc_;
  std::string socket_path_;
  std::string log_path_;
  std::string stderr_path_;
};

// Reads a request log file (also one written by a daemon someone else
// started).
base::Result<std::vector<RequestLogLine>> ReadRequestLog(const std::string& path);

}  // namespace vantel::standin
