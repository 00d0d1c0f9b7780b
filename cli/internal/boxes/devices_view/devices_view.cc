/*
 * Runs the interactive devices screen: it loads the list, reads keys, and approves, labels,
 * re-roles or revokes the selected device. DevicesSession keeps the screen state in u_ and reaches
 * the daemon only through the functions in DevicesIO. A key goes from keyLoop to onKey and then to
 * one of the Selected methods, which returns an Outcome of a message and a refresh flag. act
 * applies that outcome, fetching again if asked, and the render after it shows the result. Rows
 * change only through setRows, which keeps the cursor within the list.
 */
#include "cli/internal/boxes/devices_view/devices_view.h"

#include <algorithm>
#include <utility>

#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "cli/internal/screen_text/box_prompter/box_prompter.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/keys/key_parse/arrow_reader.h"
#include "cli/internal/keys/key_source/key_source.h"
#include "cli/internal/screen_text/reconnect_box/reconnect_box.h"
#include "cli/internal/sessions/session_flow/session_spin.h"
#include "cli/internal/screen_text/view_style/view_style.h"

namespace vantel::devices_view {
namespace {

// The order matters: RoleIndex returns positions in this list, the sheets return an index into it,
// and the approve sheet starts at position 0, owner.
const std::vector<std::string> kRoles = {"owner", "viewer"};
constexpr std::string_view kGreen = "\x1b[38;2;150;225;150m";
constexpr std::string_view kWarnRed = "\x1b[38;2;242;139;130m";

std::string Dim(std::string_view s) {
  return std::string(view_style::kDim) + std::string(s) + std::string(view_style::kReset);
}

// The role a row has: viewer only when it says exactly so.
int RoleIndex(const DeviceRow& row) { return row.Role == "viewer" ? 1 : 0; }

std::string Legends(const std::vector<std::pair<std::string, std::string>>& legends) {
  std::vector<std::string> parts;
  for (const auto& [label, key] : legends) parts.push_back(view_style::Key(label, key));
  return base::strings::Join(parts, " \xC2\xB7 ");
}

list_frame::FrameBox Sheet(std::string title, std::vector<std::string> lines, std::string hint, int tone) {
  list_frame::FrameBox box;
  box.title_text = std::move(title);
  box.panel_lines = std::move(lines);
  box.bottom_label = std::move(hint);
  box.tone = tone;
  return box;
}

}  // namespace

// The functions hold copies of dial and the check, so they stay usable after this returns. Each
// change asks the guard before dialing, so a refused change opens no stream; listing is not
// guarded.
DevicesIO NewDevicesIO(devices::Dialer dial, GuardCheck check) {
  DevicesIO io;
  // Without a check every change is allowed, as an empty Error means no objection.
  auto guard = [check](const std::string& change) { return check ? check(change) : base::Error(); };
  io.list = [dial]() { return devices::FetchDevicesOn(dial); };
  io.approve = [dial, guard](const std::string& fp, const std::string& label, const std::string& role) {
    // A viewer approval is named as such in the text the check sees; an owner approval carries no
    // role there.
    VANTEL_TRY(guard("approve device " + fp + (role == "viewer" ? " as viewer" : "")));
    return devices::DevicesCmd(dial, protocol::kVerbDevicesApprove,
                               protocol::DevicesApproveRequest{.fp = fp, .label = label, .role = role});
  };
  io.revoke = [dial, guard](const std::string& fp) {
    VANTEL_TRY(guard("revoke device " + fp));
    return devices::DevicesCmd(dial, protocol::kVerbDevicesRevoke, protocol::DevicesRevokeRequest{.fp = fp});
  };
  io.role = [dial, guard](const std::string& fp, const std::string& role) {
    VANTEL_TRY(guard(base::Sprintf("set device %s role %s", fp, role)));
    return devices::DevicesCmd(dial, protocol::kVerbDevicesRole, protocol::DevicesRoleRequest{.fp = fp, .role = role});
  };
  io.label = [dial, guard](const std::string& fp, const std::string& label) {
    VANTEL_TRY(guard("label device " + fp));
    return devices::DevicesCmd(dial, protocol::kVerbDevicesLabel,
                               protocol::DevicesLabelRequest{.fp = fp, .label = label});
  };
  return io;
}

std::string DeviceRow::name() const {
  if (!Label.empty()) return display_text::Clean(Label);
  if (!Device.empty()) return display_text::Clean(Device);
  return "unnamed";
}

// Pending rows go before approved ones, and DevicesUI::body relies on this to draw each section
// once. The order inside each list is taken as given, so the response must already be sorted.
std::vector<DeviceRow> DevicesRows(const protocol::DevicesListResponse& sorted, std::string_view own_fp) {
  std::vector<DeviceRow> rows;
  for (const protocol::PendingKey& k : sorted.pending) {
    rows.push_back({.FP = k.fp, .Pending = true, .Device = k.device, .LastSeen = k.last_seen, .Knocks = k.count});
  }
  for (const protocol::EnrolledKey& k : sorted.enrolled) {
    rows.push_back({.FP = k.fp, .Label = k.label, .Role = k.role, .Device = k.device, .AddedAt = k.added_at});
  }
  // An empty own fingerprint marks no row, even one whose own key is empty.
  for (DeviceRow& r : rows) r.Own = !own_fp.empty() && r.FP == own_fp;
  return rows;
}

bool ValidDeviceLabel(std::string_view text) { return !protocol::ValidateLabel(text); }

// Judges a byte by validating it as a one-character label, so typing in the field and checking the
// finished text follow the same rule.
bool LabelByteAllowed(unsigned char b) { return ValidDeviceLabel(std::string_view(reinterpret_cast<const char*>(&b), 1)); }

// Makes a label suggestion from a device name: "Build Box 7.local" becomes "Build-Box-7". The
// result may be empty, for instance when no character of the name is allowed.
std::string SanitizeLabel(std::string_view name) {
  std::string s = base::strings::TrimSpace(name);
  if (s.size() >= 6 && s.compare(s.size() - 6, 6, ".local") == 0) s.resize(s.size() - 6);
  std::string out;
  base::utf8::ForEachRune(s, [&](char32_t r, std::size_t, std::size_t) {
    if (r < 0x80 && LabelByteAllowed(static_cast<unsigned char>(r))) {
      // A run of characters that are not allowed gives a single dash, and none is added after a
      // dash already there. In "Zoë's Mac" the ë and the apostrophe share one, which gives
      // "Zo-s-Mac".
      out += static_cast<char>(r);
    } else if (out.empty() || out.back() != '-') {
      out += '-';
    }
  });
  auto trim_dashes = [](std::string& t) {
    std::size_t a = t.find_first_not_of('-');
    // Text of dashes alone has no start to cut from, and substr would throw on npos, so it is
    // cleared instead.
    if (a == std::string::npos) {
      t.clear();
      return;
    }
    t = t.substr(a, t.find_last_not_of('-') - a + 1);
  };
  trim_dashes(out);
  // Only ASCII was copied into out, so cutting by bytes cannot split a character. The cut may
  // leave a dash at the end, which is removed again; the start was trimmed before.
  if (out.size() > protocol::kMaxDeviceLabel) {
    out.resize(protocol::kMaxDeviceLabel);
    while (!out.empty() && out.back() == '-') out.pop_back();
  }
  return out;
}

// Used when the submitted label equals the present one, so an empty Label here means an empty
// field was submitted for a device that had none.
std::string UnchangedLabel(const DeviceRow& row) {
  if (row.Label.empty()) return row.name() + " has no label";
  return row.name() + " is already labelled " + display_text::Clean(row.Label);
}

DevicesSession::DevicesSession(DevicesIO dio, std::string own_fp, std::string gateway, std::string user,
                               std::function<void(std::string_view)> out, ViewOptions opts)
    : dio_(std::move(dio)), own_fp_(std::move(own_fp)), opts_(std::move(opts)) {
  // opts was moved into opts_ in the initializer list, so the sizes are read from the member and
  // not from the parameter.
  u_.gateway = std::move(gateway);
  u_.user = std::move(user);
  u_.out = std::move(out);
  u_.width = opts_.width;
  u_.height = opts_.height;
}

std::string DevicesSession::describe(const base::Error& err) const {
  return opts_.describe ? opts_.describe(err) : err.Text();
}

// Asked before a sheet opens, so a refusal is shown before anything is filled in. Functions made
// by NewDevicesIO ask their own check again when the change is sent.
base::Error DevicesSession::check(const std::string& change) const {
  return opts_.check ? opts_.check(change) : base::Error();
}

// Worked out anew for each sheet, so without a fixed width it follows the terminal's present size.
int DevicesSession::sheetWidth() const { return u_.size().first; }

// There are two ways to fail: the exchange itself breaks, or the daemon answers with ok false and
// a reason. In both, failure is set and rows is left alone. It does not touch u_, so the caller
// decides when the screen changes.
bool DevicesSession::fetch(std::vector<DeviceRow>* rows, std::string* failure) {
  base::Result<protocol::DevicesListResponse> got = dio_.list();
  if (!got.ok()) {
    *failure = "devices.list: " + describe(got.error());
    return false;
  }
  if (!got->ok) {
    *failure = "devices.list: " + display_text::Clean(got->error);
    return false;
  }
  *rows = DevicesRows(devices::SortDevicesResponse(std::move(*got)), own_fp_);
  return true;
}

// The cursor follows the device, not the position: a device just approved moves to the other
// section and the cursor goes with it. If the device is gone, the cursor keeps its index within
// the new length, so revoking the last of three rows moves it from 2 to 1.
void DevicesSession::setRows(std::vector<DeviceRow> rows, const std::string& keep_fp) {
  u_.rows = std::move(rows);
  const int n = static_cast<int>(u_.rows.size());
  if (!keep_fp.empty()) {
    for (int i = 0; i < n; ++i) {
      if (u_.rows[static_cast<std::size_t>(i)].FP == keep_fp) {
        u_.cursor = i;
        return;
      }
    }
  }
  if (u_.cursor >= n) u_.cursor = n - 1;
  // Must come after the upper limit, which gives -1 for an empty list.
  if (u_.cursor < 0) u_.cursor = 0;
}

std::string DevicesSession::refresh() {
  // Taken before the rows are replaced, since the cursor's index means nothing in the new list.
  const std::string keep = u_.Selected() ? u_.rows[static_cast<std::size_t>(u_.cursor)].FP : "";
  std::vector<DeviceRow> rows;
  std::string failure;
  // A failed fetch leaves the old rows on the screen and only reports the failure.
  if (!fetch(&rows, &failure)) return failure;
  setRows(std::move(rows), keep);
  return "";
}

void DevicesSession::act(std::string message, bool do_refresh) {
  if (do_refresh) {
    std::string failure = refresh();
    // A failed refresh must not hide what the change itself did, so both texts are shown, joined
    // by a dash.
    if (!failure.empty()) message = message.empty() ? failure : message + " \xE2\x80\x94 " + failure;
  }
  u_.message = std::move(message);
}

void DevicesSession::load() {
  const std::string keep = u_.Selected() ? u_.rows[static_cast<std::size_t>(u_.cursor)].FP : "";
  // The fetch fills this result and leaves u_ alone, as the tick function draws from u_ while the
  // fetch is awaited. The rows are taken over only after the spin has ended.
  struct Fetched {
    bool ok = false;
    std::vector<DeviceRow> rows;
    std::string failure;
  };
  Fetched f = session_flow::spinUntilDiscarding<Fetched>(
      [this]() {
        Fetched r;
        r.ok = fetch(&r.rows, &r.failure);
        return r;
      },
      [this](int64_t tick) {
        u_.loading = std::string(reconnect_box::kSpinnerFrames[tick % 10]);
        u_.render();
      },
      nullptr);
  // Cleared before the last render, or an empty list would still read as loading instead of "no
  // devices".
  u_.loading.clear();
  if (f.ok) {
    setRows(std::move(f.rows), keep);
    u_.message.clear();
  } else {
    u_.message = f.failure;
  }
  u_.render();
}

// Stops at both ends without wrapping. For an empty list the upper limit gives -1 and the lower
// one brings it back to 0. Moving also clears the last message, so the key hints return to the
// panel.
void DevicesSession::move(int delta) {
  const int n = static_cast<int>(u_.rows.size());
  int c = u_.cursor + delta;
  if (c > n - 1) c = n - 1;
  if (c < 0) c = 0;
  u_.cursor = c;
  u_.message.clear();
  u_.render();
}

void DevicesSession::keyLoop(key_source::KeySource& keys) {
  key_parse::ArrowReader reader;
  for (;;) {
    std::optional<unsigned char> b = keys.next();
    if (!b) return;
    // An arrow key also starts with byte 27, so the view ends only on an escape that stands alone:
    // not inside a sequence, not inside a paste, and reported as bare by the key source. Any other
    // escape goes on to the reader.
    if (*b == 27 && !reader.InSequence() && !reader.Pasting() && keys.escIsBare()) return;
    switch (reader.Feed(*b)) {
      case key_parse::ArrowUp:
        move(-1);
        break;
      case key_parse::ArrowDown:
        move(1);
        break;
      case key_parse::ArrowPlain:
        // Only plain bytes reach the commands. The remaining reader results fall to the default
        // branch, so they cannot trigger a change by accident.
        if (onKey(keys, *b)) return;
        break;
      default:
        break;
    }
  }
}

// Returns true when the view should end. Commands fall out of the switch to act and one render;
// the cursor keys return early because move already renders, and passing through act would repeat
// the work.
bool DevicesSession::onKey(key_source::KeySource& keys, unsigned char key) {
  Outcome o;
  switch (key) {
    case 3:
    case 'q':
      return true;
    case '\r':
    case '\n':
      o = approveSelected(keys);
      break;
    case 'e':
      o = labelSelected(keys);
      break;
    case 'o':
      o = roleSelected(keys);
      break;
    case 'x':
      o = revokeSelected(keys);
      break;
    case 'r':
      // The empty message clears the previous one, so after a reload the panel shows the key hints
      // or the reason for the failure.
      o = {"", true};
      break;
    case 'j':
      move(1);
      return false;
    case 'k':
      move(-1);
      return false;
    default:
      u_.render();
      return false;
  }
  act(std::move(o.message), o.refresh);
  u_.render();
  return false;
}

DevicesSession::Outcome DevicesSession::approveSelected(key_source::KeySource& keys) {
  if (!u_.Selected()) return {"no device selected", false};
  const DeviceRow row = u_.rows[static_cast<std::size_t>(u_.cursor)];
  // Only a pending row can be approved; an approved one changes through the label and role sheets,
  // which in turn turn pending rows away.
  if (!row.Pending) return {row.name() + " is already approved \xE2\x80\x94 \xE2\x8F\x8E approves a pending device", false};
  if (base::Error refused = check("approve device " + row.FP)) return {refused.Text(), false};
  // The sheet reads its answer from the same key source as the list, so the source is flushed just
  // before the sheet opens.
  keys.flush();
  box_prompter::BoxPrompter p{.out = u_.out, .keys = &keys, .width = sheetWidth(), .min_height = 4};
  const list_frame::FrameBox box =
      Sheet("approve " + row.name(), {"key   " + Dim(row.FP), "viewer = watch only"},
            Legends({{"approve", "\xE2\x8F\x8E"}, {"role", "tab"}, {"cancel", "esc"}}), list_frame::kPlain);
  // The field starts with a label made from the device's own name, and the role starts at owner.
  // Both can be changed before the sheet is confirmed.
  box_prompter::PromptSheet s = p.promptInputChoice(SanitizeLabel(row.Device), ValidDeviceLabel, {box, kRoles, 0});
  if (!s.ok) return {"approve cancelled", false};
  const std::string& role = kRoles[static_cast<std::size_t>(s.index)];
  // The list is fetched again even after an error, because an exchange that broke off while
  // waiting for its answer may still have taken effect on the daemon.
  if (base::Error err = dio_.approve(row.FP, s.text, role)) return {"approve: " + describe(err), true};
  return {"approved " + row.name() + " as " + role, true};
}

DevicesSession::Outcome DevicesSession::roleSelected(key_source::KeySource& keys) {
  if (!u_.Selected()) return {"no device selected", false};
  const DeviceRow row = u_.rows[static_cast<std::size_t>(u_.cursor)];
  if (row.Pending) return {"approve " + row.name() + " first \xE2\x80\x94 its role is set on the approve sheet", false};
  // The new role is not known before the sheet, so this text names just the key; NewDevicesIO's
  // guard later sees the chosen role as well.
  if (base::Error refused = check("set role of " + row.FP)) return {refused.Text(), false};
  keys.flush();
  box_prompter::BoxPrompter p{.out = u_.out, .keys = &keys, .width = sheetWidth(), .min_height = 4};
  const int current = RoleIndex(row);
  const list_frame::FrameBox box =
      Sheet("role for " + row.name(), {"key   " + Dim(row.FP), "viewer = watch only"},
            Legends({{"set", "\xE2\x8F\x8E"}, {"role", "tab"}, {"cancel", "esc"}}), list_frame::kPlain);
  box_prompter::PromptChoice c = p.promptChoiceBelow("role  ", current, {box, kRoles, current});
  if (!c.ok) return {"role unchanged", false};
  const std::string& role = kRoles[static_cast<std::size_t>(c.index)];
  // Compares positions and not the daemon's text, so choosing owner for a device with an empty
  // role sends nothing.
  if (c.index == current) return {row.name() + " is already " + role, false};
  if (base::Error err = dio_.role(row.FP, role)) return {"role: " + describe(err), true};
  return {row.name() + " is now " + role, true};
}

DevicesSession::Outcome DevicesSession::labelSelected(key_source::KeySource& keys) {
  if (!u_.Selected()) return {"no device selected", false};
  const DeviceRow row = u_.rows[static_cast<std::size_t>(u_.cursor)];
  if (row.Pending) return {"approve " + row.name() + " first \xE2\x80\x94 its label is set on the approve sheet", false};
  if (base::Error refused = check("label device " + row.FP)) return {refused.Text(), false};
  keys.flush();
  box_prompter::BoxPrompter p{.out = u_.out, .keys = &keys, .width = sheetWidth(), .min_height = 4};
  const list_frame::FrameBox box = Sheet("label for " + row.name(),
                                         {"key   " + Dim(row.FP), "A-Z a-z 0-9 . _ - \xC2\xB7 empty clears"},
                                         Legends({{"save", "\xE2\x8F\x8E"}, {"cancel", "esc"}}), list_frame::kPlain);
  // A label the daemon sent that breaks the rules starts the field empty.
  const std::string initial = ValidDeviceLabel(row.Label) ? row.Label : "";
  box_prompter::PromptText t = p.promptInputBelow("label ", ValidDeviceLabel, {box, initial, LabelByteAllowed});
  if (!t.ok) return {"label unchanged", false};
  // Compared with the device's real label and not with the text the field started with. If a
  // rule-breaking label made the field start empty, confirming it empty still differs and sends
  // the change that clears the label.
  if (t.text == row.Label) return {UnchangedLabel(row), false};
  if (base::Error err = dio_.label(row.FP, t.text)) {
    // A daemon that does not know the label verb gets its own text; other errors go through
    // describe as in the other actions.
    return {"label: " + devices::LabelVerbError(err, [this](const base::Error& e) { return describe(e); }), true};
  }
  // Success is shown on the panel's edge for one frame, in place of the counts. The message stays
  // empty, so the key hints are visible at the same time.
  u_.edge = std::string(kGreen) + glyph::Now().OK + " " + (t.text.empty() ? "label cleared" : "labelled " + t.text) +
            std::string(view_style::kReset);
  return {"", true};
}

// Works on pending and approved rows alike. The second line of the sheet depends on whether the
// key is this device's own, where revoking cuts off the user's access from here.
DevicesSession::Outcome DevicesSession::revokeSelected(key_source::KeySource& keys) {
  if (!u_.Selected()) return {"no device selected", false};
  const DeviceRow row = u_.rows[static_cast<std::size_t>(u_.cursor)];
  if (base::Error refused = check("revoke device " + row.FP)) return {refused.Text(), false};
  keys.flush();
  box_prompter::BoxPrompter p{.out = u_.out, .keys = &keys, .width = sheetWidth(), .min_height = 4};
  const std::string second =
      row.Own ? std::string(kWarnRed) + "this is THIS DEVICE's own key \xE2\x80\x94 revoking it locks you out from here" +
                    std::string(view_style::kReset)
              : Dim("it can knock again later and would need a new approve");
  const list_frame::FrameBox box = Sheet("revoke " + row.name(), {"key   " + Dim(row.FP), second},
                                         Legends({{"revoke", "y"}, {"keep", "esc"}}), list_frame::kAlert);
  if (!p.promptConfirm(box)) return {"revoke cancelled", false};
  if (base::Error err = dio_.revoke(row.FP)) return {"revoke: " + describe(err), true};
  return {"revoked " + row.name(), true};
}

// The list is loaded before the first key is read, so commands act on the fetched rows. A failed
// load does not end the view: the loop still starts, and r can try again.
void DevicesSession::Run(key_source::KeySource& keys) {
  load();
  keyLoop(keys);
}

void RunDevicesView(key_source::KeySource& keys, std::function<void(std::string_view)> out, DevicesIO dio,
                    std::string own_fp, std::string gateway, std::string user, ViewOptions opts) {
  DevicesSession s(std::move(dio), std::move(own_fp), std::move(gateway), std::move(user), std::move(out),
                   std::move(opts));
  s.Run(keys);
}

void WithSelector(std::shared_ptr<relay_select::Selector> selector, const std::function<void()>& fn) {
  // A named local lasts until fn has returned or thrown; an unnamed temporary would be destroyed
  // before fn is called.
  relay_select::ScopedSelector scoped(std::move(selector));
  fn();
}

}  // namespace vantel::devices_view
