// The row actions of the picker's keys (stop, purge, restart, create) over
// its pass, and the picker's action slots filled with the take-over
// question, the leave for an attach and the quota tab. Each runs on the
// picker's thread with its pass.
#include <memory>
#include <string>
#include <utility>

#include "cli/app/attach/attach_refresh.h"
#include "cli/internal/screen_text/box_prompter/box_prompter.h"
#include "cli/app/attach_ends/first_open.h"
#include "cli/app/composer/paste_stage.h"
#include "cli/app/picker/picker_actions.h"
#include "cli/app/picker/picker_hooks.h"
#include "cli/app/picker/picker_keys.h"
#include "cli/app/picker/picker_quota.h"
#include "cli/app/attach_ends/picker_returns.h"
#include "cli/app/picker/picker_run.h"
#include "cli/internal/routes/client_auth/login.h"
#include "cli/internal/keys/key_source/key_source.h"
#include "cli/internal/sessions/session_flow/session_flow.h"
#include "cli/internal/sessions/session_flow/session_spin.h"
#include "cli/internal/terminal/term_out/term_out.h"
#include "cli/internal/keys/terminal_io/terminal_io.h"

namespace vantel::app::picker {

using SessionResult = base::Result<std::shared_ptr<local_session::Session>>;

namespace {

PickerActionEnv EnvOf(PickerPass& pass) {
  PickerRun& run = pass.run();
  PickerIO& io = run.io();
  return PickerActionEnv{
      .socket = run.socket(),
      .gw_fp = run.gw_fp(),
      .auth = run.auth(),
      .redraw = [&pass] { pass.Render(); },
      .keys = io.keys,
      .flush_keys =
          [&io] {
            if (io.pending != nullptr) io.pending->clear();
            if (!io.keys.IsNil()) {
              while (io.keys.TryRecv()) {
              }
            }
          },
  };
}

// The confirm box over the picker: the box prompter on standard output at
// the terminal's width, its answer from the shared key source.
bool ConfirmOnTerminal(const list_frame::FrameBox& box) {
  base::Result<terminal_io::WinSize> ws = terminal_io::Size(term_out::outputTerminalFd());
  const int width = ws && ws->cols > 0 ? ws->cols : 80;
  key_source::PumpKeySource keys;
  box_prompter::BoxPrompter prompter{
      .out = [](std::string_view s) { (void)term_out::WriteStdout(s); }, .keys = &keys, .width = width};
  return prompter.promptConfirm(box);
}

// The quota tab of the pass that shows it; one at a time, on the picker's
// thread. A new pass (or run) replaces it.
struct PassQuota {
  std::weak_ptr<PickerShared> owner;
  std::unique_ptr<QuotaTab> tab;
};
PassQuota& CurrentQuota() {
  static PassQuota* q = new PassQuota;
  return *q;
}

QuotaTab& QuotaOf(PickerPass& pass) {
  PassQuota& q = CurrentQuota();
  if (!q.tab || q.owner.lock() != pass.shared()) {
    q.tab.reset();
    const std::shared_ptr<PickerShared> shared = pass.shared();
    PickerPass* p = &pass;
    QuotaHooks hooks{
        .post =
            [weak = std::weak_ptr<PickerShared>(shared), p](std::function<void(vantel::picker::Model&)> apply) {
              std::shared_ptr<PickerShared> s = weak.lock();
              if (!s) return false;
              // Run on the picker's thread while this pass is the one drawn.
              return PostUpdate(s, [p, apply = std::move(apply)] { apply(p->model()); });
            },
        .go = [weak = std::weak_ptr<PickerShared>(shared)](std::function<void()> task) {
          if (std::shared_ptr<PickerShared> s = weak.lock()) StartBackground(s, std::move(task));
        },
        .pass_done = shared->ended,
    };
    q.tab = std::make_unique<QuotaTab>(PickerQuotaSourceStep()(pass.run().socket(), pass.run().auth()),
                                       std::move(hooks));
    q.owner = shared;
  }
  return *q.tab;
}

bool OnQuotaKey(PickerPass& pass, unsigned char b) {
  vantel::picker::Model& m = pass.model();
  switch (QuotaOf(pass).OnKey(m, static_cast<char>(b))) {
    case QuotaKey::kRedraw: pass.Render(); break;
    case QuotaKey::kUp:
      m.Up();
      pass.Render();
      break;
    case QuotaKey::kDown:
      m.Down();
      pass.Render();
      break;
    case QuotaKey::kGateway: OnBoxKey(pass); break;
    case QuotaKey::kQuit: return true;
    case QuotaKey::kIgnored: break;
  }
  return false;
}

}  // namespace

base::Result<std::shared_ptr<local_session::Session>> PickerCreate(const std::string& socket,
                                                                   const std::string& gw_fp,
                                                                   const client_auth::AuthState& auth,
                                                                   std::shared_ptr<client_config::Config> cfg) {
  const client_auth::AuthState copy = auth;
  run_record::RunRecord record{.auth = copy, .cfg = std::move(cfg), .user_flag = "", .ssh_hosts = {}};
  local_session::Meta meta;
  meta.User = copy.user;
  auto work = [socket, gw_fp, copy]() -> SessionResult {
    // The create carries only the session this process runs in as its origin.
    client_auth::AuthState origin_auth = copy;
    const client_auth::Origin& spawn = client_auth::SpawnOrigin();
    origin_auth.origin = client_auth::Origin{.SID = spawn.SID, .Gateway = spawn.Gateway, .GatewayFP = spawn.GatewayFP};
    base::Result<CreatedSession> made = CreatePickerSession(socket, origin_auth);
    // A daemon that refuses the user sends the run back to the box picker.
    if (!made) return session_flow::userRefusedReturn(made.error(), "", "_create", gw_fp, copy.user);
    attach_ends::NoteCreated(made->sid, made->note);
    return session_flow::findOrCreateLocal(socket, gw_fp, copy.user, made->sid);
  };
  return session_flow::spinUntilDiscarding<SessionResult>(
      work, [&](int64_t) { session_flow::PaintConnectingBox()(meta, record); }, nullptr);
}

void StopRow(PickerPass& pass) {
  PickerActionEnv env = EnvOf(pass);
  (void)StopEntry(env, pass.model());
}

void PurgeRow(PickerPass& pass) {
  PickerActionEnv env = EnvOf(pass);
  (void)PurgeEntry(env, pass.model());
}

bool RestartRow(PickerPass& pass) {
  PickerActionEnv env = EnvOf(pass);
  return RestartEntry(env, pass.model());
}

SessionResult CreateFromRun(PickerPass& pass) {
  PickerRun& run = pass.run();
  SessionResult made = PickerCreate(run.socket(), run.gw_fp(), run.auth(), run.identity().Reads());
  // A failed create hands nothing to the next attach.
  if (!made) attach_ends::DividerArm().store(0);
  return made;
}

void InstallPickerActions() {
  PickerActionSteps steps = DefaultPickerActionSteps();
  steps.confirm = ConfirmOnTerminal;
  ActivePickerActionSteps() = std::move(steps);

  PickerHooks& h = PickerActions();
  h.ok_to_attach = [](PickerPass& pass, const protocol::SessionInfo& info) {
    return OkToAttach(OwnFP(pass.run().auth()), info);
  };
  h.leave_for = [](PickerPass& pass, int n) {
    attach_ends::LeavePickerFor(pass.run().io().out, n);
    // Only Enter (and b) leave with 1: the attach owes the picked session's
    // history screens.
    if (n == 1) attach_ends::PickedHistoryDue().store(1);
  };
  h.quota_esc = [](PickerPass& pass, unsigned char b) {
    vantel::picker::Model& m = pass.model();
    if (!m.OnQuotaTab() || !m.QuotaDetail()) return false;
    const std::string* pending = pass.run().io().pending;
    std::optional<char> next;
    if (pending != nullptr && !pending->empty()) next = pending->front();
    if (!QuotaOf(pass).OnEsc(m, static_cast<char>(b), pass.arrows().InSequence(), next)) return false;
    pass.Render();
    return true;
  };
  h.quota_key = OnQuotaKey;
  h.sync_quota_tab = [](PickerPass& pass) { QuotaOf(pass).Sync(pass.model()); };
  h.sweep_tmp = composer::sweepClientTmp;
}

}  // namespace vantel::app::picker
