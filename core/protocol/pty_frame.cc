#include "core/protocol/pty_frame.h"

#include <array>
#include <cstring>

#include "base/format.h"
#include "base/timefmt.h"
#include "base/utf8.h"
#include "core/protocol/frame.h"

namespace vantel::protocol {

const base::Error& kErrUnknownPTYFrameType = base::Sentinel("protocol: unknown PTY frame type");
const base::Error& kErrInvalidBlobPayload = base::Sentinel("protocol: invalid blob payload");
const base::Error& kErrInvalidHistorySize = base::Sentinel("protocol: invalid history-size payload");
const base::Error& kErrInvalidRole = base::Sentinel("protocol: invalid role payload");
const base::Error& kErrInvalidReattachInfo = base::Sentinel("protocol: invalid reattach info");
const base::Error& kErrInvalidAwayFrame = base::Sentinel("protocol: invalid away frame");
const base::Error& kErrInvalidAwayNotice = base::Sentinel("protocol: invalid away notice");
const base::Error& kErrInvalidLastActive = base::Sentinel("protocol: invalid last-active frame");
const base::Error& kErrInvalidShellPayload = base::Sentinel("protocol: invalid shell payload");
const base::Error& kErrInvalidModeFrame = base::Sentinel("protocol: invalid mode frame");

namespace {

constexpr std::size_t kPtyHeader = 5;
// Below this, copying the payload behind the header costs less than a
// gathered write.
constexpr std::size_t kPtyGatherFrom = 16 * 1024;
// Frames up to this size are built on the stack.
constexpr std::size_t kSmallFrame = 256;

void PutU16(char* p, std::uint16_t v) {
  p[0] = static_cast<char>(v >> 8);
  p[1] = static_cast<char>(v);
}

void PutU32(char* p, std::uint32_t v) {
  p[0] = static_cast<char>(v >> 24);
  p[1] = static_cast<char>(v >> 16);
  p[2] = static_cast<char>(v >> 8);
  p[3] = static_cast<char>(v);
}

void PutU64(char* p, std::uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<char>(v);
    v >>= 8;
  }
}

std::uint64_t GetU64(const char* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

std::uint32_t GetU32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) |
         std::uint32_t{u[3]};
}

base::Error CheckFrame(std::uint8_t type, std::size_t size) {
  if (!ValidPTYFrameType(type)) return base::Errorf("%w: 0x%02x", kErrUnknownPTYFrameType, type);
  if (size > MaxFrame) return base::Errorf("%w: %d bytes", kErrFrameTooLarge, size);
  return {};
}

void PutHeader(char* p, std::uint8_t type, std::size_t size) {
  p[0] = static_cast<char>(type);
  PutU32(p + 1, static_cast<std::uint32_t>(size));
}

// Checks that the payload is a JSON object (after leading white space).
base::Error RequireObject(std::string_view payload, const base::Error& kind) {
  std::size_t i = 0;
  while (i < payload.size() &&
         (payload[i] == ' ' || payload[i] == '\t' || payload[i] == '\r' || payload[i] == '\n')) {
    ++i;
  }
  if (i == payload.size() || payload[i] != '{') return base::Errorf("%w: not a JSON object", kind);
  return {};
}

template <class T>
base::Result<T> DecodeObject(std::string_view payload, const base::Error& kind) {
  VANTEL_TRY(RequireObject(payload, kind));
  T v;
  if (base::Error err = base::json::Unmarshal(payload, v)) return base::Errorf("%w: %w", kind, err);
  return v;
}

bool OneOf(std::string_view v, std::initializer_list<std::string_view> set) {
  for (std::string_view s : set) {
    if (v == s) return true;
  }
  return false;
}

}  // namespace

bool ValidPTYFrameType(std::uint8_t type) { return (type >= 1 && type <= 10) || (type >= 16 && type <= 32); }

base::Error WritePTYFrame(base::Writer& w, std::uint8_t type, std::string_view payload) {
  VANTEL_TRY(CheckFrame(type, payload.size()));
  if (payload.size() <= kSmallFrame) {
    // Keystrokes and status frames: no allocation on the input path.
    char small[kPtyHeader + kSmallFrame];
    PutHeader(small, type, payload.size());
    if (!payload.empty()) std::memcpy(small + kPtyHeader, payload.data(), payload.size());
    return w.Write(std::string_view(small, kPtyHeader + payload.size()));
  }
  std::string buf(kPtyHeader + payload.size(), '\0');
  PutHeader(buf.data(), type, payload.size());
  if (!payload.empty()) std::memcpy(buf.data() + kPtyHeader, payload.data(), payload.size());
  return w.Write(buf);
}

base::Error WritePTYFrame(base::Conn& c, std::uint8_t type, std::string_view payload) {
  if (payload.size() < kPtyGatherFrom) return WritePTYFrame(static_cast<base::Writer&>(c), type, payload);
  VANTEL_TRY(CheckFrame(type, payload.size()));
  char header[kPtyHeader];
  PutHeader(header, type, payload.size());
  const std::string_view parts[] = {std::string_view(header, kPtyHeader), payload};
  return c.WriteV(parts);
}

base::Error ReadPTYFrameInto(base::Reader& r, PTYFrame& f) {
  char header[kPtyHeader];
  if (base::Error err = base::ReadFull(r, header, kPtyHeader)) return err;
  f.type = static_cast<std::uint8_t>(header[0]);
  if (!ValidPTYFrameType(f.type)) return base::Errorf("%w: 0x%02x", kErrUnknownPTYFrameType, f.type);
  const std::uint32_t n = GetU32(header + 1);
  if (n > MaxFrame) return base::Errorf("%w: %d bytes", kErrFrameTooLarge, n);
  if (n == 0) {
    f.payload.clear();
    return {};
  }
  // The payload grows as its bytes arrive: a header alone commits little.
  return ReadPayloadInto(r, n, f.payload);
}

base::Result<PTYFrame> ReadPTYFrame(base::Reader& r) {
  PTYFrame f;
  VANTEL_TRY(ReadPTYFrameInto(r, f));
  return f;
}

base::Error WriteResize(base::Writer& w, std::uint16_t cols, std::uint16_t rows) {
  char p[4];
  PutU16(p, cols);
  PutU16(p + 2, rows);
  return WritePTYFrame(w, pty::kResize, std::string_view(p, 4));
}

base::Error WriteTake(base::Writer& w) { return WritePTYFrame(w, pty::kPaneTake, {}); }

base::Error WriteBlobHeader(base::Writer& w, std::string_view name, std::uint32_t size) {
  if (name.size() > kMaxBlobName) {
    return base::Errorf("%w: filename too long (%d bytes)", kErrInvalidBlobPayload, name.size());
  }
  std::string p(1 + 2 + name.size() + 4, '\0');
  p[0] = static_cast<char>(pty::kBlobHeader);
  PutU16(p.data() + 1, static_cast<std::uint16_t>(name.size()));
  if (!name.empty()) std::memcpy(p.data() + 3, name.data(), name.size());
  PutU32(p.data() + 3 + name.size(), size);
  return WritePTYFrame(w, pty::kBlob, p);
}

base::Error WriteBlobChunk(base::Writer& w, std::string_view data) {
  std::string p;
  p.reserve(1 + data.size());
  p.push_back(static_cast<char>(pty::kBlobChunk));
  p.append(data);
  return WritePTYFrame(w, pty::kBlob, p);
}

base::Error WriteBlobEnd(base::Writer& w) {
  const char end = static_cast<char>(pty::kBlobEnd);
  return WritePTYFrame(w, pty::kBlob, std::string_view(&end, 1));
}

base::Error WritePing(base::Writer& w, std::uint64_t seq) {
  char p[8];
  PutU64(p, seq);
  return WritePTYFrame(w, pty::kKeepalive, std::string_view(p, 8));
}

base::Error AwayFrame::Validate() const {
  if (away) {
    if (from_offset != 0 || cols != 0 || rows != 0) {
      return base::Errorf("%w: away carries no from_offset, cols or rows", kErrInvalidAwayFrame);
    }
    return {};
  }
  if (cols == 0 || rows == 0) return base::Errorf("%w: a wake needs cols and rows", kErrInvalidAwayFrame);
  if (from_offset < 0) return base::Errorf("%w: negative from_offset", kErrInvalidAwayFrame);
  return {};
}

base::Result<std::string> EncodeAway(bool away, std::int64_t from_offset, std::uint16_t cols,
                                     std::uint16_t rows) {
  const AwayFrame f{away, from_offset, cols, rows};
  VANTEL_TRY(f.Validate());
  return base::json::Marshal(f);
}

namespace {
struct BlobAckWire {
  bool ok = false;
  std::string error;
};
VANTEL_JSON(BlobAckWire, (ok, "ok"), (error, "error", base::json::omitempty))

struct ClosedWire {
  std::string reason;
};
VANTEL_JSON(ClosedWire, (reason, "reason"))

struct LastActiveWire {
  std::optional<bool> last;
};
VANTEL_JSON(LastActiveWire, (last, "last"))

struct WriterModeWire {
  std::string mode;
};
VANTEL_JSON(WriterModeWire, (mode, "mode"))
}  // namespace

base::Result<BlobAck> DecodeBlobAck(std::string_view payload) {
  BlobAckWire w;
  VANTEL_TRY(base::json::Unmarshal(payload, w));
  return BlobAck{w.ok, w.error};
}

base::Result<std::string> DecodeClosed(std::string_view payload) {
  ClosedWire w;
  VANTEL_TRY(base::json::Unmarshal(payload, w));
  return w.reason;
}

base::Result<std::vector<std::string>> DecodeCmdHistory(std::string_view payload) {
  std::vector<std::string> lines;
  VANTEL_TRY(base::json::Unmarshal(payload, lines));
  return lines;
}

base::Result<std::int64_t> DecodeHistorySize(std::string_view payload) {
  if (payload.size() != 8) {
    return base::Errorf("%w: payload must be 8 bytes, got %d", kErrInvalidHistorySize, payload.size());
  }
  return static_cast<std::int64_t>(GetU64(payload.data()));
}

base::Result<bool> DecodeRole(std::string_view payload) {
  if (payload.size() != 1 || (payload[0] != 0 && payload[0] != 1)) {
    return base::Errorf("%w: % x", kErrInvalidRole, base::FmtArg::Bytes(payload));
  }
  return payload[0] == 1;
}

base::Error ReattachInfo::Validate() const {
  if (!OneOf(mode, {"join", "skip", "resize"})) {
    return base::Errorf("%w: unknown mode %q", kErrInvalidReattachInfo, mode);
  }
  if (offset < 0) return base::Errorf("%w: negative offset", kErrInvalidReattachInfo);
  if (skipped_lines < 0) return base::Errorf("%w: negative skipped_lines", kErrInvalidReattachInfo);
  if (gap_started_at < 0) return base::Errorf("%w: negative gap_started_at", kErrInvalidReattachInfo);
  return {};
}

base::Result<ReattachInfo> DecodeReattachInfo(std::string_view payload) {
  VANTEL_ASSIGN_OR_RETURN(ReattachInfo info, DecodeObject<ReattachInfo>(payload, kErrInvalidReattachInfo));
  VANTEL_TRY(info.Validate());
  return info;
}

base::Error AwayNotice::Validate() const {
  if (!OneOf(kind, {"bel", "osc9", "osc99", "osc777", "osc7501"})) {
    return base::Errorf("%w: unknown kind %q", kErrInvalidAwayNotice, kind);
  }
  if (raw.empty() || raw.size() > kMaxAwayNoticeRaw) {
    return base::Errorf("%w: raw is %d bytes, want 1..%d", kErrInvalidAwayNotice, raw.size(), kMaxAwayNoticeRaw);
  }
  base::Result<base::Time> t = base::ParseRFC3339(at);
  if (!t.ok() || t->FormatRFC3339Milli() != at) {
    return base::Errorf("%w: at %q is not RFC3339 with milliseconds", kErrInvalidAwayNotice, at);
  }
  return {};
}

base::Result<AwayNotice> DecodeAwayNotice(std::string_view payload) {
  VANTEL_ASSIGN_OR_RETURN(AwayNotice n, DecodeObject<AwayNotice>(payload, kErrInvalidAwayNotice));
  VANTEL_TRY(n.Validate());
  return n;
}

base::Result<bool> DecodeLastActive(std::string_view payload) {
  VANTEL_ASSIGN_OR_RETURN(LastActiveWire w, DecodeObject<LastActiveWire>(payload, kErrInvalidLastActive));
  if (!w.last.has_value()) return base::Errorf("%w: missing last", kErrInvalidLastActive);
  return *w.last;
}

base::Result<ModeFrame> DecodeMode(std::string_view payload) {
  ModeFrame m;
  if (base::Error err = base::json::Unmarshal(payload, m)) {
    return base::Errorf("%w: %v", kErrInvalidModeFrame, err);
  }
  if (!OneOf(m.mode, {"write", "auto write", "view"})) {
    return base::Errorf("%w: mode %q", kErrInvalidModeFrame, m.mode);
  }
  if (m.has_writer()) {
    WriterModeWire w;
    if (base::Error err = base::json::Unmarshal(m.writer, w)) {
      return base::Errorf("%w: %v", kErrInvalidModeFrame, err);
    }
    if (!OneOf(w.mode, {"", "write", "auto write"})) {
      return base::Errorf("%w: writer mode %q", kErrInvalidModeFrame, w.mode);
    }
  }
  if (!m.writer_input_at.empty() && !base::ParseRFC3339(m.writer_input_at).ok()) {
    return base::Errorf("%w: writer_input_at %q", kErrInvalidModeFrame, m.writer_input_at);
  }
  return m;
}

base::Result<shell::Identity> DecodeShell(std::string_view payload) {
  VANTEL_ASSIGN_OR_RETURN(shell::Identity id, DecodeObject<shell::Identity>(payload, kErrInvalidShellPayload));
  if (base::Error err = id.Validate()) return base::Errorf("%w: %w", kErrInvalidShellPayload, err);
  if (id.kind != shell::kKindShell && id.kind != shell::kKindProgram) id.kind.clear();
  return id;
}

Replay SplitReplay(std::string_view payload, bool prefixed) {
  Replay r;
  if (prefixed && payload.size() > kReplayOffsetBytes - 1) {
    r.offset = static_cast<std::int64_t>(GetU64(payload.data()));
    r.output = payload.substr(kReplayOffsetBytes);
  } else {
    r.output = payload;
  }
  return r;
}

std::string ThermalLevelString(ThermalLevel t) {
  switch (t) {
    case ThermalLevel::kNominal: return "nominal";
    case ThermalLevel::kModerate: return "moderate";
    case ThermalLevel::kHeavy: return "heavy";
    case ThermalLevel::kTrapping: return "trapping";
    case ThermalLevel::kSleeping: return "sleeping";
  }
  return "unknown";
}

std::vector<DiskUsage> HostStats::ReportedDisks() const {
  constexpr std::size_t kMaxDisks = 8;
  std::vector<DiskUsage> out;
  for (const DiskUsage& d : disks) {
    if (out.size() == kMaxDisks) break;
    if (d.mount.empty() || d.mount.size() > 256 || d.total <= 0 || d.used < 0) continue;
    DiskUsage kept = d;
    if (kept.name.size() > 128 || !base::utf8::ValidString(kept.name)) kept.name.clear();
    out.push_back(std::move(kept));
  }
  return out;
}

base::Result<HostStats> DecodeHostStats(std::string_view payload) {
  HostStats s;
  VANTEL_TRY(base::json::Unmarshal(payload, s));
  return s;
}

}  // namespace vantel::protocol
