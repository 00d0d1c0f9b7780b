/*
 * Run and RunCommand follow one path: Prepare does everything that can refuse and starts the host
 * server, Execute or ExecuteForeground spawns the process and waits for it, and then the cleanup
 * made by Prepare ends the run's context and closes the server. Output travels either straight
 * through a file descriptor or through a pipe that a copier thread drains into the caller's
 * writer. The copiers and the log printer hold one Shared object by shared_ptr, so its sinks and
 * mutex live as long as the last of them. The cleanup has to come after the process has ended,
 * because the extension may call the host until then.
 */
#include "cli/internal/extensions/extension_run/extension_run.h"

#include <signal.h>

#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/chan.h"
#include "base/fd.h"
#include "base/files.h"
#include "base/format.h"
#include "base/process.h"
#include "base/select.h"
#include "base/signals.h"
#include "base/strings.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "core/extension/run_template.h"
#include "core/extension/state/state.h"

namespace vantel::extension_run {

// Wrapped first with %w, so the text starts with it and base::Is finds it. StartFailure leaves it
// out: by then a start was tried.
const base::Error& kErrRefusedBeforeRun = base::Sentinel("refused before anything ran");

namespace {

namespace hostapi = extension::hostapi;

// The single mutable copy behind CurrentLimits and ScopedLimits, built on first use. No lock
// guards it, so limits are to be replaced before a run starts and restored after it ends.
Limits& Current() {
  static Limits limits;
  return limits;
}

// One of the run's two output streams as the process and the log printer
// share it: written by one write at a time under the run's one mutex when
// it is a writer, directly when it is a file.
struct Sink {
  Output to;
  // Points at the mutex of the Shared that holds this sink; both sinks of a run get the same one.
  std::mutex* mu = nullptr;

  bool present() const { return to.fd >= 0 || to.writer != nullptr; }
  // The descriptor wins when both targets are set, and with neither the data is dropped. Write
  // errors are ignored, so a copier keeps draining its pipe and the process does not block on a
  // full one.
  void Write(std::string_view data) const {
    if (to.fd >= 0) {
      (void)base::WriteFull(to.fd, data);
    } else if (to.writer != nullptr) {
      // Both streams may lead to the same writer, so one lock covers the two of them together with
      // the log lines.
      std::lock_guard lock(*mu);
      (void)to.writer->Write(data);
    }
  }
};

// What a run shares between the process, the copiers and the printer.
struct Shared {
  // Mutable because the object is created const while its lock is still taken through the sinks.
  // They keep its address, so a Shared must stay where it was built.
  mutable std::mutex mu;
  Sink out, err;
  explicit Shared(const Spec& how) : out{how.out, &mu}, err{how.err, &mu} {}
};

// Only a writer needs a pipe and a copier; a file is written by the process itself.
base::Stdio StdioFor(const Sink& s) {
  if (s.to.fd >= 0) return base::Stdio::FromFd(s.to.fd);
  if (s.to.writer != nullptr) return base::Stdio::Pipe();
  return base::Stdio::Null();
}

using SharedPtr = std::shared_ptr<const Shared>;

// Copies a process's output pipe to its writer until the pipe ends.
std::thread Copier(const std::shared_ptr<base::Conn>& pipe, const SharedPtr& shared, const Sink& sink) {
  // Without a pipe the thread returned is empty, which is why ~Running asks joinable before it
  // joins.
  if (!pipe) return {};
  // The sink is captured by reference and lives inside *shared; the captured shared_ptr is what
  // keeps that reference valid.
  return std::thread([pipe, shared, &sink] {
    char buf[16384];
    for (;;) {
      base::Result<std::size_t> n = pipe->Read(buf, sizeof buf);
      if (!n.ok()) return;
      // Each chunk, at most 16384 bytes, is one locked write: a log line can land between two
      // chunks but not inside one.
      sink.Write(std::string_view(buf, *n));
    }
  });
}

// The log method's printer: the level's glyph of the set in use now, the
// message made safe to draw, one line in one write. It holds the shared
// streams: a method may still be answered after the run has given up on the
// server's close.
hostapi::Printer PrinterFor(const SharedPtr& shared) {
  return [shared](std::string_view level, std::string_view message) {
    const glyph::Set g = glyph::Now();
    // A level other than the four leaves the mark empty, so the line begins with a blank and goes
    // to the output stream.
    std::string mark;
    if (level == "step") mark = g.Step;
    if (level == "ok") mark = g.OK;
    if (level == "warn") mark = g.Warn;
    if (level == "fail") mark = g.Fail;
    // Only the message is cleaned. A "warn" whose message holds an escape byte, a\x1b[31mb, comes
    // out on the error stream as "! a?[31mb".
    const std::string line = mark + " " + display_text::Clean(message) + "\n";
    (level == "warn" || level == "fail" ? shared->err : shared->out).Write(line);
  };
}

// A client method of the run: its context also ends when the run does.
hostapi::Method BoundToRun(const base::Context& run, hostapi::Method method) {
  return [run, method = std::move(method)](const base::Context& ctx,
                                           const base::json::Raw& params) -> base::Result<base::json::Raw> {
    // A context has one parent, here the call's own; the link thread adds the run as a second
    // reason to end.
    auto [call, cancel] = base::WithCancel(ctx);
    std::thread link([run, call = call, cancel = cancel] {
      base::Select sel;
      sel.OnRecv(run.Done());
      // Waiting for the call as well lets the thread finish when the method returns long before
      // the run ends.
      sel.OnRecv(call.Done());
      sel.Wait();
      cancel();
    });
    base::Result<base::json::Raw> result = method(call, params);
    // Must come before the join: it wakes the link thread, which would otherwise sleep until the
    // run or the caller's context ended.
    cancel();
    link.join();
    return result;
  };
}

// Gives a permitted method that has no implementation a clear answer, such as "boxes.list is not
// served by this vantel".
hostapi::Method NotServed(std::string name, std::string_view client) {
  std::string message = std::move(name) + " is not served by this " + std::string(client);
  return [message](const base::Context&, const base::json::Raw&) -> base::Result<base::json::Raw> {
    return hostapi::Fail(hostapi::kFailed, message);
  };
}

// Later steps build on earlier ones: the base methods first, then the caller's, which replace a
// base method of the same name, and last a refusal for each permission still without a method.
// Only the caller's methods are bound to the run's context.
hostapi::Methods MethodsFor(const base::Context& run, const extension::state::Store& store, const Spec& how,
                            const SharedPtr& shared) {
  hostapi::Methods m = hostapi::BaseMethods(store, PrinterFor(shared), how.now);
  for (const auto& [name, method] : how.methods) m[name] = BoundToRun(run, method);
  for (const std::string& name : how.permissions) {
    if (m.find(name) == m.end()) m[name] = NotServed(name, how.names.Client);
  }
  return m;
}

// Stops the host server, waiting at most the limit; past it the folder
// with the socket goes at once and the close finishes on its own.
void CloseHostAPI(std::shared_ptr<hostapi::Server> server) {
  // Room for one value lets the closing thread finish its Send even after this function has
  // stopped waiting.
  base::Chan<bool> done(1);
  // Read now, because the server is moved into the thread below.
  const std::string dir = server->Dir();
  std::thread closing([server = std::move(server), done] {
    (void)server->Close();
    done.Send(true);
  });
  if (done.RecvFor(CurrentLimits().close_server).has_value()) {
    closing.join();
    return;
  }
  // The detached thread owns its share of the server and its own handle on the channel, so nothing
  // it uses belongs to this stack frame.
  closing.detach();
  (void)base::RemoveAll(dir);
}

// What Execute or ExecuteForeground needs to start the process. Nothing calls cleanup by itself:
// whoever receives a Prepared must call it once the process is over.
struct Prepared {
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::function<void()> cleanup;
};

// Fills the placeholders from the payload folder, the program's path and the stored state. With
// the state {"zone":"eu"}, the template {"{dir}/bin/sub", "{state.zone}"} yields the file's full
// path and "eu".
base::Result<std::vector<std::string>> Expand(const Spec& how, const extension::state::Store& store) {
  base::Result<std::map<std::string, std::string, std::less<>>> keys = store.All();
  if (!keys.ok()) return base::Errorf("%w: %w", kErrRefusedBeforeRun, keys.error());
  base::Result<std::vector<std::string>> argv =
      extension::ExpandRun(how.run, how.installed.FilesDir(), how.vantel_bin, "", *keys);
  if (!argv.ok()) {
    return base::Errorf("%w: %s: the run template: %w", kErrRefusedBeforeRun, how.installed.name, argv.error());
  }
  // Later code takes argv.front() as the program, so an empty list has to stop here.
  if (argv->empty()) return base::Errorf("%w: %s: the run template is empty", kErrRefusedBeforeRun, how.installed.name);
  return argv;
}

base::Error CheckArgv(const base::Context& ctx, const std::vector<std::string>& argv, const Spec& how,
                      const extension::Verified& verified) {
  // The closing slash keeps a sibling such as "files2/x" from counting as part of the payload
  // folder "files".
  const std::string prefix = how.installed.FilesDir() + "/";
  for (const std::string& a : argv) {
    if (!base::strings::HasPrefix(a, prefix)) continue;
    // The rest is not normalised: "{dir}/../evidence/x" gives "../evidence/x", which is no file of
    // the package and is refused.
    const std::string rel = a.substr(prefix.size());
    // Checked again right before it runs, against the package this run's
    // Check proved.
    base::Result<std::string> path = how.installed.CheckFileOf(verified, rel);
    if (!path.ok()) return base::Errorf("%w: %s: %w", kErrRefusedBeforeRun, how.installed.name, path.error());
    for (const extension::File& f : verified.files) {
      if (f.path != rel || !f.macho) continue;
      // Without a checker a Mach-O file is refused rather than run unchecked.
      if (!how.macho) {
        return base::Errorf("%w: %s is a Mach-O file and no signature check is wired", kErrRefusedBeforeRun, *path);
      }
      if (base::Error err = how.macho->Check(ctx, *path)) return base::Errorf("%w: %w", kErrRefusedBeforeRun, err);
    }
  }
  return {};
}

// Opening the store, expanding and checking come before Listen, so their early returns leave no
// server or context to undo.
base::Result<Prepared> Prepare(const base::Context& ctx, const Spec& how, const extension::Verified& verified,
                               const SharedPtr& shared) {
  base::Result<extension::state::Store> store =
      extension::state::Store::Open(how.home, how.installed.name, how.names);
  if (!store.ok()) return base::Errorf("%w: %w", kErrRefusedBeforeRun, store.error());
  VANTEL_ASSIGN_OR_RETURN(std::vector<std::string> argv, Expand(how, *store));
  VANTEL_TRY(CheckArgv(ctx, argv, how, verified));
  // The run's own context: not ctx's child, it ends only with the cleanup.
  auto [run, cancel] = base::WithCancel(base::Background());
  base::Result<std::shared_ptr<hostapi::Server>> server =
      hostapi::Server::Listen(SocketParent(), how.uid, MethodsFor(run, *store, how, shared), how.permissions);
  if (!server.ok()) {
    // The cleanup does not exist yet, so the context is ended by hand on this path.
    cancel();
    return base::Errorf("%w: the host API: %w", kErrRefusedBeforeRun, server.error());
  }
  Prepared p;
  p.argv = std::move(argv);
  // Has to follow Listen, since the environment carries the socket's path.
  p.env = Env(store->dir, (*server)->Path(), how);
  // Cancelling first tells the caller's methods still in flight to stop before the close starts
  // its limited wait.
  p.cleanup = [cancel = cancel, server = *server] {
    cancel();
    CloseHostAPI(server);
  };
  return p;
}

// Holds what hooks and commands have in common. The process sees only the variables in p.env;
// folder and process group are left for Execute to set, so a command keeps the program's own.
base::ProcessSpec Launch(const Prepared& p, const Spec& how, const Shared& shared) {
  base::ProcessSpec launch;
  launch.argv = p.argv;
  launch.clear_env = true;
  launch.env = p.env;
  launch.in = how.stdin_fd >= 0 ? base::Stdio::FromFd(how.stdin_fd) : base::Stdio::Null();
  launch.out = StdioFor(shared.out);
  launch.err = StdioFor(shared.err);
  return launch;
}

// A started process with its waiter and copiers.
struct Running {
  base::Process proc;
  // Room for one status lets the waiter end before anyone receives. The status is sent once, so
  // whoever takes it must keep it.
  base::Chan<base::ExitStatus> result{1};
  std::thread waiter, out_copier, err_copier;

  // The waiter captures this, so a Running must stay in place until its destructor has joined the
  // threads.
  Running(base::Process p, const SharedPtr& shared) : proc(std::move(p)) {
    out_copier = Copier(proc.stdout_pipe(), shared, shared->out);
    err_copier = Copier(proc.stderr_pipe(), shared, shared->err);
    waiter = std::thread([this] { result.Send(proc.Wait()); });
  }
  // Once the process has ended: the copiers run to the end of their pipes.
  ~Running() {
    // A copier ends when no process holds the write end of its pipe any more; Execute's SIGKILL
    // makes the group let go of it. As this runs before the executing function returns, all output
    // has reached the writer when the caller gets its Outcome.
    waiter.join();
    if (out_copier.joinable()) out_copier.join();
    if (err_copier.joinable()) err_copier.join();
  }
};

// An exit with 7 stays 7, while SIGKILL (9) gives 137 and SIGTERM (15) gives 143.
int ExitCode(const base::ExitStatus& st) { return st.signal != 0 ? 128 + st.signal : st.code; }

base::Error StartFailure(const Spec& how, const std::string& program, const base::Error& err) {
  return base::Errorf("%s: start %s: %w", how.installed.name, program, err);
}

Outcome Execute(const base::Context& parent, const Prepared& p, const Spec& how, const SharedPtr& shared) {
  base::Context ctx = parent;
  // Does nothing unless a limit is set, so each path below can call it without asking.
  base::CancelFunc release = [] {};
  if (how.timeout > base::Duration::zero()) std::tie(ctx, release) = base::WithTimeout(parent, how.timeout);
  base::ProcessSpec launch = Launch(p, how, *shared);
  launch.dir = how.installed.FilesDir();
  // A group of its own lets the signals below reach the hook's children without touching this
  // program.
  launch.group = base::ProcessSpec::Group::kNewGroup;
  base::Result<base::Process> proc = base::Spawn(launch);
  if (!proc.ok()) {
    release();
    return Outcome{.code = 1, .err = StartFailure(how, p.argv.front(), proc.error())};
  }
  Running r(std::move(*proc), shared);
  std::optional<base::ExitStatus> status;
  bool ended = false;
  base::Select sel;
  sel.OnRecv(r.result, [&](std::optional<base::ExitStatus> st) { status = st; });
  // Reached by the time limit or by the end of the parent context; both take the same way out.
  sel.OnRecv(ctx.Done(), [&](auto) { ended = true; });
  sel.Wait();
  release();
  if (!ended) {
    // Whatever the hook left running ends with it.
    (void)r.proc.Kill(SIGKILL);
    return Outcome{.code = ExitCode(*status)};
  }
  (void)r.proc.Kill(SIGTERM);
  // The leader gets this long to leave after SIGTERM. The SIGKILL that follows is sent even if it
  // has gone, for members of the group that have not.
  status = r.result.RecvFor(CurrentLimits().end_group);
  (void)r.proc.Kill(SIGKILL);
  // SIGKILL cannot be caught, so this wait needs no limit.
  if (!status) status = r.result.Recv();
  const int code = ExitCode(*status);
  const std::string what = how.hook.empty() ? std::string("command") : "hook " + how.hook;
  // A hook that exits 0 on SIGTERM was still cut short: its 0 becomes 1, while 143 or 137 is kept.
  return Outcome{.code = code > 0 ? code : 1,
                 .err = base::Errorf("%s %s did not finish within %s; its process group was ended", how.installed.name,
                                     what, base::DurationText{how.timeout})};
}

Outcome ExecuteForeground(const Prepared& p, const Spec& how, const SharedPtr& shared) {
  // Registered before the spawn, so a signal that arrives while the command starts is queued here
  // instead of ending the program.
  base::Chan<int> signals = base::NotifySignals({SIGINT, SIGQUIT, SIGHUP, SIGTERM}, 4);
  base::Result<base::Process> proc = base::Spawn(Launch(p, how, *shared));
  if (!proc.ok()) {
    base::StopSignals(signals);
    return Outcome{.code = 1, .err = StartFailure(how, p.argv.front(), proc.error())};
  }
  Running r(std::move(*proc), shared);
  std::optional<base::ExitStatus> status;
  // A signal only wakes the loop; the status alone ends it. Each round needs a fresh Select.
  while (!status) {
    base::Select sel;
    sel.OnRecv(r.result, [&](std::optional<base::ExitStatus> st) { status = st; });
    sel.OnRecv(signals, [&](std::optional<int> sig) {
      // The terminal's own signals reach the extension directly: only a
      // SIGTERM sent to the program itself is passed on.
      if (sig == SIGTERM) (void)r.proc.Kill(SIGTERM);
    });
    sel.Wait();
  }
  base::StopSignals(signals);
  return Outcome{.code = ExitCode(*status), .signal = status->signal};
}

}  // namespace

const Limits& CurrentLimits() { return Current(); }

// The old limits are saved before the new ones go in, so nested scopes unwind in reverse order.
// The whole struct is replaced: a field the caller leaves out goes back to its default, not to the
// value in force.
ScopedLimits::ScopedLimits(Limits limits) : old_(Current()) { Current() = limits; }
ScopedLimits::~ScopedLimits() { Current() = old_; }

Spec HookSpec(Spec how, std::string_view kind, const extension::Hook& hook) {
  how.hook = std::string(kind);
  // Goes through the same expansion as a command's template, so CheckArgv also checks the hook's
  // file.
  how.run = {"{dir}/" + hook.file};
  // Replaces the caller's permissions; nothing is merged.
  how.permissions = hook.permissions;
  how.args.clear();
  how.stdin_fd = -1;
  if (how.timeout <= base::Duration::zero()) how.timeout = CurrentLimits().hook;
  return how;
}

Outcome Run(const base::Context& ctx, Spec how) {
  auto shared = std::make_shared<const Shared>(how);
  // The result is handed on to Prepare, so the arguments are checked against this very
  // verification.
  base::Result<extension::Verified> verified = how.installed.Check(how.trust);
  if (!verified.ok()) {
    return Outcome{.code = 1,
                   .err = base::Errorf("%w: %s: %w", kErrRefusedBeforeRun, how.installed.name, verified.error())};
  }
  base::Result<Prepared> p = Prepare(ctx, how, *verified, shared);
  if (!p.ok()) return Outcome{.code = 1, .err = p.error()};
  Outcome o = Execute(ctx, *p, how, shared);
  p->cleanup();
  return o;
}

// The context serves only the preparation; a started command runs until it exits or a signal ends
// it.
Outcome RunCommand(const base::Context& ctx, Spec how, const extension::Verified& verified) {
  auto shared = std::make_shared<const Shared>(how);
  base::Result<Prepared> p = Prepare(ctx, how, verified, shared);
  if (!p.ok()) return Outcome{.code = 1, .err = p.error()};
  Outcome o = ExecuteForeground(*p, how, shared);
  p->cleanup();
  return o;
}

bool IsContractVar(std::string_view entry) {
  // An entry without "=" is taken whole, because find gives npos and substr then reaches to the
  // end.
  const std::string_view name = entry.substr(0, entry.find('='));
  return base::strings::HasPrefix(name, "VANTEL_EXT_") || base::strings::HasPrefix(name, "VANTEL_API") ||
         name == "VANTEL_BIN";
}

std::vector<std::string> Env(std::string_view state_dir, std::string_view socket, const Spec& how) {
  std::vector<std::string> env;
  for (const std::string& e : how.environ) {
    // Dropping inherited contract variables keeps each name from appearing twice, and keeps a
    // hook's variable from an outer run out of a command.
    if (!IsContractVar(e)) env.push_back(e);
  }
  // An empty set of options is still an object.
  std::optional<std::map<std::string, base::json::Value>> options(how.options);
  // Options that cannot be written as JSON also become "{}".
  const std::string options_json = base::json::Marshal(options).value_or("{}");
  env.push_back("VANTEL_EXT_NAME=" + how.installed.name);
  env.push_back("VANTEL_EXT_DIR=" + how.installed.FilesDir());
  env.push_back("VANTEL_EXT_STATE=" + std::string(state_dir));
  env.push_back("VANTEL_EXT_OPTIONS=" + options_json);
  env.push_back("VANTEL_API_VERSION=1");
  env.push_back("VANTEL_API=" + std::string(socket));
  env.push_back("VANTEL_BIN=" + how.vantel_bin);
  // These last three are left out when empty, so their absence tells the extension something: no
  // VANTEL_EXT_HOOK means a command.
  if (!how.hook.empty()) env.push_back("VANTEL_EXT_HOOK=" + how.hook);
  if (!how.install_root.empty()) env.push_back("VANTEL_EXT_INSTALL_ROOT=" + how.install_root);
  if (!how.args.empty()) env.push_back("VANTEL_EXT_ARGS=" + how.args);
  return env;
}

std::string SocketParent() {
  const char* v = std::getenv("TMPDIR");
  std::string dir = v == nullptr ? std::string() : std::string(v);
  // A relative folder would name no socket from the payload folder, where
  // hooks run.
  if (!base::filepath::IsAbs(dir)) dir.clear();
  // The longest folder kept has 60 characters: 60 + 40 is 100 and passes, 61 + 40 is 101 and gives
  // /tmp. Whether the folder exists is not tested here.
  if (dir.empty() || dir.size() + 40 > 100) return "/tmp";
  return dir;
}

}  // namespace vantel::extension_run
