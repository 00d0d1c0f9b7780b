// A picker over a configuration and a matrix given as JSON, drawn into a
// string at a fixed size, reading keys from a chunk queue on a fake clock.
// The screen is read back through the headless terminal.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/chan.h"
#include "base/clock.h"
#include "cli/app/box_picker/box_picker.h"
#include "cli/internal/routes/quillane_matrix/quillane_matrix.h"
#include "headless-term/screen_text_testutil.h"

namespace vantel::app::box_picker {

// gw1 "gw-one": the system relay r1 and the edges r2 and r3 (r3 without an
// origin); gw2 "gw-two" without relays.
inline constexpr std::string_view kTwoGateways = R"({"schema": 2,
  "gateways": [
    {"id": "gw1", "name": "gw-one", "relays": {"system": "r1", "edges": ["r2", "r3"]}},
    {"id": "gw2", "name": "gw-two", "relays": {"system": "", "edges": []}}
  ],
  "relays": [
    {"id": "r1", "kind": "system", "origin": "wss://r1.test"},
    {"id": "r2", "kind": "edge", "origin": "wss://r2.test"},
    {"id": "r3", "kind": "edge"}
  ],
  "defaults": {"gateway": "gw1"}})";

// The local box (alice), gw1's box (alice, bob; bob picked last), an ssh
// box h1 without users and a box for gw2 without users.
inline constexpr std::string_view kBoxes = R"({"last_gateway": "gw1",
  "gateways": {"local": {"kind": "local", "users": [{"name": "alice"}]},
               "gw1": {"users": [{"name": "alice"}, {"name": "bob"}], "last_user": "alice"}},
  "boxes": {
    "0000000a": {"id": "0000000a", "local": true, "users": [{"name": "alice"}], "last_user": "alice"},
    "0000000b": {"id": "0000000b", "gateway_fp": "gw1", "users": [{"name": "alice"}, {"name": "bob"}],
                 "last_user": "bob"},
    "0000000c": {"id": "0000000c", "name": "h1", "ssh_hosts": ["h1"]},
    "0000000d": {"id": "0000000d", "gateway_fp": "gw2"}}})";

inline quillane_matrix::MatrixPtr MatrixOf(std::string_view json) {
  auto m = quillane_matrix::Parse(json);
  EXPECT_TRUE(m.ok()) << m.error().Text();
  return m.ok() ? *m : nullptr;
}

inline client_config::Config ConfigOf(std::string_view json) {
  client_config::Config c;
  EXPECT_FALSE(c.UnmarshalJSON(json)) << json;
  return c;
}

struct PickerFixture {
  explicit PickerFixture(std::string_view cfg_json = kBoxes, std::string_view matrix_json = kTwoGateways,
                         bool local_present = true) {
    ui.cfg = std::make_shared<client_config::Config>(ConfigOf(cfg_json));
    if (!matrix_json.empty()) ui.route.Matrix = MatrixOf(matrix_json);
    ui.matrix = ui.route.Matrix;
    ui.route.LocalPresent = local_present;
    ui.route.LocalName = "vm";
    ui.width = 100;
    ui.height = 30;
    ui.clock = &clock;
    ui.keys = &keys;
    ui.out = [this](std::string_view s) {
      drawn += s;
      last = std::string(s);
      ++paints;
    };
    ui.save = [this](client_config::Config&) {
      ++saves;
      outcome_at_save = ui.result;
      return base::Error();
    };
    ui.RebuildBoxes();
    saves = 0;
  }

  // The last paint (one write) as the terminal shows it.
  std::string Screen() const { return term::testutil::ScreenText(last, 30, 100, false); }
  // The row whose box is named so (its first row).
  int64_t RowOf(std::string_view name) const {
    for (size_t i = 0; i < ui.brows.size(); ++i) {
      if (ui.brows[i].Name == name && ui.brows[i].Kind == box_tree::RowKind::kBox) return static_cast<int64_t>(i);
    }
    ADD_FAILURE() << "no box " << name;
    return -1;
  }
  void FocusOn(std::string_view name, int col = kColUser) { ui.focus = {RowOf(name), col}; }

  base::FakeClock clock;
  base::Chan<std::string> chunks{8};
  std::string pending;
  key_source::PumpKeySource keys{chunks, &pending, clock};
  GatewayUI ui;
  std::string drawn;  // every write
  std::string last;
  int paints = 0;
  int saves = 0;
  // The outcome line as the last save found it: a save paints, so it must
  // not yet claim the change being saved.
  std::string outcome_at_save;
};

}  // namespace vantel::app::box_picker
