/*
 * Runs the picker as a series of passes, each with its own model and update queue, until one
 * returns an outcome marked done. A pass draws what is known locally, starts the list fetch, relay
 * probe and temp sweep in the background, then alternates between waiting for one event and
 * handling one key byte. Posted closures run between keys, and a paint normally follows each.
 * State that must outlast a pass, such as the viewport, the harness section and the chosen tab,
 * sits in the run. The closures hold a bare pointer to their pass, so Pass closes the queue before
 * the pass is destroyed.
 */
#include "cli/app/picker/picker_run.h"

#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>

#include "base/fd.h"
#include "base/format.h"
#include "base/io.h"
#include "base/select.h"
#include "cli/app/picker/picker_pairing.h"
#include "cli/internal/verb_support/verb_kit/cmd_version.h"
#include "cli/app/picker/devices_picker.h"
#include "base/env_period.h"
#include "cli/app/picker/pick_print.h"
#include "cli/app/picker/picker_actions.h"
#include "cli/app/picker/picker_hooks.h"
#include "cli/app/picker/picker_keys.h"
#include "cli/app/picker/picker_switch.h"
#include "cli/app/font_attempt/font_attempt.h"
#include "cli/internal/routes/attach_auth/attach_auth.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/sessions/session_flow/session_flow.h"
#include "cli/internal/terminal/term_out/term_out.h"
#include "cli/internal/keys/terminal_io/stdin_reader.h"
#include "cli/internal/keys/terminal_io/terminal_io.h"
#include "cli/internal/config/update_check/update_check.h"

namespace vantel::app::picker {
namespace {

// How long the end of a run waits for its background tasks.
constexpr auto kJoinBound = std::chrono::milliseconds(250);
constexpr int kMaxListRetries = 5;

}  // namespace

// True means queued, not run: Pass may still drain the queue and drop the closure. The first check
// refuses a run already leaving outright, instead of letting Select choose between a free slot and
// the closed signal. Waiting on leaving as well frees a sender stuck on a full queue.
bool PostUpdate(const std::shared_ptr<PickerShared>& shared, std::function<void()> fn) {
  if (shared->leaving.Closed()) return false;
  bool sent = false;
  base::Select sel;
  sel.OnSend(shared->updates, std::move(fn), [&](bool ok) { sent = ok; });
  sel.OnRecv(shared->leaving);
  sel.Wait();
  return sent;
}

void StartBackground(const std::shared_ptr<PickerShared>& shared, std::function<void()> fn) {
  std::shared_ptr<PickerTasks> tasks = shared->tasks;
  {
    // Counted before the thread exists, so the wait at the end of Loop cannot see zero while a
    // task is about to start.
    std::lock_guard lk(tasks->mu);
    ++tasks->running;
  }
  // The thread is detached and may outlive the run, so it holds the counter by shared ownership
  // and fn must own whatever it touches.
  std::thread([tasks, fn = std::move(fn)] {
    fn();
    std::lock_guard lk(tasks->mu);
    --tasks->running;
    tasks->idle.notify_all();
  }).detach();
}

std::shared_ptr<client_config::Config> IdentityCache::Reads() {
  if (!loaded) {
    auto fresh = std::make_shared<client_config::Config>();
    base::Error err = client_config::Load(*fresh);
    // A failed load keeps the configuration already held, which at first is the one from the run's
    // arguments. A missing file counts as a valid empty configuration and replaces it. With
    // nothing held, the fresh object is taken even on an error, so the result is not null.
    if (!err || base::Is(err, base::kNotExist) || !cfg) cfg = std::move(fresh);
    loaded = true;
  }
  return cfg;
}

// Returns a reference to the function, so assigning to it replaces the size source. The default
// PickerIO::size looks it up on each call and sees such a replacement.
std::function<std::pair<int, int>()>& PickerTermSize() {
  static std::function<std::pair<int, int>()> size = [] {
    auto ws = terminal_io::Size(term_out::outputTerminalFd());
    if (!ws.ok() || ws->rows <= 0 || ws->cols <= 0) return std::pair<int, int>{24, 80};
    return std::pair<int, int>{ws->rows, ws->cols};
  };
  return size;
}

// ---- the run

PickerRun::PickerRun(PickerArgs args, PickerIO io) : args_(std::move(args)), io_(std::move(io)) {
  // The window-size default is taken only along with the default keys. A caller that brings its
  // own key channel and no winch keeps the nil one, and own_winch_ stays false so that Loop does
  // not stop a channel it did not start.
  if (io_.keys.IsNil()) {
    io_.keys = terminal_io::stdinChunks();
    if (io_.winch.IsNil()) {
      io_.winch = terminal_io::WinchChan();
      own_winch_ = true;
    }
  }
  if (io_.pending == nullptr) io_.pending = &terminal_io::pendingKeys();
  if (!io_.out) io_.out = [](std::string_view s) { (void)base::WriteFull(STDOUT_FILENO, s); };
  if (!io_.size) io_.size = [] { return PickerTermSize()(); };
  if (io_.clock == nullptr) io_.clock = &base::DefaultClock();
  identity_.cfg = args_.cfg;
}

// Built from args_ at each call, so after SwitchBox it carries the new box's credentials.
route::AuthState PickerRun::RouteAuth() const {
  return route::AuthState{.user = args_.auth.user, .signers = args_.auth.signers, .origin = args_.auth.origin};
}

PickerOutcome PickerRun::Loop() {
  // Switches to the terminal's alternate screen; the sequence after the loop shows the cursor
  // again and switches back, leaving the earlier screen contents in place.
  io_.out("\x1b[?1049h");
  retry_ticker_.emplace(std::chrono::seconds(3), *io_.clock);
  refresh_ticker_.emplace(base::PeriodFromEnv(kPickerRefreshEnv, kPickerRefreshPeriod), *io_.clock);
  if (args_.pairing) pair_ticker_.emplace(std::chrono::seconds(1), *io_.clock);
  first_paint_ = true;
  PickerOutcome out;
  // A pass that ends without done was refreshed, and the next turn starts over with a new model.
  for (;;) {
    out = Pass();
    if (out.done) break;
  }
  if (own_winch_) terminal_io::StopWinch(io_.winch);
  if (pair_ticker_) pair_ticker_->Stop();
  StopProbing();
  refresh_ticker_->Stop();
  retry_ticker_->Stop();
  io_.out("\x1b[?25h\x1b[?1049l");
  // Closed before the wait below, so tasks blocked in PostUpdate give up and can finish in time.
  // The terminal is already restored by then, so a slow task delays the return by at most
  // kJoinBound and not the screen.
  leaving_.Close();
  {
    std::unique_lock lk(tasks_->mu);
    tasks_->idle.wait_for(lk, kJoinBound, [&] { return tasks_->running == 0; });
  }
  return out;
}

void PickerRun::StopProbing() {
  // Clearing the function after the call makes a second stop harmless; both Pass and the end of
  // Loop call this.
  if (!stop_probe_) return;
  stop_probe_();
  stop_probe_ = nullptr;
}

// Open comes first because it draws the local records and, on the first paint, marks the font
// attempt as owed. StartOwedFont follows KickList so that it sees a fetch in flight and holds
// back; with a pairing no list is fetched, and the font attempt starts here at once.
PickerOutcome PickerRun::Pass() {
  identity_.loaded = false;
  StopProbing();
  // A new queue for each pass keeps closures posted for an earlier one from reaching this one. The
  // leaving signal and the task count are the run's own, shared by its passes.
  auto shared = std::make_shared<PickerShared>();
  shared->leaving = leaving_;
  shared->tasks = tasks_;
  PickerPass pass(*this, shared);
  pass.Open();
  pass.KickList();
  pass.StartOwedFont();
  pass.StartRelayProbe();
  pass.StartHousekeeping();
  pass.StartFontNotice();
  if (!args_.pairing) PickerActions().sync_quota_tab(pass);
  PickerOutcome out = pass.KeyLoop();
  // Kept in the run so that the next pass's Open can select the same tab again.
  quota_tab_ = pass.model().OnQuotaTab();
  if (!out.done) {
    // Left-over closures are taken out and dropped without being run, as they were meant for the
    // model that is going away.
    while (shared->updates.TryRecv()) {
    }
  }
  shared->ended.Close();
  // Must happen before pass goes out of scope: a task finishing later then has its post refused,
  // and its pointer to the pass is not used.
  shared->updates.Close();
  return out;
}

// ---- one pass

PickerPass::PickerPass(PickerRun& run, std::shared_ptr<PickerShared> shared)
    : run_(run), shared_(std::move(shared)) {}

bool PickerPass::Leaving() const { return shared_->leaving.Closed(); }

// Sets up the model from local state alone, with no wait for the list fetch. While a pairing is
// shown, the session records and the auth status are not read.
void PickerPass::Open() {
  PickerRun& r = run_;
  // The update notes the picker reads: the client's check (once per
  // process) starts with the first pass; the daemon's waits for the
  // version the list's hello reports.
  update_check::GoUpdateChecks("");
  std::vector<local_session::Meta> records;
  std::vector<std::string> unreadable;
  base::Error local_err;
  if (!r.args_.pairing) {
    auto listed = local_session::ListForUser(local_session::sessionStoreKey(r.gw_fp()), r.user());
    if (listed.ok()) {
      records = std::move(listed->records);
      unreadable = std::move(listed->bad);
    } else {
      local_err = listed.error();
    }
  }
  model_ =
      vantel::picker::Model(vantel::picker::PartitionEntriesByState(pickerEntries(r.gw_fp(), r.user(), records, {})),
                            r.args_.bound_local_id, r.args_.bound_sid);
  setIdentityLine(model_, r.gw_fp(), r.user(), r.switch_mode(), r.identity_.Reads().get());
  CarryHarnesses(model_);
  r.auth_need_ = false;
  r.auth_detail_.clear();
  if (!r.args_.pairing) {
    const attach_auth::PickerAuthStatus st = attach_auth::pickerAuth(r.gw_fp(), r.user());
    r.auth_need_ = st.needed;
    r.auth_detail_ = st.status;
  }
  if (r.quota_tab_) model_.SetTab(vantel::picker::kTabHarnesses);
  model_.notice = r.args_.notice;
  // A problem with the local records takes the place of the notice the caller passed in.
  if (std::string local = localListNotice(unreadable, local_err); !local.empty()) model_.notice = local;
  model_.footer_probing = route::routeHasRelay();
  model_.relay_switch = model_.footer_probing;
  if (r.first_paint_ && r.args_.entered_after_attach) {
    if (!r.switch_mode()) {
      // Render fills this row too, but only later; it is set here so that the model already has it
      // when SelectCurrent runs.
      model_.auth = vantel::picker::AuthRow{.active = r.auth_need_, .detail = r.auth_detail_};
      model_.SelectCurrent();
    }
    // Keys typed while the attach ended must not act here.
    r.io_.pending->clear();
    while (r.io_.keys.TryRecv()) {
    }
  }
  Render();
  // The font attempt waits for the first screen with the list's answer on
  // it, so it costs that none: its font listing (a child process forked
  // from this one) and its connections would otherwise run beside the
  // list's own dial and login.
  if (r.first_paint_) r.font_owed_ = true;
  // From here on, later passes of this run neither discard typed keys nor owe another font
  // attempt.
  r.first_paint_ = false;
}

// Must run on the picker's thread. The viewport is copied from the run into the model and back
// after drawing, so the scroll position survives a new model. A pairing draws its own frame with
// the same viewport and leaves the model untouched.
void PickerPass::Render() {
  PickerRun& r = run_;
  const auto [rows, cols] = r.io_.size();
  if (r.args_.pairing) {
    r.io_.out(list_frame::Render(rows, cols, &r.view_,
                                 PairingFrame(r.args_.pairing->View(), r.args_.pairing->Probing(), r.args_.relays)));
    return;
  }
  model_.version = verb_kit::BadgeVersion();
  model_.cols = cols;
  model_.footer_rows = rows;
  model_.view = r.view_;
  model_.devices = DevicesKeyOffered(r.gw_fp(), r.user());
  model_.auth = vantel::picker::AuthRow{.active = r.auth_need_, .detail = r.auth_detail_};
  const int64_t now = r.io_.clock->Now().Unix();
  vantel::picker::Render(r.io_.out, model_, now, OwnFP(r.auth()), vantel::picker::DefaultPalette());
  r.view_ = model_.view;
}

void PickerPass::KickList() {
  if (run_.args_.pairing || Leaving()) return;
  list_.in_flight = true;
  PickerPass* self = this;
  // Socket, gateway and credentials are copied here on the picker's thread, since SwitchBox may
  // change the run's arguments while the fetch is running. The answer carries the gateway and
  // credentials it was fetched with. The task must use self only inside the posted closure.
  StartBackground(shared_, [shared = shared_, socket = run_.socket(), gw = run_.gw_fp(), auth = run_.auth(),
                            rauth = run_.RouteAuth(), self] {
    if (shared->leaving.Closed()) return;
    ListAnswer answer{.gw_fp = gw, .auth = auth};
    std::vector<protocol::SessionInfo> ptys;
    base::Result<route::SessionsAndHello> got = route::listSessionsV(socket, rauth);
    if (got.ok()) {
      ptys = std::move(got->sessions);
      answer.ravudid_version = got->hello.version;
      update_check::GoUpdateChecks(got->hello.version);
    } else {
      answer.err = got.error();
    }
    // Called on success and on failure alike; the error goes in with the list, and the sessions
    // and notices that come back are what the answer reports.
    ListOrCacheResult lc = listOrCache(gw, std::move(ptys), answer.err);
    answer.ptys = std::move(lc.ptys);
    answer.notice = std::move(lc.notice);
    answer.fill_notice = std::move(lc.fill_notice);
    // The closure runs only on the pass's own thread while the pass lives:
    // a pass that ended closed its queue first.
    (void)PostUpdate(shared, [self, answer = std::move(answer)] { self->ApplyList(answer); });
  });
  KickHarnesses();
}

void PickerPass::KickHarnesses() {
  const std::shared_ptr<SwitchHarnesses>& source = run_.args_.harnesses;
  // A request made while a fetch is running is dropped, not owed as with Reload; the next KickList
  // asks again.
  if (!source || harness_in_flight_ || Leaving()) return;
  harness_in_flight_ = true;
  PickerPass* self = this;
  StartBackground(shared_, [shared = shared_, source, shown = source->shown, clock = run_.io_.clock, self] {
    base::Result<std::vector<protocol::HarnessInfo>> list =
        source->list ? source->list() : base::Result<std::vector<protocol::HarnessInfo>>(base::Error::New("no list"));
    const std::string version = source->version ? source->version() : std::string();
    const int64_t now = clock->Now().Unix();
    // A failed fetch also yields a section, built from the error, so ApplyHarnessSection runs and
    // clears the in-flight flag either way.
    HarnessSection section = list.ok() ? SwitchSectionFor(*list, {}, version, shown, now)
                                       : SwitchSectionFor({}, list.error(), version, shown, now);
    // As with the list: the closure runs only while the pass lives.
    (void)PostUpdate(shared, [self, section = std::move(section)] { self->ApplyHarnessSection(section); });
  });
}

void PickerPass::CarryHarnesses(vantel::picker::Model& m) const {
  if (!run_.args_.harnesses) return;
  m.harnesses = run_.harness_sec_.rows;
  m.harness_notice = run_.harness_sec_.notice;
  m.shown_harness = run_.args_.harnesses->shown;
}

void PickerPass::ApplyHarnessSection(const HarnessSection& section) {
  harness_in_flight_ = false;
  // The selection is read before the rows are replaced, because afterwards the cursor may rest on
  // a different harness. There is no paint here; RunUpdate does it.
  const auto [harness, on_harness] = model_.SelectedHarness();
  run_.harness_sec_ = section;
  CarryHarnesses(model_);
  if (on_harness) (void)model_.SelectHarness(harness.Ref());
}

void PickerPass::StartHousekeeping() {
  if (Leaving()) return;
  PickerPass* self = this;
  // The time is read on the picker's thread and passed by value. With no sweep installed the count
  // is 0, and nothing is posted unless at least one file was removed.
  StartBackground(shared_, [shared = shared_, sweep = PickerActions().sweep_tmp, now = run_.clock().Now(), self] {
    const int removed = sweep ? sweep(now) : 0;
    if (removed <= 0) return;
    (void)PostUpdate(shared,
                     [self, removed] { self->model().notice = base::Sprintf("cleaned %d temp files", removed); });
  });
}

void PickerPass::StartRelayProbe() {
  std::shared_ptr<relay_select::Selector> selector = relay_select::Current();
  if (!selector || !route::routeHasRelay() || Leaving()) return;
  PickerPass* self = this;
  // The probe's task runs each closure only while this pass lives: a pass
  // that ended closed its queue, and the next one stops the probe first.
  relay_select::ProbeRun probe =
      selector->probeChosenAsync(3, std::chrono::seconds(5), [shared = shared_, self, selector] {
        (void)PostUpdate(shared, [self, selector] { self->ApplyProbe(*selector); });
      });
  // Stored in the run, not the pass, so that the next pass or the end of Loop can stop a probe
  // whose pass is gone.
  run_.stop_probe_ = probe.stop;
  // This task does nothing but wait for the probe to finish, which makes the probe count among the
  // tasks that Loop waits for.
  StartBackground(shared_, [done = probe.done]() mutable { (void)done.Recv(); });
}

// Without a connected route the route line is emptied, while a missing footer line leaves the
// previous footer values in place. The probing mark is cleared in both cases.
void PickerPass::ApplyProbe(const relay_select::Selector& selector) {
  const relay_select::RouteTag tag = selector.routeTagConnected(false);
  model_.route_line = tag.found ? RouteLineFor(RouteTag{.relay_label = tag.address,
                                                         .gateway_key = tag.gateway,
                                                         .gateway_name = tag.gateway_name,
                                                         .gateway_set = true})
                                : std::string();
  if (const relay_select::FooterLine f = selector.footerLine(selector.now()); f.found) {
    model_.footer_host = f.host;
    model_.footer_gw = f.gateway_label;
    model_.footer_latency = f.latency;
    model_.footer_ttl = f.status;
  }
  model_.footer_probing = false;
}

base::Error PickerPass::AuthRowAction() {
  if (!run_.auth_need_) return {};
  base::Result<bool> paired = attach_auth::Reauthenticate()(run_.socket(), run_.gw_fp(), run_.auth());
  if (!paired.ok()) return paired.error();
  run_.io_.out("\x1b[?1049h\x1b[2J\x1b[H");
  if (*paired) {
    // Ends KeyLoop without done, so a fresh pass starts and Open asks for the auth status again.
    // On an unfinished pairing the same model is simply drawn again.
    refresh_ = true;
  } else {
    Render();
  }
  return {};
}

void PickerPass::Reload() {
  if (list_.in_flight) {
    // The debt is a flag, not a count: three reloads asked for during one fetch lead to one more
    // fetch, which RunUpdate starts once the running one is no longer in flight.
    list_.reload_owed = true;
  } else {
    KickList();
  }
}

void PickerPass::ReloadAnnounced() {
  list_.reload_notice = true;
  Reload();
}

// The order matters. The closure may end the fetch in flight, which lets an owed reload start, and
// the paint then shows the result. The font attempt comes last, and waits longer if the owed
// reload has just put a new fetch in flight.
void PickerPass::RunUpdate(const std::function<void()>& fn) {
  if (fn) fn();
  if (list_.reload_owed && !list_.in_flight) {
    list_.reload_owed = false;
    KickList();
  }
  if (list_.skip_paint) {
    // Holds for one update only; the next one paints again.
    list_.skip_paint = false;
  } else {
    Render();
  }
  StartOwedFont();
}

void PickerPass::StartOwedFont() {
  if (!run_.font_owed_ || list_.in_flight) return;
  // Cleared before the start, and set only on the run's first paint, so a run starts the attempt
  // at most once.
  run_.font_owed_ = false;
  font_attempt::StartFontAttempt()();
}

// Waits for a single event and handles it. Only received key bytes set input; after a tick, an
// update or a resize the caller comes back here. An outcome with done set ends the run.
PickerOutcome PickerPass::AwaitInput(bool* input) {
  PickerRun& r = run_;
  *input = false;
  PickerOutcome out;
  base::Select sel;
  sel.OnRecv(r.io_.keys, [&](std::optional<std::string> chunk) {
    // An empty value means the key channel was closed, which ends the run with an end-of-file
    // error.
    if (!chunk) {
      out = {.err = base::kEOF, .done = true};
      return;
    }
    *r.io_.pending += *chunk;
    *input = true;
  });
  sel.OnRecv(shared_->updates, [&](std::optional<std::function<void()>> fn) {
    if (fn) RunUpdate(*fn);
  });
  sel.OnRecv(r.refresh_ticker_->C(), [&](std::optional<base::Time>) {
    if (!list_.failed && !list_.in_flight) KickList();
  });
  sel.OnRecv(r.retry_ticker_->C(), [&](std::optional<base::Time>) {
    // The two tickers split the work: the refresh one serves a healthy list, this one a failed
    // list. With 3 s ticks, the fifth try comes about 15 s after the failure at the earliest pace
    // of one per tick; while retries stays at 5 and the list stays failed, neither ticker fetches,
    // but Reload still can.
    if (list_.failed && !list_.in_flight && list_.retries < kMaxListRetries) {
      ++list_.retries;
      KickList();
    }
  });
  if (r.args_.pairing) {
    const std::shared_ptr<pairing::PairSession>& pair = r.args_.pairing;
    sel.OnRecv(pair->Results(), [&](std::optional<pairing::ProbeResult> res) {
      if (!res) return;
      if (pair->Apply(*res)) {
        // A pairing that is complete ends the run with no session and no error.
        out = {.done = true};
      } else {
        Render();
      }
    });
    sel.OnRecv(r.pair_ticker_->C(), [&](std::optional<base::Time>) {
      if (pair->Tick()) Render();
    });
  }
  sel.OnRecv(r.io_.winch, [&](std::optional<int>) { Render(); });
  sel.Wait();
  return out;
}

PickerOutcome PickerPass::KeyLoop() {
  std::string& pending = *run_.io_.pending;
  // Tested between keys, so a refresh asked for by a handler or a posted closure takes effect
  // before another byte is used.
  while (!refresh_) {
    if (pending.empty()) {
      bool input = false;
      PickerOutcome out = AwaitInput(&input);
      if (out.done) return out;
      if (!input) continue;
    }
    const unsigned char b = static_cast<unsigned char>(pending.front());
    // The byte is removed before its handler runs, so the handler finds only what follows it: of
    // "jk", j is handled while "k" is pending. Unused bytes stay in the shared buffer for the next
    // pass or reader.
    pending.erase(0, 1);
    PickerOutcome out = OnPickerKey(*this, b);
    if (out.done) return out;
  }
  return {};
}

// ---- the entry points

PickerOutcome RunPicker(PickerArgs args, PickerIO io) {
  PickerRun run(std::move(args), std::move(io));
  return run.Loop();
}

// Replaces process-wide hooks, so it must run before the session flow calls PickLocal.
void InstallSessionPicker(std::string pick_print) {
  InstallPickPrint(std::move(pick_print), nullptr);
  composer::ProcessComposedHooks()[session::kActionSwitch] = composedSwitch;
  session_flow::PickLocal() = [](const session_flow::PickArgs& a, session_flow::RunRecord& record) {
    PickerArgs args{.socket = a.socket,
                    .bound_local_id = a.bound_local_id,
                    .bound_sid = a.bound_sid,
                    .gw_fp = a.gateway,
                    .user_flag = record.user_flag,
                    .entered_after_attach = a.entered_after_attach,
                    .auth = record.auth,
                    .notice = a.notice,
                    .pick_print = PickPrintInstalled(),
                    .cfg = record.cfg};
    // The run is built here instead of through RunPicker because its gateway and credentials are
    // read after the loop: SwitchBox may have changed them from those passed in. The empty
    // PickerIO selects the process's own input and output.
    PickerRun run(std::move(args), {});
    PickerOutcome out = run.Loop();
    return session_flow::PickResult{.session = std::move(out.session),
                                    .gateway = run.gw_fp(),
                                    .quit = out.quit,
                                    .err = std::move(out.err),
                                    .auth = run.auth()};
  };
}

}  // namespace vantel::app::picker
