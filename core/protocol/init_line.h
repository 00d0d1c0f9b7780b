// The init line: the first frame of every stream after the login. It names the
// stream's kind (pty, harness, ext, upload, control or download) and the
// parameters of that kind; validateInitLine is the one set of rules both the
// writer and any reader of init lines apply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "base/result.h"

namespace vantel::protocol {

// "protocol: invalid init-line"
extern const base::Error& kErrInvalidInitLine;

// Limits of the init-line fields.
inline constexpr std::size_t kMaxHopView = 64;
inline constexpr std::size_t kMaxExtName = 64;
inline constexpr std::size_t kMaxExtArgs = 32;
inline constexpr std::size_t kMaxExtArg = 4096;

struct InitLine {
  std::string kind;             // pty, harness, ext, upload, control, download
  std::string sid;              // pty: session id
  std::uint16_t cols = 0;       // pty, harness
  std::uint16_t rows = 0;       // pty, harness
  std::int64_t from_offset = 0; // pty, harness: output offset already held
  bool demote_in_place = false; // pty: a demoted writer stays attached as a viewer
  bool pane_role = false;       // pty: the daemon reports this client's pane role
  std::string ext;              // ext: extension name
  std::string op;               // ext: "stream" or "call"
  std::string action;           // ext call: action name
  // ext call arguments. Present-but-empty still counts as an ext field; an
  // empty list is left out when written, as any empty list member is.
  std::optional<std::vector<std::string>> args;
  std::string harness;               // harness: "<project>/<name>"
  bool view = false;                 // harness: attach as a viewer
  std::uint8_t reattach_screens = 0; // pty: 0, 2 or 5
  std::string client_id;             // pty: [0-9a-z-]{8,64}
  bool auto_write = false;           // pty
  bool away = false;                 // pty
  std::string hop_view;              // pty: [0-9a-z-]{1,64}
};

VANTEL_JSON(InitLine, (kind, "kind"), (sid, "sid", base::json::omitempty),
            (cols, "cols", base::json::omitempty), (rows, "rows", base::json::omitempty),
            (from_offset, "from_offset", base::json::omitempty),
            (demote_in_place, "demote_in_place", base::json::omitempty),
            (pane_role, "pane_role", base::json::omitempty), (ext, "ext", base::json::omitempty),
            (op, "op", base::json::omitempty), (action, "action", base::json::omitempty),
            (args, "args", base::json::omitempty), (harness, "harness", base::json::omitempty),
            (view, "view", base::json::omitempty),
            (reattach_screens, "reattach_screens", base::json::omitempty),
            (client_id, "client_id", base::json::omitempty),
            (auto_write, "auto_write", base::json::omitempty), (away, "away", base::json::omitempty),
            (hop_view, "hop_view", base::json::omitempty))

// Checks a line against the rules of its kind; the first failing rule decides
// the message, which wraps kErrInvalidInitLine.
base::Error validateInitLine(const InitLine& line);

// Whether name is an extension name: 1 to 64 bytes of ^[a-z][a-z0-9-]*$.
bool ValidExtName(std::string_view name);

// Validates the line and writes it as one frame; nothing is written when the
// line is invalid.
base::Error EncodeInitLine(base::Writer& w, const InitLine& line);

// Decodes one init-line payload and validates it (the reading side of a
// stream). JSON decoding errors are returned as the codec gives them.
base::Result<InitLine> DecodeInitLine(std::string_view payload);

// Reads one frame (cap MaxFrame) and decodes it with DecodeInitLine.
base::Result<InitLine> ReadInitLine(base::Reader& r);

}  // namespace vantel::protocol
