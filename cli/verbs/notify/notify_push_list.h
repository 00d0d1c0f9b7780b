// `notify push <addr> answered --ref <ref>` and `notify list <addr>`: another
// session's notification logs on the daemon of the box the address names.
// A daemon that broadcasts notices has retired notify.post and notify.list;
// the push then publishes a project.state notice with state answered, and
// the list prints the session's latest session.state and session.conn
// notices.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/flag.h"
#include "base/io.h"
#include "cli/internal/routes/agent_target/agent_target.h"
#include "cli/verbs/sessions_io/sessions_sub_verb.h"
#include "core/protocol/notice.h"
#include "core/protocol/notify_verbs.h"

namespace vantel::verbs::notify {

// A push's words after its check.
struct PushCheck {
  std::unique_ptr<base::FlagSet> fs;
  std::string addr;
  std::string ref;
  bool json = false;
  sessions_io::RouteFlagValues route;
  bool ended = false;  // help (0) or a usage failure (2): the run ends with code
  int code = 0;
};
PushCheck PrecheckNotifyPush(const std::vector<std::string>& args);
int RunNotifyPush(const std::vector<std::string>& args, const sessions_io::SessionsEnv& env);

// Posts answered on the session sid of target and prints the answer (a
// retired post publishes instead); the exit code.
int PostNotify(std::string_view sid, base::Writer& out, const agent_target::Target& target, const PushCheck& push);

// "queued <id>" or "coalesced <id>", or the answer as JSON; an id that is no
// notification id is "<daemon> answered with an invalid notification id" and
// nothing is written.
base::Error WriteNotifyPost(base::Writer& out, bool ok, std::string_view id, bool coalesced, bool json);

// Whether err is the daemon's refusal of verb as retired ("<verb> is
// retired: …").
bool IsRetiredRefusal(const base::Error& err, std::string_view verb);

// The notice that stands for an answered push on a daemon that broadcasts:
// project.state about the ref's project, state answered and, for a ref with
// a feature, that feature.
protocol::NotifyPublishRequest AnsweredNotice(std::string_view ref);

// A list's words after its check.
struct ListCheck {
  std::unique_ptr<base::FlagSet> fs;
  std::string addr;
  bool ended = false;
  int code = 0;
};
ListCheck PrecheckNotifyList(const std::vector<std::string>& args);
int RunNotifyList(const std::vector<std::string>& args, const sessions_io::SessionsEnv& env);

// Both logs as the table (the daemon's order, sent first) or as one JSON
// line {"sent":[…],"received":[…]} of cleaned entries; written whole.
base::Error WriteNotifyList(base::Writer& out, const std::vector<protocol::NotifySentEntry>& sent,
                            const std::vector<protocol::NotifyReceivedEntry>& received, bool json);
// The state cell of a sent entry: dropped <why>, raised (no recipient list),
// no recipients, or delivered to <n>.
std::string SentState(const protocol::NotifySentEntry& e);

}  // namespace vantel::verbs::notify
