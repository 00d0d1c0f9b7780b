// The internal verb `__internal session-start --agent <harness id>`, run by
// the session-start hooks that `skill setup` writes: four lines telling the
// agent its session (address and sid), the desktop domain, who writes and
// how many watch, and whether an agent or a person opened it. Whenever it
// cannot tell within one second it prints nothing, and it always exits 0:
// it must never get in the agent program's way.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "core/protocol/session.h"

namespace vantel::verbs::session_start {

// The first step of start-up: when the first argument is "__internal", the
// process ends here with the internal verb's code; else nothing happens.
void ExitIfInternal(int argc, char** argv);

// The words after "__internal"; the exit code (0 for every internal verb).
int RunInternal(const std::vector<std::string>& args, base::Writer& out);

using Getenv = std::function<std::string(const std::string& name)>;
// The text for a known harness and a well-formed VANTEL_SID, when the
// lookup finds the session within one second; the exit code, always 0.
int RunSessionStart(std::string_view agent, const Getenv& getenv, base::Writer& out);

// What the lookup found.
struct Facts {
  protocol::SessionInfo info;
  std::string box;      // this machine's box name; empty for none
  std::string desktop;  // the desktop domain word
};
// This machine's daemon asked for the session, with the generated key
// alone, by the deadline.
std::optional<Facts> LookupSessionStart(std::chrono::steady_clock::time_point deadline, const std::string& sid);
// The desktop domain of the login: on Linux always "System".
std::string DesktopWord(std::chrono::steady_clock::time_point deadline);

std::string RenderSessionStart(std::string_view sid, const Facts& facts);
// cursor takes one JSON line with additional_context; the others the text.
void WriteSessionStart(base::Writer& out, std::string_view agent, std::string_view text);

}  // namespace vantel::verbs::session_start
