#include "cli/app/attach/composer_status.h"

#include "base/format.h"
#include "cli/app/attach/attach_drop.h"
#include "cli/app/attach/attach_features.h"
#include "cli/app/attach/attach_session.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/screen_text/display_text/display_text.h"

namespace vantel::app::attach {
namespace {

constexpr std::int64_t kTipPeriodSeconds = 30;

// Whether a status may show at all now: not behind the lock screen, a
// full-screen view or a nested client.
bool StatusCovered(AttachSession& s) { return s.suppress.load() || s.pager_open.load() || s.nested_active.load(); }

// The open composer painted again with its status, so that its hint row
// shows the one-shot status (or what comes after it).
bool RepaintComposerStatus(AttachSession& s) {
  return paintOpenComposer(s, [&s](std::string_view line, int caret) {
    drawBox(s, line, caret, transferOrRoleStatus(s));
  });
}

}  // namespace

// --- StatusOnce ------------------------------------------------------------------

struct StatusOnce::Core {
  mutable std::mutex mu;
  std::string text;                      // guarded by mu
  std::uint64_t gen = 0;                 // guarded by mu
  std::optional<base::FuncTimer> timer;  // guarded by mu
  base::Clock* clock = &base::DefaultClock();
  // Held while an expiry runs; alive turns false under it when the owner
  // goes, so no expiry starts or runs after that.
  std::mutex fire_mu;
  bool alive = true;  // guarded by fire_mu
};

StatusOnce::StatusOnce() : core_(std::make_shared<Core>()) {}

StatusOnce::~StatusOnce() {
  {
    std::lock_guard f(core_->fire_mu);
    core_->alive = false;
  }
  std::lock_guard lk(core_->mu);
  if (core_->timer) core_->timer->Stop();
}

void StatusOnce::SetClock(base::Clock* clock) {
  std::lock_guard lk(core_->mu);
  core_->clock = clock;
}

void StatusOnce::set(std::string text, Expire expire) {
  Core& c = *core_;
  std::lock_guard lk(c.mu);
  if (c.timer) c.timer->Stop();
  const std::uint64_t gen = ++c.gen;
  c.text = std::move(text);
  std::weak_ptr<Core> weak = core_;
  c.timer = base::AfterFunc(
      kStatusOnceFor,
      [weak, expire = std::move(expire), gen] {
        const std::shared_ptr<Core> core = weak.lock();
        if (!core) return;
        std::lock_guard f(core->fire_mu);
        if (core->alive) expire(gen);
      },
      *c.clock);
}

std::string StatusOnce::now() const {
  std::lock_guard lk(core_->mu);
  return core_->text;
}

bool StatusOnce::clear(std::uint64_t gen) {
  Core& c = *core_;
  std::lock_guard lk(c.mu);
  if (c.text.empty() || (gen != 0 && gen != c.gen)) return false;
  c.text.clear();
  if (c.timer) c.timer->Stop();
  c.timer.reset();
  return true;
}

std::uint64_t StatusOnce::gen() const {
  std::lock_guard lk(core_->mu);
  return core_->gen;
}

// --- the one-shot status -------------------------------------------------------

void showStatusOnce(AttachSession& s, std::string_view text) {
  const std::string clean = display_text::Clean(text);
  // The side panel holds the screen as a full-screen view; while it takes
  // the room's events its status line shows the text.
  if (const auto& pane = ActiveAttachFeatures().paneStatus; pane && pane(s, clean)) return;
  if (StatusCovered(s)) return;
  holdStatusOnce(s, clean);
  paintStatusOnce(s, clean);
}

void holdStatusOnce(AttachSession& s, std::string_view text) {
  // The status is the record's: its expiry never runs once the record goes.
  AttachSession* raw = &s;
  s.status.once.set(display_text::Clean(text), [raw](std::uint64_t gen) { expireStatusOnce(*raw, gen); });
}

void paintStatusOnce(AttachSession& s, std::string_view text) {
  if (RepaintComposerStatus(s)) return;
  const WireSize term = LocalTerminalSize(s);
  const int held = std::max<int>(s.composer.dock.prompt_rows.load(), 0);
  const int row = held < term.rows ? term.rows - held : 1;
  std::lock_guard lk(s.stdout_mu);
  WriteThrough(s, base::Sprintf("\x1b" "7\x1b[%d;1H\x1b[2K%s\x1b" "8", row, text));
}

void expireStatusOnce(AttachSession& s, std::uint64_t gen) {
  if (!s.status.once.clear(gen) || StatusCovered(s)) return;
  (void)RepaintComposerStatus(s);
}

void clearStatusOnce(AttachSession& s) { (void)s.status.once.clear(0); }

std::string feedbackFallback(AttachSession& s) {
  std::string text = s.status.once.now();
  if (!text.empty()) return text;
  // A shown harness the daemon closed says so for as long as it is shown.
  if (std::shared_ptr<session::ShownHarness> h = s.harness.shown.load()) {
    if (std::shared_ptr<const std::string> ended = h->ended.load()) return *ended;
  }
  return ForceQuitHintAt(s, s.keys.clock->Now());
}

// --- the role line -------------------------------------------------------------

bool readOnlyNow(AttachSession& s) { return IsConnected(s) && s.wgate.state() != write_gate::State::kWriting; }

std::string roleStatus(AttachSession& s) {
  if (readOnlyNow(s)) return s.status.released_view.load() ? "◉ view mode · released" : "◉ view mode";
  s.status.released_view.store(false);
  const std::shared_ptr<const std::string> mode = s.status.pane_mode.load();
  if (!mode) return {};
  if (*mode == "view") return {};
  if (*mode == "auto write") return "⟳ auto write";
  return s.status.hop_view.load() ? "✎ write mode · /release or hold 5 s" : "✎ write mode · /release";
}

// --- tips ----------------------------------------------------------------------

const std::vector<std::string>& ComposeTips() {
  static const std::vector<std::string> tips = {
      "paste an image or a file — it uploads and pastes the path",
      "a big paste is sent as a file, not as keystrokes",
      "/upload and /download take a whole folder",
      "press w in the picker to watch another session",
      "/chat talks to everyone watching this session",
      "/release hands the session over without detaching",
      "/settings opens uploads, lock, connection and relays",
      std::string(build_channel::Names().Client) + " agent says which session is waiting on you",
  };
  return tips;
}

int ComposeTipIndex(std::int64_t offset, std::int64_t unix_seconds, int count) {
  if (count <= 0) return -1;
  const std::int64_t i = (offset + unix_seconds / kTipPeriodSeconds) % count;
  return static_cast<int>(i < 0 ? i + count : i);
}

std::string composeTip(AttachSession& s) {
  const std::vector<std::string>& tips = ComposeTips();
  const int i = ComposeTipIndex(s.tip_offset, s.stream.clock->Now().Unix(), static_cast<int>(tips.size()));
  return i < 0 ? std::string() : tips[static_cast<std::size_t>(i)];
}

}  // namespace vantel::app::attach
