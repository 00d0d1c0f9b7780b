/*
 * Feeds activity tables into the attach's shared watch and turns its notices into composer rows,
 * key filter state and session switches. StartChain stores the watch in the session; the other
 * entry points load it from there and do nothing, or yield an empty table, while it is null. After
 * a table or a dismissal the filter is synced first and the composer repainted second. Both the
 * Ctrl+] o chord and the pager open a session through OpenChainSession, which sets the switch
 * target before the switch action is returned.
 */
#include "cli/app/chain_notice/chain_notice.h"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/select.h"
#include "cli/app/activity_pager/activity_pager.h"
#include "cli/app/attach/attach_keys.h"
#include "cli/app/attach/attach_output.h"
#include "cli/app/attach/attach_stream.h"
#include "cli/app/attach/composer_draw.h"
#include "cli/app/attach/composer_status.h"
#include "cli/app/attach_ends/attach_verdict.h"
#include "cli/app/dock/dock.h"
#include "cli/internal/sessions/chain_alert/chain_alert.h"
#include "cli/internal/composing/compose_suggest/compose_suggest.h"
#include "cli/internal/keys/key_source/key_source.h"
#include "cli/internal/sessions/session_flow/session_flow.h"
#include "cli/internal/verb_support/verb_kit/status.h"

namespace vantel::app::chain_notice {
using attach::AttachSession;

namespace {

// How long the room watch's thread waits to hand a released chord's action
// to the key loop.
constexpr base::Duration kPostLimit = 5 * base::kSecond;

// The loaded copy shares ownership, so a caller's watch stays alive even if StartChain stores a
// new one meanwhile.
std::shared_ptr<chain_alert::Watch> WatchOf(AttachSession& s) { return s.chain.load(); }

// The key loop applies what the filter yielded; another thread posts it.
void ApplyEvents(AttachSession& s, std::vector<key_filter::Event> events, bool on_key_loop) {
  if (events.empty()) return;
  auto apply = [&s, events = std::move(events)] {
    for (const key_filter::Event& e : events) {
      // A true result ends the batch: the events after it are dropped.
      if (attach::applyFilterEvent(s, e)) return;
    }
  };
  // Posting from the key loop would make it wait on itself, so there the events run inline.
  if (on_key_loop) {
    apply();
    return;
  }
  attach::UiLoopCall call{std::move(apply), base::Chan<session::Pulse>(0)};
  base::Select sel;
  sel.OnSend(s.run.ui_calls, std::move(call));
  // Either done channel ends the wait, so a closing attach does not hold this thread for the full
  // limit; the events are then discarded, as they are on timeout.
  sel.OnRecv(s.run.key_loop_done);
  sel.OnRecv(s.run.done);
  sel.OnTimeout(kPostLimit, [] {});
  sel.Wait();
}

// Tells the key filter whether a notice is up: a notice that goes while
// Ctrl+] is held releases the hold into its ordinary action.
void SyncNoticeFilter(AttachSession& s, bool on_key_loop) {
  const std::shared_ptr<chain_alert::Watch> w = WatchOf(s);
  if (!w) return;
  const bool up = w->Current(nullptr);
  std::vector<key_filter::Event> events;
  std::pair<bool, uint64_t> held;
  {
    // The held state is read under the same lock as the change, so it matches the filter just
    // after SetNotice. The lock ends before ApplyEvents, which may wait up to five seconds.
    std::lock_guard lk(s.keys.filterMu);
    events = s.keys.filter.SetNotice(up);
    held = s.keys.filter.ChordHeld();
  }
  attach::trackChord(s, held.second, held.first);
  ApplyEvents(s, std::move(events), on_key_loop);
}

void RepaintNotice(AttachSession& s) {
  // While the pager is open the composer must not be drawn over it; the watch keeps the change all
  // the same.
  if (s.suppress.load() || s.pager_open.load()) return;
  (void)attach::paintOpenComposer(s, [&s](std::string_view line, int caret) {
    attach::drawBoxFeedback(s, line, caret, attach::transferOrRoleStatus(s), "");
  });
}

// A line for the user where they look: the open composer's hint row, else a
// one-shot status.
void DeliverLine(AttachSession& s, const std::string& text) {
  const bool painted = attach::paintOpenComposer(s, [&](std::string_view line, int caret) {
    attach::drawBoxFeedback(s, line, caret, attach::transferOrRoleStatus(s), text);
  });
  if (!painted) attach::showStatusOnce(s, text);
}

}  // namespace

void StartChain(AttachSession& s, const std::optional<protocol::SessionInfo>& info, bool hosted) {
  auto w = std::make_shared<chain_alert::Watch>(!hosted);
  // The listed table goes in before the store, so no other thread can load the watch without it.
  if (info) w->Update(info->activity);
  s.chain.store(w);
  {
    std::lock_guard lk(s.keys.filterMu);
    // A line with command suggestions shows them: Ctrl+] then acts at once.
    s.keys.filter.SetHintProbe([](std::string_view line) { return !compose_suggest::Match(line).empty(); });
  }
  if (info) SyncNoticeFilter(s, /*on_key_loop=*/false);
}

void NoteChainActivity(AttachSession& s, const std::vector<protocol::ActivityRecord>& records) {
  const std::shared_ptr<chain_alert::Watch> w = WatchOf(s);
  if (!w) return;
  // Comparing signatures around the update spares the composer a redraw when a new table leaves
  // the notice as it was.
  const std::string before = w->Signature();
  w->Update(records);
  SyncNoticeFilter(s, /*on_key_loop=*/false);
  if (w->Signature() != before) RepaintNotice(s);
}

std::vector<protocol::ActivityRecord> ChainRecords(AttachSession& s) {
  const std::shared_ptr<chain_alert::Watch> w = WatchOf(s);
  return w ? w->Records() : std::vector<protocol::ActivityRecord>{};
}

void DismissChainNotice(AttachSession& s) {
  const std::shared_ptr<chain_alert::Watch> w = WatchOf(s);
  if (!w) return;
  w->Dismiss();
  SyncNoticeFilter(s, /*on_key_loop=*/true);
  RepaintNotice(s);
}

bool OpenNoticeEvent(AttachSession& s) {
  const std::shared_ptr<chain_alert::Watch> w = WatchOf(s);
  chain_alert::Notice n;
  if (!w || !w->Current(&n)) return false;
  const int action = OpenChainSession(s, n.Sess);
  if (action == session::kActionNone) return false;
  // Cleared only once the open has succeeded, so the line telling of a failure stays visible.
  attach::clearStatusOnce(s);
  (void)s.run.verdict.TrySend(action);
  return true;
}

int OpenChainSession(AttachSession& s, const protocol::ActivitySession& sess) {
  if (!chain_alert::AddressValid(sess)) {
    DeliverLine(s, "open: the session's address is malformed");
    return session::kActionNone;
  }
  // Empty fields fall back to the current session's, each on its own: a record with user "ana" and
  // no gateway keeps "ana" and takes this session's gateway.
  std::string gateway = sess.gateway_fp;
  std::string user = sess.user;
  if (s.args.ls) {
    const local_session::Meta meta = s.args.ls->meta();
    if (gateway.empty()) gateway = meta.Gateway;
    if (user.empty()) user = meta.User;
  }
  base::Result<std::shared_ptr<local_session::Session>> rec =
      session_flow::findOrCreateLocal(s.args.socket, gateway, user, sess.sid);
  if (!rec.ok()) {
    DeliverLine(s, "open: " + verb_kit::ClassifyChainError(rec.error()));
    return session::kActionNone;
  }
  // Reached only with a usable record; the failing paths above leave the previous target as it
  // was.
  s.switch_target = std::move(*rec);
  return session::kActionSwitch;
}

session::Composed ComposedActivity(AttachSession& s, const std::string&) {
  std::optional<key_source::PumpKeySource> pump;
  if (s.args.keys != nullptr) {
    pump.emplace(*s.args.keys, *s.keys.clock);
  } else {
    pump.emplace();
  }
  AttachSession* raw = &s;
  activity_pager::PagerHooks hooks;
  // The hooks point into pump and the session, so both must outlive the pager call below.
  hooks.keys = &*pump;
  hooks.size = [raw] {
    const session::WireSize size = attach::LocalTerminalSize(*raw);
    return std::pair<int, int>{size.cols, size.rows};
  };
  hooks.write = [raw](std::string_view bytes) {
    std::lock_guard lk(raw->stdout_mu);
    attach::WriteThrough(*raw, bytes);
  };
  hooks.enter = [raw] {
    // Set before the dock gives up its region, so RepaintNotice is already held off by then.
    raw->pager_open.store(true);
    dock::yieldDockRegion(*raw);
  };
  hooks.leave = [raw](std::string_view bytes, bool restore) { attach_ends::LeaveModalScreen(*raw, bytes, restore); };
  hooks.open = [raw](const protocol::ActivitySession& sess) { return OpenChainSession(*raw, sess); };
  // The pager starts from a copy of the records; tables arriving later update the watch, not this
  // copy.
  const int action = activity_pager::RunActivityPager(ChainRecords(s), s.cfg, hooks);
  return {action, ""};
}

}  // namespace vantel::app::chain_notice
