// The row actions the picker's keys hand work to: one slot per key, filled at
// start by the part that builds the action (InstallPickerActions of the row
// actions' files sets them after InstallSessionPicker). Each runs on the
// picker's thread with the pass; it edits the model, leaves one line in the
// model's notice and redraws through the pass. Until a slot is filled the
// key answers "not available in this build" in the notice.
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
  // s: stop the session under the cursor (after its confirm box).
  std::function<void(PickerPass&)> stop;
  // p: purge the session under the cursor (close, purge, records removed).
  std::function<void(PickerPass&)> purge;
  // t: restart the session under the cursor; true when it went ahead (the
  // list is then reloaded).
  std::function<bool(PickerPass&)> restart;
  // n, and Enter on the new-session row: creates a session and its local
  // record (the picker has already left the alternate screen).
  std::function<base::Result<std::shared_ptr<local_session::Session>>(PickerPass&)> create;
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

// The process's slots. Defaults: the refusal notice for s, p, t, n and o;
// ok_to_attach yes; sweep_tmp removes nothing; open_entry the entry's own record or a new one for its
// sid; leave_for leaves the alternate screen; the quota slots do nothing but end the run on q and Ctrl+C.
PickerHooks& PickerActions();

// The notice a key answers with while its action is not built.
std::string ActionNotBuiltNotice(char key);

}  // namespace vantel::app::picker
