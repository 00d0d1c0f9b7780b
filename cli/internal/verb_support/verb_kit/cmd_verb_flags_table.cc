// verbFlagRegistrars: for each verb path, the flags its page and its parse
// know. The registrations stand in for the verbs' own until each verb's
// package provides them; the flag names, kinds, defaults and help texts are
// the verbs' own.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/strings.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"

namespace vantel::verb_kit {
namespace {

using base::FlagSet;
using base::kHour;
using base::kSecond;

// A repeatable text flag: each occurrence appends one value.
class ListValue : public base::FlagValue {
 public:
  base::Error Set(std::string_view text) override {
    values_.emplace_back(text);
    return {};
  }
  std::string String() const override { return base::strings::Join(values_, ","); }
  const std::vector<std::string>& Values() const { return values_; }

 private:
  std::vector<std::string> values_;
};

// A repeatable list of command paths: each value is one or more words.
class CommandPathsValue : public base::FlagValue {
 public:
  base::Error Set(std::string_view text) override {
    std::vector<std::string> words = base::strings::Fields(text);
    if (words.empty()) return base::MakeError("a command path is one or more words, such as \"tool next\"");
    paths_.push_back(base::strings::Join(words, " "));
    words_.push_back(std::move(words));
    return {};
  }
  std::string String() const override { return base::strings::Join(paths_, ", "); }
  const std::vector<std::vector<std::string>>& Paths() const { return words_; }

 private:
  std::vector<std::string> paths_;
  std::vector<std::vector<std::string>> words_;
};

void List(FlagSet& fs, std::string name, std::string usage) {
  fs.Var(std::make_unique<ListValue>(), std::move(name), std::move(usage));
}

void CommandPaths(FlagSet& fs, std::string name, std::string usage) {
  fs.Var(std::make_unique<CommandPathsValue>(), std::move(name), std::move(usage));
}

void Json(FlagSet& fs, std::string usage) { fs.Bool("json", false, std::move(usage)); }

constexpr const char* kDaemonJSON = "print the daemon's answer as JSON";

}  // namespace

std::vector<std::vector<std::string>> CommandPathsOf(const FlagSet& fs, std::string_view name) {
  const base::Flag* f = fs.Lookup(name);
  if (f == nullptr) return {};
  if (const auto* v = dynamic_cast<const CommandPathsValue*>(f->value)) return v->Paths();
  return {};
}

std::vector<std::string> ListValuesOf(const FlagSet& fs, std::string_view name) {
  const base::Flag* f = fs.Lookup(name);
  if (f == nullptr) return {};
  if (const auto* v = dynamic_cast<const ListValue*>(f->value)) return v->Values();
  return {};
}

// --- the shared registrations ---------------------------------------------

void RegisterAgentRouteFlags(FlagSet& fs) {
  fs.String("ssh", "", "force the ssh route at this `host` (must already be in vantel's ssh_config — see vantel ssh add)");
  fs.Bool("quillane", false, "force the relayed quillane route, even when this box also has an ssh route configured");
}

void RegisterBoxFlags(FlagSet& fs) {
  fs.String("box", "", "reach the ravudid on this `box`: [<user>@]<name|ravudid fp> (default: this machine's)");
  RegisterAgentRouteFlags(fs);
}

namespace {

void RegisterReachJSONFlags(FlagSet& fs) {
  RegisterBoxFlags(fs);
  Json(fs, kDaemonJSON);
}

// --- sessions and exec ----------------------------------------------------

void RegisterSessionsFlags(FlagSet& fs) {
  fs.Bool("watch", false, "stream session events until the daemon closes the stream");
  fs.Bool("json", false,
          "print the sessions as a JSON array (one object per session) instead of the table; with --rows, the rows as one JSON object");
  fs.Bool("rows", false, "print the session picker's header and rows for one <user>@<gateway> (its Human tab)");
  fs.Bool("agent", false, "with --rows: the picker's Agent tab instead of its Human tab");
  fs.Bool("color", false, "with --rows: paint with the picker's colours even when stdout is not a terminal");
}

void RegisterSessionsNewFlags(FlagSet& fs) {
  RegisterAgentRouteFlags(fs);
  fs.String("name", "", "the session's `name` — refused when the gateway already has one");
  fs.String("cwd", "", "start the shell in this `dir` on the gateway");
  fs.String("shell", "", "run this `path` instead of the gateway user's login shell");
  fs.Uint("cols", 120, "pty width in `N` columns (wins over --preset)");
  fs.Uint("rows", 40, "pty height in `N` rows (wins over --preset)");
  fs.String("preset", "default", "geometry `preset`: default (120x40) or phone (80x30)");
  Json(fs, "print {sid,name,gateway,user[,vudo]} instead of the bare sid");
  fs.Bool("vudo", false,
          "desktop (vudo) session: unset follows the gateway (vudo first on a macOS gateway, System if refused); --vudo asks for vudo and fails only where the gateway cannot do it (a ravudid 0.4.6+ with no desktop login gives a System shell that still reports vudo); --vudo=false forces System");
  fs.String("like", "", "copy gateway, user, route, vudo and preset from the session at this `addr`");
  fs.Bool("launch", true, "with --like: type the source program's trell_launch command at the new shell's first prompt");
  fs.Bool("agent", false,
          "mark the session as an agent's: a harness or agent creating a session passes this; without it the session is human");
}

void RegisterSessionsReadFlags(FlagSet& fs) {
  RegisterAgentRouteFlags(fs);
  fs.String("n", "50",
            "lines to print: `N`, or all (all = what the gateway's ring retains, 4 MiB by default — not the whole transcript)");
  fs.Bool("raw", false,
          "print ring bytes with escape codes intact (text mode drops in-place TUI redraws; use --raw for a TUI). On a LIVE session this is a real attach: it takes the session over like an interactive client and resizes it to 200x50. A closed session replays read-only; exited and interrupted are refused, because reading one would fork a fresh shell");
}

void RegisterSessionsAttachFlags(FlagSet& fs) {
  RegisterAgentRouteFlags(fs);
  fs.String("n", "50", "backlog lines before following: `N`, or all (what the gateway retains); not with --raw");
  fs.Bool("raw", false,
          "stream ring bytes with escape codes intact (text mode drops in-place TUI redraws; a real attach: takes the session over like an interactive client)");
  fs.String("handle", "",
            "socket basename (`name`) for this attach's handle; default a short hash of the gateway+sid — for a second attach on one session; a long name can still push the socket path over the sun_path limit and is refused; not with --raw");
}

void RegisterSessionsSendFlags(FlagSet& fs) {
  RegisterAgentRouteFlags(fs);
  fs.Bool("enter", false,
          "press Enter last; the Enter and any --key keys go together as one input, sent a moment after the text (or after --stdin, when given)");
  fs.String("key", "",
            "named keys to send after the text (or after --stdin, when given), comma-separated `k[,k...]`, from enter tab esc up down left right backspace, ctrl-a..ctrl-z ctrl-space ctrl-@ ctrl-[ ctrl-\\ ctrl-] ctrl-^ ctrl-_, opt-<key or char> (Esc prefix; opt-space, opt-comma); with text they go as one input, sent a moment after it, together with --enter");
  fs.Bool("stdin", false,
          "send stdin bytes verbatim instead of positional text (cannot combine with text arguments); --enter/--key still apply, appended after the stdin bytes");
}

void RegisterSessionsScreenFlags(FlagSet& fs) {
  RegisterAgentRouteFlags(fs);
  fs.String("format", "ansi", "snapshot `format`: ansi (the styled repaint bytes, default) or text (bare rows, for agents)");
  fs.Bool("follow", false,
          "keep printing a snapshot whenever the screen changes (text mode separates snapshots with a form feed line) until the session ends or Ctrl-C");
  Json(fs,
       "print each snapshot as one JSON object on its own line (NDJSON): cols, rows, cursor_x, cursor_y, alt, offset, format and payload, the base64 of the bytes the plain output prints; no form feed");
}

void RegisterSessionsStatusFlags(FlagSet& fs) {
  RegisterAgentRouteFlags(fs);
  Json(fs, "print {kind, source, app, progress, text, since, state, opened_kind[, wake, deliver]} as one JSON object");
}

void RegisterSessionsSignalFlags(FlagSet& fs) {
  RegisterAgentRouteFlags(fs);
  fs.String("notification-type", "",
            "--notification-type <t>: the harness notification's `type` (Claude Code's idle_prompt), read by ravudid's message delivery");
}

void RegisterSessionsHarnessFlags(FlagSet& fs) {
  RegisterAgentRouteFlags(fs);
  fs.String("start-dir", "",
            "the `dir`ectory the harness was started in, required with a session id; a relative path is made absolute against the caller's folder");
  fs.String("transcript", "",
            "the harness's transcript `file`, optional; a relative path is made absolute against the caller's folder");
  fs.Bool("clear", false, "forget the harness conversation the session had reported");
}

void RegisterSessionsChatFlags(FlagSet& fs) {
  RegisterAgentRouteFlags(fs);
  fs.Bool("paste", false, "mark the message as pasteable: the writer's client offers a one-key paste of it into the session");
  fs.Bool("history", false, "print the chat log instead of sending (one line per message: seq, time, device, [paste], text)");
  fs.Int64("from", 0, "with --history: print messages after seq `N`");
  fs.Int("max", 0, "with --history: at most `N` messages (0 = the gateway's default page)");
}

void RegisterSessionsPurgeFlags(FlagSet& fs) {
  RegisterAgentRouteFlags(fs);
  Json(fs, "print {sid} instead of a plain \"purged <sid>\" line");
}

void RegisterSessionsRenameFlags(FlagSet& fs) {
  RegisterAgentRouteFlags(fs);
  fs.Bool("auto", false, "clear the user name: the session returns to auto naming");
}

void RegisterSessionsStopFlags(FlagSet& fs) {
  RegisterAgentRouteFlags(fs);
  Json(fs, "print {sid, state} instead of a plain \"stopped <sid>\" line");
}

void RegisterSessionsTakesFlags(FlagSet& fs) {
  RegisterAgentRouteFlags(fs);
  Json(fs, "print {\"takes\":[{at, how, by, from}, …]} as one JSON object, newest first");
  fs.Int("n", 20, "entries to print, newest first: `N` (at least 1)");
}

void RegisterSessionsDropsFlags(FlagSet& fs) {
  fs.String("sid", "", "only the episodes that took down this `sid` (or sid prefix); the other sessions in them stay listed");
  fs.Duration("since", 24 * kHour, "read this far back, an `age` such as 90m or 168h (default 24h)");
  fs.String("logs", "", "the quillane daemon's logs `dir` (default: <home>/logs beside the transport socket)");
  Json(fs, "print the merged events of both logs, one JSON object per line, with no verdict");
}

void RegisterSessionsUploadFlags(FlagSet& fs) {
  RegisterAgentRouteFlags(fs);
  Json(fs, "print one JSON object {path,size,sid,gateway} instead of the bare path");
  fs.String("into", "", "upload a file into .tmp/`name`/<date>/ as paste-<epoch>-<hex>.<ext>; a name is a-z, 0-9, - (32 max)");
}

void RegisterExecFlags(FlagSet& fs) {
  RegisterAgentRouteFlags(fs);
  fs.Duration("timeout", base::Duration(0),
              "kill the remote command after `D` (e.g. 30s, 5m) and stop retrying the connection then; default none");
}

void RegisterRouteFlags(FlagSet& fs) {
  fs.Bool("this", false, "limit the switch (or the list) to this account's clients");
  fs.String("box", "", "act on the box named `name`; default the last gateway's box");
}

// --- agent, activity and notify -------------------------------------------

void RegisterAgentFlags(FlagSet& fs) {
  List(fs, "gateway", "watch this `gateway` (repeatable; default: every configured gateway)");
  fs.String("kinds", "question,permission,waiting,chat",
            "`kinds` to surface, comma-separated (question permission idle done waiting working error chat)");
  fs.String("exec", "", "run this `command` per hit with VANTEL_SID/ADDR/KIND/TEXT/WRITER set, one at a time");
  Json(fs, "print one JSON object per hit instead of a line");
  fs.Bool("once", false, "surface the current backlog, run --exec for each, and exit");
}

void RegisterActivityFlags(FlagSet& fs) {
  RegisterAgentRouteFlags(fs);
  Json(fs, "print {\"activity\":[…]} as one JSON object instead of the tree");
}

}  // namespace

void RegisterNotifyFlags(FlagSet& fs) {
  fs.String("ref", "", "the `ref` the notification names: <date>-<slug>[/<NN>-<slug>]");
}

namespace {

void RegisterNotifyListFlags(FlagSet& fs) {
  RegisterAgentRouteFlags(fs);
  fs.Bool("sent", false, "show only the notifications this session raised");
  fs.Bool("received", false, "show only the notifications queued on this session");
  Json(fs, "print the daemon's entries as JSON");
}

void RegisterNotifyWatchFlags(FlagSet& fs) {
  RegisterBoxFlags(fs);
  fs.String("subject", "", "only notices about these `subjects`, comma-separated");
  fs.Bool("keep", false, "keep the subscription while this watcher reconnects (ravudid buffers what it misses)");
  Json(fs, "print one notice frame object per line");
}

void RegisterNotifyPublishFlags(FlagSet& fs) {
  RegisterBoxFlags(fs);
  fs.String("subject", "",
            "what the notice is about: an endpoint `address` or a project ref (default: this harness or session)");
  fs.Duration("ttl", base::Duration(0), "the notice is stale after this `period` (default 1h, at most 7 days)");
  Json(fs, kDaemonJSON);
}

void RegisterNotifyLatestFlags(FlagSet& fs) {
  RegisterBoxFlags(fs);
  fs.String("subject", "", "only notices about these `subjects`, comma-separated");
  Json(fs, kDaemonJSON);
}

// --- message, grant, links ------------------------------------------------

void RegisterMessageSendFlags(FlagSet& fs) {
  RegisterBoxFlags(fs);
  fs.String("ref", "", "the project `ref` the message is about: <date>-<slug>[/<NN>-<slug>]");
  fs.String("thread", "", "the `id` of the thread the message continues");
  fs.Duration("ttl", base::Duration(0), "drop the message unread after this `period` (default 24h, at most 7 days)");
  fs.String("wait", "", "after sending, wait until the message is `state`: delivered, read or acked");
  fs.Duration("timeout", 60 * kSecond, "how long --wait waits: a `period` (at most 1h)");
  Json(fs, kDaemonJSON);
}

void RegisterMessageSendKindFlags(FlagSet& fs) {
  RegisterMessageSendFlags(fs);
  fs.String("kind", "text",
            "--kind `kind`: text or notify; notify starts a turn in a person's session (needs ravudid v0.4.21+)");
}

void RegisterMessageInboxFlags(FlagSet& fs) {
  RegisterBoxFlags(fs);
  fs.Bool("pending", false, "only the messages not yet read: queued or delivered");
  fs.Int("limit", 0, "at most this `count` of messages (0: the daemon's default)");
  fs.String("format", "text", "output `format`: text, json or prompt");
  Json(fs, "the same as --format json");
}

void RegisterMessageWaitFlags(FlagSet& fs) {
  RegisterBoxFlags(fs);
  fs.String("until", "read", "the `state` to wait for: delivered, read or acked");
  fs.Duration("timeout", 60 * kSecond, "give up after this `period` (at most 1h)");
  Json(fs, kDaemonJSON);
}

void RegisterMessageWatchFlags(FlagSet& fs) {
  RegisterBoxFlags(fs);
  fs.String("endpoint", "", "watch this endpoint `address` instead of the caller's own");
  Json(fs, "print one event object per line");
}

void RegisterMessageHistoryFlags(FlagSet& fs) {
  RegisterBoxFlags(fs);
  fs.String("endpoint", "", "only the entries of this endpoint `address`");
  fs.String("project", "", "only the entries about this `project` id");
  fs.String("since", "", "only entries newer than this `time`: a duration (24h) or RFC 3339");
  fs.Int("limit", 0, "at most this `count` of entries (0: the daemon's default)");
  Json(fs, kDaemonJSON);
}

void RegisterGrantFlags(FlagSet& fs) {
  RegisterBoxFlags(fs);
  fs.String("kinds", "", "the `kinds` granted, comma-separated: text, read, start, end (default text,read)");
  fs.String("until", "", "when the grant ends: project-end, a duration or an RFC 3339 `time` (default project-end)");
  fs.String("why", "", "the `reason`, recorded with the grant");
  Json(fs, kDaemonJSON);
}

void RegisterLinksFlags(FlagSet& fs) {
  RegisterBoxFlags(fs);
  fs.String("endpoint", "", "only the links of this endpoint `address`");
  fs.String("since", "", "only links newer than this `time`: a duration (24h) or RFC 3339");
  fs.Bool("watch", false, "after the list, stream the changes");
  Json(fs, kDaemonJSON);
}

// --- harness ---------------------------------------------------------------

void RegisterHarnessListFlags(FlagSet& fs) {
  RegisterBoxFlags(fs);
  fs.String("project", "", "only this `project` id's harnesses");
  Json(fs, "print {\"harnesses\":[…]} as JSON");
}

void RegisterHarnessStartFlags(FlagSet& fs) {
  RegisterBoxFlags(fs);
  fs.String("cwd", "", "the harness's working `dir` (default: ravudid's, the account's home)");
  fs.Bool("vudo", false, "start it in the Vudo domain (default: when ravudid advertises vudo first)");
  Json(fs, "print the started harness as JSON");
  fs.Bool("acp", false, "start an ACP agent instead of a program (no --)");
  fs.String("agent", "", "the ACP `agent` to start, by name (default: ravudid's pick)");
  fs.String("context", "", "with --acp, the agent's auto-compact `window`: 400k, 1m or tokens, 100k..1m");
}

void RegisterHarnessAgentsFlags(FlagSet& fs) {
  RegisterBoxFlags(fs);
  fs.Bool("refresh", false, "ask ravudid to scan for ACP agents again first");
  Json(fs, "print ravudid's agent list as JSON");
}

void RegisterHarnessQuotaFlags(FlagSet& fs) {
  RegisterBoxFlags(fs);
  fs.String("agent", "", "only this harness `kind` (claude-code, grok, kimi, codex, …)");
  fs.Bool("refresh", false, "ask ravudid to measure again first (owner devices only)");
  Json(fs, "print ravudid's HarnessQuotaResponse as JSON");
}

void RegisterHarnessReadFlags(FlagSet& fs) {
  RegisterBoxFlags(fs);
  fs.String("n", "50", "the `count` of lines, or all");
  fs.Bool("raw", false, "write the ring's bytes untouched");
}

void RegisterHarnessStatusFlags(FlagSet& fs) {
  RegisterBoxFlags(fs);
  Json(fs, "print the harness as JSON, as ls --json prints one");
}

void RegisterHarnessWaitFlags(FlagSet& fs) {
  RegisterBoxFlags(fs);
  fs.String("state", "", "the `states` to wait for, comma-separated (default exited,interrupted)");
  fs.Duration("timeout", base::Duration(0), "give up after this `period` (0: read once; at most 1h)");
}

void RegisterHarnessEndFlags(FlagSet& fs) {
  RegisterBoxFlags(fs);
  fs.String("project", "", "end every harness of this `project` id");
}

void RegisterHarnessStreamFlags(FlagSet& fs) {
  RegisterBoxFlags(fs);
  fs.Bool("no-transcript", false, "skip the transcript pages; seed and live output only");
}

void RegisterHarnessAttachFlags(FlagSet& fs) {
  RegisterBoxFlags(fs);
  fs.Bool("view", false, "attach read-only: no key but the detach key is read");
  fs.String("detach-key", "ctrl-q", "the `key` that detaches, one of ctrl-a..ctrl-z");
}

// --- gateways, devices, doctor, update, ssh --------------------------------

void RegisterGatewaysAddFlags(FlagSet& fs) {
  List(fs, "user", "an OS `user` to add (repeatable; the user@ prefix counts as one)");
}

void RegisterApproveFlags(FlagSet& fs) {
  fs.String("label", "", "`label` for the enrolled key (single token, [A-Za-z0-9._-]{0,32})");
  fs.String("role", "",
            "device `role`: owner (default) may take write on a session; viewer may only watch, follow, snapshot and chat");
}

void RegisterDevicesApproveFlags(FlagSet& fs) {
  RegisterApproveFlags(fs);
  RegisterBoxFlags(fs);
}

void RegisterDoctorFlags(FlagSet& fs) {
  fs.Bool("fix", false, "repair failed checks that vantel owns (consent-prompted)");
  fs.Bool("yes", false, "skip consent prompts (unattended --fix)");
}

void RegisterUpdateFlags(FlagSet& fs) {
  fs.Bool("dry", false, "print the update plan only, then exit");
  fs.Bool("auto", false, "install the update, unattended");
  fs.Bool("force", false, "reinstall even when already on the latest version");
}

void RegisterSSHAddFlags(FlagSet& fs) {
  fs.String("socket", "", "`path` to the remote ravudid socket, verbatim — overrides route.DefaultRemoteSocket()");
}

// --- extension, ext, ctl, skill ---------------------------------------------

void RegisterExtensionInstallFlags(FlagSet& fs) {
  CommandPaths(fs, "override", "this install runs the command `path` another extension provides (repeatable)");
  CommandPaths(fs, "keep", "the extension that provides the command `path` keeps it (repeatable)");
  fs.Bool("allow-downgrade", false, "install even when the installed version is newer than the list's");
}

void RegisterExtensionUninstallFlags(FlagSet& fs) {
  fs.Bool("purge", false, "also delete the extension's state, keeping the files it retired");
}

void RegisterExtDialFlags(FlagSet& fs) {
  fs.Bool("stdio", false, "splice this process's stdin and stdout (required)");
}

void RegisterExtCallFlags(FlagSet& fs) {
  RegisterAgentRouteFlags(fs);
  fs.Duration("timeout", base::Duration(0), "close the stream after `D` (e.g. 30s, 5m), which ends the action; default none");
}

void RegisterExtSocketListFlags(FlagSet& fs) { Json(fs, "print {\"sockets\": [...]} as JSON"); }

void RegisterCtlFlags(FlagSet& fs) {
  fs.String("block", "", "the attach running in Trell block `id`");
  Json(fs, "print the answer as one JSON object");
}

void RegisterCtlViewFlags(FlagSet& fs) {
  Json(fs, "print {box_id, own, server, socket, started}");
  fs.String("box", "", "`box` id or name");
  fs.Bool("if-running", false, "print the view only when it already answers; start nothing, exit 3 otherwise");
  fs.String("server", "", "a Trell view `endpoint` (unix://<socket> or default)");
  fs.Bool("rename", false, "move a view found under an older name to the current one, keeping its sessions");
  fs.Bool("own-view", false, "give this box a Trell view of its own instead of the default server");
}

void RegisterCtlLeafFlags(FlagSet& fs, std::string_view leaf) {
  if (leaf == "view") {
    RegisterCtlViewFlags(fs);
    return;
  }
  RegisterCtlFlags(fs);
  if (leaf == "lock") {
    fs.Bool("all", false, "lock every attach of this OS user on this Mac and print the count; takes no target");
  } else if (leaf == "compose") {
    fs.Bool("inside", false, "run the composer in this terminal, driving the target attach (what a composer layer runs)");
  }
}

void RegisterCtlLockFlags(FlagSet& fs) { RegisterCtlLeafFlags(fs, "lock"); }
void RegisterCtlViewLeafFlags(FlagSet& fs) { RegisterCtlLeafFlags(fs, "view"); }
void RegisterCtlComposeFlags(FlagSet& fs) { RegisterCtlLeafFlags(fs, "compose"); }

// The coding agents a stub skill is written for, in table order.
constexpr const char* kSkillHarnessIDs = "claude, codex, grok, cursor, opencode";

void RegisterSkillFlags(FlagSet& fs) {
  fs.String("agent", "", std::string("only this harness `id`: ") + kSkillHarnessIDs);
}

void RegisterSkillStatusFlags(FlagSet& fs) {
  RegisterSkillFlags(fs);
  Json(fs, "print one object per harness");
}

struct RegistrarRow {
  std::string_view path;
  FlagRegistrar registrar;
};

constexpr RegistrarRow kRegistrars[] = {
    {"sessions", RegisterSessionsFlags},
    {"sessions new", RegisterSessionsNewFlags},
    {"sessions read", RegisterSessionsReadFlags},
    {"sessions attach", RegisterSessionsAttachFlags},
    {"sessions send", RegisterSessionsSendFlags},
    {"sessions screen", RegisterSessionsScreenFlags},
    {"sessions status", RegisterSessionsStatusFlags},
    {"sessions take", RegisterAgentRouteFlags},
    {"sessions release", RegisterAgentRouteFlags},
    {"sessions takes", RegisterSessionsTakesFlags},
    {"sessions deliver", RegisterAgentRouteFlags},
    {"notify follow", RegisterAgentRouteFlags},
    {"sessions signal", RegisterSessionsSignalFlags},
    {"sessions harness", RegisterSessionsHarnessFlags},
    {"sessions chat", RegisterSessionsChatFlags},
    {"sessions purge", RegisterSessionsPurgeFlags},
    {"sessions stop", RegisterSessionsStopFlags},
    {"sessions rename", RegisterSessionsRenameFlags},
    {"sessions drops", RegisterSessionsDropsFlags},
    {"sessions upload", RegisterSessionsUploadFlags},
    {"route", RegisterRouteFlags},
    {"exec", RegisterExecFlags},
    {"agent", RegisterAgentFlags},
    {"activity", RegisterActivityFlags},
    {"notify", RegisterNotifyFlags},
    {"notify list", RegisterNotifyListFlags},
    {"notify watch", RegisterNotifyWatchFlags},
    {"notify publish", RegisterNotifyPublishFlags},
    {"notify latest", RegisterNotifyLatestFlags},
    {"notify topics", RegisterReachJSONFlags},
    {"message ack", RegisterReachJSONFlags},
    {"message status", RegisterReachJSONFlags},
    {"message claim", RegisterReachJSONFlags},
    {"grant ls", RegisterReachJSONFlags},
    {"grant revoke", RegisterReachJSONFlags},
    {"policy check", RegisterReachJSONFlags},
    {"gateways add", RegisterGatewaysAddFlags},
    {"devices list", RegisterBoxFlags},
    {"devices revoke", RegisterBoxFlags},
    {"devices role", RegisterBoxFlags},
    {"devices label", RegisterBoxFlags},
    {"devices approve", RegisterDevicesApproveFlags},
    {"doctor", RegisterDoctorFlags},
    {"update", RegisterUpdateFlags},
    {"ssh add", RegisterSSHAddFlags},
    {"extension install", RegisterExtensionInstallFlags},
    {"extension update", RegisterExtensionInstallFlags},
    {"extension uninstall", RegisterExtensionUninstallFlags},
    {"ext dial", RegisterExtDialFlags},
    {"ext call", RegisterExtCallFlags},
    {"ext socket list", RegisterExtSocketListFlags},
    {"ctl", RegisterCtlFlags},
    {"ctl info", RegisterCtlFlags},
    {"ctl submit", RegisterCtlFlags},
    {"ctl draft", RegisterCtlFlags},
    {"ctl run", RegisterCtlFlags},
    {"ctl upload", RegisterCtlFlags},
    {"ctl ping", RegisterCtlFlags},
    {"ctl lock", RegisterCtlLockFlags},
    {"ctl view", RegisterCtlViewLeafFlags},
    {"ctl compose", RegisterCtlComposeFlags},
    {"message send", RegisterMessageSendKindFlags},
    {"message reply", RegisterMessageSendFlags},
    {"message inbox", RegisterMessageInboxFlags},
    {"message wait", RegisterMessageWaitFlags},
    {"message watch", RegisterMessageWatchFlags},
    {"message history", RegisterMessageHistoryFlags},
    {"grant", RegisterGrantFlags},
    {"links", RegisterLinksFlags},
    {"harness ls", RegisterHarnessListFlags},
    {"harness start", RegisterHarnessStartFlags},
    {"harness agents", RegisterHarnessAgentsFlags},
    {"harness quota", RegisterHarnessQuotaFlags},
    {"harness read", RegisterHarnessReadFlags},
    {"harness status", RegisterHarnessStatusFlags},
    {"harness wait", RegisterHarnessWaitFlags},
    {"harness end", RegisterHarnessEndFlags},
    {"harness stream", RegisterHarnessStreamFlags},
    {"harness attach", RegisterHarnessAttachFlags},
    {"skill setup", RegisterSkillFlags},
    {"skill remove", RegisterSkillFlags},
    {"skill status", RegisterSkillStatusFlags},
};

}  // namespace

FlagRegistrar FindFlagRegistrar(std::string_view relative_path) {
  for (const RegistrarRow& r : kRegistrars) {
    if (r.path == relative_path) return r.registrar;
  }
  return nullptr;
}

std::size_t FlagRegistrarCount() { return std::size(kRegistrars); }

}  // namespace vantel::verb_kit
