#include "cli/internal/routes/client_auth/role.h"

#include "base/format.h"

namespace vantel::client_auth {

const base::Error& kErrPersonNeedsKey =
    base::Sentinel("--role person needs -i <key>, the person's paired key (/dev/fd/<n> works)");
const base::Error& kErrPersonMCP = base::Sentinel("--role person: an MCP server is always an agent");

base::Error CheckRole(std::string_view role, std::string_view key_path, std::string_view verb_word,
                      const std::function<std::string(std::string_view)>& kind_of_verb) {
  if (role.empty() || role == "agent") return {};
  if (role != "person") return base::Errorf("--role %q: want person or agent", role);
  if (key_path.empty()) return kErrPersonNeedsKey;
  if (verb_word.empty()) return {};
  if (kind_of_verb(verb_word) == "mcp") return kErrPersonMCP;
  return {};
}

std::string& PersonKeyPath() {
  static std::string path;
  return path;
}

base::Result<SignerSet> RoleSigners(std::string_view key_path) {
  if (!PersonKeyPath().empty()) return LoadKeyFileOnly(PersonKeyPath());
  return LoadSigners(key_path);
}

SignerRefresher AgentSignerRefresher(std::shared_ptr<std::function<void()>> close_cell, std::string key_path) {
  return [close_cell, key_path]() -> std::optional<std::vector<std::shared_ptr<Signer>>> {
    // The old connection is closed only once new agent signers are in hand:
    // when the reload fails the attach keeps signing with the old ones.
    auto set = LoadSigners(key_path);
    if (!set.ok()) return std::nullopt;
    if (set->source != "ssh-agent") {
      set->close();
      return std::nullopt;
    }
    if (*close_cell) (*close_cell)();
    *close_cell = set->close;
    return std::move(set->signers);
  };
}

SignerRefresher& RunSignerRefresher() {
  static SignerRefresher refresher;
  return refresher;
}

}  // namespace vantel::client_auth
