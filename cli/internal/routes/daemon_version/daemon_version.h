// The daemon version gate. Daemons of many versions are in use at once, so a
// newer wire feature is used only once the version the daemon stamped in its
// hello is at least the one that brought it. The attach and the headless
// sessions verbs ask it alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantel::daemon_version {

// A stamped version: "v" and three dot-separated numbers of at least 0; what
// follows a fourth dot is ignored (v1.2.3.4 reads as 1.2.3).
struct StampedVersion {
  std::int64_t major = 0;
  std::int64_t minor = 0;
  std::int64_t patch = 0;
  bool operator==(const StampedVersion&) const = default;
};
std::optional<StampedVersion> ParseStampedSemver(std::string_view text);

// Whether a daemon of version `have` has what `want` brought: "dev" has
// everything; an empty or unparsable `have` has nothing; an unparsable
// `want` counts as v0.0.0.
bool RavudidAtLeast(std::string_view have, std::string_view want);

// The versions that brought the features gated here.
inline constexpr std::string_view kRepaintSince = "v0.1.53";
inline constexpr std::string_view kFiveScreensSince = "v0.3.36";
inline constexpr std::string_view kPlanBSince = "v0.1.23";
bool RavudidSupportsPlanB(std::string_view version);

}  // namespace vantel::daemon_version
