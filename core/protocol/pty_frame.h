// Terminal frames: what a pty or harness stream carries after its init line.
// Each frame is one type byte, a 4-byte big-endian payload length and the
// payload. The client sends keys, sizes, blobs and requests; the daemon sends
// the session's output, its replay and small status frames. This file only
// shapes the bytes; the attached session drives the stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/conn.h"
#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "base/result.h"
#include "core/shell/identity.h"

namespace vantel::protocol {

namespace pty {
// Client to daemon.
inline constexpr std::uint8_t kInput = 1;
inline constexpr std::uint8_t kResize = 2;
inline constexpr std::uint8_t kBlob = 3;
inline constexpr std::uint8_t kComposerLine = 4;
inline constexpr std::uint8_t kClearScrollback = 5;
inline constexpr std::uint8_t kRepaintRequest = 6;
inline constexpr std::uint8_t kRelease = 7;
inline constexpr std::uint8_t kPaneTake = 8;
inline constexpr std::uint8_t kAway = 9;
inline constexpr std::uint8_t kViewActivity = 10;
inline constexpr std::uint8_t kKeepalive = 21;
// Daemon to client.
inline constexpr std::uint8_t kReplayOutput = 16;
inline constexpr std::uint8_t kLiveOutput = 17;
inline constexpr std::uint8_t kClosed = 18;
inline constexpr std::uint8_t kBlobAck = 19;
inline constexpr std::uint8_t kCmdHistory = 20;
inline constexpr std::uint8_t kHistorySize = 23;
inline constexpr std::uint8_t kHostStats = 24;
inline constexpr std::uint8_t kRepaintOutput = 25;
inline constexpr std::uint8_t kByeAck = 26;
inline constexpr std::uint8_t kShell = 27;
inline constexpr std::uint8_t kPaneRole = 28;
inline constexpr std::uint8_t kReattachInfo = 29;
inline constexpr std::uint8_t kAwayNotice = 30;
inline constexpr std::uint8_t kLastActive = 31;
inline constexpr std::uint8_t kPaneMode = 32;

// Release reasons (type 7).
inline constexpr std::uint8_t kReleaseDone = 0;
inline constexpr std::uint8_t kReleaseDetach = 1;
inline constexpr std::uint8_t kReleaseQuit = 2;
inline constexpr std::uint8_t kReleaseSwitch = 3;

// Blob steps (first payload byte of type 3).
inline constexpr std::uint8_t kBlobHeader = 0x01;
inline constexpr std::uint8_t kBlobChunk = 0x02;
inline constexpr std::uint8_t kBlobEnd = 0x03;
}  // namespace pty

inline constexpr std::size_t kMaxBlobName = 4096;
inline constexpr std::size_t kMaxBlobChunk = 65536;
inline constexpr std::int64_t kMaxBlobSize = 10 * 1024 * 1024;
inline constexpr std::size_t kMaxAwayNoticeRaw = 4096;
inline constexpr std::size_t kReplayOffsetBytes = 8;

extern const base::Error& kErrUnknownPTYFrameType;   // "protocol: unknown PTY frame type"
extern const base::Error& kErrInvalidBlobPayload;    // "protocol: invalid blob payload"
extern const base::Error& kErrInvalidHistorySize;    // "protocol: invalid history-size payload"
extern const base::Error& kErrInvalidRole;           // "protocol: invalid role payload"
extern const base::Error& kErrInvalidReattachInfo;   // "protocol: invalid reattach info"
extern const base::Error& kErrInvalidAwayFrame;      // "protocol: invalid away frame"
extern const base::Error& kErrInvalidAwayNotice;     // "protocol: invalid away notice"
extern const base::Error& kErrInvalidLastActive;     // "protocol: invalid last-active frame"
extern const base::Error& kErrInvalidShellPayload;   // "protocol: invalid shell payload"
extern const base::Error& kErrInvalidModeFrame;      // "protocol: invalid mode frame"

// Types 1-10 and 16-32.
bool ValidPTYFrameType(std::uint8_t type);

struct PTYFrame {
  std::uint8_t type = 0;
  std::string payload;
};

// Writes one frame in one Write call. An unknown type or a payload over
// MaxFrame fails before anything is written. Callers that share a stream
// between threads write through one lock (a Conn has its own), so frames
// never interleave.
base::Error WritePTYFrame(base::Writer& w, std::uint8_t type, std::string_view payload);
// The same on a Conn; large payloads go out without being copied behind the
// header, still as one whole Write.
base::Error WritePTYFrame(base::Conn& c, std::uint8_t type, std::string_view payload);

// Reads one frame. End of stream before the first byte is base::kEOF, later
// base::kUnexpectedEOF. The type is checked before the length; an oversized
// length fails before anything is allocated, and the payload grows with the
// bytes that arrive, never by what the header announced. After any failure the stream is
// out of step and the caller treats it as ended.
base::Result<PTYFrame> ReadPTYFrame(base::Reader& r);
// The same into f, whose payload keeps its storage from frame to frame: a
// reader of a busy stream allocates nothing per frame once it has seen its
// largest. f is left unspecified after a failure.
base::Error ReadPTYFrameInto(base::Reader& r, PTYFrame& f);

// --- client to daemon --------------------------------------------------------

base::Error WriteResize(base::Writer& w, std::uint16_t cols, std::uint16_t rows);
// A viewer's ask for the writer role: type 8, no payload.
base::Error WriteTake(base::Writer& w);
// A blob header: 0x01, the 16-bit name length, the name (at most 4,096 bytes)
// and the 32-bit total size.
base::Error WriteBlobHeader(base::Writer& w, std::string_view name, std::uint32_t size);
base::Error WriteBlobChunk(base::Writer& w, std::string_view data);
base::Error WriteBlobEnd(base::Writer& w);
// A keepalive: the sequence number as 8 bytes big-endian (type 21).
base::Error WritePing(base::Writer& w, std::uint64_t seq);

struct AwayFrame {
  bool away = false;
  std::int64_t from_offset = 0;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  base::Error Validate() const;
};
VANTEL_JSON(AwayFrame, (away, "away"), (from_offset, "from_offset", base::json::omitempty),
            (cols, "cols", base::json::omitempty), (rows, "rows", base::json::omitempty))

// The payload of a type 9 frame, validated first.
base::Result<std::string> EncodeAway(bool away, std::int64_t from_offset, std::uint16_t cols,
                                     std::uint16_t rows);

// --- daemon to client --------------------------------------------------------

struct BlobAck {
  bool ok = false;
  std::string error;
};
base::Result<BlobAck> DecodeBlobAck(std::string_view payload);

// The reason text of a closed frame (type 18).
base::Result<std::string> DecodeClosed(std::string_view payload);
base::Result<std::vector<std::string>> DecodeCmdHistory(std::string_view payload);
base::Result<std::int64_t> DecodeHistorySize(std::string_view payload);
// True when this client holds write access.
base::Result<bool> DecodeRole(std::string_view payload);

struct ReattachInfo {
  std::string mode;  // join, skip or resize
  std::int64_t offset = 0;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::int64_t skipped_lines = 0;
  bool skipped_known = false;
  std::int64_t gap_started_at = 0;
  base::Error Validate() const;
};
VANTEL_JSON(ReattachInfo, (mode, "mode"), (offset, "offset"), (cols, "cols", base::json::omitempty),
            (rows, "rows", base::json::omitempty),
            (skipped_lines, "skipped_lines", base::json::omitempty),
            (skipped_known, "skipped_known", base::json::omitempty),
            (gap_started_at, "gap_started_at", base::json::omitempty))
base::Result<ReattachInfo> DecodeReattachInfo(std::string_view payload);

struct AwayNotice {
  std::string kind;      // bel, osc9, osc99, osc777, osc7501
  base::json::Bytes raw; // the sequence as the session wrote it
  std::string at;        // RFC 3339 with exactly three fraction digits
  base::Error Validate() const;
};
VANTEL_JSON(AwayNotice, (kind, "kind"), (raw, "raw"), (at, "at"))
base::Result<AwayNotice> DecodeAwayNotice(std::string_view payload);

base::Result<bool> DecodeLastActive(std::string_view payload);

struct ModeFrame {
  std::string mode;  // write, auto write or view
  bool bound = false;
  // The session writer record, kept as its JSON text; empty or "null" when
  // nobody holds write access.
  base::json::Raw writer;
  std::string writer_input_at;
  bool has_writer() const { return !writer.empty() && writer != "null"; }
};
VANTEL_JSON(ModeFrame, (mode, "mode"), (bound, "bound"), (writer, "writer"),
            (writer_input_at, "writer_input_at"))
base::Result<ModeFrame> DecodeMode(std::string_view payload);

// A validated shell identity; a kind other than shell or program is emptied.
base::Result<shell::Identity> DecodeShell(std::string_view payload);

// The daemon's replay payload split into its offset prefix and output. The
// prefix is present on the first replay frame of an attach or wake from a
// daemon at v0.1.23 or later (or after reattach info); it is stripped only
// when the payload holds more than 7 bytes.
struct Replay {
  std::optional<std::int64_t> offset;
  std::string_view output;
};
Replay SplitReplay(std::string_view payload, bool prefixed);

enum class ThermalLevel : int { kNominal = 1, kModerate = 2, kHeavy = 3, kTrapping = 4, kSleeping = 5 };
// "nominal", "moderate", "heavy", "trapping", "sleeping", else "unknown".
std::string ThermalLevelString(ThermalLevel t);

struct DiskUsage {
  std::string mount;
  std::int64_t used = 0;
  std::int64_t total = 0;
  std::string name;
};
VANTEL_JSON(DiskUsage, (mount, "mount"), (used, "used"), (total, "total"),
            (name, "name", base::json::omitempty))

struct HostStats {
  int thermal = 0;  // a ThermalLevel
  double cpu_percent = 0;
  std::int64_t mem_used = 0;
  std::int64_t mem_total = 0;
  std::int64_t disk_used = 0;
  std::int64_t disk_total = 0;
  std::vector<DiskUsage> disks;
  int disks_omitted = 0;
  // Only in the type 24 payload: the daemon's clock when it sent the frame.
  std::int64_t server_unix_nano = 0;
  std::string server_zone;
  int server_offset = 0;

  // The usable volume rows, at most 8: a mount of 1 to 256 bytes, a positive
  // total and a non-negative used; an over-long or non-UTF-8 name is emptied.
  std::vector<DiskUsage> ReportedDisks() const;
};
VANTEL_JSON(HostStats, (thermal, "thermal"), (cpu_percent, "cpu_percent"), (mem_used, "mem_used"),
            (mem_total, "mem_total"), (disk_used, "disk_used"), (disk_total, "disk_total"),
            (disks, "disks", base::json::omitempty), (disks_omitted, "disks_omitted", base::json::omitempty),
            (server_unix_nano, "server_unix_nano", base::json::omitempty),
            (server_zone, "server_zone", base::json::omitempty),
            (server_offset, "server_offset", base::json::omitempty))
base::Result<HostStats> DecodeHostStats(std::string_view payload);

}  // namespace vantel::protocol
