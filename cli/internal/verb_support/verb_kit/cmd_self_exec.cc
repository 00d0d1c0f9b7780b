/*
 * Replaces the running process with a fresh run of the same binary. The path to execute comes from
 * /proc/self/exe, while the name shown as argv[0] stays the one given to SetArgv0.
 */
#include "cli/internal/verb_support/verb_kit/cmd_self_exec.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.h"
#include "base/format.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"

extern char** environ;

namespace vantel::verb_kit {
namespace {

std::string& Argv0() {
  static std::string argv0;
  return argv0;
}

constexpr const char* kSelfExe = "/proc/self/exe";

}  // namespace

void SetArgv0(std::string argv0) { Argv0() = std::move(argv0); }

std::string SelfPath() {
  if (char* resolved = ::realpath(kSelfExe, nullptr)) {
    std::string path(resolved);
    ::free(resolved);
    return path;
  }
  char buf[PATH_MAX];
  ssize_t n = ::readlink(kSelfExe, buf, sizeof buf);
  // A result that fills the buffer may be cut short, so it is rejected in favour of the stored
  // argv[0].
  if (n > 0 && static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
  return Argv0();
}

base::Error DefaultExecProgram(const std::string& path, const std::vector<std::string>& argv) {
  std::vector<char*> cargv;
  cargv.reserve(argv.size() + 1);
  // The pointers borrow from argv, which must outlive the call; execve does not write through
  // them.
  for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  ::execve(path.c_str(), cargv.data(), environ);
  // Reached only when execve failed, since success does not return.
  return base::SyscallError("execve", errno);
}

ExecProgramFn& ExecProgram() {
  static ExecProgramFn fn = DefaultExecProgram;
  return fn;
}

// With the default step, returning at all means the exec failed, hence the fixed message and code
// 1.
int ReexecIntoGateway(const std::vector<std::string>& args) {
  const std::string self = SelfPath();
  std::vector<std::string> argv = {Argv0().empty() ? self : Argv0()};
  argv.insert(argv.end(), args.begin(), args.end());
  (void)ExecProgram()(self, argv);
  (void)Stdout().Write(base::Sprintf("%s: could not re-exec — run `%s` to attach the selected route.\n",
                                     ProgramName(), ProgramName()));
  return 1;
}

}  // namespace vantel::verb_kit
