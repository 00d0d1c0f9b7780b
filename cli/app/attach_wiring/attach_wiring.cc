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
#include "cli/app/chain_notice/chain_notice.h"
#include "cli/app/attach_ends/attach_verdict.h"
#include "cli/app/attach_ends/attach_rbox.h"
#include "cli/app/carrier/attach_carrier.h"
#include "cli/app/dock/dock.h"
#include "cli/app/glow_area/glow_area.h"
#include "cli/app/harness_acp_view/harness_acp_prompt.h"
#include "cli/app/harness_acp_view/harness_acp_view.h"
#include "cli/app/harness_view/harness_command.h"
#include "cli/app/harness_view/harness_view_swap.h"
#include "cli/app/harness_view/harness_view_wiring.h"
#include "cli/app/harness_view/harness_view.h"
#include "cli/app/harness_picker/harness_picker_run.h"
#include "cli/app/picker/picker_switch.h"
#include "cli/app/picker/picker_harnesses.h"
#include "cli/app/attach/attach_run.h"
#include "cli/app/composer/composer_paste.h"
#include "cli/app/composer/composer_history.h"
#include "cli/app/composer/paste_stage.h"
#include "cli/app/session_transfer/attach_trell_drop.h"
#include "cli/app/session_transfer/attach_upload.h"
#include "cli/app/settings_run/settings_run.h"
#include "cli/app/view_mode/widen_attach.h"
#include "cli/app/view_mode/view_draft_attach.h"
#include "cli/app/view_mode/view_keys_attach.h"
#include "cli/app/view_mode/view_pane.h"
#include "cli/app/composer/room_watch.h"
#include "cli/app/lock_pause/lock_pause.h"
#include "cli/app/message_feed/message_feed.h"
#include "cli/app/message_feed/msg_panel_pane.h"
#include "cli/app/composer/prompt_place.h"
#include "cli/app/attach_ends/picker_returns.h"
#include "cli/app/attach_ends/first_open.h"
#include "cli/app/view_mode/client_paint.h"
#include "cli/app/attach/attach_features.h"
#include "cli/app/composer/attach_ui_backend.h"
#include "cli/app/composer/composer_dispatch.h"
#include "cli/app/history_fill/history_fill.h"
#include "cli/app/history/history_window.h"
#include "cli/app/attach_ends/exit_summary.h"
#include "cli/app/view_mode/hop_away_run.h"
#include "cli/app/view_mode/touch_hold_run.h"
#include "cli/app/transport/transport.h"
#include "cli/app/route_list/route_list.h"
#include "cli/app/route_spool/route_spool.h"
#include "cli/app/view_mode/write_role_attach.h"
#include "cli/internal/sessions/attach_ui/attach_ui.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/sessions/picker_cause/picker_cause.h"
#include "cli/internal/terminal/term_out/term_out.h"
#include "cli/internal/terminal/term_session/term_session.h"
#include "cli/internal/trell/trell_client/trell_client.h"
#include "cli/internal/trell/trell_view/block_locate.h"
#include "cli/app/attach_wiring/resume_wiring.h"
#include "cli/internal/sessions/flow_errors/flow_errors.h"
#include "cli/internal/verb_support/verb_kit/cmd_global_flags.h"
#include "cli/internal/verb_support/verb_kit/cmd_self_exec.h"
#include "cli/app/host_terminal/host_terminal_composer_open.h"
#include "cli/app/host_terminal/host_terminal_activity.h"
#include "cli/app/host_terminal/host_terminal_host.h"
#include "cli/app/host_terminal/host_terminal_view.h"

namespace vantel::app::attach_wiring {

using attach::AttachSession;

namespace {

void WireStream(const std::shared_ptr<AttachSession>& s) {
  AttachSession* raw = s.get();
  attach::StreamHooks& h = s->stream.hooks;
  h.reader = attach::ReadStream;
  h.go = [weak = std::weak_ptr<AttachSession>(s)](std::function<void()> fn) {
    if (std::shared_ptr<AttachSession> sp = weak.lock()) attach::GoThread(sp, "stream", std::move(fn));
  };
  h.done = s->run.done;
  h.nested = [raw] { return raw->out.nest.Active(); };
  h.live_probe = [raw] { return raw->live_probe(); };
  // A refused login reloads the signers (an agent may hold a new key by now).
  h.refresh_auth = [raw] { raw->auth.refreshAuth(); };
  s->stream.wmode = attach::WriteModes{.client_id = s->client_id, .auto_write = s->auto_write};
  s->stream.events = s->conn_ev;
}

void WireKeys(const std::shared_ptr<AttachSession>& s) {
  AttachSession* raw = s.get();
  attach::KeyWiring& w = s->keys.wire;
  w.done = s->run.done;
  w.verdict = s->run.verdict;
  w.writePTY = [raw](std::uint8_t type, std::string_view payload) {
    attach::WritePTY(*raw, type, payload);
    return base::Error{};
  };
  w.isConnected = [raw] { return attach::IsConnected(*raw); };
  attach::WireOutputForKeys(*s);
  w.interrupt = term_session::Interrupt;
  // A resize at the wire size, then Ctrl+L: the remote program redraws.
  w.nudgeRemoteRedraw = [raw] {
    const session::WireSize size = attach::CurrentWireSize(*raw);
    attach::SendResize(*raw, size.cols, size.rows);
    attach::SendInput(*raw, "\x0c");
    return base::Error{};
  };
}

}  // namespace

// The features the attach's core calls, filled once for the process.
namespace {

// The process's trell block, detected afresh for each attach.
attach::HostInfo DetectTrellHost() {
  const trell_client::Host h = trell_view::DetectHost();
  return attach::HostInfo{h.Inside, h.Session, h.Block, h.Server, h.Bin, h.Reason};
}

// The ref of the harness shown now, as the daemon lists it; empty: none.
std::string ShownHarnessRef(AttachSession& s) {
  const std::shared_ptr<session::ShownHarness> shown = s.harness.shown.load();
  return shown ? shown->ref : std::string();
}

// Bare `/harness`: the picker over the attach's harness client, its pick
// shown in place of the session.
std::string RunHarnessPicker(AttachSession& s) {
  AttachSession* a = &s;
  harness_picker::HarnessPickerSource src{
      .client = [a]() -> harness_picker::ClientResult { return harness_view::harnessClient(*a); },
      .shown = ShownHarnessRef(s),
      .post = [a](const std::string& ref, bool view) { harness_view::postViewSwap(*a, ref, view, false, false); },
  };
  return harness_picker::RunHarnessPicker(s, src).feedback;
}

// The switch picker's harness section of an attach. Its list runs on a
// thread the picker may stop waiting for, so it reaches nothing of the record.
std::shared_ptr<picker::SwitchHarnesses> SwitchHarnessesOf(AttachSession& s) {
  auto src = std::make_shared<picker::SwitchHarnesses>();
  std::shared_ptr<const harness_client::Client> client = harness_view::detachedHarnessClient(s);
  src->list = [client] { return client->List(""); };
  src->version = [version = s.stream.daemon.Version()] { return version; };
  src->shown = ShownHarnessRef(s);
  AttachSession* a = &s;
  src->post_show = [a](const std::string& ref) { harness_view::postViewSwap(*a, ref, false, false, false); };
  src->post_back = [a] { harness_view::postViewSwap(*a, "", false, true, false); };
  return src;
}

}  // namespace

void InstallAttachFeatures() {
  static std::once_flag once;
  std::call_once(once, [] {
    transport::InstallTransport();
    message_feed::InstallMessageCommands();
    route_list::InstallRouteList();
    session_transfer::InstallSessionTransfer();
    settings_run::InstallSettingsCommand();
    harness_view::InstallHarnessView();
    composer::ProcessComposedHooks()[session::kActionActivity] = chain_notice::ComposedActivity;
    picker::SwitchHarnessSource() = SwitchHarnessesOf;
    attach::ActiveAttachSteps().detect_host = DetectTrellHost;
    attach::AttachFeatures& f = attach::ActiveAttachFeatures();
    f.remoteUnderstandsPasteMarkers = composer::remoteUnderstandsPasteMarkers;
    f.answerRoomEvent = composer::answerRoomEvent;
    f.StartRoomWatch = [](const std::shared_ptr<AttachSession>& s) {
      // The watch of the session's activity is there before the first event.
      chain_notice::StartChain(*s, s->args.info, /*hosted=*/false);
      // Every attach clears old leftovers, not only one that came through
      // the session picker; off the attach's own threads, for a big folder.
      attach::GoThread(s, "tmp sweep", [now = s->run.clock->Now()] { (void)composer::sweepClientTmp(now); });
      composer::StartRoomWatch(s);
      message_feed::StartMessageFeed(s);
    };
    f.runCommandLine = composer::runCommandLine;
    f.saveDraft = [](AttachSession& a, const std::string& line) { (void)composer::saveDraft(a, line); };
    f.enterComposer = composer::enterComposer;
    f.recallHistory = composer::recallHistory;
    f.completeComposerLine = composer::completeComposerLine;
    f.handlePasteComplete = composer::handlePasteComplete;
    f.relocatePlaceholder = composer::relocatePlaceholder;
    f.reholdPromptAfterClose = composer::reholdPromptAfterClose;
    f.repaintBottomPromptAfterClamp = composer::repaintBottomPromptAfterClamp;
    f.dismissPrompt = composer::dismissPrompt;
    f.spawnTrellComposer = host_terminal::SpawnTrellComposer;
    f.openNoticeEvent = chain_notice::OpenNoticeEvent;
    f.dismissChainNotice = chain_notice::DismissChainNotice;
    f.WireReconnectBox = attach_ends::WireReconnectBox;
    f.routeStatus = attach_ends::routeStatus;
    f.reconnectBoxModel = attach_ends::reconnectBoxModel;
    f.paintReconnectStrip = attach_ends::paintReconnectStrip;
    f.endReconnectKeys = attach_ends::endReconnectKeys;
    f.hideReconnectBox = attach_ends::hideReconnectBox;
    f.applyReconnectEvent = attach_ends::applyReconnectEvent;
    f.HandleVerdict = attach_ends::HandleVerdict;
    f.SettleVerdictBox = attach_ends::SettleVerdictBox;
    f.CloseOutcomeFor = attach_ends::CloseOutcomeFor;
    f.RestartDrop = attach_ends::RestartDrop;
    f.SettleTakenDrop = attach_ends::SettleTakenDrop;
    f.OnDropClosed = attach_ends::OnDropClosed;
    f.KeepFirstOpenLines = attach_ends::KeepFirstOpenLines;
    f.NotePrimaryCursor = attach_ends::NotePrimaryCursor;
    f.PickedHistoryDue = attach_ends::PickedHistoryDue;
    f.KeepPickerHistory = history::keepPickerHistory;
    f.ShowCreateNote = attach_ends::ShowCreateNote;
    f.LiveTag = attach_ends::LiveTag;
    f.UptimeTag = attach_ends::UptimeTag;
    f.TransferCancelKey = session_transfer::TransferCancelKey;
    f.trellUploadKey = session_transfer::trellUploadKey;
    f.HistoryReplayDrawn = history_fill::startHistoryCacheFill;
    f.paneStatus = message_feed::PaneStatusOnce;
    f.closePanel = message_feed::ClosePanel;
    f.armGlow = glow_area::ArmGlow;
    f.stopGlow = glow_area::StopGlow;
    f.finishGlow = glow_area::FinishGlow;
    f.takeGlow = [](AttachSession& s) { return glow_area::TakeGlow(s); };
    f.glowOverBox = glow_area::GlowOverBox;
    f.trellPromptMark = [](AttachSession&) { host_terminal::TrellPromptMark(); };
    f.trellResend = [](AttachSession&) { host_terminal::ResendTrellReports(); };
    f.ArmClientPaint = view_mode::ArmClientPaint;
    f.RouteFrame = view_mode::RouteFrame;
    f.PrepareFrame = view_mode::PrepareFrame;
    f.WritePaintedFrameLocked = view_mode::WritePaintedFrameLocked;
    f.WriteViewFrameLocked = view_mode::WriteViewFrameLocked;
    f.PayOwedViewPaint = view_mode::PayOwedViewPaint;
    f.StopViewSync = view_mode::StopViewSync;
    f.ViewInputChunk = view_mode::ViewInputChunk;
    f.editOpenDraft = view_mode::editOpenDraft;
    f.TakeKeyChunk = view_mode::TakeKeyChunk;
    f.AddRoleCases = view_mode::AddRoleCases;
    f.LossBanner = view_mode::LossBanner;
    f.NotePaneModeFrame = view_mode::NotePaneModeFrame;
    f.NotePaneRoleFrame = view_mode::NotePaneRoleFrame;
    f.ScrollbackPlanFor = view_mode::ScrollbackPlanFor;
    f.ClaimWidenForRepaint = view_mode::ClaimWidenForRepaint;
    f.ReleaseWidenForRepaint = view_mode::ReleaseWidenForRepaint;
    f.FeedTouchHold = view_mode::FeedTouchHold;
    f.HopMouseOn = view_mode::HopMouseOn;
    f.ProcessAwayChunk = view_mode::ProcessAwayChunk;
    f.AwayInitLine = view_mode::AwayInitLine;
    f.StartHopTicker = view_mode::StartHopTicker;
    f.DispatchAwayFrame = view_mode::DispatchAwayFrame;
    f.AnswerDrawn = view_mode::AnswerDrawn;
    f.ClearForRepaintAnswer = view_mode::ClearForRepaintAnswer;
    // Each stream being installed also tells the terminal how to resume.
    f.RearmCarrierWatch = [](const std::shared_ptr<AttachSession>& s, const std::shared_ptr<base::Conn>& conn) {
      carrier::RearmCarrierWatch(s, conn);
      ReportResume(*s);
    };
    f.OnCarrierEvent = carrier::OnCarrierEvent;
    f.FlushCarrierHold = carrier::FlushCarrierHold;
    f.RetryAsk = carrier::RetryAsk;
    f.DialUnlessLocked = carrier::DialUnlessLocked;
    f.armDock = dock::armDock;
    f.engageDock = dock::engageDock;
    f.toggleDock = dock::toggleDock;
    f.moveFocus = dock::moveFocus;
    f.releaseDockAtExit = dock::releaseDockAtExit;
    f.applyDockResize = dock::applyDockResize;
    f.dockRepaintMode = dock::dockRepaintMode;
    f.paintDockStripMode = dock::paintDockStripMode;
    f.assertDockRegion = dock::assertDockRegion;
    f.clampRows = dock::clampRows;
    f.dockChunkWrapLocked = dock::dockChunkWrapLocked;
    f.drawDockedBox = dock::drawDockedBox;
    f.armDockedComposer = dock::armDockedComposer;
    f.stashDockDraft = dock::stashDockDraft;
    f.suspendDockForNest = dock::suspendDockForNest;
    f.resumeDockAfterNest = dock::resumeDockAfterNest;
    f.streamInitLine = harness_view::streamInitLine;
    f.harnessStreamDrop = harness_view::onHarnessStreamDrop;
    f.RunViewSwap = harness_view::runViewSwap;
    f.withShownTarget = harness_view::withShownTarget;
    f.acpFrame = harness_acp_view::ACPFrame;
    f.payOwedACPPaint = harness_acp_view::PayOwedACPPaint;
    f.acpKey = harness_acp_view::ACPKey;
    f.paintACP = harness_acp_view::RepaintACP;
    f.acpGuardWriter = harness_acp_view::ACPGuardWriter;
    f.acpTakesMessage = harness_acp_view::ACPTakesMessage;
    f.StartTransportTick = route_spool::StartTransportTick;
    f.DropTransportClient = route_spool::DropTransportClient;
  });
}

// What the trell host labels the block and window with.
host_terminal::HostStart HostStartOf(AttachSession& s) {
  host_terminal::HostStart h;
  h.sid = s.args.sid;
  h.trell_mode = s.trell_mode;
  h.self = verb_kit::SelfPath();
  h.name = attach::composerNameTags(s).first;
  if (s.args.ls) {
    const local_session::Meta m = s.args.ls->meta();
    h.user = m.User;
    const client_config::BoxPref* box = s.cfg.BoxFor(m.Gateway);
    h.key = box != nullptr && !box->ID.empty() ? box->ID : m.Gateway;
    h.gateway = m.Gateway;
  }
  h.log = [ev = s.conn_ev](const base::Error& e) mutable { ev.TrellLabel(e.Text()); };
  return h;
}

void WireAttach(const std::shared_ptr<AttachSession>& s) {
  InstallAttachFeatures();
  WireStream(s);
  WireKeys(s);
  attach::WireDrop(s);
  attach_ends::WireVerdict(s);
  attach_ends::WireReconnectBox(*s);
  attach::WireAttachSteps(*s);
  composer::WireComposerDispatch(s);
  lock_pause::WireLockPause(s);
  view_mode::WireWriteRole(s);
  view_mode::WireHopAway(s);
  view_mode::WireTouchHold(s);
  message_feed::WireMessages(s);
  route_list::WireRouteList(*s);
  harness_view::WireHarnessView(s);
  s->harness.hooks.run_picker = RunHarnessPicker;
}

base::Error AttachWithLocal(attach::AttachArgs args) {
  client_config::Config cfg;
  (void)client_config::Load(cfg);  // a file that cannot be read is used as Load leaves it
  (void)attach::DisarmMalformedLockHash(cfg, STDERR_FILENO);
  // A failure escaping a thread of the attach ends the process the one way
  // every exit of an interactive run goes.
  attach::SetFatalExit(term_session::ExitProcess);

  std::shared_ptr<AttachSession> s = NewAttachSession(std::move(args), std::move(cfg));
  attach::AdoptAttachIdentity(*s);

  const attach::HostInfo host = attach::ActiveAttachSteps().detect_host();
  if (s->args.ui_flag.empty()) s->args.ui_flag = verb_kit::InterfaceMode();
  s->trell_mode = attach::TrellModeFor(s->args.ui_flag, host);
  s->upload.trell_server = host.server;
  s->client_id = attach::ClientIDFor(host);
  s->auto_write = attach::AutoWriteFor(s->cfg.Mode, s->trell_mode);
  WireAttach(s);

  std::function<void()> stop_queue = term_out::startTermOut([weak = std::weak_ptr<AttachSession>(s)] {
    if (std::shared_ptr<AttachSession> live = weak.lock()) {
      if (attach::ActiveRunSteps().output_dropped) attach::ActiveRunSteps().output_dropped(live);
    }
  });
  const std::int64_t attached_at = s->stream.clock->Now().UnixNano();
  // Every later trell call of the attach goes to the server that really
  // holds its block: a box's view server when the default one does not.
  const trell_client::Host trell_host = host_terminal::HostOnItsServer(
      trell_client::Host{host.inside, host.session, host.block, host.server, host.bin, host.reason}, s->cfg);
  s->upload.trell_server = trell_host.Server;
  host_terminal::HostStart start = HostStartOf(*s);
  start.cfg = std::make_shared<const client_config::Config>(s->cfg);
  start.regroup = host_terminal::RegroupHooks{
      .self = start.self,
      .log = [ev = s->conn_ev](const base::Error& e) mutable { ev.TrellRegroup(e.Text()); },
      .move_state = &s->drop.move_state,
      // Holds the session while the regroup may still touch its move state.
      .queue_reconnect = [s] { (void)s->run.drop.TrySend(attach::DropEvent{}); }};
  host_terminal::StartHost(trell_host, start);
  host_terminal::StartBridges(*s, trell_host.Inside, s->trell_mode);
  host_terminal::SeedTrell(*s);
  std::function<void()> close_ui =
      composer::StartUIHandle(s, attach_ui::DefaultRuntimeDir(), trell_host.Inside ? trell_host.Block : std::string());
  base::Error err = attach::Run(s);
  host_terminal::EndBridges();
  close_ui();
  stop_queue();
  // Every way of switching (the notice's chord, the activity pager, the
  // picker) ends here: the next session starts on a clean screen.
  if (base::As<flow_errors::SwitchTo>(err)) attach_ends::LeaveAttachForSwitch(*s);
  attach_ends::RecordExitSummary(*s, err, attached_at);
  if (base::Is(err, flow_errors::Quit())) ClearResume();

  err = picker_cause::SessionOutcome(attach_ends::DemotionOutcome(*s, s->args.sid, std::move(err)), s->picker_notice);
  stop_queue();
  return err;
}

}  // namespace vantel::app::attach_wiring
