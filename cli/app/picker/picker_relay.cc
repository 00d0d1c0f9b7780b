// The picker's relay key: the quick relay switch over the picker's keys and
// screen, and a reset of the relay pinned there, so the next stream takes it.
#include <memory>

#include "cli/app/picker/picker_keys.h"
#include "cli/app/picker/picker_run.h"
#include "cli/app/relay_pickers/relay_pickers.h"
#include "cli/internal/keys/key_source/key_source.h"
#include "cli/internal/routes/relay_select/relay_reset.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "cli/internal/routes/route/stream.h"

namespace vantel::app::picker {

void OnRelayKey(PickerPass& pass) {
  std::shared_ptr<relay_select::Selector> selector = relay_select::Current();
  if (route::routeHasRelay() && selector != nullptr) {
    PickerRun& run = pass.run();
    PickerIO& io = run.io();
    key_source::PumpKeySource keys(io.keys, io.pending, run.clock());
    const relay_pickers::QuickPin pin = relay_pickers::RunQuickRelaySwitch(keys, io.out, selector);
    // What the daemon cleared does not change the list.
    if (pin.pinned) (void)relay_select::RelayReset()(run.socket(), pin.relay);
  }
  pass.Render();
}

}  // namespace vantel::app::picker
