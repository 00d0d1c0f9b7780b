// `ssh add|list|rm`: the user's ssh routes, kept as Host stanzas of the
// program's ssh configuration file together with the matching gateway
// entries and boxes of the client configuration. Nothing on a remote host is
// touched; rm only edits the two local files.
//
// Every usage check runs before either file is read. Refusals and failures
// after that print one line on standard error and give 1; usage failures
// print the line and the sub-verb's page and give 2.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "cli/internal/config/client_config/client_config.h"

namespace vantel::verbs::ssh {

// The verb: args are the words after `ssh`; help and the list go to out.
int RunSSH(const std::vector<std::string>& args, base::Writer& out);

// The argument checks of every sub-verb; handled with its exit code, or not
// handled when the words are valid.
struct SSHPrecheckResult {
  bool handled = false;
  int code = 0;
};
SSHPrecheckResult SSHPrecheck(const std::vector<std::string>& args, base::Writer& out);

struct SSHAddArgs {
  bool failed = false;  // help printed (0) or a usage failure (2)
  int code = 0;
  std::string spelling;
  std::string socket;
};
SSHAddArgs ParseSSHAdd(const std::vector<std::string>& args);

struct SSHRmArgs {
  bool failed = false;
  int code = 0;
  std::string host;
};
SSHRmArgs ParseSSHRm(const std::vector<std::string>& args);

int SSHAdd(const std::string& spelling, const std::string& socket, const client_config::Config& config);
int SSHList(base::Writer& out);
int SSHRm(const std::string& host, client_config::Config& config);

// Removes the host's stanza; whether rm goes on. A host the configuration
// knew but the file did not is noted and goes on; one neither knew stops it.
bool RemoveStanzaFor(const std::string& host, bool found);

}  // namespace vantel::verbs::ssh
