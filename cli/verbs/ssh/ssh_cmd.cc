// `ssh`: dispatch, argument checks, add and list. Removal is in ssh_rm.cc.
#include "cli/verbs/ssh/ssh_cmd.h"

#include <memory>

#include "base/format.h"
#include "base/tabwriter.h"
#include "cli/internal/routes/client_auth/guard.h"
#include "cli/internal/verb_support/verb_kit/cmd_help.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_config.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/routes/route/discover_socket.h"
#include "cli/internal/config/ssh_config/ssh_config.h"
#include "cli/internal/config/ssh_routes/ssh_routes.h"

namespace vantel::verbs::ssh {
using verb_kit::HelpNode;

namespace {

// Comes from the build channel's names, so messages carry the client name of the channel this
// build belongs to.
std::string_view SSHProg() { return build_channel::Names().Client; }

// Refusals and failures after the arguments were accepted: one line.
int SSHFailure(const base::Error& err) {
  (void)verb_kit::Stderr().Write(base::Sprintf("%s: %v\n", SSHProg(), err));
  return 1;
}

// Drops the sub-verb: {"add", "h"} becomes {"h"}. The empty check keeps begin() + 1 from stepping
// past the end.
std::vector<std::string> After(const std::vector<std::string>& args) {
  return args.empty() ? std::vector<std::string>() : std::vector<std::string>(args.begin() + 1, args.end());
}

}  // namespace


// Reports a failure through failed and code, so that SSHPrecheck can pass both on. RunSSH parses
// the same words again once they were accepted.
SSHAddArgs ParseSSHAdd(const std::vector<std::string>& args) {
  const verb_kit::CmdNode& node = HelpNode({"ssh", "add"});
  std::unique_ptr<base::FlagSet> fs = VerbFlagSetOrEmpty(node);
  verb_kit::ParseOutcome parsed = ParseVerbFlags(node, *fs, args);
  if (parsed.stop) return {.failed = true, .code = parsed.code};
  // Flag parsing ends at the first plain word, so h --socket /s leaves three arguments and is
  // refused here.
  if (fs->NArg() != 1) {
    return {.failed = true,
            .code = UsageFail(node, fs.get(), "ssh add: takes exactly one [user@]<host>[:port], got %d arguments",
                              fs->NArg())};
  }
  // Parsed for its error alone: h:0 stops here, while an accepted spelling is returned as typed
  // and handed on by SSHAdd.
  base::Result<ssh_config::Spelling> spelling = ssh_config::ParseSpelling(fs->Arg(0));
  if (!spelling.ok()) return {.failed = true, .code = UsageFail(node, fs.get(), "ssh add: %v", spelling.error())};
  const base::Flag* socket = fs->Lookup("socket");
  return {.spelling = fs->Arg(0), .socket = socket != nullptr ? socket->value->String() : std::string()};
}

SSHRmArgs ParseSSHRm(const std::vector<std::string>& args) {
  const verb_kit::CmdNode& node = HelpNode({"ssh", "rm"});
  std::unique_ptr<base::FlagSet> fs = VerbFlagSetOrEmpty(node);
  verb_kit::ParseOutcome parsed = ParseVerbFlags(node, *fs, args);
  if (parsed.stop) return {.failed = true, .code = parsed.code};
  if (fs->NArg() != 1) {
    // Without a flag set the page is printed without flags; an undefined flag, caught in
    // ParseVerbFlags, prints it with them.
    return {.failed = true, .code = UsageFail(node, nullptr, "ssh rm: takes exactly one <host>, got %d arguments", fs->NArg())};
  }
  return {.host = fs->Arg(0)};
}

// A true handled ends the command with the given code. The default {false, 0} lets RunSSH go on to
// the configuration.
SSHPrecheckResult SSHPrecheck(const std::vector<std::string>& args, base::Writer& out) {
  if (args.empty()) {
    verb_kit::PrintVerbHelp(out, HelpNode({"ssh"}), nullptr);
    return {true, 0};
  }
  const std::string& sub = args.front();
  if (sub == "add") {
    SSHAddArgs a = ParseSSHAdd(After(args));
    return {a.failed, a.code};
  }
  if (sub == "rm") {
    SSHRmArgs a = ParseSSHRm(After(args));
    return {a.failed, a.code};
  }
  if (sub == "list") {
    if (args.size() > 1) return {true, verb_kit::StrayArgsFail(HelpNode({"ssh", "list"}), nullptr, After(args))};
    return {};
  }
  return {true, verb_kit::UsageFail(HelpNode({"ssh"}), nullptr, "ssh: unknown subcommand %q", sub)};
}

int RunSSH(const std::vector<std::string>& args, base::Writer& out) {
  // From here on args is not empty and its first word is add, list or rm. The front() below and
  // the fall-through to rm rely on that: a sub-verb accepted by SSHPrecheck without a branch here
  // would run as rm.
  if (SSHPrecheckResult r = SSHPrecheck(args, out); r.handled) return r.code;
  client_config::Config config;
  // Loaded for list too, which does not use it, so an unreadable configuration makes ssh list give
  // 1.
  if (base::Error err = verb_kit::LoadVerbConfig(config)) {
    (void)verb_kit::Stderr().Write(base::Sprintf("%s ssh: read config: %v\n", SSHProg(), err));
    return 1;
  }
  const std::string& sub = args.front();
  if (sub == "add") {
    SSHAddArgs a = ParseSSHAdd(After(args));
    return SSHAdd(a.spelling, a.socket, config);
  }
  if (sub == "list") return SSHList(out);
  SSHRmArgs a = ParseSSHRm(After(args));
  return SSHRm(a.host, config);
}

int SSHAdd(const std::string& spelling, const std::string& socket, const client_config::Config& config) {
  // The caller's configuration is const, so the new entries go into a copy, which SSHAddSpelling
  // gets together with the save and approval callbacks.
  client_config::Config copy = config;
  base::Error err = ssh_routes::SSHAddSpelling(copy, ssh_config::DefaultPath(), spelling, socket, verb_kit::SaveConfig,
                                   [](const std::string& q) { return client_auth::OperatorGuard().Approve(q); });
  return err ? SSHFailure(err) : 0;
}

int SSHList(base::Writer& out) {
  base::Result<std::vector<ssh_config::Stanza>> stanzas = ssh_config::Load(ssh_config::DefaultPath());
  if (!stanzas.ok()) return SSHFailure(stanzas.error());
  // The file is edited by hand: what it says is cleaned before it is drawn.
  std::string table = "HOST\tADDRESS\tSOCKET\n";
  for (const ssh_config::Stanza& s : *stanzas) {
    // These two texts stay for a wildcard stanza; an alias that can be dialled replaces both.
    std::string address = "pattern \xE2\x80\x94 not selectable";
    std::string socket = "\xE2\x80\x94";
    if (!s.Wildcard) {
      address = ssh_config::Display(s);
      socket = s.Socket.empty() ? route::DefaultRemoteSocket() : s.Socket;
    }
    // Cells are cleaned one by one before joining, so the tabs and the newline that separate them
    // do not pass through Clean.
    table += display_text::Clean(s.Alias) + "\t" + display_text::Clean(address) + "\t" +
             display_text::Clean(socket) + "\n";
  }
  // Columns are padded with spaces, two past the widest cell: under HOST (4) the cell h fills 6
  // columns.
  base::TabWriter tw(&out, 0, 8, 2, ' ', 0);
  if (base::Error err = tw.Write(table)) return SSHFailure(err);
  // A column's width depends on all its rows, so the table is complete only after the flush, and
  // its error counts as a failure.
  if (base::Error err = tw.Flush()) return SSHFailure(err);
  return 0;
}

}  // namespace vantel::verbs::ssh
