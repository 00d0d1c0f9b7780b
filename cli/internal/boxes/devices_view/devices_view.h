// The devices view: the full-screen list of one gateway's device keys, the
// pending knocks first, then the approved keys. From it the operator
// approves a knock (choosing its label and role), revokes any key, and
// changes an approved key's role or label. Every change passes the access
// guard, then a confirmation sheet drawn over the view; once tried, the list
// is fetched again.
//
// The view never dials by itself: it works through DevicesIO, five
// operations the caller binds to one gateway. It runs on the caller's
// thread, the only reader of its key source while open, and leaves nothing
// behind but the daemon's records.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "cli/internal/boxes/devices/devices.h"
#include "cli/internal/screen_text/list_frame/list_frame.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "core/protocol/device.h"

namespace vantel::key_source {
class KeySource;
}

namespace vantel::devices_view {

// The five operations of one gateway.
struct DevicesIO {
  std::function<base::Result<protocol::DevicesListResponse>()> list;
  std::function<base::Error(const std::string& fp, const std::string& label, const std::string& role)> approve;
  std::function<base::Error(const std::string& fp)> revoke;
  std::function<base::Error(const std::string& fp, const std::string& role)> role;
  std::function<base::Error(const std::string& fp, const std::string& label)> label;
};

// The access guard's check of a change (empty: every change may go on).
using GuardCheck = std::function<base::Error(const std::string& change)>;

// The operations over one dialer: each change runs the guard's check with
// its own change text first (a refusal is its error and nothing is sent),
// then one exchange on a stream of its own.
DevicesIO NewDevicesIO(devices::Dialer dial, GuardCheck check);

// One key as the view shows it.
struct DeviceRow {
  std::string FP;
  std::string Label;
  bool Pending = false;
  bool Own = false;  // this device's own key
  std::string Role;
  std::string Device;
  std::string AddedAt;
  std::string LastSeen;
  int64_t Knocks = 0;

  // The cleaned label, else the cleaned device name, else "unnamed".
  std::string name() const;
  // "1 knock" / "N knocks", then " · " and the age of LastSeen when it is a time.
  std::string seen(int64_t now_unix) const;
  // AddedAt as local "MM-DD", else its cleaned text.
  std::string added() const;
  // The list line of the row.
  std::string line(bool selected, int64_t now_unix) const;
};

// The rows of a sorted reply: its knocks, then its enrolled keys.
std::vector<DeviceRow> DevicesRows(const protocol::DevicesListResponse& sorted, std::string_view own_fp);

// What drawing reads.
struct DevicesUI {
  std::vector<DeviceRow> rows;
  int cursor = 0;
  std::string message;
  std::string gateway;
  std::string user;
  std::function<void(std::string_view)> out;
  int width = 0, height = 0;  // 0 or less: the terminal's
  std::string loading;        // the spinner frame during the first load
  std::string edge;           // shown once on the status box's edge
  list_frame::Viewport view;

  bool Selected() const { return cursor >= 0 && cursor < static_cast<int>(rows.size()); }
  // Width and height to draw at.
  std::pair<int, int> size() const;
  std::string title() const;
  list_frame::FrameBox idleBox();
  // The body lines and the index of the selected row's line.
  std::pair<std::vector<std::string>, int> body() const;
  // One paint to out.
  void render();
  // The frame render paints (consumes edge).
  list_frame::Frame frame();
};

// "N pending · M approved".
std::string DevicesCounts(const std::vector<DeviceRow>& rows);
// The header lines of the section starting at `from`.
std::vector<std::string> DevicesSection(const std::vector<DeviceRow>& rows, std::size_t from, bool earlier);

// The label rules of the sheets.
bool ValidDeviceLabel(std::string_view text);
bool LabelByteAllowed(unsigned char b);
// An announced device name turned into a proposed label.
std::string SanitizeLabel(std::string_view name);
// The message for saving a label equal to the row's.
std::string UnchangedLabel(const DeviceRow& row);

struct ViewOptions {
  GuardCheck check;  // the guard's check before each sheet
  // The one-line description of a failure (the chain classifier's line).
  std::function<std::string(const base::Error&)> describe;
  int width = 0, height = 0;  // fixed size, for tests
};

// One open view.
class DevicesSession {
 public:
  DevicesSession(DevicesIO dio, std::string own_fp, std::string gateway, std::string user,
                 std::function<void(std::string_view)> out, ViewOptions opts = {});

  // The first load under the spinner, then the key loop until the user leaves.
  void Run(key_source::KeySource& keys);

  DevicesUI& ui() { return u_; }
  // Rows, or the failure text.
  bool fetch(std::vector<DeviceRow>* rows, std::string* failure);
  std::string refresh();
  void act(std::string message, bool refresh);
  void load();
  void keyLoop(key_source::KeySource& keys);
  // True when the view is to be left.
  bool onKey(key_source::KeySource& keys, unsigned char key);

  struct Outcome {
    std::string message;
    bool refresh = false;
  };
  Outcome approveSelected(key_source::KeySource& keys);
  Outcome revokeSelected(key_source::KeySource& keys);
  Outcome roleSelected(key_source::KeySource& keys);
  Outcome labelSelected(key_source::KeySource& keys);

 private:
  void setRows(std::vector<DeviceRow> rows, const std::string& keep_fp);
  void move(int delta);
  std::string describe(const base::Error& err) const;
  base::Error check(const std::string& change) const;
  int sheetWidth() const;

  DevicesUI u_;
  DevicesIO dio_;
  std::string own_fp_;
  ViewOptions opts_;
};

// Makes a session and runs it; the caller repaints its own screen afterwards.
void RunDevicesView(key_source::KeySource& keys, std::function<void(std::string_view)> out, DevicesIO dio,
                    std::string own_fp, std::string gateway, std::string user, ViewOptions opts = {});

// Runs fn with the process-wide relay selector replaced by selector, and the
// previous one back on every way out.
void WithSelector(std::shared_ptr<relay_select::Selector> selector, const std::function<void()>& fn);

}  // namespace vantel::devices_view
