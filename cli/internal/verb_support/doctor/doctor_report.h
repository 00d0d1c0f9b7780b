// The doctor's report as plain text: health rows with their marks, titled
// blocks of key/value pairs, the relay program's own report, and the
// "relays" row built from the relay daemon's status answer or, when it lists
// no relay, from what the relay selector observed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "cli/internal/routes/quillane_transport/quillane_transport.h"

namespace vantel::relay_select {
class Selector;
}

namespace vantel::doctor {

inline constexpr std::string_view kMarkPassed = "✓";
inline constexpr std::string_view kMarkFailed = "✗";
inline constexpr std::string_view kMarkNotProbed = "!";

struct HealthRow {
  std::string mark;
  std::string label;
  std::string detail;
  std::vector<std::string> lines;  // printed under the detail (the relays row only)
};

HealthRow Passed(std::string label, std::string detail);
HealthRow Failed(std::string label, std::string detail);
HealthRow NotProbed(std::string label, std::string detail);

struct Pair {
  std::string key;
  std::string value;
  bool operator==(const Pair&) const = default;
};

// Each row as mark, label padded to 22 characters and detail; its extra
// lines start under the detail, in column 26.
void RenderHealth(base::Writer& out, const std::vector<HealthRow>& rows);
// An empty line, the title, and each pair indented by four with the key
// padded to 20; nothing for no pairs.
void RenderSection(base::Writer& out, std::string_view title, const std::vector<Pair>& pairs);
// An empty line, "quillane", and the report's lines indented by four (empty
// lines stay empty); nothing for a blank report.
void RenderQuillane(base::Writer& out, std::string_view report);

// What the relays row reads of a relay selector.
struct PreferredRelay {
  std::string id;
  int priority = 0;  // the head of the order is 1
  bool lan = false;
  bool pinned = false;
  bool found = false;
};
struct RelayEntry {
  std::string id;
  std::string address;
  std::string observed;  // "reachable", "unreachable", or anything else (untested)
  bool eligible = true;
};
struct RelayView {
  std::function<std::string()> gateway;
  std::function<std::string()> probe_now;
  std::function<PreferredRelay()> preferred;
  std::function<std::vector<RelayEntry>()> cli_snapshot;
};
// The view of the program's relay selector: its preferred relay, and the
// relays as its relays table lists them.
RelayView ViewOf(std::shared_ptr<relay_select::Selector> selector);

struct RelayLine {
  bool ok = false;
  std::string host;
  std::string note;
};
struct RelayGroup {
  std::vector<RelayLine> lines;
  int ok = 0;
  int failed = 0;
  std::string summary;
  bool all_ok = false;
};

using StatusInfo = quillane_transport::DaemonStatusInfo;

HealthRow RelaysRow(const RelayView* selector, const StatusInfo& status);
RelayGroup BuildRelayGroup(const RelayView* selector, const StatusInfo& status);

// The host part (with its port) of a relay address read as a URL; "" when it
// does not parse or has no host.
std::string RelayHost(std::string_view address);
// A relay dial error cut to its cause.
std::string TrimRelayErr(std::string_view text);

}  // namespace vantel::doctor
