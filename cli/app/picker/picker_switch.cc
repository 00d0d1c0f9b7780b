/*
 * Runs the session picker on top of a live attach and turns its answer into what the attach does
 * next. A bare /switch enters at composedSwitch; runSwitchPicker gathers the attach's identity,
 * keyboard and output into SwitchPickArgs and calls the replaceable PickSwitch hook, which by
 * default blocks in RunPicker. finishSwitch then maps the answer to an action. A picked harness
 * does not travel in SwitchPick: it is read from the SwitchHarnesses object that both sides share.
 */
#include "cli/app/picker/picker_switch.h"

#include <mutex>
#include <utility>

#include "base/format.h"
#include "cli/app/attach/attach_output.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach_ends/attach_verdict.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/app/attach/composer_draw.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/app/picker/picker_run.h"
#include "cli/internal/keys/terminal_io/terminal_io.h"

namespace vantel::app::picker {

using attach::AttachSession;

SwitchPick DefaultPickSwitch(const SwitchPickArgs& a) {
  PickerArgs args{.socket = a.socket,
                  .bound_local_id = a.bound_local_id,
                  .bound_sid = a.bound_sid,
                  .gw_fp = a.gw_fp,
                  .user_flag = a.user_flag,
                  .entered_after_attach = true,
                  .auth = a.auth,
                  .switch_mode = true,
                  .harnesses = a.harnesses};
  PickerIO io;
  // The chunk channel and the pending buffer come from the same key source in both branches;
  // pending is a pointer, so the run works on that source's own buffer, not a copy.
  if (a.keys == nullptr || a.keys == &terminal_io::Stdin()) {
    io.keys = terminal_io::stdinChunks();
    io.pending = &terminal_io::pendingKeys();
  } else {
    io.keys = a.keys->Chunks();
    io.pending = &a.keys->Pending();
  }
  io.out = a.out;
  // The attach keeps its own window-size watch; the picker redraws on its own.
  io.winch = terminal_io::WinchChan();
  // Copied out because io is moved into RunPicker on the next line, and StopWinch needs the
  // channel afterwards.
  const base::Chan<int> winch = io.winch;
  PickerOutcome out = RunPicker(std::move(args), std::move(io));
  terminal_io::StopWinch(winch);
  return SwitchPick{.session = std::move(out.session), .err = std::move(out.err), .quit = out.quit};
}

PickSwitchFn& PickSwitch() {
  static PickSwitchFn fn = DefaultPickSwitch;
  return fn;
}

// Starts as an empty function, so a caller must test it before calling; invoking an empty
// std::function throws.
SwitchHarnessSourceFn& SwitchHarnessSource() {
  static SwitchHarnessSourceFn fn;
  return fn;
}

// With sid "s1", a record holding "s2" or no remote id gives true and one holding "s1" gives
// false; two empty ids also count as different.
bool switchesAway(const local_session::Session* record, std::string_view sid) {
  if (record == nullptr) return false;
  const std::string picked = record->meta().PtySid;
  return picked.empty() || sid.empty() || picked != sid;
}

session::Composed runSwitchPicker(AttachSession& s) {
  SwitchPickArgs a{.socket = s.args.socket,
                   .bound_sid = s.args.sid,
                   .auth = s.auth.authNow(),
                   .user_flag = s.args.user_flag,
                   .keys = s.args.keys};
  if (s.args.ls) {
    const local_session::Meta meta = s.args.ls->meta();
    a.bound_local_id = meta.LocalID;
    a.gw_fp = meta.Gateway;
  }
  // A record made before records named their gateway: the box of the attach.
  if (a.gw_fp.empty()) a.gw_fp = s.args.attach_box;
  if (SwitchHarnessSource()) a.harnesses = SwitchHarnessSource()(s);
  const std::shared_ptr<SwitchHarnesses> harnesses = a.harnesses;
  AttachSession* raw = &s;
  // Takes stdout_mu for each write, so a caller of the picker must not already hold it.
  a.out = [raw](std::string_view bytes) {
    std::lock_guard lk(raw->stdout_mu);
    attach::WriteThrough(*raw, bytes);
  };
  // The picker covers the attach: live output is held back (and owed as a
  // repaint) while it is up.
  s.pager_open.store(true);
  SwitchPick pick = PickSwitch()(a);
  attach_ends::ReleaseModalScreen(s);
  if (s.idle_lock_active) (void)s.run.activity.TrySend(session::Pulse{});
  // pick.quit is not passed on: a quit without a record, error or harness ends as a plain stay.
  return finishSwitch(s, std::move(pick.session), pick.err, harnesses.get());
}

session::Composed finishSwitch(AttachSession& s, std::shared_ptr<local_session::Session> picked,
                               const base::Error& err, const SwitchHarnesses* harnesses) {
  // Tested first, so an error wins even if a harness or a record was also picked.
  if (err) {
    closeBoxDiscard(s, /*repaint=*/true, /*discard=*/true);
    std::lock_guard lk(s.stdout_mu);
    WriteThrough(s, base::Sprintf("\r\n%s: switch: %s\r\n", verb_kit::ProgramName(), display_text::Clean(err.Text())));
    PayOwedRepaint(s);
    return {};
  }
  if (harnesses != nullptr && !harnesses->picked.empty()) {
    closeBoxDiscard(s, /*repaint=*/true, /*discard=*/false);
    PayOwedRepaint(s);
    if (harnesses->post_show) harnesses->post_show(harnesses->picked);
    return {};
  }
  // A null record fails this test and falls through to the stay below.
  if (switchesAway(picked.get(), s.args.sid)) {
    s.switch_target = std::move(picked);
    return {session::kActionSwitch, ""};
  }
  closeBoxDiscard(s, /*repaint=*/true, /*discard=*/false);
  // Output dropped while the picker was up left the screen stale.
  PayOwedRepaint(s);
  // The attached session picked while a harness stands in its place: back to it.
  if (picked && harnesses != nullptr && !harnesses->shown.empty() && harnesses->post_back) harnesses->post_back();
  return {};
}

session::Composed composedSwitch(AttachSession& s, const std::string& arg) {
  if (arg.empty()) return runSwitchPicker(s);
  return {session::kActionNone, std::string(kSwitchUsage)};
}

}  // namespace vantel::app::picker
