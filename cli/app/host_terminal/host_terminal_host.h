// The trell host of this process's attach: the labeller of its block and,
// in trell mode, the composer layer, made once at the attach's start and
// kept for the rest of the process.
#pragma once

#include <memory>
#include <string>

#include "cli/app/host_terminal/host_terminal_composer_layer.h"
#include "cli/app/host_terminal/host_terminal_labels.h"
#include "cli/app/host_terminal/host_terminal_regroup.h"
#include "cli/internal/trell/trell_client/trell_client.h"

namespace vantel::app::host_terminal {

// The launcher's words, taken out of the environment once at start-up
// before any thread runs (threads that start processes read the
// environment); the first attach reads them.
struct LauncherWords {
  bool background = false;
  std::string reason;  // ReasonText of VANTEL_TRELL_REASON
};
void TakeLauncherWords();
LauncherWords Launcher();

struct HostStart {
  std::string key;   // box id, else gateway key
  std::string user;  // box account
  std::string sid;
  std::string name;  // the session's name as the composer shows it
  std::string self;  // the program's own executable
  bool trell_mode = false;
  Labels::Logger log;
  // The regroup on attach, after the labels: the route's gateway key, the
  // configuration (none: no regroup) and what it shares with the attach.
  std::string gateway;
  std::shared_ptr<const client_config::Config> cfg;
  RegroupHooks regroup;
};

// Outside a trell block nothing. Inside, makes the labeller (and in trell
// mode the composer layer), and from a background thread sets the labels,
// then moves the pane into its home group.
void StartHost(const trell_client::Host& host, const HostStart& start);

// The composer layer; null outside trell mode.
std::shared_ptr<ComposerLayer> Layer();
// A rename made here: the window follows it, off the calling thread.
void Rename(const std::string& name);


}  // namespace vantel::app::host_terminal
