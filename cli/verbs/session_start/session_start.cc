/*
 * Answers the session-start hook by checking the agent and the session id, asking the local daemon
 * for its sessions on a detached thread, and printing what it learned about the matching one. One
 * deadline, taken before the thread starts, bounds both the wait and the steps of the lookup that
 * look at it. The threads own copies of what they use and hand results over through one-place
 * channels, because they may outlive the function that started them. Any failure on the way
 * becomes an empty optional, which prints nothing and still yields code 0.
 */
#include "cli/verbs/session_start/session_start.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "base/chan.h"
#include "base/files.h"
#include "base/env_period.h"
#include "base/fd_stream.h"
#include "base/json.h"
#include "base/strings.h"
#include "cli/internal/routes/client_auth/signers.h"
#include "cli/internal/routes/agent_target/agent_target.h"
#include "cli/internal/routes/agent_target/box_target.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/messages/notify_common/notify_common.h"
#include "cli/internal/routes/route/stream.h"
#include "cli/internal/harnesses/skill/skill_harness.h"

namespace vantel::verbs::session_start {
namespace {

// How long the whole lookup may take: an agent session's start must never
// wait on it for longer. A test build lets the environment lengthen it
// (VANTEL_TEST_SESSION_START_LIMIT_MS, up to a minute), so a whole-process
// test on a loaded machine sees the answer it waits for; no other build
// reads it.
constexpr base::Duration kLimit = std::chrono::seconds(1);

// A value above a minute is not clamped but dropped: 20000 gives twenty seconds, 90000 gives the
// ordinary one second.
base::Duration Limit() {
#ifdef VANTEL_TEST_ADDRESSES
  const base::Duration limit = base::PeriodFromEnv("VANTEL_TEST_SESSION_START_LIMIT_MS", kLimit);
  if (limit <= std::chrono::seconds(60)) return limit;
#endif
  return kLimit;
}

// The key the program generated for itself; no agent key and no other file.
constexpr std::string_view kGeneratedKey = "id_ed25519";

struct CursorLine {
  std::string additional_context;
};
VANTEL_JSON(CursorLine, (additional_context, "additional_context"))

bool IsSessionID(std::string_view sid) {
  // Exactly 32 lower-case hex digits pass. Upper-case letters fail too, so such an id ends the
  // verb before any lookup starts.
  if (sid.size() != 32) return false;
  for (char c : sid) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// An unset variable and an empty one look the same to the caller; as a session id both fail the
// length check.
std::string ProcessGetenv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v != nullptr ? std::string(v) : std::string();
}

}  // namespace

// Leaving through _exit skips static destructors, which a detached lookup thread might otherwise
// run into. With "__internal" alone the range from argv + 2 is empty, and RunInternal returns 0
// for it.
void ExitIfInternal(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != "__internal") return;
  // Failures to write go unreported, as everything here does.
  base::FdStream out(STDOUT_FILENO);
  const int code = RunInternal(std::vector<std::string>(argv + 2, argv + argc), out);
  // At once: a lookup still running is abandoned with the process.
  ::_exit(code);
}

int RunInternal(const std::vector<std::string>& args, base::Writer& out) {
  if (args.empty() || args.front() != "session-start") return 0;
  std::string agent;
  // The last --agent wins, so `--agent cursor --agent grok` runs as grok. Unknown words are passed
  // over, and a trailing --agent without a value changes nothing; an agent left empty is then
  // turned away by the harness check.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& w = args[i];
    if (w == "--agent" && i + 1 < args.size()) {
      agent = args[++i];
    } else if (w.starts_with("--agent=")) {
      agent = w.substr(8);
    }
  }
  return RunSessionStart(agent, ProcessGetenv, out);
}

int RunSessionStart(std::string_view agent, const Getenv& getenv, base::Writer& out) {
  if (skill::FindHarness(agent) == nullptr) return 0;
  const std::string sid = getenv("VANTEL_SID");
  if (!IsSessionID(sid)) return 0;
  const auto deadline = std::chrono::steady_clock::now() + Limit();
  // Room for one value: a lookup that ends after the wait gave up still
  // hands its answer over and ends.
  base::Chan<std::optional<Facts>> found(1);
  std::thread([found, deadline, sid] { (void)found.TrySend(LookupSessionStart(deadline, sid)); }).detach();
  // Two layers: the outer optional is empty when the deadline passed first, the inner one when the
  // lookup ended without an answer. Only when both are filled is anything written.
  std::optional<std::optional<Facts>> facts = found.RecvUntil(deadline);
  if (facts && *facts) WriteSessionStart(out, agent, RenderSessionStart(sid, **facts));
  return 0;
}

std::optional<Facts> LookupSessionStart(std::chrono::steady_clock::time_point deadline, const std::string& sid) {
  base::Chan<std::string> desktop(1);
  std::thread([desktop, deadline] { (void)desktop.TrySend(DesktopWord(deadline)); }).detach();

  auto cfg = std::make_shared<client_config::Config>();
  // A failed load may leave the object half filled, so it is replaced by an empty configuration.
  // The lookup goes on, and the box is then shown as "local".
  if (client_config::Load(*cfg)) *cfg = client_config::Config{};
  base::Result<client_auth::SignerSet> keys =
      client_auth::LoadKeyFileOnly(base::filepath::Join(build_channel::UserDir(), kGeneratedKey));
  if (!keys.ok()) return std::nullopt;
  // Loading the files may have used up the time; there is no point in asking the daemon for an
  // answer nobody waits for.
  if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;

  route::AuthState auth;
  auth.signers = keys->signers;
  const agent_target::Target target = notify_common::LocalNotifyTarget(auth, cfg);
  base::Result<std::vector<protocol::SessionInfo>> sessions = target.ListSessions();
  if (!sessions.ok()) return std::nullopt;
  Facts facts;
  bool listed = false;
  for (protocol::SessionInfo& s : *sessions) {
    if (s.sid != sid) continue;
    facts.info = std::move(s);
    listed = true;
    break;
  }
  if (!listed) return std::nullopt;
  facts.box = cfg->GatewayName("local");
  // The word was being fetched alongside the listing, so this usually returns at once. If it
  // misses the deadline the session found is dropped too, as the text is given whole or not at
  // all.
  std::optional<std::string> word = desktop.RecvUntil(deadline);
  if (!word) return std::nullopt;
  facts.desktop = std::move(*word);
  return facts;
}

std::string DesktopWord(std::chrono::steady_clock::time_point) { return "System"; }

std::string RenderSessionStart(std::string_view sid, const Facts& facts) {
  const protocol::SessionInfo& info = facts.info;
  const std::string box = facts.box.empty() ? std::string("local") : facts.box;
  const std::string name = info.name.empty() ? std::string(sid) : info.name;
  // Trimming matters when one half is empty: kind "tui" without a device would otherwise end in a
  // space.
  const std::string writer =
      info.writer ? base::strings::TrimSpace(info.writer->kind + " " + info.writer->device) : std::string("none");
  std::string text;
  text += "Vantel session: " + agent_target::LocalTenantUser() + "@" + box + "/" + name + " (sid " + std::string(sid) +
          ")\n";
  text += "Desktop: " + facts.desktop + "\n";
  text += "Writer: " + writer + ", viewers " + std::to_string(info.viewers) + "\n";
  // Every kind other than "agent" counts as a person, so "tui" and an empty kind both read
  // "human".
  text += std::string("Opened as: ") + (info.opened_kind == "agent" ? "agent" : "human") + "\n";
  return text;
}

void WriteSessionStart(base::Writer& out, std::string_view agent, std::string_view text) {
  if (agent != "cursor") {
    (void)out.Write(text);
    return;
  }
  // Encoding as JSON escapes the line breaks inside the text, so the four lines travel as one. If
  // encoding fails nothing is written.
  base::Result<std::string> line = base::json::Marshal(CursorLine{std::string(text)});
  if (line.ok()) (void)out.Write(*line + "\n");
}

}  // namespace vantel::verbs::session_start
