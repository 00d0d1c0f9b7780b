// The flags of the bare invocation (`vantel [<box>] [flags]`), parsed before
// anything that needs them; flags may follow the box word.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/flag.h"

namespace vantel::verb_kit {

// The parsed global flags. The `ui` flag fills the process-wide interface
// mode (InterfaceMode), not a member here.
struct AttachFlags {
  std::string socket;
  std::string user;
  std::string key;  // -i
  std::string sid;  // -s
  std::string transport;
  base::Duration reconnect_timeout{0};
  bool view = false;
  std::string quillane;
  std::string ssh_host;  // --ssh
  std::string pick_print;
  std::string role;
  bool away = false;
};

// The interface mode the host-terminal integration reads: "auto" (the
// default), "trell" or "inline".
std::string& InterfaceMode();

// Role errors.
extern const base::Error& kErrPersonNeedsKey;  // "--role person needs -i <key>, ..."
extern const base::Error& kErrPersonMCP;       // "--role person: an MCP server is always an agent"

// Registers the thirteen global flags on a set, bound to *flags.
void RegisterFlags(base::FlagSet& fs, AttachFlags* flags);

// Parses the words after the program name. Parsing stops at the first
// positional word; when that word is not a verb (a box, or `ssh <host>`),
// flags after the box word are parsed too, and the positional words end up
// as the box words followed by the rest (fs.Args()).
base::Error ParseAttachArgv(base::FlagSet& fs, const std::vector<std::string>& args);

// Empty or "agent": accepted. "person": needs a key, and refuses a verb whose
// client kind is "mcp". Anything else: "--role %q: want person or agent".
base::Error CheckRole(std::string_view role, std::string_view key, std::string_view verb);

// What the start-up road does with the command line's global flags: either
// the flags and the positional words, or an exit (usage on standard output
// with 0 for a help request; "<program>: <error>", an empty line and the
// usage on standard error with 2 for a bad flag or role).
struct ParsedArgs {
  AttachFlags flags;
  std::vector<std::string> args;
  bool exit = false;
  int code = 0;
};
ParsedArgs ParseAttachFlags(const std::vector<std::string>& args);

// The run-wide values a `--role person` run sets: the client kind every
// login announces ("app") and the person's key file; empty otherwise.
std::string& ClientKindOverride();
std::string& PersonKeyPath();
// The client kind this process's logins announce: "app" with the person
// role, else the kind the dispatch chose.
std::string OwnClientKind();

}  // namespace vantel::verb_kit
