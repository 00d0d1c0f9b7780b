/*
 * Turns the end of an attach into a short block of text and holds it until it is printed.
 * RecordExitSummary drives the work: it classifies the ending, finds the route, fills an
 * ExitSummaryInput, composes the text and puts it in one process-wide slot. PrintExitSummaryTo
 * later reads that slot, so recording has to come first; with an empty slot it writes nothing. The
 * composing functions take the current time from their input and not from a clock, which lets a
 * test fix the text exactly.
 */
#include "cli/app/attach_ends/exit_summary.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "base/fd.h"
#include "base/format.h"
#include "base/strings.h"
#include "cli/app/attach/attach_session.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/sessions/flow_errors/flow_errors.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "cli/internal/routes/route/route.h"
#include "cli/internal/routes/route/ssh_route.h"
#include "cli/internal/routes/route/stream.h"
#include "cli/internal/sessions/session_row/session_row.h"

namespace vantel::app::attach_ends {
namespace {

// The last summary recorded; printed once at the end of a clean run.
std::atomic<std::shared_ptr<const std::string>>& Recorded() {
  // Starts out null, meaning nothing recorded. A reader loads its own shared_ptr, so the text it
  // holds stays alive even if a later store replaces it.
  static std::atomic<std::shared_ptr<const std::string>> slot;
  return slot;
}

// Set by the run command, which stops the daemon it started (and removes
// its HOME) once the client leaves: a session left running would be a
// promise the run breaks.
constexpr const char* kSessionEndsWithRunEnv = "VANTEL_RUN_ENDS_SESSION";

// The outcomes where the client left by choice. kLost is not among them, so a lost session still
// gets a resume command under the run command.
bool LeftRunning(ExitOutcome o) { return o == ExitOutcome::kDetached || o == ExitOutcome::kQuit; }

std::string_view OutcomeText(ExitOutcome o, bool ends_with_run) {
  // Checked before the switch so that only these two outcomes change their wording; an exited
  // session reads the same with or without the run command.
  if (ends_with_run && o == ExitOutcome::kDetached) return "detached — the session ends with this run";
  if (ends_with_run && o == ExitOutcome::kQuit) return "quit — the session ends with this run";
  switch (o) {
    case ExitOutcome::kDetached:
      return "detached — the session keeps running";
    case ExitOutcome::kQuit:
      return "quit — the session keeps running";
    case ExitOutcome::kExited:
      return "session exited";
    case ExitOutcome::kClosed:
      return "session closed";
    case ExitOutcome::kLost:
      return "session lost — attach to restore";
  }
  return {};
}

// Counts bytes. substr clamps the length, so a shorter id comes back whole and an empty one stays
// empty.
std::string First8(std::string_view s) { return std::string(s.substr(0, 8)); }

// True for an empty string as well; the caller tests the length first.
bool AllHex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

std::string ResumeWord(std::string_view word) {
  // The base quoting leaves '%' and ',' bare; a pasted command takes no
  // chance with a daemon's or relay's text, so only these stay unquoted.
  return base::strings::ShellQuote(word, "._:@/+=-");
}

std::string ExitSummaryInput::Client() const {
  if (!client_name.empty()) return client_name;
  return std::string(build_channel::Names().Client);
}

// Returns unquoted text. The resume command quotes the joined word as a whole, so user "a b" on
// "my box" becomes 'a b@my box'.
std::string ExitSummaryInput::WithUser(std::string_view target) const {
  if (user.empty()) return std::string(target);
  return user + "@" + std::string(target);
}

// Carries its own leading space so it can be appended as is. It serves the command forms that have
// no user@target word.
std::string ExitSummaryInput::UserFlag() const {
  if (user.empty()) return {};
  return " --user " + ResumeWord(user);
}

// A closed session decides the outcome before result is looked at, so an error that came along
// with the close does not change it.
ExitOutcomeResult ExitOutcomeFor(const base::Error& result, bool closed, std::string_view reason) {
  if (closed) {
    if (reason == "closed") return {ExitOutcome::kClosed, true};
    if (reason == "exited" || reason == "shell exited") return {ExitOutcome::kExited, true};
    // A reason not matched above counts as lost, which keeps the resume command in the summary.
    return {ExitOutcome::kLost, true};
  }
  if (!result) return {};
  // Moving to another session or back to the picker leaves this session alone, so both count as a
  // detach.
  if (base::As<flow_errors::SwitchTo>(result) || base::Is(result, flow_errors::ReturnToPicker())) {
    return {ExitOutcome::kDetached, true};
  }
  if (base::Is(result, flow_errors::Quit())) return {ExitOutcome::kQuit, true};
  // Another error records nothing, and a summary stored by an earlier attach stays in the slot.
  return {};
}

// A relay-free route wins over the relay selector. The label is for the reader, while host is the
// word the resume command needs, so the two can differ.
ExitRoute ExitRouteFor(const client_config::Config& cfg) {
  if (std::shared_ptr<route::Route> r = route::relayFreeRoute()) {
    if (r->kind() == route::Kind::kLocal) return {ExitRouteKind::kLocal, r->Name(), {}, {}};
    if (r->kind() == route::Kind::kSSH) {
      std::string label = r->Name();
      if (const client_config::BoxPref* box = cfg.BoxFor(r->Name()); box && !box->Name.empty()) label = box->Name;
      return {ExitRouteKind::kSsh, label, {}, r->Name()};
    }
    // A relay-free route of another kind ends here; it must not be described by the selector's
    // relay.
    return {};
  }
  if (std::shared_ptr<relay_select::Selector> sel = relay_select::Current()) {
    const relay_select::DialTarget tried = sel->lastTried();
    const std::string key = sel->gateway();
    if (!tried.relay.empty() && !key.empty()) {
      std::string name;
      if (const client_config::BoxPref* box = cfg.BoxFor(key)) name = box->Name;
      std::string label = name;
      // Only a long hex key is cut for display. The host field below keeps the full key, or the
      // box's name if it has one.
      if (label.empty()) label = key.size() > 8 && AllHex(key) ? First8(key) : key;
      return {ExitRouteKind::kRelay, label, tried.relay, name.empty() ? key : name};
    }
  }
  return {};
}

// Picks the first non-empty identity of the box, from its own name down to "local". An empty
// result makes ExitResumeCommand use its "ssh host" form.
std::string ExitBoxName(ExitRouteKind kind, std::string_view host, const client_config::Config& cfg) {
  if (kind != ExitRouteKind::kSsh || host.empty()) return {};
  const client_config::BoxPref* box = cfg.BoxFor(host);
  if (box == nullptr) return {};
  if (!box->Name.empty()) return box->Name;
  if (!box->HostFP.empty()) return First8(box->HostFP);
  if (!box->GatewayFP.empty()) return First8(box->GatewayFP);
  if (!box->PinnedHost.empty()) return box->PinnedHost;
  if (!box->SSHHosts.empty()) return box->SSHHosts.front();
  if (box->Local) return "local";
  return {};
}

std::string ExitStatsLine(const ExitSummaryInput& in) {
  std::vector<std::string> parts;
  if (std::string live = LiveTag(in.attached_at, 0, in.now); !live.empty()) parts.push_back("attached " + live);
  if (std::string age = UptimeTag(in.created_at, in.now); !age.empty()) parts.push_back("session age " + age);
  // A lone dash is treated like an empty size, so the line never reads "— output".
  if (!in.size.empty() && in.size != "—") parts.push_back(in.size + " output");
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += " · ";
    out += p;
  }
  return out;
}

// Each route builds the most specific command its fields allow. A case that lacks its host or
// relay breaks out to the plain "-s sid" form at the end, where the user moves into a flag.
std::string ExitResumeCommand(const ExitSummaryInput& in) {
  const std::string c = in.Client();
  const std::string sid = ResumeWord(in.sid);
  auto with_user = [&](std::string_view target) { return ResumeWord(in.WithUser(target)); };
  switch (in.route_kind) {
    case ExitRouteKind::kSsh:
      if (in.host.empty()) break;
      if (!in.box_name.empty()) return c + " " + with_user(in.box_name) + " -s " + sid + " --ssh " + ResumeWord(in.host);
      return c + " ssh " + ResumeWord(in.host) + " -s " + sid + in.UserFlag();
    case ExitRouteKind::kRelay:
      if (!in.host.empty()) {
        std::string out = c + " " + with_user(in.host) + " -s " + sid;
        if (!in.relay.empty()) out += " --quillane " + ResumeWord(in.relay);
        return out;
      }
      if (!in.relay.empty()) return c + " -s " + sid + " --quillane " + ResumeWord(in.relay) + in.UserFlag();
      break;
    case ExitRouteKind::kLocal:
      return c + " " + with_user("local") + " -s " + sid;
    case ExitRouteKind::kNone:
      break;
  }
  return c + " -s " + sid + in.UserFlag();
}

std::string ExitSummary(const ExitSummaryInput& in) {
  std::string out = in.Client() + " — ";
  if (!in.name.empty()) {
    // The name can hold control characters that would act on the terminal, so it is cleaned before
    // printing.
    out += display_text::Clean(in.name) + " (" + First8(in.sid) + ")";
  } else {
    out += First8(in.sid);
  }
  out += '\n';
  if (in.route_kind != ExitRouteKind::kNone && !in.route_label.empty()) {
    out += "  " + in.WithUser(in.route_label);
    if (in.route_kind == ExitRouteKind::kRelay) {
      out += in.relay.empty() ? std::string(" via quillane") : " via quillane (" + in.relay + ")";
    } else if (in.route_kind == ExitRouteKind::kSsh) {
      out += " via ssh";
    } else {
      out += " via local";
    }
    out += '\n';
  }
  if (std::string stats = ExitStatsLine(in); !stats.empty()) out += "  " + stats + "\n";
  out += "  " + std::string(OutcomeText(in.outcome, in.ends_with_run)) + "\n";
  // Returns before the resume block, since the session will be gone by the time the command could
  // be pasted.
  if (in.ends_with_run && LeftRunning(in.outcome)) return out;
  if (in.outcome != ExitOutcome::kExited && in.outcome != ExitOutcome::kClosed) {
    out += "\nResume with:\n  " + ExitResumeCommand(in) + "\n";
  }
  return out;
}

std::string PaintExitSummary(std::string_view summary, bool styled) {
  if (!styled || summary.empty()) return std::string(summary);
  // Without this the loop would see an empty last line and add a second newline; the return puts
  // one back after the reset code.
  if (summary.ends_with('\n')) summary.remove_suffix(1);
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = summary.find('\n', start);
    const std::string_view line = summary.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // Dimming is set again on each non-empty line, but reset just once, at the very end.
    if (!line.empty()) out += "\x1b[2m";
    out += line;
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out + "\x1b[0m\n";
}

void StoreExitSummary(std::string summary) {
  Recorded().store(std::make_shared<const std::string>(std::move(summary)));
}

std::string RecordedExitSummary() {
  std::shared_ptr<const std::string> s = Recorded().load();
  return s ? *s : std::string();
}

std::string ExitSize(attach::AttachSession& s) {
  // The flag decides, not the count, so a known history of zero bytes is still used in preference
  // to the listing.
  if (s.out.hist_known.load()) return session_row::HumanBytes(s.out.hist_bytes.load());
  if (std::optional<protocol::SessionInfo> info = s.pty_info.Snapshot()) return session_row::SessionSize(*info);
  return {};
}

void RecordExitSummary(attach::AttachSession& s, const base::Error& result, std::int64_t attached_at_ns) {
  const bool closed = !s.closed_reason.empty();
  const ExitOutcomeResult o = ExitOutcomeFor(result, closed, s.closed_reason);
  if (!o.record) return;
  ExitSummaryInput in;
  in.name = composerNameTags(s).first;  // the name the attach shows, renames followed
  in.sid = s.args.sid;
  in.user = s.auth.authNow().user;
  const ExitRoute r = ExitRouteFor(s.cfg);
  in.route_kind = r.kind;
  in.route_label = r.label;
  in.relay = r.relay;
  in.host = r.host;
  in.box_name = ExitBoxName(r.kind, r.host, s.cfg);
  // Nanoseconds here but seconds for created_at below; LiveTag and UptimeTag each expect their own
  // unit.
  in.attached_at = attached_at_ns;
  in.created_at = s.pty_created_at.load();
  in.size = ExitSize(s);
  in.now = s.stream.clock->Now();
  in.outcome = o.outcome;
  in.client_name = std::string(build_channel::Names().Client);
  const char* ends = std::getenv(kSessionEndsWithRunEnv);
  // Only the exact value "1" counts; an unset variable gives null and must not reach string_view.
  in.ends_with_run = ends != nullptr && std::string_view(ends) == "1";
  StoreExitSummary(ExitSummary(in));
}

void PrintExitSummaryTo(int fd, bool styled) {
  const std::string summary = RecordedExitSummary();
  if (summary.empty()) return;
  (void)base::WriteFull(fd, PaintExitSummary(summary, styled));
}

// Output redirected to a file or pipe gets no escape codes.
void PrintExitSummary() { PrintExitSummaryTo(STDERR_FILENO, isatty(STDERR_FILENO) == 1); }

// Integer division drops the remainder: 3599 s gives 59m and 86399 s gives 23h. Negative durations
// fall in the first branch and give 0s.
std::string OneUnit(base::Duration d) {
  const std::int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (secs < 60) return base::Sprintf("%ds", secs < 0 ? 0 : secs);
  if (secs < 3'600) return base::Sprintf("%dm", secs / 60);
  if (secs >= 86'400) return base::Sprintf("%dd", secs / 86'400);
  return base::Sprintf("%dh", secs / 3'600);
}

std::string UptimeTag(std::int64_t created_at, base::Time now) {
  if (!session_row::ShownTime(created_at, now.Unix())) return {};
  const std::int64_t secs = now.Unix() - created_at;
  // A creation time slightly ahead of the local clock passes ShownTime and would give a negative
  // age, so it is held at 0s.
  return OneUnit(std::chrono::seconds(secs < 0 ? 0 : secs));
}

std::string LiveTag(std::int64_t start_ns, std::int64_t end_ns, base::Time now) {
  // Zero or less means the attach never got a start time, so there is no tag.
  if (start_ns <= 0) return {};
  const std::int64_t end = end_ns > 0 ? end_ns : now.UnixNano();
  const std::int64_t d = end - start_ns;
  return OneUnit(base::Duration(d < 0 ? 0 : d));
}

}  // namespace vantel::app::attach_ends
