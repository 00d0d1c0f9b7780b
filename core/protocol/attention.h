// The attention state of a session: what its program last asked for. Carried
// by the session list, the session event stream and the harness records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vantel::protocol {

// Attention kinds made by this client; the daemon also sends "waiting", which
// reads like "question".
inline constexpr std::string_view kAttentionDone = "done";
inline constexpr std::string_view kAttentionIdle = "idle";
inline constexpr std::string_view kAttentionError = "error";
inline constexpr std::string_view kAttentionWorking = "working";
inline constexpr std::string_view kAttentionQuestion = "question";
inline constexpr std::string_view kAttentionPermission = "permission";
inline constexpr std::string_view kAttentionNone = "none";
inline constexpr std::string_view kAttentionWaiting = "waiting";

struct Attention {
  std::string kind;
  std::string text;              // message to show
  int64_t since = 0;             // Unix seconds
  std::string source;            // "program" when made from a status report
  std::string app;               // program name
  std::optional<int64_t> progress;  // percent
  friend bool operator==(const Attention&, const Attention&) = default;
};
VANTEL_JSON(Attention, (kind, "kind"), (text, "text", base::json::omitempty),
            (since, "since", base::json::omitempty), (source, "source", base::json::omitempty),
            (app, "app", base::json::omitempty), (progress, "progress", base::json::omitempty))

}  // namespace vantel::protocol
