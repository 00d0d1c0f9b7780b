// The terminal an MCP server (or the prompt inbox) runs in: the session
// VANTEL_SID names on this account's daemon, or the harness VANTEL_HARNESS
// names; whether it is an agent's terminal or a person's session; and which
// of the terminal's messages are its agent's to read.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/protocol/message.h"
#include "core/protocol/session.h"

namespace vantel::verbs::mcp {

struct Terminal {
  std::string tag;       // "s" for a session, "h" for a harness
  std::string name;      // the session id, or the harness reference as given
  bool agent = false;    // an agent's terminal; false: a person's session
  std::string push_dir;  // the seen-file's folder; empty: none

  // s:<sid> or h:<ref>.
  std::string Address() const;
  // Whether an address (its user and box aside) is this terminal's.
  bool Owns(std::string_view address) const;
  // Addressed to this terminal, or to a loop.
  bool IsMine(const protocol::Message& m) const;
  // The inbox messages that are mine, in order, less those the push
  // seen-file lists.
  std::vector<protocol::Message> Unpushed(const std::vector<protocol::MessageEntry>& entries) const;
};

// The refusal of a process outside any session or harness of this account.
std::string NotInsideText();

using ListSessionsFn = std::function<base::Result<std::vector<protocol::SessionInfo>>()>;

// The terminal of VANTEL_SID (32 lower-case hex digits, else the refusal
// before anything is listed): a listed session (an agent's when its
// opened_kind is "agent"), else a harness when the process runs inside one,
// else the refusal. A listing error comes back as it is. app is the
// channel's client name, for the seen-file's folder.
base::Result<Terminal> ResolveTerminal(const std::function<std::string(const std::string&)>& getenv,
                                       const ListSessionsFn& list, std::string_view app);

}  // namespace vantel::verbs::mcp
