// `sessions new [<addr-prefix>]`: creates a session on a box without
// attaching and prints its sid. No terminal is probed: the size comes from
// a preset or the flags. session.new carries no name, so a name is a
// session.rename on the same control connection right after; a name a user
// already gave another session of the box is refused before anything is
// created. The vudo (desktop) choice follows the box unless the flag is
// given; a daemon that silently drops vudo is caught and cleaned up.
//
// One thread; the client kind of the login is replaced for the create
// connection's login and restored after it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/conn.h"
#include "base/flag.h"
#include "base/io.h"
#include "cli/verbs/sessions_io/sessions_args.h"
#include "cli/verbs/sessions/sessions_verb.h"
#include "cli/internal/routes/agent_target/agent_target.h"
#include "core/protocol/session.h"

namespace vantel::verbs::sessions {

// The environment seam through which whole-process tests shorten the create
// connection's reply deadline (milliseconds); nothing else reads it.
inline constexpr const char* kCreateReplyEnv = "VANTEL_TEST_CREATE_REPLY_MS";

// The daemon's two refusals of vudo, compared whole.
inline constexpr std::string_view kVudoUnsupported = "vudo sessions are not supported by this daemon";
// "no vudo host: this user is not logged into the desktop, or has not logged
// in again since <daemon> was installed", with the channel's daemon name.
std::string NoVudoHostText();

struct NewArgs {
  sessions_io::SessionsArgs a;
  std::string prefix;  // the box address; empty for the configured box
  std::string name, cwd, shell, preset, like;
  std::uint64_t cols = 120, rows = 40;
  bool json = false, vudo = false, launch = true, agent = false;
  std::set<std::string> given;  // the flags the command line gave
};

// The flag checks in order: route flags, --like with an address, stray
// words, the size range 1..65535 (given or not), the preset's name.
NewArgs ParseSessionsNew(const std::vector<std::string>& args);

// The names of the flags the command line gave, whatever their values.
std::set<std::string> FlagsSet(const base::FlagSet& fs);

// The request: the preset's size (120x40 for "default" or empty, 80x30 for
// "phone") with a given --cols or --rows in its place, xterm-256color,
// $COLORTERM and $LANG, the preset as typed, and vudo.
using EnvLookup = std::function<std::string(const std::string& name)>;
protocol::SessionNewRequest NewSessionRequest(const NewArgs& n, const EnvLookup& getenv, bool vudo);

// "a session named %q already exists on this gateway (%s)" for the first
// session with that exact user name (automatic names never block).
base::Error CheckNameFree(std::string_view name, const std::vector<protocol::SessionInfo>& sessions);

// One session.new on an open control connection (a fresh 5 s deadline): the
// sid, or failed with the daemon's refusal text (empty when the failure was
// already printed).
struct NewAttempt {
  std::string sid;
  std::string text;
  bool failed = false;
};
NewAttempt RequestSessionNew(base::Conn& conn, const protocol::SessionNewRequest& req);

// The line a refusal of session.new is shown as (after "<program>: ").
std::string CreateRefusalLine(std::string_view text);

// session.rename id 2 on the create connection under a fresh 5 s deadline (a
// vudo check before it may have spent the create's). 0 on success; else 1,
// with the sid on standard error so the unnamed session stays findable.
int RenameSession(base::Conn& conn, std::string_view sid, std::string_view name);

// A created session and its open create connection.
struct Created {
  std::shared_ptr<base::Conn> conn;
  std::string sid;
  bool vudo = false;
  int code = 0;  // non-zero: nothing was created, the line is printed
};
// session.new on a connection of its own, the vudo value as the flags (or,
// with --like, the source) say, else the box's choice with its fallback.
Created CreateSession(const NewArgs& n, const agent_target::Target& target);
// After an explicit vudo: 0 when the created session reports vudo; else it
// is cleaned up and the verb fails (1).
int VerifyVudoOrCleanUp(const std::string& sid, const agent_target::Target& target);

// `sessions new --like <addr>`: the rest of the run once the precheck passed.
int RunSessionsNewLike(NewArgs n, const sessions_io::SessionsEnv& env);

// The sid, or {sid,name,gateway,user[,vudo]} with --json, on out; 0.
int PrintSessionResult(base::Writer& out, std::string_view sid, std::string_view gateway, std::string_view user,
                       bool vudo, const NewArgs& n);

}  // namespace vantel::verbs::sessions
