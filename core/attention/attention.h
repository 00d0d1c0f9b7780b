// The attention state of a session: what its program last asked for. Made
// from a program status report on the host, carried by the session list, the
// session event stream and the harness records. One plain record, so the
// status parser and the wire records share it without depending on each other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vantel::attention {

// Attention kinds made by this client; the daemon also sends "waiting", which
// reads like "question".
inline constexpr std::string_view kDone = "done";
inline constexpr std::string_view kIdle = "idle";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kWorking = "working";
inline constexpr std::string_view kQuestion = "question";
inline constexpr std::string_view kPermission = "permission";
inline constexpr std::string_view kNone = "none";
inline constexpr std::string_view kWaiting = "waiting";

// The source of an attention state made from a program status report.
inline constexpr std::string_view kSourceProgram = "program";

struct Attention {
  std::string kind;
  std::string text;              // message to show
  int64_t since = 0;             // Unix seconds
  std::string source;            // kSourceProgram when made from a status report
  std::string app;               // program name
  std::optional<int64_t> progress;  // percent
  friend bool operator==(const Attention&, const Attention&) = default;
};
VANTEL_JSON(Attention, (kind, "kind"), (text, "text", base::json::omitempty),
            (since, "since", base::json::omitempty), (source, "source", base::json::omitempty),
            (app, "app", base::json::omitempty), (progress, "progress", base::json::omitempty))

}  // namespace vantel::attention
