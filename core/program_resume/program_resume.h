// Resume reports: the OSC 7577 sequence that tells the hosting terminal
// application which command line, in which folder, reopens this view. Each
// report is authenticated with a per-terminal token and is good for one
// minute around its time stamp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/timefmt.h"

namespace vantel::program_resume {

inline constexpr std::size_t kMaxSequence = 2048;
inline constexpr std::size_t kMaxBody = 2040;  // with a 1-byte terminator
inline constexpr int64_t kWindowSeconds = 60;

// What an accepted report says.
struct Resume {
  int64_t Pid = 0;
  int64_t Time = 0;
  std::vector<std::string> Argv;
  std::string Cwd;
  bool Clear = false;

  bool operator==(const Resume&) const = default;
};

enum class Outcome : int { kIgnored = 0, kAccepted = 1, kRejected = 2 };

// "ignored", "accepted" or "rejected"; any other value reads "ignored".
std::string_view String(Outcome o);

struct Verdict {
  program_resume::Outcome Outcome = Outcome::kIgnored;
  program_resume::Resume Resume;  // only when accepted
  int64_t Pid = 0;                // when accepted or rejected
};

// Whether token is 22 to 64 characters of A-Z a-z 0-9 _ -.
bool ValidToken(std::string_view token);

// The code of a body: lowercase hex of SHA-256 over fields ":" token. The
// hosting application checks this exact construction.
std::string Code(std::string_view fields, std::string_view token);

// The signed sequence, checked by Check before it is returned. time 0 means
// now.
base::Result<std::string> Encode(int64_t pid, int64_t time, const std::vector<std::string>& argv,
                                 std::string_view cwd, bool clear, std::string_view token,
                                 base::Time now);

// Judges a body (the bytes between "7577;" and the terminator). not_before,
// when above 0, is the earliest acceptable time.
Verdict Check(std::string_view body, std::string_view token, base::Time now, int64_t not_before);

}  // namespace vantel::program_resume
