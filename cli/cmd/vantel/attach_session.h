// One interactive attach of the local terminal to one remote pty session:
// the session record every thread of the attach shares, and the entry the
// session flow's attach step calls.
//
// The record groups its fields by the part of the attach that owns them;
// each group is declared in that part's header, so a part grows its own
// fields alone. Every thread of the attach holds a shared_ptr to the record.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "cli/client_auth/role.h"
#include "cli/cmd/vantel/attach_keys.h"
#include "cli/cmd/vantel/attach_output.h"
#include "cli/cmd/vantel/attach_repaint.h"
#include "cli/cmd/vantel/attach_run.h"
#include "cli/cmd/vantel/attach_stream.h"
#include "cli/internal/client_config/client_config.h"
#include "cli/internal/local_session/local_session.h"
#include "cli/internal/terminal_io/probe.h"
#include "cli/internal/terminal_io/stdin_reader.h"
#include "core/protocol/session.h"

namespace vantel::cmd {

// What the session flow hands one attach.
struct AttachArgs {
  std::string socket;                            // relay transport socket for every dial and listing
  std::function<void()> restore;                 // puts the local terminal back (the run's restore)
  std::string sid;                               // the remote session id
  std::shared_ptr<local_session::Session> ls;    // this client's record of the session; may be null
  std::string user_flag;                         // the `user` flag value, may be empty
  client_auth::AuthState auth;                   // credentials for every dial
  std::optional<protocol::SessionInfo> info;     // what the daemon's listing said, when known
  std::string attach_box;                        // the box this attach runs on
  bool auto_started = false;                     // the attach started a stopped session
  terminal_io::KeySource* keys = nullptr;        // the run's keyboard (null: terminal_io::Stdin())
  terminal_io::CursorStyleProbe cursor_style;    // start-up probe results
  terminal_io::ColorsProbe term_colors;
};

// The shared record of one attach.
struct AttachSession {
  AttachArgs args;
  client_config::Config cfg;  // the configuration snapshot taken when the attach began

  StreamFields stream;
  OutputFields out;
  KeyFields keys;
  RepaintFields repaint;
  RunFields run;
};

// Runs one whole attach and returns the error that steers the session flow
// (flow_errors: none, quit, switch, view request, return to picker, a
// picker-notice return, or any other error).
base::Error AttachWithLocal(AttachArgs args);

}  // namespace vantel::cmd
