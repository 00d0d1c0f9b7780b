#include "cli/app/picker/picker_hooks.h"

#include "cli/app/picker/picker_actions.h"
#include "cli/app/picker/picker_run.h"
#include "cli/internal/sessions/session_flow/session_flow.h"

namespace vantel::app::picker {
namespace {

base::Result<std::shared_ptr<local_session::Session>> OpenEntryDefault(PickerPass& pass,
                                                                       const vantel::picker::Entry& e) {
  PickerRun& run = pass.run();
  if (e.HasRecord()) {
    auto opened = local_session::Open(local_session::sessionStoreKey(run.gw_fp()), e.local_id);
    if (opened.ok()) return opened;
  }
  return session_flow::findOrCreateLocal(run.socket(), run.gw_fp(), run.user(), e.pty.sid);
}

PickerHooks Defaults() {
  PickerHooks h;
  h.adopt = [](PickerPass& pass) { return PickerAdopt(pass.run().gw_fp()); };
  h.ok_to_attach = [](PickerPass&, const protocol::SessionInfo&) { return true; };
  h.open_entry = OpenEntryDefault;
  h.leave_for = [](PickerPass& pass, int) { pass.run().io().out("\x1b[?1049l"); };
  h.quota_esc = [](PickerPass&, unsigned char) { return false; };
  h.quota_key = [](PickerPass&, unsigned char b) { return b == 'q' || b == 0x03; };
  h.sync_quota_tab = [](PickerPass&) {};
  h.sweep_tmp = [](base::Time) { return 0; };
  return h;
}

}  // namespace

PickerHooks& PickerActions() {
  static PickerHooks hooks = Defaults();
  return hooks;
}

}  // namespace vantel::app::picker
