// The steps of the picker's keys that a test or the start-up wiring puts in
// place: adopt (replaced by tests), the take-over question, the leave for an
// attach, the quota tab and the start-of-pass sweep (InstallPickerActions
// fills those after InstallSessionPicker). Each runs on the picker's thread
// with the pass; it edits the model, leaves one line in the model's notice
// and redraws through the pass. The row keys s, p, t and n call their
// actions directly (picker_actions.h).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "base/timefmt.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "cli/internal/sessions/picker/picker.h"
#include "core/protocol/session.h"

namespace vantel::app::picker {

class PickerPass;

struct PickerHooks {
  // o: adopts the box's daemon instance; a non-empty answer is the notice.
  std::function<std::string(PickerPass&)> adopt;
  // Enter on a live session: whether to go on (asks before taking over a
  // session another client holds).
  std::function<bool(PickerPass&, const protocol::SessionInfo&)> ok_to_attach;
  // Enter on an entry: its local record (found or made) for the attach.
  std::function<base::Result<std::shared_ptr<local_session::Session>>(PickerPass&, const vantel::picker::Entry&)>
      open_entry;
  // Leaving the alternate screen before an attach (n 1, after Enter) or a
  // create (n 0).
  std::function<void(PickerPass&, int n)> leave_for;
  // The quota tab (tab 2): an Esc it uses up (true), its plain keys, and
  // keeping its reader in step with the tab shown (after every tab change
  // and at the start of a pass).
  std::function<bool(PickerPass&, unsigned char b)> quota_esc;
  std::function<bool(PickerPass&, unsigned char b)> quota_key;  // true: the key ends the run (q, Ctrl+C)
  std::function<void(PickerPass&)> sync_quota_tab;
  // Housekeeping at the start of every pass, on a thread of its own: the
  // client's stale temporary files swept at now; the count removed (the
  // picker then says "cleaned N temp files").
  std::function<int(base::Time now)> sweep_tmp;
};

// The process's slots. Defaults: adopt the box's daemon instance;
// ok_to_attach yes; sweep_tmp removes nothing; open_entry the entry's own record or a new one for its
// sid; leave_for leaves the alternate screen; the quota slots do nothing but end the run on q and Ctrl+C.
PickerHooks& PickerActions();

}  // namespace vantel::app::picker
