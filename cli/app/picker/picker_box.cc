// The picker's box key: the box picker drawn over the picker's screen and
// reading the picker's keys, and the run moved to the box it picks.
#include <utility>

#include "cli/app/box_picker/box_picker.h"
#include "cli/app/picker/picker_keys.h"
#include "cli/app/picker/picker_run.h"
#include "cli/internal/keys/key_source/key_source.h"

namespace vantel::app::picker {

void OnBoxKey(PickerPass& pass) {
  PickerRun& run = pass.run();
  PickerIO& io = run.io();
  key_source::PumpKeySource keys(io.keys, io.pending, run.clock());
  box_picker::ChooseResult res = box_picker::ChooseFromSessionPicker({
      .socket = run.socket(),
      .gateway = run.gw_fp(),
      .userFlag = run.args().user_flag,
      .auth = run.auth(),
      .keys = &keys,
      .out = io.out,
      .clock = &run.clock(),
      .size =
          [&io] {
            const auto [rows, cols] = io.size();
            return std::pair<int, int>{cols, rows};
          },
  });
  if (res.kept) {
    run.identity().loaded = false;
    pass.Render();
    return;
  }
  run.SwitchBox(std::move(res.gateway), std::move(res.auth));
  pass.Refresh();
}

}  // namespace vantel::app::picker
