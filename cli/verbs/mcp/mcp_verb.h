// `mcp`: the stdio MCP server an agent program runs in a terminal of this
// system, for that terminal's messages, notices and links; and the prompt
// inbox (`message inbox --format prompt`) of the same terminal.
#pragma once

#include <string>
#include <vector>

#include "cli/verbs/message/message_verbs.h"
#include "cli/verbs/reach/reach_verb.h"

namespace vantel::verbs::mcp {

// Puts `mcp` into its reach group and the prompt inbox into the message
// verbs' hook. Called once at start, before anything is dispatched.
void InstallMCPVerb();

// The verb, a reach leaf: without an environment it only checks its words
// (none are taken). With one: the terminal of VANTEL_SID resolved on this
// machine's daemon before standard input is read, then the server on
// standard input and output until the input ends; a signal cancels the
// running calls instead of ending the process.
int RunMCP(const std::vector<std::string>& args, const reach::ReachEnv* env);

// `message inbox --format prompt`: this terminal's new messages in their
// frames for its agent's turn; a person's session prints one line on
// standard error and nothing else.
int RunPromptInbox(const message::PromptInboxCall& call, const reach::ReachEnv& env);

}  // namespace vantel::verbs::mcp
