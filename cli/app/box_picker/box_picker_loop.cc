// The picker's loop: keys waited for with a deadline (a second at most while
// the countdown runs, a quarter of a second otherwise), the idle tick between
// them, and the filters for Enter after a removal and for a bare Esc.
#include <unistd.h>

#include <chrono>
#include <string>

#include "base/io.h"
#include "cli/app/box_picker/box_picker.h"
#include "cli/internal/keys/key_source/key_source.h"
#include "cli/internal/keys/terminal_io/terminal_io.h"

namespace vantel::app::box_picker {

namespace {

// Passed to the config sync when the loop starts, and separate from the two waits below, which
// bound how long one wait for a key lasts.
constexpr base::Duration kConfigWatchPeriod = std::chrono::milliseconds(500);
constexpr base::Duration kIdleWait = std::chrono::milliseconds(250);
constexpr base::Duration kCountdownWait = std::chrono::seconds(1);

// The countdown of a picker that has none: never armed.
Countdown& NeverArmed() {
  // Callers get a mutable reference, so the object is reset on each call and nothing done to it
  // carries over to the next one. Being thread_local, it is not shared between loops running on
  // different threads.
  static thread_local Countdown c = Countdown::Disabled();
  c = Countdown::Disabled();
  return c;
}

}  // namespace

GatewayUI::GatewayUI() = default;
GatewayUI::~GatewayUI() = default;

base::Time GatewayUI::Now() const { return (clock != nullptr ? *clock : base::DefaultClock()).Now(); }

// Lets the loop, the bar and the idle tick ask about the countdown without testing whether there
// is one.
Countdown& GatewayUI::Cd() { return countdown ? *countdown : NeverArmed(); }

void GatewayUI::Write(std::string_view bytes) const {
  if (out) {
    out(bytes);
    return;
  }
  (void)base::WriteFull(STDOUT_FILENO, bytes);
}

void GatewayUI::Render() { RenderBoxes(); }

// A failed load empties the stanza list instead of keeping the previous one. The boxes change only
// at the next RebuildBoxes.
void GatewayUI::ReloadSSH() {
  const std::string path = sshPath.empty() ? ssh_config::DefaultPath() : sshPath;
  base::Result<std::vector<ssh_config::Stanza>> stanzas = ssh_config::Load(path);
  route.SSH = stanzas.ok() ? std::move(*stanzas) : std::vector<ssh_config::Stanza>{};
}

// A source set beforehand is borrowed. Without one, the pump source is created on first use and
// owned here, with keys pointing into it.
key_source::KeySource& GatewayUI::Keys() {
  if (keys == nullptr) {
    own_keys_ = std::make_unique<key_source::PumpKeySource>();
    keys = own_keys_.get();
  }
  return *keys;
}

void GatewayUI::Loop() {
  (void)Keys();
  // The destructor stops the sync on each way out of Loop. It holds a raw pointer, so sync must
  // not be replaced while the loop runs.
  struct StopSync {
    config_sync::ConfigSync* sync;
    ~StopSync() {
      if (sync != nullptr) sync->Stop();
    }
  } stop{sync.get()};
  if (sync) sync->Start(kConfigWatchPeriod);
  Render();
  key_parse::ArrowReader reader;
  // Null when the source cannot wait with a deadline. The loop then blocks in next(), IdleTick
  // never runs, and neither an expired countdown nor a changed config is noticed.
  key_source::DeadlineKeySource* timed = key_source::AsDeadline(*keys);
  for (;;) {
    key_source::TimedByte got;
    if (timed != nullptr) {
      const base::Time now = Now();
      base::Time deadline = now.Add(kIdleWait);
      if (Cd().Armed()) {
        deadline = now.Add(kCountdownWait);
        // With 400 ms left the wait ends after 400 ms, not a full second, so the pick comes on
        // time. A deadline already past is passed on as it is, and the tick then comes before
        // pending keys.
        if (Cd().Deadline().Before(deadline)) deadline = Cd().Deadline();
      }
      got = timed->nextUntil(deadline);
    } else {
      got.byte = keys->next();
    }
    if (got.timed_out) {
      if (IdleTick()) return;
      continue;
    }
    // No byte and no timeout means the input has ended: the picker closes with chosen untouched.
    if (!got.byte) return;
    if (LoopKey(reader, *got.byte)) return;
  }
}

bool GatewayUI::LoopKey(key_parse::ArrowReader& reader, unsigned char b) {
  keyed = true;
  // An outcome line stays up until the next key, whatever repaints it meanwhile.
  result.clear();
  // Any key uses up the guard, so only an Enter that directly follows the removal is swallowed; a
  // second Enter goes through.
  const bool guarded = enterGuardTripped;
  enterGuardTripped = false;
  if (guarded && (b == '\r' || b == '\n')) {
    message = std::string(kEnterIgnored);
    Render();
    return false;
  }
  // An Esc inside a sequence belongs to the reader, and one that starts an arrow key is not bare,
  // so both go on to BoxLoopKey. A bare Esc leaves the countdown running.
  if (b == 0x1b && !reader.InSequence() && keys->escIsBare()) {
    if (escBack) return true;
    message = std::string(kEscStays);
    Render();
    return false;
  }
  return BoxLoopKey(reader, b);
}

bool GatewayUI::RefreshConfig() {
  if (!sync || !cfg || !sync->Refresh(*cfg)) return false;
  RebuildBoxes();
  if (sync->state() == config_sync::Banner::kSaved) sync->set_state(config_sync::Banner::kReloaded);
  return true;
}

bool GatewayUI::IdleTick() {
  if (Cd().Expired(Now())) {
    chosen = true;
    // RefusePick returning false lets the pick stand and ends the loop. After a refusal the
    // countdown must be cancelled, or its past deadline would be due again on the next tick.
    if (!RefusePick()) return true;
    CancelCountdown();
    Render();
    return false;
  }
  // Each source is polled on every tick, even after an earlier one reported a change, and a single
  // Render at the end covers them all.
  bool changed = false;
  if (mergeQuillane && mergeQuillane(*this)) changed = true;
  if (RefreshConfig()) changed = true;
  if (adverts && adverts->TakeMoved()) {
    RebuildBoxes();
    changed = true;
  }
  const auto [cols, rows] = BoxSize();
  const bool size_moved = cols != paintedCols || rows != paintedRows;
  // An armed countdown repaints on each tick because its label moves. A resize shows up as a
  // difference from the size RenderBoxes last recorded.
  if (!changed && !Cd().Armed() && !size_moved) return false;
  Render();
  return false;
}

// Returns a reference to the one shared function, so assigning to it changes the size every later
// caller sees. A failed or non-positive reading gives 80 by 24.
TermSizeFn& TermSizeStep() {
  static TermSizeFn fn = [] {
    base::Result<terminal_io::WinSize> ws = terminal_io::Size(STDOUT_FILENO);
    if (!ws.ok() || ws->cols <= 0 || ws->rows <= 0) return std::pair<int, int>{80, 24};
    return std::pair<int, int>{ws->cols, ws->rows};
  };
  return fn;
}

}  // namespace vantel::app::box_picker
