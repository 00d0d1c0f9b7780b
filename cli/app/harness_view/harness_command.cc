/*
 * Checks and resolves the composer's harness commands and answers with a feedback string, where
 * empty means there is nothing to report. A command goes through composedView first; /harness then
 * runs through composedHarness into a step or a jump, and both end in postViewSwap, so
 * s.harness.shown has not changed yet when they return. Plain lines go through sendComposedText,
 * which first uses up any draft staged by draftGrantedText and otherwise sends a message. The
 * shown harness is an atomically loaded shared pointer that a function keeps in a local while it
 * works on it.
 */
#include "cli/app/harness_view/harness_command.h"

#include <algorithm>
#include <utility>

#include "base/strings.h"
#include "base/utf8.h"
#include "cli/app/attach/attach_features.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/attach_take.h"
#include "cli/app/harness_acp_view/harness_acp_prompt.h"
#include "cli/app/harness_acp_view/harness_acp_view.h"
#include "cli/app/composer/composer_dispatch.h"
#include "cli/app/harness_view/harness_view.h"
#include "cli/app/harness_view/harness_view_swap.h"
#include "cli/app/history/history_pager_ui.h"
#include "cli/app/message_feed/message_feed.h"
#include "cli/internal/routes/client_auth/sshkey.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/composing/cmd_parse/cmd_parse.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/harnesses/harness_client/harness_client.h"
#include "cli/internal/messages/message_client/client.h"
#include "cli/internal/harnesses/harness_text/harness_text.h"
#include "core/protocol/address.h"
#include "core/protocol/harness_ref.h"

namespace vantel::app::harness_view {

namespace {

constexpr std::string_view kNoneShownYet = "no harness shown yet — /harness";
constexpr int kHistoryLines = 10000;
constexpr std::size_t kShownIDChars = 6;

// The part of a ref after its first slash.
std::string_view AfterSlash(std::string_view ref) {
  const std::size_t slash = ref.find('/');
  // A ref with no slash comes back whole, and "p/x/y" gives "x/y". The view points into the
  // caller's string, so it must not outlive it.
  return slash == std::string_view::npos ? ref : ref.substr(slash + 1);
}

std::string NoHarness(std::string_view query) {
  return "! no harness " + display_text::Clean(query) + " on this gateway";
}

// The client of the shown harness, else a fresh one of the attach.
std::shared_ptr<const harness_client::Client> ClientFor(AttachSession& s) {
  // A shown harness may carry no client, so both the record and its client are tested before the
  // attach's own is used.
  if (std::shared_ptr<ShownHarness> h = s.harness.shown.load(); h && h->client) return h->client;
  return harnessClient(s);
}

// A feedback line keeps the composer open and empty, except in view mode,
// whose draft box shows it itself.
Composed InBox(AttachSession& s, Composed c) {
  // Empty feedback means the command succeeded, and then the composer is left to close as usual.
  if (!c.feedback.empty() && !s.view.is_active.load()) composer::keepComposerAfterCommand(s, c.feedback);
  return c;
}

}  // namespace

// Both composedView and keepsComposerOpenNow ask this, so an action added here is refused and also
// leaves the composer open to show the refusal.
bool refusedWhileShown(int action) {
  switch (action) {
    case session::kActionRestart:
    case session::kActionRename:
    case session::kActionClear:
    case session::kActionUpload:
    case session::kActionDownload:
    case session::kActionChat:
    case session::kActionTake:
    case session::kActionWriter:
    case session::kActionCommands:
    case session::kActionActivity:
      return true;
    default:
      return false;
  }
}

std::optional<Composed> composedView(AttachSession& s, int action, const std::string& arg) {
  const bool shown = s.harness.shown.load() != nullptr;
  if (action == session::kActionBack) {
    if (!shown) return Composed{session::kActionNone, "already on this session"};
    // The view does not change here; the empty Composed below marks the command as handled, while
    // nullopt would pass it on to the composer's table.
    postViewSwap(s, "", false, /*back=*/true, false);
    return Composed{};
  }
  // This stands before the test for a shown harness because /harness must also work from the
  // session, where it brings up the first one.
  if (action == session::kActionHarness) return composedHarnessInBox(s, arg);
  if (!shown) return std::nullopt;
  if (refusedWhileShown(action)) return Composed{session::kActionNone, std::string(kNotWhileShown)};
  if (action == session::kActionRelease) {
    postViewSwap(s, "", false, false, /*release=*/true);
    return Composed{};
  }
  return std::nullopt;
}

Composed composedHarness(AttachSession& s, const std::string& arg) {
  if (arg.empty()) return {session::kActionNone, s.harness.hooks.run_picker(s)};
  // The two words match exactly, so "NEXT" falls through to the jump and is refused there as no
  // ref.
  if (arg == "next" || arg == "prev") return {session::kActionNone, stepHarness(s, arg == "next")};
  return {session::kActionNone, jumpToHarness(s, arg)};
}

Composed composedHarnessInBox(AttachSession& s, const std::string& arg) {
  return InBox(s, composedHarness(s, arg));
}

std::string jumpToHarness(AttachSession& s, const std::string& ref) {
  // The parse needs no connection, so malformed text such as "web" is refused before a client is
  // made or the daemon asked.
  if (!protocol::ParseHarnessRef(ref).ok()) return NoHarness(ref);
  base::Result<protocol::HarnessInfo> found = ClientFor(s)->Resolve(ref);
  if (!found.ok()) return harnessCommandRefusal(ref, found.error());
  // The ref posted is the one the lookup returned, not the text that was typed.
  postViewSwap(s, found->harness, /*view=*/false, false, false);
  return {};
}

std::string stepHarness(AttachSession& s, bool next) {
  const std::shared_ptr<ShownHarness> shown = s.harness.shown.load();
  std::string base;
  if (shown) {
    base = shown->ref;
  } else if (std::shared_ptr<const std::string> last = s.harness.last_shown.load()) {
    base = *last;
  }
  base::Result<protocol::HarnessRef> parsed = protocol::ParseHarnessRef(base);
  // An empty base means nothing is shown and nothing was before. The parsed ref may be read only
  // after this check has passed.
  if (base.empty() || !parsed.ok()) return std::string(kNoneShownYet);
  base::Result<std::vector<protocol::HarnessInfo>> list = ClientFor(s)->List(parsed->project);
  if (!list.ok()) return harnessCommandRefusal(base, list.error());
  const std::vector<std::string> refs = projectHarnessRefs(*list, parsed->project);
  // stepHarnessRef reads front() and back(), so an empty list has to be answered before it is
  // called.
  if (refs.empty()) return "! no harnesses in " + display_text::Clean(parsed->project) + " on this gateway";
  // The last shown harness only supplies the project. With nothing shown the step starts at an end
  // of the list: after p/b in p/a, p/b, p/c, next gives p/a and prev gives p/c.
  const std::string current = shown ? base : std::string();
  const std::string chosen = stepHarnessRef(refs, current, next);
  // A step comes back to its start only when the list holds that one ref. If the shown harness has
  // left the list, the chosen ref differs and is posted even when it is the only one.
  if (shown && chosen == current) {
    return display_text::Clean(AfterSlash(current)) + " is the only harness in " +
           display_text::Clean(parsed->project);
  }
  postViewSwap(s, chosen, /*view=*/false, false, false);
  return {};
}

Composed composedSwitch(AttachSession& s, const std::string& arg) {
  if (arg.empty()) return composer::RunProcessHook(s, session::kActionSwitch, arg);
  // The slash alone decides the route; "2025-01-01-demo/" also goes to the jump, whose parse
  // refuses it.
  if (arg.find('/') != std::string::npos) return InBox(s, {session::kActionNone, jumpToHarness(s, arg)});
  return InBox(s, {session::kActionNone, std::string(kSwitchTakesHarness)});
}

std::string harnessCommandRefusal(std::string_view query, const base::Error& err) {
  // The typed and sentinel errors are tested before the fallback, which would otherwise print
  // their raw text.
  if (const harness_client::AmbiguousError* amb = base::As<harness_client::AmbiguousError>(err)) {
    std::vector<std::string> names;
    names.reserve(amb->Names.size());
    // Names are shown without their project: matches demo/web and demo/wiki read "! 2 harnesses
    // match: web, wiki".
    for (const std::string& n : amb->Names) names.push_back(display_text::Clean(AfterSlash(n)));
    return "! " + std::to_string(amb->Names.size()) + " harnesses match: " + base::strings::Join(names, ", ");
  }
  if (base::Is(err, harness_client::kErrTooOld)) {
    return "! this " + std::string(build_channel::Names().Daemon) + " predates harness verbs";
  }
  if (base::Is(err, harness_client::kErrNoSuchHarness)) return NoHarness(query);
  return "! " + display_text::Clean(err.Text());
}

std::vector<std::string> projectHarnessRefs(const std::vector<protocol::HarnessInfo>& list, std::string_view project) {
  std::vector<std::string> out;
  for (const protocol::HarnessInfo& info : list) {
    base::Result<protocol::HarnessRef> parsed = protocol::ParseHarnessRef(info.harness);
    // The whole project must be equal, so "2025-01-01-demox/api" does not count towards
    // "2025-01-01-demo".
    if (parsed.ok() && parsed->project == project) out.push_back(info.harness);
  }
  // stepHarnessRef searches by bisection and depends on this order.
  std::sort(out.begin(), out.end());
  return out;
}

std::string stepHarnessRef(const std::vector<std::string>& sorted, std::string_view current, bool next) {
  const auto at = std::lower_bound(sorted.begin(), sorted.end(), current);
  // lower_bound gives the first ref not below current, which need not be current itself: "p/bb"
  // lands on "p/c". The equality test keeps that neighbour from being taken for the current one.
  if (at == sorted.end() || *at != current) return next ? sorted.front() : sorted.back();
  const std::size_t i = static_cast<std::size_t>(at - sorted.begin());
  const std::size_t n = sorted.size();
  // Adding n before subtracting keeps the unsigned index from wrapping below zero: with i = 0 and
  // n = 3, prev gives 2 % 3 = 2, the last.
  return sorted[next ? (i + 1) % n : (i + n - 1) % n];
}

bool keepsComposerOpenNow(AttachSession& s, const std::string& line) {
  if (cmd_parse::KeepsComposerOpen(line)) return true;
  if (!s.harness.shown.load()) return false;
  base::Result<cmd_parse::Parsed> p = cmd_parse::Parse(line);
  // A line that fails to parse or holds no command leaves the composer open, like a message.
  if (!p.ok() || p->kind == cmd_parse::KindNone) return true;
  return refusedWhileShown(cmd_parse::ActionOf(p->kind));
}

std::string shownMessageID(std::string_view id) {
  // Cleaning comes before counting, so the limit applies to the characters that are really
  // displayed.
  const std::string clean = display_text::Clean(id);
  if (base::utf8::RuneCount(clean) <= kShownIDChars) return clean;
  std::size_t at = 0;
  // The cut adds up the byte sizes of six characters, so it never splits one: six two-byte letters
  // end at byte 12. The count above guarantees that there are enough to decode.
  for (std::size_t n = 0; n < kShownIDChars; ++n) at += base::utf8::DecodeRune(std::string_view(clean).substr(at)).size;
  return clean.substr(0, at) + "…";
}

std::string messageHarness(AttachSession& s, const std::string& line) {
  const std::shared_ptr<ShownHarness> shown = s.harness.shown.load();
  if (!shown) return {};
  if (shown->acp) return harness_acp_view::MessageACPHarness(s, shown->acp, line);
  const std::string to = protocol::Address{.tag = std::string(protocol::kTagHarness), .name = shown->ref}.String();
  base::Result<protocol::MessageSendResponse> sent =
      message_feed::DeskClient(s)->Send(protocol::MessageSendRequest{.to = to, .body = line});
  if (!sent.ok()) {
    // The line is put back only on this failure path, so the user can send it again without
    // retyping.
    composer::keepComposerLine(s, line);
    return "✗ message: " + display_text::Clean(sent.error().Text());
  }
  std::string out = "✓ message " + shownMessageID(sent->id) + " sent to " + display_text::Clean(to);
  if (!sent->state.empty()) out += " · " + display_text::Clean(sent->state);
  return out;
}

std::optional<std::string> sendComposedText(AttachSession& s, const std::string& line) {
  // The order matters: takesStagedKeys uses up the draft, so it is asked once per line and only
  // while a harness is shown.
  if (!s.harness.shown.load() || takesStagedKeys(s, line)) return std::nullopt;
  return messageHarness(s, line);
}

base::Result<history_pager::Pager> harnessHistoryPager(const ShownHarness& h, int width, int height) {
  if (!h.client) return base::MakeError("harness: no client");
  base::Result<protocol::HarnessReadResponse> read = h.client->Read(h.ref, kHistoryLines, /*raw=*/true);
  if (!read.ok()) return base::MakeError(display_text::Clean(read.error().Text()));
  return history_pager::Pager::NewFromRaw(history::pagerRawBytes(read->raw), width, height);
}

compose_box::Model withShownTarget(AttachSession& s, compose_box::Model m) {
  const std::shared_ptr<ShownHarness> shown = s.harness.shown.load();
  if (!shown) return m;
  const protocol::HarnessInfo info = infoOrRef(*shown);
  m.Target = compose_box::TargetLabel{.Ref = display_text::Clean(shown->ref),
                                      .View = s.wgate.state() != write_gate::State::kWriting,
                                      .Unread = unreadMessages(s),
                                      .State = harness_text::HarnessStateText(info)};
  // The session's own facts are not the harness's.
  m.Name.clear();
  m.ShortID.clear();
  m.History.clear();
  m.HistoryLevel = 0;
  m.Uptime = attach::ActiveAttachFeatures().UptimeTag(info.started_at, s.stream.clock->Now());
  // This runs before the ended check, so the ended texts below replace whatever status and hint it
  // set.
  if (shown->acp) m = harness_acp_view::ACPTarget(s, *shown, std::move(m));
  if (shown->ended.load()) {
    // The daemon closed the harness and nothing redials it: the bar and the
    // footer name the way out, not a reconnect or a send that cannot come.
    m.Status = "waiting for /back";
    m.StatusSGR.clear();
    m.Spinner.clear();
    m.DockHint = "/back returns to the session · /harness shows another";
    return m;
  }
  // A hint that is already set wins here, whereas the ended branch overwrites it.
  if (m.DockHint.empty()) m.DockHint = "enter sends a message to " + name(shown->ref) + " · ctrl+] → harness";
  return m;
}

write_gate::Writer paneWriterNow(AttachSession& s) {
  if (const std::shared_ptr<ShownHarness> shown = s.harness.shown.load()) {
    // The refresh has to come before writer(), which answers from the same record.
    refreshInfo(*shown);
    return writer(*shown);
  }
  base::Result<protocol::SessionInfo> info = attach::AttachTakeIO(s).info();
  const std::shared_ptr<const client_auth::AuthState> a = attach::CurrentAuth(s);
  // The signers are tested for emptiness before front() is read; without one the fingerprint stays
  // empty.
  const std::string fp =
      a && !a->signers.empty() ? client_auth::FingerprintSHA256(a->signers.front()->Public()) : std::string();
  return write_gate::ResolvePane(fp, "tui", /*skip=*/false, info.ok() ? *info : protocol::SessionInfo{}).first;
}

std::string draftGrantedText(AttachSession& s, const std::string& draft) {
  const std::shared_ptr<ShownHarness> shown = s.harness.shown.load();
  if (!shown) return "write mode — your draft is in the box, ⏎ sends it";
  // The draft is kept on this harness's record, so a different record shown later does not see it.
  shown->staged.store(std::make_shared<const std::string>(draft));
  return "✦ you are writing " + name(shown->ref) + " — your draft is in the box, enter types it into the harness";
}

bool takesStagedKeys(AttachSession& s, const std::string& line) {
  const std::shared_ptr<ShownHarness> shown = s.harness.shown.load();
  if (!shown) return false;
  // The exchange reads and clears in one step, so a draft can match only once. With "ls" staged,
  // entering "ls -l" answers false and also drops the "ls".
  const std::shared_ptr<const std::string> staged = shown->staged.exchange(nullptr);
  return staged && *staged == line;
}

}  // namespace vantel::app::harness_view
