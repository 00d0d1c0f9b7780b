// What both harness pickers (the `/harness` picker and the harness section
// of the switch picker) take from one daemon list: the rows in display
// order with the daemon's record of each, and the class of a list that
// failed. Pure, safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/internal/harnesses/harness_row/harness_row.h"
#include "core/protocol/harness.h"

namespace vantel::harness_text {

// What a picker shows in place of its rows.
enum NoticeKind : int {
  kNoticeNone = 0,
  kNoticeEmpty = 1,    // the list is empty
  kNoticeTooOld = 2,   // the daemon predates harness verbs; text: its version
  kNoticeFailed = 3,   // the list failed; text: the cleaned error
};

struct PickerNotice {
  int kind = kNoticeNone;
  std::string text;
  friend bool operator==(const PickerNotice&, const PickerNotice&) = default;
};

// The class of a failed list: kNoticeTooOld, its text the version the error
// carries (else daemon_version), cleaned; else kNoticeFailed with the
// cleaned error.
PickerNotice PickerNoticeFor(const base::Error& err, std::string_view daemon_version);

// The rows and, under each row's key ("<project>/<name>" as shown), the
// daemon's record.
struct PickerRows {
  std::vector<harness_row::Row> rows;
  std::map<std::string, protocol::HarnessInfo> infos;
};

// One row a harness, sorted as harness_row sorts; ages against now (Unix
// seconds); the row of shown_ref is marked shown.
PickerRows HarnessPickerRows(const std::vector<protocol::HarnessInfo>& list, std::string_view shown_ref,
                             int64_t now);

}  // namespace vantel::harness_text
