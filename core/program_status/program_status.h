// Program status reports: the OSC 7501 sequence a program inside a session
// writes to say what it is doing, its encoder and parser, the ranking of two
// kept status records and the attention state a record stands for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "core/attention/attention.h"

namespace vantel::program_status {

// The sequence, ESC to the last terminator byte, is at most this long.
inline constexpr std::size_t kMaxSequence = 4096;
inline constexpr std::size_t kMaxBody = 4088;
inline constexpr std::size_t kMaxMsg = 2048;
inline constexpr std::size_t kMaxTitle = 192;

// The report is well formed enough to be skipped quietly.
inline const base::Error& kIgnored = base::Sentinel("program_status: report ignored");
// The report breaks a hard limit.
inline const base::Error& kRejected = base::Sentinel("program_status: report rejected");

// A kept program status.
struct Record {
  std::string ID;
  std::string State;
  std::string Kind;
  std::string App;
  std::string Msg;
  std::string Title;
  std::optional<int> Progress;
  base::Time UpdatedAt;
  uint64_t Seq = 0;
};

// What one report body says.
struct Report {
  std::string State, Kind, App, ID, Msg, Title;
  std::optional<int> Progress;
  bool IsQuery = false;
  bool HasNotify = false;
  std::string Code, Ref;       // valid notify code and reference
  std::string RawCode, RawRef;  // invalid ones as given, cut

  bool operator==(const Report&) const = default;
};

// The program path rule, shared with the activity cleaner: success for a
// good (or empty) id, kRejected for one over a hard limit, kIgnored for a bad
// character or an empty segment.
base::Error CheckID(std::string_view id);

// Whether app is 1 to 32 characters of A-Z a-z 0-9 _ . + -.
bool ValidApp(std::string_view app);

// Text with invalid UTF-8 bytes and control characters dropped.
std::string CleanText(std::string_view text);

// text cut to at most max bytes, never inside a character.
std::string_view CutText(std::string_view text, std::size_t max);

// The sequence for a record; empty for an unknown state or a bad id.
std::string EncodeReport(const Record& record);
// The sequence that clears the status of id; empty for a bad id.
std::string EncodeClear(std::string_view id);
// The notify form: "notify=" and the code, ":ref=" and the ref when there is
// one, between ESC ]7501; and ESC \. The caller has checked both.
std::string EncodeNotify(std::string_view code, std::string_view ref);

// Parses the bytes between "7501;" and the terminator. On an error (kIgnored
// or kRejected) the report is empty.
base::Result<Report> ParseReport(std::string_view body);

// Whether record a should be shown in place of record b.
bool Outranks(const Record& a, const Record& b);

// The attention state a record stands for: its state as the kind (a blocked
// permission request as "permission", any other block as "question", no
// state as "none"), the message or else the title cut to 1,024 bytes.
attention::Attention AttentionOf(const Record& record);

}  // namespace vantel::program_status
