/*
 * Carries out what the picker's keys ask for on the selected row, sends it to the gateway and
 * leaves the outcome in the model's notice. A row verb resolves the row with RowEntry, builds a
 * confirm box and goes on after a yes: stop and restart then send one control verb through
 * SidVerb, while purge runs under a spinner and hands its result to ApplyPurgeResult. Both ways
 * end in ForgetVanished when the gateway no longer knows the session. The question, the spinner
 * and the clock come from one process-wide set of steps that a scope object can swap. Creating and
 * adopting take no model and return their outcome to the caller.
 */
#include "cli/app/picker/picker_actions.h"

#include <cstdlib>
#include <map>
#include <set>
#include <utility>

#include "base/strings.h"
#include "cli/internal/routes/client_auth/sshkey.h"
#include "cli/app/session/attach_name.h"
#include "cli/internal/boxes/box_adopt/box_adopt.h"
#include "cli/internal/verb_support/verb_kit/cmd_host_integration.h"
#include "cli/app/attach_ends/picker_returns.h"
#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/sessions/local_session/local_session_instance.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/routes/route/stream.h"
#include "cli/internal/sessions/session_flow/session_spin.h"
#include "cli/internal/terminal/term_out/term_out.h"
#include "cli/internal/keys/terminal_io/terminal_io.h"
#include "cli/internal/screen_text/view_style/view_style.h"

namespace vantel::app::picker {

namespace {

constexpr std::string_view kActionDim = "\x1b[2m";
constexpr std::string_view kActionReset = "\x1b[0m";
constexpr std::string_view kViewersRed = "\x1b[38;2;242;139;130m";
constexpr std::string_view kSpinnerGold = "\x1b[38;2;255;215;70m";
// Ten glyphs that swell and shrink again, so the loop has no visible jump. PurgeWithProgress
// indexes them with i % 10; a different count here needs a different modulus there.
constexpr std::string_view kSpinnerFrames[] = {"·", "✢", "✳", "✶", "✻", "✽", "✻", "✶", "✳", "✢"};

std::string Dimmed(std::string_view text) { return std::string(kActionDim) + std::string(text) + std::string(kActionReset); }

// Empty text is not a key. RouteLineFor shortens a key that passes, so a single character outside
// 0-9, a-f and A-F keeps the key whole.
bool IsHexKey(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// "stopped 1a2b3c4d", or the word alone without a sid.
std::string DoneNotice(std::string_view word, std::string_view sid) {
  std::string out(word);
  if (!sid.empty()) out += " " + ShortSid(sid);
  return out;
}

std::string NoRemoteNotice(std::string_view verb) {
  return "no remote session to " + std::string(verb) + " — p purges the local record";
}

// A missing confirm step counts as no, so nothing that ends or forgets a session can run without a
// question having been answered.
bool Confirm(const list_frame::FrameBox& box) {
  const auto& confirm = ActivePickerActionSteps().confirm;
  return confirm ? confirm(box) : false;
}

int64_t Now() {
  const auto& now = ActivePickerActionSteps().now;
  return now ? now() : static_cast<int64_t>(std::time(nullptr));
}

// The shared steps of stop and restart: confirm, one control verb, the
// vanished clean-up or the error notice.
bool SidVerb(PickerActionEnv& env, vantel::picker::Model& m, std::string_view verb_word, std::string_view control_verb,
             const list_frame::FrameBox& box, std::string_view done_word, bool mark_stopped) {
  // The row is read again although the caller already built the box from it. The selection does
  // not change between the two reads, so the question and the request name the same session.
  std::optional<vantel::picker::Entry> e = RowEntry(m);
  if (!e) return false;
  // The entry comes from a local record alone, so there is no session to send the verb to. It is
  // refused before the question, and the row and the record stay as they are.
  if (!e->pty_found) {
    m.notice = NoRemoteNotice(verb_word);
    return false;
  }
  if (!Confirm(box)) return false;
  base::Error err = route::controlCmd(env.socket, control_verb, protocol::SidRequest{.sid = e->pty.sid},
                                       PickerRouteAuth(env.auth));
  if (err) {
    // The session ended between the listing and this request. That is handled as a clean-up of the
    // row and its record, not as a failure of the verb.
    if (purge::IsSessionGone(err)) return ForgetVanished(env, m, *e);
    m.notice = std::string(verb_word) + ": " + verb_kit::ClassifyChainError(err);
    // Still true after an error: the result tells that the question was answered yes, and the
    // failure shows in the notice.
    return true;
  }
  // Stop passes true here and the row changes at once; restart passes false and leaves the row
  // untouched.
  if (mark_stopped) m.MarkStopped(e->pty.sid);
  m.notice = DoneNotice(done_word, e->pty.sid);
  return true;
}

}  // namespace

// ---- texts and boxes

std::string ShortSid(std::string_view sid) { return std::string(sid.substr(0, 8)); }

std::string RowLabel(const vantel::picker::Entry& e) { return e.pty.sid.empty() ? e.local_id : ShortSid(e.pty.sid); }

bool ConfirmAnswerIsYes(std::string_view answer) {
  const std::string a = base::strings::TrimSpace(answer);
  return base::strings::EqualFold(a, "y") || base::strings::EqualFold(a, "yes");
}

route::AuthState PickerRouteAuth(const client_auth::AuthState& a) {
  return route::AuthState{.user = a.user, .signers = a.signers, .origin = a.origin};
}

// Looks at the first signer alone. The empty result for a missing or null signer cannot pass for
// ownership, because TakeoverQuestion compares non-empty fingerprints.
std::string OwnFP(const client_auth::AuthState& auth) {
  if (auth.signers.empty() || auth.signers.front() == nullptr) return {};
  return client_auth::FingerprintSHA256(auth.signers.front()->Public());
}

std::string TakeoverQuestion(std::string_view own_fp, const protocol::SessionInfo& s) {
  if (!s.connected || !s.connections.empty()) return {};
  // Without the emptiness check, a session with no recorded fingerprint and a device with no
  // signer would compare equal as two empty strings, and the question would be skipped.
  if (!s.attached_fp.empty() && s.attached_fp == own_fp) return {};
  if (s.attached_by.empty()) return "session in use by another client — take over?";
  std::string holder = s.attached_by;
  if (!s.attached_kind.empty()) holder += " (" + s.attached_kind + ")";
  return "session in use by " + holder + " — take over?";
}

list_frame::FrameBox ConfirmBox(std::string title, std::string panel_line, std::string_view action, int tone) {
  list_frame::FrameBox box;
  box.title_text = std::move(title);
  // Empty text adds no line at all, not a blank one; TakeoverBox relies on this for a box that is
  // just a title and its keys.
  if (!panel_line.empty()) box.panel_lines.push_back(std::move(panel_line));
  box.bottom_label = view_style::Key(action, "y") + " · " + view_style::Key("keep", "esc");
  box.tone = tone;
  return box;
}

list_frame::FrameBox TakeoverBox(std::string question) {
  return ConfirmBox(std::move(question), "", "take over", list_frame::kAccent);
}

// The panel line is not wrapped in Dimmed as in the other boxes, since StopConsequence mixes dim
// and red and sets its own colours.
list_frame::FrameBox StopBox(std::string_view user, int64_t now, const vantel::picker::Entry& e) {
  return ConfirmBox("stop session " + RowLabel(e), StopConsequence(user, now, e), "stop", list_frame::kAlert);
}

list_frame::FrameBox PurgeBox(const vantel::picker::Entry& e) {
  return ConfirmBox("purge session " + RowLabel(e), Dimmed(PurgeConsequence(e)), "purge", list_frame::kAlert);
}

list_frame::FrameBox PurgeDetachedBox(const vantel::picker::Entry& e) {
  return ConfirmBox("purge the local record " + RowLabel(e), Dimmed("its remote session is gone"), "purge",
                    list_frame::kAlert);
}

list_frame::FrameBox RestartBox(const vantel::picker::Entry& e) {
  return ConfirmBox("restart session " + RowLabel(e), Dimmed("the program restarts in the same session"), "restart",
                    list_frame::kAccent);
}

list_frame::FrameBox AdoptBox(std::string_view instance, std::string_view box_name) {
  return ConfirmBox("adopt devbox " + std::string(instance), Dimmed("into box " + std::string(box_name)), "adopt",
                    list_frame::kAlert);
}

// Whole units, rounded down: 3599 seconds is 59m, 86399 is 23h and 86400 is 1d. Days are tested
// before the hours at the end, which would otherwise take long uptimes too.
std::string UptimeText(int64_t seconds) {
  if (seconds < 60) return "under a minute";
  if (seconds < 3600) return std::to_string(seconds / 60) + "m";
  if (seconds >= 86400) return std::to_string(seconds / 86400) + "d";
  return std::to_string(seconds / 3600) + "h";
}

std::string ProgramFact(std::string_view harness, std::string_view dir) {
  // The cleaned name decides what is shown, so the emptiness tests below see what would reach the
  // terminal. An escape byte in the name comes out as a question mark.
  const std::string p = display_text::Clean(harness);
  if (dir.empty()) return p;
  if (!p.empty()) return p + " in " + std::string(dir);
  return "in " + std::string(dir);
}

std::string StopFacts(std::string_view user, int64_t now, const vantel::picker::Entry& e) {
  std::vector<std::string> facts;
  // The directory text is relative to the user's home: for alice, /home/alice/src/app becomes
  // ~/src/app.
  std::string program = ProgramFact(e.pty.harness, session::SessionDirText(e.pty.cwd, user));
  if (!program.empty()) facts.push_back(std::move(program));
  // An unset start time or one ahead of now gives no uptime, so a clock that disagrees cannot
  // yield a negative age. With now at 1000000 and a start at 992800 the difference is 7200, shown
  // as "running 2h".
  if (e.pty.created_at > 0 && e.pty.created_at <= now) facts.push_back("running " + UptimeText(now - e.pty.created_at));
  return base::strings::Join(facts, " · ");
}

std::string StopConsequence(std::string_view user, int64_t now, const vantel::picker::Entry& e) {
  std::string facts = StopFacts(user, now, e);
  // The separator is added just when facts precede it, so the line does not open with a dot.
  if (!facts.empty()) facts += " · ";
  if (e.pty.viewers <= 0) return Dimmed(facts + "the session ends on the gateway");
  const std::string viewers =
      e.pty.viewers == 1 ? "1 viewer attached" : std::to_string(e.pty.viewers) + " viewers attached";
  // The reset that ends the red part ends dim as well, so the text on either side is dimmed in its
  // own run.
  return Dimmed(facts) + std::string(kViewersRed) + viewers + std::string(kActionReset) + Dimmed(" — they lose it too");
}

std::string PurgeConsequence(const vantel::picker::Entry& e) {
  // Being in use outranks having a record: an entry with both gets this text, as the loss to
  // another client matters more to the person answering.
  if (e.InUse()) return "it is in use by another client — ends it and forgets it";
  if (e.HasRecord()) return "ends it and forgets it — gateway, this device, the list";
  return "removes it from the gateway";
}

std::string RouteLineFor(const std::optional<RouteTag>& tag) {
  // A relay label without a gateway gives an empty line too.
  if (!tag || !tag->gateway_set) return {};
  std::string gw = tag->gateway_name;
  if (gw.empty()) {
    gw = tag->gateway_key;
    // Just a bare key is cut, not a configured name. 0123456789abcdef becomes 01234567, while
    // 0123456789abcdeg stays whole because g is no hex digit.
    if (gw.size() > 8 && IsHexKey(gw)) gw.resize(8);
  }
  if (!tag->relay_label.empty()) return tag->relay_label + " → " + gw;
  return gw;
}

std::vector<vantel::picker::Entry> JoinEntries(const std::vector<local_session::Meta>& records,
                                               const std::vector<protocol::SessionInfo>& sessions) {
  // The map and the set below hold views and pointers into the two argument vectors, which stay
  // unchanged for the whole call.
  std::map<std::string_view, const protocol::SessionInfo*> by_sid;
  // If a sid appears twice in sessions, emplace keeps the first one for the join.
  for (const auto& s : sessions) by_sid.emplace(s.sid, &s);
  std::set<std::string_view> taken;
  std::vector<vantel::picker::Entry> out;
  out.reserve(records.size() + sessions.size());
  for (const auto& r : records) {
    vantel::picker::Entry e;
    auto it = by_sid.find(r.PtySid);
    if (it != by_sid.end()) {
      e.pty = *it->second;
      e.pty_found = true;
    } else {
      // The daemon did not list this record's session. The sid is kept for the label and for
      // removal, and pty_found stays false, which sends a purge to PurgeDetached and makes stop
      // and restart refuse.
      e.pty.sid = r.PtySid;
    }
    e.local_id = r.LocalID;
    e.name = r.Name;
    e.created_at = r.CreatedAt;
    e.last_used_at = r.LastUsedAt;
    // The view points into the record, not into e, so moving e on the next line leaves it valid.
    taken.insert(r.PtySid);
    out.push_back(std::move(e));
  }
  for (const auto& s : sessions) {
    // Sessions already joined to a record are skipped, so one with a record does not show up a
    // second time.
    if (taken.contains(s.sid)) continue;
    vantel::picker::Entry e;
    e.pty = s;
    e.pty_found = true;
    out.push_back(std::move(e));
  }
  vantel::picker::SortEntries(out);
  return out;
}

// ---- steps

PickerActionSteps& ActivePickerActionSteps() {
  // Allocated once and not destroyed, so the steps stay usable while other static objects are torn
  // down at exit.
  static PickerActionSteps* steps = new PickerActionSteps(DefaultPickerActionSteps());
  return *steps;
}

// Leaves confirm unset; until a caller sets it, Confirm answers no.
PickerActionSteps DefaultPickerActionSteps() {
  PickerActionSteps s;
  s.spin = [](std::function<purge::Result()> work, const std::function<void(int64_t)>& frame,
              const base::Chan<std::string>* keys) {
    return session_flow::spinUntilDiscarding<purge::Result>(std::move(work), frame, keys);
  };
  s.now = [] { return static_cast<int64_t>(std::time(nullptr)); };
  return s;
}

// The active steps are saved by the initializer before the body overwrites them. The argument is
// built earlier still, so a caller may start from a copy of the outer steps. Nested scopes must
// end in reverse order for the restore to be right.
ScopedPickerActionSteps::ScopedPickerActionSteps(PickerActionSteps steps) : saved_(ActivePickerActionSteps()) {
  ActivePickerActionSteps() = std::move(steps);
}
ScopedPickerActionSteps::~ScopedPickerActionSteps() { ActivePickerActionSteps() = std::move(saved_); }

// ---- the actions

bool OkToAttach(std::string_view own_fp, const protocol::SessionInfo& session) {
  std::string q = TakeoverQuestion(own_fp, session);
  if (q.empty()) return true;
  return Confirm(TakeoverBox(std::move(q)));
}

std::optional<vantel::picker::Entry> RowEntry(vantel::picker::Model& m) {
  if (m.OnAuth()) return std::nullopt;
  auto [e, on_new] = m.Selected();
  // The new-session row and a list with nothing selected have no entry. The caller gets its own
  // copy, which stays valid after the model drops the row.
  if (on_new || m.SelectedEntryIndex() < 0) return std::nullopt;
  return e;
}

bool RowVerb(char key, PickerActionEnv& env, vantel::picker::Model& m) {
  switch (key) {
    case 'p': return PurgeEntry(env, m);
    case 's': return StopEntry(env, m);
    case 't': return RestartEntry(env, m);
    default: return false;
  }
}

bool StopEntry(PickerActionEnv& env, vantel::picker::Model& m) {
  std::optional<vantel::picker::Entry> e = RowEntry(m);
  if (!e) return false;
  return SidVerb(env, m, "stop", "session.close", StopBox(env.auth.user, Now(), *e), "stopped", true);
}

bool RestartEntry(PickerActionEnv& env, vantel::picker::Model& m) {
  std::optional<vantel::picker::Entry> e = RowEntry(m);
  if (!e) return false;
  return SidVerb(env, m, "restart", "session.restart", RestartBox(*e), "restarted", false);
}

bool PurgeEntry(PickerActionEnv& env, vantel::picker::Model& m) {
  std::optional<vantel::picker::Entry> e = RowEntry(m);
  if (!e) return false;
  // A row without a remote session gets its own question and runs without the spinner.
  if (!e->pty_found) return PurgeDetached(env, m, *e);
  if (!Confirm(PurgeBox(*e))) return false;
  purge::Result r = PurgeWithProgress(env, m, *e);
  return ApplyPurgeResult(env, m, *e, r);
}

namespace {

// Takes no model, which is what lets PurgeWithProgress run it on another thread.
purge::Result RunPurge(const PickerActionEnv& env, const vantel::picker::Entry& e) {
  return purge::PurgeSession(purge::PinnedControl(env.socket, PickerRouteAuth(env.auth)), env.gw_fp, env.auth.user,
                             e);
}

}  // namespace

bool PurgeDetached(PickerActionEnv& env, vantel::picker::Model& m, const vantel::picker::Entry& e) {
  if (!Confirm(PurgeDetachedBox(e))) return false;
  purge::Result r = RunPurge(env, e);
  if (r.Err) {
    // The prefix tells the two cases apart: a record without a sid is merely deleted, one with a
    // sid is purged.
    m.notice = (e.pty.sid.empty() ? "delete: " : "purge: ") + r.Err.Text();
    return true;
  }
  if (!e.pty.sid.empty()) {
    m.RemoveSid(e.pty.sid);
    m.notice = "purged the local record " + RowLabel(e);
  } else {
    // Without a sid the selection is the one handle on the row, so e must still be the selected
    // entry here.
    m.DropSelectedRecord();
    m.notice = "purged the local record " + e.local_id;
  }
  return true;
}

purge::Result PurgeWithProgress(PickerActionEnv& env, vantel::picker::Model& m, const vantel::picker::Entry& e) {
  m.purging = vantel::picker::Purging{.sid = e.pty.sid, .spinner = "", .question = "purge session " + RowLabel(e)};
  m.notice.clear();
  const PickerActionSteps& steps = ActivePickerActionSteps();
  auto frame = [&](int64_t i) {
    m.purging.spinner = std::string(kSpinnerGold) + std::string(kSpinnerFrames[i % 10]) + std::string(kActionReset);
    if (env.redraw) env.redraw();
  };
  // The work gets its own copies, so it does not share env or the entry with the frame callback
  // that runs meanwhile.
  const PickerActionEnv work_env = env;
  const vantel::picker::Entry work_entry = e;
  auto work = [work_env, work_entry] { return RunPurge(work_env, work_entry); };
  // A run without an input channel passes null, and then there are no chunks to discard.
  const base::Chan<std::string>* keys = env.keys.IsNil() ? nullptr : &env.keys;
  purge::Result r = steps.spin ? steps.spin(work, frame, keys)
                               : session_flow::spinUntilDiscarding<purge::Result>(work, frame, keys);
  // Cleared whatever the result, before the caller applies it, so the row does not keep a spinner
  // after a failure.
  m.purging = vantel::picker::Purging{};
  // Keys typed during the wait must not act on the row that moves up into the purged one's place.
  if (env.flush_keys) env.flush_keys();
  return r;
}

bool ApplyPurgeResult(PickerActionEnv& env, vantel::picker::Model& m, const vantel::picker::Entry& e,
                      const purge::Result& r) {
  // Tested before Err, so a vanished session is cleaned up and not reported as an error.
  if (r.Gone) return ForgetVanished(env, m, e);
  if (r.Err) {
    if (r.FailedStep == purge::kStepClose) {
      // The close itself failed, so the row is left unchanged and the purge can be tried again.
      m.notice = "purge: could not close it — " + verb_kit::ClassifyChainError(r.Err);
    } else if (r.FailedStep == purge::kStepRecords) {
      // The failure lies in the local records, so the row is marked purged and kept, with the
      // error beside it.
      m.MarkPurged(r.Sid);
      m.notice = "purge: " + r.Err.Text();
    } else {
      // A failure in a step other than close or records: the row shows as stopped and stays in the
      // list.
      m.MarkStopped(r.Sid);
      m.notice = "purge: " + verb_kit::ClassifyChainError(r.Err);
    }
    return true;
  }
  if (!r.Sid.empty()) m.RemoveSid(r.Sid);
  m.notice = DoneNotice("purged", r.Sid);
  return true;
}

bool ForgetVanished(PickerActionEnv& env, vantel::picker::Model& m, const vantel::picker::Entry& e) {
  if (e.HasRecord()) {
    // The records go first. If that fails the row stays, so a record still on disk does not drop
    // out of sight.
    if (base::Error err = purge::RemoveRecords(env.gw_fp, env.auth.user, e)) {
      m.notice = "purge: " + err.Text();
      return true;
    }
  }
  if (!e.pty.sid.empty()) {
    m.RemoveSid(e.pty.sid);
  } else {
    m.DropSelectedRecord();
  }
  m.notice = RowLabel(e) + " session purged — the gateway no longer has it";
  return true;
}

// ---- create

namespace {

std::pair<std::uint16_t, std::uint16_t> SessionSize() {
  base::Result<terminal_io::WinSize> ws = terminal_io::Size(term_out::outputTerminalFd());
  // 80 by 24 stands in when the size cannot be read or a dimension is not positive, as when the
  // output is no terminal.
  if (!ws || ws->cols <= 0 || ws->rows <= 0) return {80, 24};
  return {static_cast<std::uint16_t>(ws->cols), static_cast<std::uint16_t>(ws->rows)};
}

base::Result<std::string> NewOnFreshStream(const std::string& socket, const client_auth::AuthState& auth,
                                           bool vudo) {
  VANTEL_ASSIGN_OR_RETURN(route::OpenedStream opened, route::openPreferredStreamV(socket, PickerRouteAuth(auth)));
  auto [cols, rows] = SessionSize();
  base::Result<std::string> sid = route::newSession(*opened.stream, cols, rows, vudo);
  // Closed before the result is looked at, so a refused request releases the stream as well.
  opened.stream->Close();
  return sid;
}

}  // namespace

base::Result<CreatedSession> CreatePickerSession(const std::string& socket, const client_auth::AuthState& auth) {
  VANTEL_ASSIGN_OR_RETURN(route::OpenedStream opened, route::openPreferredStreamV(socket, PickerRouteAuth(auth)));
  // The daemon states its preference in the hello of the stream just opened, so the first attempt
  // follows it.
  const bool vudo = opened.hello.vudoFirst;
  auto [cols, rows] = SessionSize();
  base::Result<std::string> sid = route::newSession(*opened.stream, cols, rows, vudo);
  opened.stream->Close();
  if (sid) return CreatedSession{.sid = *sid, .note = ""};
  // Other errors go back unchanged. The retry uses a new stream, since this one is closed, and if
  // it fails too its error is the one returned.
  if (!attach_ends::ShouldFallBack(vudo, vudo, sid.error())) return sid.error();
  VANTEL_ASSIGN_OR_RETURN(std::string plain, NewOnFreshStream(socket, auth, false));
  return CreatedSession{.sid = std::move(plain), .note = std::string(attach_ends::kVudoFallbackNote)};
}

// ---- adopt

std::string PickerAdopt(const std::string& gw_fp) {
  client_config::Config cfg;
  // The verbs' loader (a missing file is the empty record), as adoption has it.
  if (base::Error err = box_adopt::AdoptStepsNow().load(cfg)) return "adopt: " + err.Text();
  const std::string instance = local_session::routeInstanceFrom(gw_fp, cfg);
  constexpr std::string_view kNothing = "this session's devbox is not unorganized — nothing to adopt";
  // Nothing to adopt when the route has no known instance or when a box already holds that
  // instance. A second press after a successful adoption therefore ends here.
  if (instance.empty() || cfg.ResolveBox(gw_fp, instance) != nullptr) return std::string(kNothing);
  // The route's owner is looked up by gateway fingerprint, apart from the instance: a box can own
  // the route and not yet list the instance, which is the case adoption is for.
  const client_config::BoxPref* box = cfg.BoxFor(gw_fp);
  if (box == nullptr) {
    return "adopt: no box owns this route — " + std::string(build_channel::Names().Client) + " box adopt " + instance +
           " <box>";
  }
  const char* bound = std::getenv("LOOP_BOUND_PROJECT");
  // Set but empty counts as unset. The test comes before the question, so a bound session is
  // refused without being asked.
  if (bound != nullptr && *bound != '\0') {
    return "adopt: LOOP_BOUND_PROJECT is set — a loop-bound session never changes access";
  }
  const std::string box_name = display_text::Clean(verb_kit::TrellBoxGroupName(*box, cfg));
  // Declining gives an empty notice, so nothing is shown.
  if (!Confirm(AdoptBox(instance, box_name))) return {};
  // The box is named by its ID; the cleaned display name serves the texts alone.
  if (base::Error err = box_adopt::AdoptInstance(instance, box->ID)) return "adopt: " + err.Text();
  return "adopted " + instance + " into " + box_name;
}

}  // namespace vantel::app::picker
