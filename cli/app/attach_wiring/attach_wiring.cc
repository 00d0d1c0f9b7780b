// What each part of an attach asks of the others, filled in one place before
// the first stream opens: the stream's reader, threads and identity, the key
// loop's queues and writers.
//
// A hook lives inside the record it serves, so it never holds the record
// itself (that would keep it alive forever): it takes a plain pointer, which
// is safe because every caller is a thread that holds the record, or a weak
// pointer where it starts threads.
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "cli/app/attach_wiring/attach_wiring.h"
#include "cli/app/attach/attach_steps.h"
#include "cli/app/attach_ends/attach_verdict.h"
#include "cli/app/attach_ends/attach_rbox.h"
#include "cli/app/attach/attach_run.h"
#include "cli/app/composer/composer_paste.h"
#include "cli/app/composer/composer_history.h"
#include "cli/app/view_mode/widen_attach.h"
#include "cli/app/view_mode/view_draft_attach.h"
#include "cli/app/view_mode/view_keys_attach.h"
#include "cli/app/view_mode/view_pane.h"
#include "cli/app/composer/room_watch.h"
#include "cli/app/composer/prompt_place.h"
#include "cli/app/attach_ends/picker_returns.h"
#include "cli/app/attach_ends/first_open.h"
#include "cli/app/view_mode/client_paint.h"
#include "cli/app/attach/attach_features.h"
#include "cli/app/composer/attach_ui_backend.h"
#include "cli/app/composer/composer_dispatch.h"
#include "cli/app/history/history_window.h"
#include "cli/app/attach_ends/exit_summary.h"
#include "cli/app/view_mode/hop_away_run.h"
#include "cli/app/view_mode/touch_hold_run.h"
#include "cli/app/view_mode/write_role_attach.h"
#include "cli/internal/attach_ui/attach_ui.h"
#include "cli/internal/client_config/client_config.h"
#include "cli/internal/picker_cause/picker_cause.h"
#include "cli/internal/term_out/term_out.h"
#include "cli/internal/term_session/term_session.h"
#include "cli/internal/trell_client/trell_client.h"

namespace vantel::cmd {

using app::attach::AttachSession;

namespace {

void WireStream(const std::shared_ptr<AttachSession>& s) {
  AttachSession* raw = s.get();
  app::attach::StreamHooks& h = s->stream.hooks;
  h.reader = app::attach::ReadStream;
  h.go = [weak = std::weak_ptr<AttachSession>(s)](std::function<void()> fn) {
    if (std::shared_ptr<AttachSession> sp = weak.lock()) app::attach::GoThread(sp, "stream", std::move(fn));
  };
  h.done = s->run.done;
  h.nested = [raw] { return raw->out.nest.Active(); };
  h.live_probe = [raw] { return raw->live_probe(); };
  // A refused login reloads the signers (an agent may hold a new key by now).
  h.refresh_auth = [raw] { raw->auth.refreshAuth(); };
  s->stream.wmode = app::attach::WriteModes{.client_id = s->client_id, .auto_write = s->auto_write};
  s->stream.events = s->conn_ev;
}

void WireKeys(const std::shared_ptr<AttachSession>& s) {
  AttachSession* raw = s.get();
  app::attach::KeyWiring& w = s->keys.wire;
  w.done = s->run.done;
  w.verdict = s->run.verdict;
  w.writePTY = [raw](std::uint8_t type, std::string_view payload) {
    app::attach::WritePTY(*raw, type, payload);
    return base::Error{};
  };
  w.isConnected = [raw] { return app::attach::IsConnected(*raw); };
  app::attach::WireOutputForKeys(*s);
  w.interrupt = term_session::Interrupt;
  // A resize at the wire size, then Ctrl+L: the remote program redraws.
  w.nudgeRemoteRedraw = [raw] {
    const app::session::WireSize size = app::attach::CurrentWireSize(*raw);
    app::attach::SendResize(*raw, size.cols, size.rows);
    app::attach::SendInput(*raw, "\x0c");
    return base::Error{};
  };
}

}  // namespace

// The features the attach's core calls, filled once for the process.
void InstallAttachFeatures() {
  static std::once_flag once;
  std::call_once(once, [] {
    app::attach::AttachFeatures& f = app::attach::ActiveAttachFeatures();
    f.remoteUnderstandsPasteMarkers = remoteUnderstandsPasteMarkers;
    f.answerRoomEvent = answerRoomEvent;
    f.StartRoomWatch = StartRoomWatch;
    f.runCommandLine = runCommandLine;
    f.saveDraft = saveDraft;
    f.enterComposer = enterComposer;
    f.recallHistory = recallHistory;
    f.completeComposerLine = completeComposerLine;
    f.handlePasteComplete = handlePasteComplete;
    f.relocatePlaceholder = relocatePlaceholder;
    f.reholdPromptAfterClose = reholdPromptAfterClose;
    f.repaintBottomPromptAfterClamp = repaintBottomPromptAfterClamp;
    f.dismissPrompt = dismissPrompt;
    f.WireReconnectBox = app::attach_ends::WireReconnectBox;
    f.routeStatus = app::attach_ends::routeStatus;
    f.reconnectBoxModel = app::attach_ends::reconnectBoxModel;
    f.paintReconnectStrip = app::attach_ends::paintReconnectStrip;
    f.endReconnectKeys = app::attach_ends::endReconnectKeys;
    f.hideReconnectBox = app::attach_ends::hideReconnectBox;
    f.applyReconnectEvent = app::attach_ends::applyReconnectEvent;
    f.HandleVerdict = app::attach_ends::HandleVerdict;
    f.SettleVerdictBox = app::attach_ends::SettleVerdictBox;
    f.CloseOutcomeFor = app::attach_ends::CloseOutcomeFor;
    f.RestartDrop = app::attach_ends::RestartDrop;
    f.SettleTakenDrop = app::attach_ends::SettleTakenDrop;
    f.OnDropClosed = app::attach_ends::OnDropClosed;
    f.KeepFirstOpenLines = app::attach_ends::KeepFirstOpenLines;
    f.NotePrimaryCursor = app::attach_ends::NotePrimaryCursor;
    f.PickedHistoryDue = app::attach_ends::PickedHistoryDue;
    f.KeepPickerHistory = app::history::keepPickerHistory;
    f.ShowCreateNote = app::attach_ends::ShowCreateNote;
    f.LiveTag = app::attach_ends::LiveTag;
    f.UptimeTag = app::attach_ends::UptimeTag;
    f.ArmClientPaint = ArmClientPaint;
    f.RouteFrame = RouteFrame;
    f.PrepareFrame = PrepareFrame;
    f.WritePaintedFrameLocked = WritePaintedFrameLocked;
    f.WriteViewFrameLocked = WriteViewFrameLocked;
    f.PayOwedViewPaint = PayOwedViewPaint;
    f.StopViewSync = StopViewSync;
    f.ViewInputChunk = ViewInputChunk;
    f.editOpenDraft = editOpenDraft;
    f.TakeKeyChunk = TakeKeyChunk;
    f.AddRoleCases = AddRoleCases;
    f.LossBanner = LossBanner;
    f.NotePaneModeFrame = NotePaneModeFrame;
    f.NotePaneRoleFrame = NotePaneRoleFrame;
    f.ScrollbackPlanFor = ScrollbackPlanFor;
    f.ClaimWidenForRepaint = ClaimWidenForRepaint;
    f.ReleaseWidenForRepaint = ReleaseWidenForRepaint;
    f.FeedTouchHold = FeedTouchHold;
    f.HopMouseOn = HopMouseOn;
    f.ProcessAwayChunk = ProcessAwayChunk;
    f.AwayInitLine = AwayInitLine;
    f.StartHopTicker = StartHopTicker;
    f.DispatchAwayFrame = DispatchAwayFrame;
    f.AnswerDrawn = AnswerDrawn;
    f.ClearForRepaintAnswer = ClearForRepaintAnswer;
  });
}

void WireAttach(const std::shared_ptr<AttachSession>& s) {
  InstallAttachFeatures();
  WireStream(s);
  WireKeys(s);
  app::attach::WireDrop(s);
  app::attach_ends::WireVerdict(s);
  app::attach_ends::WireReconnectBox(*s);
  app::attach::WireAttachSteps(*s);
  WireComposerDispatch(s);
  WireWriteRole(s);
  WireHopAway(s);
  WireTouchHold(s);
}

base::Error AttachWithLocal(app::attach::AttachArgs args) {
  client_config::Config cfg;
  (void)client_config::Load(cfg);  // a file that cannot be read is used as Load leaves it
  (void)app::attach::DisarmMalformedLockHash(cfg, STDERR_FILENO);
  // A failure escaping a thread of the attach ends the process the one way
  // every exit of an interactive run goes.
  app::attach::SetFatalExit(term_session::ExitProcess);

  std::shared_ptr<AttachSession> s = NewAttachSession(std::move(args), std::move(cfg));
  app::attach::AdoptAttachIdentity(*s);

  const app::attach::HostInfo host = app::attach::ActiveAttachSteps().detect_host();
  s->trell_mode = app::attach::TrellModeFor(s->args.ui_flag, host);
  s->client_id = app::attach::ClientIDFor(host);
  s->auto_write = app::attach::AutoWriteFor(s->cfg.Mode, s->trell_mode);
  WireAttach(s);

  std::function<void()> stop_queue = term_out::startTermOut([weak = std::weak_ptr<AttachSession>(s)] {
    if (std::shared_ptr<AttachSession> live = weak.lock()) {
      if (app::attach::ActiveRunSteps().output_dropped) app::attach::ActiveRunSteps().output_dropped(live);
    }
  });
  const std::int64_t attached_at = s->stream.clock->Now().UnixNano();
  const trell_client::Host trell_host = trell_client::DetectHost();
  std::function<void()> close_ui =
      StartUIHandle(s, attach_ui::DefaultRuntimeDir(), trell_host.Inside ? trell_host.Block : std::string());
  base::Error err = app::attach::Run(s);
  close_ui();
  stop_queue();
  app::attach_ends::RecordExitSummary(*s, err, attached_at);

  err = picker_cause::SessionOutcome(app::attach_ends::DemotionOutcome(*s, s->args.sid, std::move(err)),
                                     s->picker_notice);
  stop_queue();
  return err;
}

}  // namespace vantel::cmd
