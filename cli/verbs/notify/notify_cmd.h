// The `notify` family: the dispatch of its sub-verbs, the check of every
// notify command line before the configuration is read, and raising a code.
//
// A raise in a session writes one OSC 7501 notify sequence to the
// controlling terminal (standard output when there is none) and reads no
// configuration and dials nothing. In a harness the code is handed to this
// machine's daemon as a notification queued on the session (notify.enqueue).
// The sub-verbs are push and list (notify_push_list.h), publish, latest and
// topics (notify_notices.h), follow (notify_follow.h) and watch
// (notify_watch.h); any other first word is a code to raise.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "cli/verbs/reach/reach_verb.h"
#include "cli/verbs/sessions_io/sessions_sub_verb.h"

namespace vantel::client_config {
class Config;
}

namespace vantel::verbs::notify {

// What the second pass hands the family: the reach verbs' environment (the
// notices, watch) and the sessions verbs' (push, list, follow).
struct NotifyEnv {
  reach::ReachEnv reach;
  sessions_io::SessionsEnv sessions;
};

// Whether the word is one of the seven sub-verbs (exactly, first word only).
bool IsNotifySubVerb(std::string_view word);

// The words after `notify` checked before anything is read or dialled:
// handled means the run ends with code (a help page, a usage failure).
struct NotifyPrecheckResult {
  bool handled = false;
  int code = 0;
};
NotifyPrecheckResult NotifyPrecheck(const std::vector<std::string>& args);

// `notify <code> [--ref <ref>]`: ended after a help page (0) or a usage
// failure (2, its message and the page on standard error); else the code
// and the ref. Prints nothing for a good line.
struct RaiseLine {
  std::string code;
  std::string ref;
  bool ended = false;
  int exit_code = 0;
};
RaiseLine PrecheckNotifyRaise(const std::vector<std::string>& args);

// The terminal a raise writes to, closed once written.
class TTYWriter : public base::Writer {
 public:
  virtual base::Error Close() = 0;
};
// Opens the controlling terminal for writing; replaceable. By default
// /dev/tty, which fails without a controlling terminal.
using OpenTTYFn = std::function<base::Result<std::unique_ptr<TTYWriter>>()>;
OpenTTYFn& OpenNotifyTTY();
// The clock of a harness hand-over; replaceable.
using NowFn = std::function<base::Time()>;
NowFn& NotifyNow();

using GetenvFn = std::function<std::string(const std::string&)>;

// Raises the code in a session: the sequence to the terminal open_tty gives,
// or to out when it cannot be opened; 1 outside a session or when the write
// or the close fails.
int RunNotifyRaise(const std::vector<std::string>& args, const GetenvFn& getenv, const OpenTTYFn& open_tty,
                   base::Writer& out);

// The family after start-up: a sub-verb, else the raise (in a harness, the
// hand-over to the local daemon).
int RunNotify(const std::vector<std::string>& args, const NotifyEnv& env);

// The hand-over in a harness; the raise in a session outside one.
int RunNotifyInHarness(const std::vector<std::string>& args, const reach::ReachEnv& env);

// The sender of a harness's notification: <user>@<box>/<sid8>, user the
// operating-system user, box the local route's name when it is a host
// label, else its part before the first dot when that is one, else
// "localhost".
std::string HarnessNotifyFrom(std::string_view sid, const client_config::Config& cfg);

}  // namespace vantel::verbs::notify
