// The runner of one process of an installed extension: a command typed by a
// person or an agent (RunCommand), or an install, update or remove hook
// (Run). Before anything runs: the extension's state store is opened, the
// run template expanded, every argument that names a payload file checked
// against the signed package, the run's host interface started with the
// methods the run may call, and the environment built whose contract
// variables tell the extension where its files, state and socket are. A
// command runs in the terminal's foreground without a time limit; a hook
// runs in a process group of its own with one, and the whole group is ended
// when the hook ends or outlives it. Every refusal before the process
// starts wraps kErrRefusedBeforeRun.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "base/timefmt.h"
#include "cli/internal/extensions/extension_macho/extension_macho.h"
#include "core/channel/channel.h"
#include "core/extension/hostapi/hostapi.h"
#include "core/extension/manifest_sections.h"
#include "core/extension/registry.h"
#include "core/extension/trust.h"
#include "core/extension/verify.h"

namespace vantel::extension_run {

extern const base::Error& kErrRefusedBeforeRun;  // "refused before anything ran"

// Where the process's standard output or error goes: an open file, which
// the process gets as it is, or a writer its bytes are copied to; neither:
// discarded.
struct Output {
  int fd = -1;
  base::Writer* writer = nullptr;
};

// One run, filled by the caller.
struct Spec {
  extension::Installed installed;
  extension::Trust trust;
  std::shared_ptr<const extension_macho::Checker> macho;  // may be absent
  channel::Names names;
  std::string home;
  uint32_t uid = 0;                // the only peer user the host socket serves
  std::vector<std::string> run;    // the run template
  std::string hook;                // "install", "update" or "remove"; empty for a command
  std::string install_root;        // resolved; may be empty
  std::string vantel_bin;          // the running program
  std::map<std::string, base::json::Value> options;
  std::string args;                // a command's {"flags":…,"args":…}; empty for hooks
  std::vector<std::string> permissions;
  extension::hostapi::Methods methods;  // served besides the base methods
  int stdin_fd = -1;               // an open file; -1: no input
  Output out, err;
  base::Duration timeout{0};       // a hook's limit; zero or less: none
  std::vector<std::string> environ;  // inherited, "NAME=value" each
  std::function<base::Time()> now;   // absent: the system clock
};

// The limits a run keeps, replaceable by tests: a hook's default time
// limit, how long an ended group's leader gets between SIGTERM and SIGKILL,
// and how long the host server's close is waited for.
struct Limits {
  base::Duration hook = 120 * base::kSecond;
  base::Duration end_group = 5 * base::kSecond;
  base::Duration close_server = 2 * base::kSecond;
};
const Limits& CurrentLimits();
class ScopedLimits {
 public:
  explicit ScopedLimits(Limits limits);
  ~ScopedLimits();
  ScopedLimits(const ScopedLimits&) = delete;
  ScopedLimits& operator=(const ScopedLimits&) = delete;

 private:
  Limits old_;
};

// A run description turned into a hook run: the hook's kind and file, its
// permissions, no arguments, no input, and the default limit when none.
Spec HookSpec(Spec how, std::string_view kind, const extension::Hook& hook);

struct Outcome {
  int code = 0;    // exit code (128 + the signal when killed)
  int signal = 0;  // the signal that ended a command, else 0
  base::Error err;
};

// A hook: verified again, then run in a group of its own under ctx and the
// run description's limit; the group is killed when the hook ends.
Outcome Run(const base::Context& ctx, Spec how);
// A command whose package the caller has just verified: in the program's
// own group and folder; SIGTERM is passed on, SIGINT, SIGQUIT and SIGHUP
// left to the extension while the program waits for its status.
Outcome RunCommand(const base::Context& ctx, Spec how, const extension::Verified& verified);

// The process environment: environ without the contract variables, then
// the contract.
std::vector<std::string> Env(std::string_view state_dir, std::string_view socket, const Spec& how);
// VANTEL_EXT_*, VANTEL_API* and exactly VANTEL_BIN: never inherited.
bool IsContractVar(std::string_view entry);
// The folder the host server's private folder goes in: TMPDIR when it is
// absolute and short enough for a socket path below it, else /tmp.
std::string SocketParent();

}  // namespace vantel::extension_run
