// The message, grant, policy and links verbs: one-shot requests to a box's
// daemon through the message client, each a leaf (or the bare form) of its
// reach group. Every leaf runs twice: without an environment it only checks
// its words (-1: go on, else the exit code it produced); with the run's
// environment it makes its client for the box the flags name, makes its
// calls and prints text or one JSON line per answer.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "cli/verbs/reach/reach_verb.h"
#include "core/protocol/message.h"

namespace vantel::verbs::message {

// Puts this family's handlers into the reach groups message, grant, policy
// and links. Called once at start, before anything is dispatched.
void InstallMessageVerbs();

// The inbox for a harness's turn hook (`message inbox --format prompt`),
// which the MCP family fills at start (the program's verb table test holds
// it filled).
struct PromptInboxCall {
  const verb_kit::CmdNode* node = nullptr;
  reach::BoxFlagValues box;
  bool pending = false;
  int limit = 0;
  std::string format;
  bool json = false;
};
using PromptInboxFn = std::function<int(const PromptInboxCall& call, const reach::ReachEnv& env)>;
PromptInboxFn& RunPromptInbox();

// What the MCP server's tools share with the message verbs: the rank of a
// message state (queued 1 … acked 4, any other 0), why a wait was not met,
// and the one line of a link.
int StateRank(std::string_view state);
base::Error WaitMissed(std::string_view state, base::Duration timeout);
std::string LinkLine(const protocol::Link& l);

}  // namespace vantel::verbs::message
