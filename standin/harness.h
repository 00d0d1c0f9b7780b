// Starts the daemon stand-in (standin/ravudid, a Python program) for
// end-to-end tests, on a socket of its own, with a scripted scenario, and
// reads back its frame log.
//
// The stand-in answers from the scenario JSON (see standin/ravudid/scenario.py
// for its shape) and logs every frame it receives and sends, one JSON object
// per line. A frame is logged before the stand-in answers it or sends it, so
// once a test has read a reply, the log holds that reply and all before it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/conn.h"
#include "base/error.h"
#include "base/json.h"
#include "base/process.h"
#include "base/result.h"
#include "base/testing.h"

namespace vantel::standin {

struct Options {
  // The scenario, as JSON text ("{}": every verb is refused as unknown).
  std::string scenario_json = "{}";
  // The folder the socket goes in (created 0700 when missing); empty: a
  // folder inside the stand-in's own temporary folder.
  std::string socket_dir;
  // The socket's mode, for other accounts to dial it (its new folder is then
  // made 0755); 0: 0600.
  int socket_mode = 0;
  // How long to wait for the stand-in to listen.
  std::chrono::nanoseconds start_timeout = std::chrono::seconds(20);
};

// One line of the frame log.
struct FrameLogLine {
  double t = 0;           // seconds since the epoch
  std::int64_t conn = 0;  // connection number, from 1 in order of acceptance
  std::string dir;        // "in" (from the client), "out", or "" on notes
  std::string kind;       // "auth", "init", "control", "event", "frame" or "note"
  std::int64_t len = 0;   // payload length (or the length a lone header announced)
  std::string raw;        // the payload as text, when it is UTF-8
  base::json::Bytes raw_b64;  // the payload, when it is not UTF-8
  bool raw_cut = false;   // raw/raw_b64 hold only the first 64 KiB
  base::json::Value json; // the payload decoded, when it is JSON
  std::string verb;       // of a control envelope
  std::uint64_t id = 0;
  std::string error;      // why the stand-in refused the frame
  std::string note;       // kind "note": what happened on the connection

  // The payload bytes, whichever way they were logged.
  const std::string& payload() const { return raw_b64.empty() ? raw : raw_b64; }
};

class DaemonStandin {
  struct Tag {};

 public:
  // Writes the scenario to a temporary file, starts the stand-in and waits
  // until its socket accepts connections.
  static base::Result<std::unique_ptr<DaemonStandin>> Start(const Options& opts = {});

  DaemonStandin(Tag, std::unique_ptr<testing::TempDir> dir, base::Process proc,
                std::shared_ptr<base::Conn> stdout_pipe, std::string socket_path,
                std::string log_path, std::string stderr_path, std::string commands_path);
  // Stops the stand-in (see Stop) and removes its temporary folder.
  ~DaemonStandin();
  DaemonStandin(const DaemonStandin&) = delete;
  DaemonStandin& operator=(const DaemonStandin&) = delete;

  const std::string& socket_path() const { return socket_path_; }
  const std::string& log_path() const { return log_path_; }

  // Connects to the stand-in's socket.
  base::Result<std::shared_ptr<base::Conn>> Dial() const;

  // The frame log so far, line by line.
  base::Result<std::vector<FrameLogLine>> FrameLog() const;

  // Runs one command of the stand-in's command channel (standin/ravudid/
  // commands.py: "drop", "down on", …) and waits, up to 20 seconds, until
  // the stand-in notes it done. Fails when it notes the command failed.
  base::Error Command(std::string_view line) const;
  // The output offsets at which the pty streams of sid ended, in order.
  base::Result<std::vector<std::int64_t>> StreamEndOffsets(std::string_view sid) const;
  // The connections a pty init line was read on, in order (none when the
  // log cannot be read).
  std::vector<std::int64_t> PtyInitConns() const;
  // The payloads (without their type byte) of the frames of one type the
  // client sent, in order (none when the log cannot be read).
  std::vector<std::string> FramesIn(std::uint8_t type) const;

  // Stops the stand-in: SIGTERM, then SIGKILL when it has not ended within
  // 10 seconds. Fails unless it exited with status 0 on the SIGTERM (its
  // standard error is then part of the text). Later calls return success.
  base::Error Stop();

 private:
  std::unique_ptr<testing::TempDir> dir_;
  std::optional<base::Process> proc_;
  std::shared_ptr<base::Conn> stdout_;
  std::string socket_path_;
  std::string log_path_;
  std::string stderr_path_;
  std::string commands_path_;
};

}  // namespace vantel::standin
