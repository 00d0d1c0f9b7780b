// The daemon's harness quota answer as table rows: one row per harness with
// its kind, transport, sign-in text, five-hour and weekly usage, other
// windows and the time until each window resets; the heading with the box
// and the age of the data; short forms of ages and spans. No state, no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/duration.h"
#include "base/timefmt.h"

namespace vantel::protocol {
struct HarnessQuotaResponse;
struct QuotaWindow;
}  // namespace vantel::protocol

namespace vantel::quota_row {

struct Cell {
  std::string text;
  bool alert = false;
  friend bool operator==(const Cell&, const Cell&) = default;
};

struct Row {
  std::string kind;
  std::string via;
  std::string auth;
  bool signed_in = false;
  Cell five_hour{"—"};
  Cell weekly{"—"};
  std::vector<Cell> other;
  std::string resets = "—";
  friend bool operator==(const Row&, const Row&) = default;
};

// now carries the caller's zone; reset times and ages are spans from it.
std::vector<Row> Rows(base::Time now, const protocol::HarnessQuotaResponse& response);
std::string Header(base::Time now, const protocol::HarnessQuotaResponse& response);
// Short age of a Unix time in seconds ("—" for 0).
std::string Age(int64_t t, int64_t now);
// Short form of a span: "45m", "1h 30m", "2d".
std::string Duration(base::Duration span);
// The usage text of one window and whether it alerts.
Cell Window(const protocol::QuotaWindow& window);

}  // namespace vantel::quota_row
