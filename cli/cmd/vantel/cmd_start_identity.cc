#include "cli/cmd/vantel/cmd_start_identity.h"

#include <utility>

#include "base/format.h"
#include "cli/cmd/vantel/cmd_tree.h"
#include "cli/cmd/vantel/reach_verb.h"
#include "cli/internal/addr/addr.h"
#include "cli/internal/client_config/client_config.h"

namespace vantel::cmd {
namespace {

// The sessions sub-verbs that act on one session or daemon, and so need a
// user to log in as.
constexpr std::string_view kSessionsSubVerbs[] = {
    "new",    "send",   "stop",    "take",   "chat",    "read",    "drops",   "purge",   "takes",
    "attach", "status", "upload",  "rename", "screen",  "signal",  "deliver", "harness", "release"};

bool IsSessionsSubVerb(std::string_view word) {
  for (std::string_view v : kSessionsSubVerbs) {
    if (v == word) return true;
  }
  return false;
}

// The positional words, flags left out.
std::vector<std::string_view> Positional(const std::vector<std::string>& words) {
  std::vector<std::string_view> out;
  for (const std::string& w : words) {
    if (!w.empty() && w.front() == '-') continue;
    out.push_back(w);
  }
  return out;
}

// An address or address prefix that names a user.
bool NamesUser(std::string_view word) {
  if (auto full = addr::Parse(word); full.ok()) return !full->User.empty();
  if (auto prefix = addr::ParsePrefix(word); prefix.ok()) return !prefix->User.empty();
  return false;
}

bool IsHex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

bool NeedsNoSelectedUser(std::string_view verb, const std::vector<std::string>& words) {
  std::vector<std::string_view> pos = Positional(words);
  if (verb == "sessions") {
    if (pos.empty() || !IsSessionsSubVerb(pos.front())) return true;
    return pos.size() > 1 && NamesUser(pos[1]);
  }
  if (verb == "gateways" || verb == "gateway" || verb == "gw") return !words.empty() && words.front() == "list";
  return false;
}

std::string GatewayKeyForm(std::string_view key) {
  if (key.empty()) return "<fp|name>";
  if (key == client_config::kLocalRoute) return std::string(key);
  if (key.size() > 8 && IsHex(key)) return std::string(key.substr(0, 8));
  return std::string(key);
}

base::Result<std::string> RequireGatewayUser(const GatewayUserInputs& in) {
  std::string user = in.user_flag;
  if (user.empty() && in.cfg != nullptr) user = in.cfg->GatewaySelectedUser(in.gateway);
  if (!user.empty() || in.stdin_terminal) return user;
  if (in.verb == "agent" || in.verb == "activity" || in.verb == "exec" || in.verb == "notify") return user;
  if (FindReachGroup(in.verb) != nullptr) return user;
  if (NeedsNoSelectedUser(in.verb, in.words)) return user;

  const std::string name = in.display_name ? in.display_name(in.gateway) : in.gateway;
  const bool ssh = in.cfg != nullptr && in.cfg->RouteKind(in.gateway).first == "ssh";
  if (ssh) return base::Error::New(base::Sprintf("no user set for gateway %s — pass -user <name>", name));
  return base::Error::New(base::Sprintf("no user set for gateway %s — run: %s gateways user %s add <user>", name,
                                        ProgramName(), GatewayKeyForm(in.gateway)));
}

base::Result<client_auth::AuthState> RunCredentials(std::string user, std::string_view key_path,
                                                    std::shared_ptr<std::function<void()>>* close) {
  VANTEL_ASSIGN_OR_RETURN(client_auth::SignerSet set, client_auth::RoleSigners(key_path));
  auto cell = std::make_shared<std::function<void()>>(set.close);
  if (set.source == "ssh-agent") {
    client_auth::RunSignerRefresher() = client_auth::AgentSignerRefresher(cell, std::string(key_path));
  }
  if (close != nullptr) *close = cell;
  return client_auth::AuthState{.user = std::move(user), .signers = std::move(set.signers), .origin = {}};
}

}  // namespace vantel::cmd
