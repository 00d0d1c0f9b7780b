#include "cli/internal/verb_support/verb_kit/cmd_verb_call.h"

#include <cstdlib>

#include "core/protocol/harness_ref.h"

namespace vantel::verb_kit {
namespace {

struct VerbKind {
  std::string_view verb;
  std::string_view kind;
};

// clientKindByVerb, in help order.
constexpr VerbKind kClientKinds[] = {
    {"status", "tui"},    {"sessions", "agent"},  {"exec", "agent"},     {"notify", "agent"},
    {"harness", "cli"},   {"message", "cli"},     {"grant", "cli"},      {"policy", "agent"},
    {"links", "cli"},     {"mcp", "mcp"},         {"activity", "agent"}, {"agent", "agent"},
    {"gateways", "tui"},  {"devices", "tui"},     {"ssh", "tui"},        {"relays", "tui"},
    {"extension", "tui"}, {"ext", "agent"},       {"ctl", "tui"},        {"config", "tui"},
    {"settings", "tui"},  {"box", "tui"},         {"doctor", "tui"},     {"update", "tui"},
    {"lock-passphrase", "tui"}, {"transport", "tui"}, {"route", "tui"},  {"skill", "tui"},
    {"docs", "tui"},      {"version", "tui"},
};

}  // namespace

std::string_view ClientKindByVerb(std::string_view verb_name) {
  for (const VerbKind& k : kClientKinds) {
    if (k.verb == verb_name) return k.kind;
  }
  return "tui";
}

std::string& ClientKind() {
  static std::string kind = "tui";
  return kind;
}

bool IsSessionID(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool InsideHarness() {
  const char* sid = std::getenv("VANTEL_SID");
  const char* harness = std::getenv("VANTEL_HARNESS");
  if (sid == nullptr || harness == nullptr) return false;
  return IsSessionID(sid) && protocol::ParseHarnessRef(harness).ok();
}

}  // namespace vantel::verb_kit
