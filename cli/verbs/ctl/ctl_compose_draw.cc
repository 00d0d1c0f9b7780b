// The compose process's box, the layer's height, and its calls to trell.
#include <algorithm>

#include "base/format.h"
#include "base/json.h"
#include "cli/verbs/ctl/ctl_compose_internal.h"
#include "cli/internal/config/build_version/build_version.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/screen_text/reconnect_box/reconnect_box.h"
#include "cli/internal/trell/trell_client/trell_records.h"

namespace vantel::verbs::ctl {

namespace {

struct TrellLayerRows {
  std::string layer_id;
  int rows = 0;
};
VANTEL_JSON(TrellLayerRows, (layer_id, "layer_id"), (rows, "rows"))

struct TrellWindowRef {
  std::string window_id;
};
VANTEL_JSON(TrellWindowRef, (window_id, "window_id"))
using TrellBlockRef = trell_client::BlockRef;
using TrellBlockInfo = trell_client::BlockInfo;

template <class T>
std::string jsonOf(const T& v) {
  base::Result<std::string> s = base::json::Marshal(v);
  return s.ok() ? *s : std::string("{}");
}

}  // namespace

int composeLayerHeight(std::string_view line, int columns, int attach_rows) {
  compose_box::Model m;
  m.Width = columns;
  m.Rows = 1024;
  m.Line = std::string(line);
  int h = std::max(compose_box::Reserved(m) + 1, 4);
  if (attach_rows >= 1) h = std::min(h, std::max(attach_rows * 40 / 100, 4));
  return h;
}

compose_box::Model Composer::model(int cols, int rows) const {
  compose_box::Model m;
  m.Width = cols;
  m.Rows = rows;
  m.Line = line_;
  m.Cur = static_cast<int>(cur_);
  for (const compose_suggest::Command& c : compose_suggest::Match(line_)) m.Hints.push_back({c.Name, c.Hint});
  m.Feedback = cleanLines(feedback_);
  m.Status = status_;
  if (up_) m.Spinner = std::string(reconnect_box::kSpinnerFrames[spin_ % 10]);
  m.Name = display_text::Clean(info_.name);
  m.ShortID = display_text::Clean(info_.sid).substr(0, 8);
  m.Route = display_text::Clean(info_.route);
  m.User = display_text::Clean(info_.user);
  m.ClientVersion = build_version::Short(display_text::Clean(info_.client_version));
  m.PtyVersion = build_version::Short(display_text::Clean(info_.daemon_version));
  m.Live = display_text::Clean(info_.live);
  m.Uptime = display_text::Clean(info_.uptime);
  m.Clock = display_text::Clean(info_.clock);
  m.Offline = !info_.connected;
  // A box sized to a long text that does not fit the layer keeps a fixed
  // input area: the layer but its top row.
  if (compose_box::Reserved(m) == 0 && rows > 5) m.InputRows = rows - 5;
  return m;
}

void Composer::draw() {
  if (gone_) {
    write(kComposeGoneScreen);
    return;
  }
  const auto [cols, rows] = d_.size ? d_.size() : std::pair<int, int>{80, 24};
  resizeLayer(cols);
  std::string out;
  if (std::pair<int, int>{cols, rows} != painted_) {
    painted_ = {cols, rows};
    out = "\x1b[H\x1b[2J";
  }
  out += compose_box::Render(model(cols, rows));
  write(out);
}

void Composer::resizeLayer(int cols) {
  const int h = composeLayerHeight(line_, cols, info_.rows);
  if (h == rows_ || info_.layer_id.empty()) return;
  rows_ = h;
  (void)hostCall("session.resize_layer", jsonOf(TrellLayerRows{.layer_id = info_.layer_id, .rows = h}));
}

base::Result<std::string> Composer::hostCall(const std::string& method, const std::string& payload_json) {
  if (!d_.host.Inside || !d_.client) return base::MakeError("not inside Trell");
  return d_.client->Run({"api", "call", "-s", d_.host.Session, method, payload_json});
}

base::Result<std::string> Composer::windowID() {
  VANTEL_ASSIGN_OR_RETURN(std::string out,
                          hostCall("session.describe_block", jsonOf(TrellBlockRef{.block_id = info_.trell_block})));
  TrellBlockInfo b;
  VANTEL_TRY(base::json::Unmarshal(out, b));
  if (std::string id = b.WindowID(); !id.empty()) return id;
  return base::MakeError("trell session.describe_block: no window id");
}

// /quit and /detach close the whole trell window that holds the attach.
ComposeStop Composer::closeWindow(const std::string& line) {
  base::Result<std::string> id = windowID();
  if (!id.ok()) {
    keepLine(line, id.error().Text());
    return {};
  }
  base::Result<std::string> out = hostCall("session.close_window", jsonOf(TrellWindowRef{.window_id = *id}));
  if (!out.ok()) {
    keepLine(line, out.error().Text());
    return {};
  }
  return {true, 0};
}

}  // namespace vantel::verbs::ctl
