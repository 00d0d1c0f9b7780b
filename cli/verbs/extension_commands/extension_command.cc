/*
 * Runs one command of an installed extension and gives the process's exit status. The route's
 * words only select: the extension is loaded and checked first, and the command then used is the
 * one from the verified manifest. The arguments are parsed against it into JSON, packed with the
 * caller's streams and settings into a run spec, and the outcome is mapped to a status. Failures
 * to load, check or run the extension end in ExtensionRefused, which prints the reason and returns
 * 1.
 */
#include "cli/verbs/extension_commands/extension_command.h"

#include <unistd.h>

#include <optional>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/routes/client_auth/login.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/extensions/extension_account/extension_account.h"
#include "cli/internal/extensions/extension_run/extension_run.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_call.h"
#include "core/extension/args.h"
#include "core/extension/verify_error.h"

namespace vantel::verbs::extension_commands {

namespace {

// installed can be set while verified holds an error, which lets a refusal shorten paths below the
// version's folder. verified starts out as an error, so a result nobody filled in never passes for
// a checked one.
struct Checked {
  std::optional<extension::Installed> installed;  // as far as it was loaded
  base::Result<extension::Verified> verified = base::MakeError("not checked");
};

Checked CheckRoute(const Deps& deps, const extension::Route& route) {
  Checked c;
  const extension::Trust keys = deps.trust(deps.home);
  base::Result<extension::Installed> installed = extension_account::ExtensionRegistry(deps.home).Get(route.ext);
  if (!installed.ok()) {
    c.verified = installed.error();
    return c;
  }
  c.installed = std::move(*installed);
  c.verified = c.installed->Check(keys);
  return c;
}

// The signed manifest's command of the route's words.
const extension::Command* VerifiedCommand(const extension::Verified& v, const extension::Route& route) {
  // The whole path has to match. The pointer returned leads into v, so v must outlive it.
  for (const extension::Command& c : v.manifest.commands) {
    if (c.path == route.command.path) return &c;
  }
  return nullptr;
}

struct ParsedLine {
  std::string json;
  std::optional<int> handled;  // the status when the line ends here
};

// Either json is filled in or handled holds the final status: 0 for help on standard output, 2 for
// a usage error with the page, 1 for any other failure.
ParsedLine ParseRouteArgs(std::string_view title, const std::vector<std::string>& args, const Deps& deps,
                          const extension::Command& command) {
  base::Result<extension::Parsed> parsed = extension::ParseArgs(HoistExtensionFlags(args, command), command);
  if (!parsed.ok()) {
    if (base::Is(parsed.error(), extension::kErrHelpRequested)) {
      Print(deps.print_out, extension::Usage(ClientName(), command));
      return {.handled = 0};
    }
    if (const extension::UsageError* u = base::As<extension::UsageError>(parsed.error())) {
      Print(deps.print_err, base::Sprintf("%s: %s: %s\n\n%s", ClientName(), title, u->msg, extension::Usage(ClientName(), command)));
      return {.handled = 2};
    }
    return {.handled = ExtensionRefused(title, parsed.error(), deps, nullptr)};
  }
  base::Result<std::string> json = extension::JSON(*parsed);
  if (!json.ok()) return {.handled = ExtensionRefused(title, json.error(), deps, nullptr)};
  return {.json = std::move(*json)};
}

extension_run::Spec RouteSpec(std::string args_json, const Deps& deps, const extension::Installed& installed,
                              const extension::Command& command) {
  extension_run::Spec s;
  s.installed = installed;
  s.trust = deps.trust(deps.home);
  s.macho = deps.macho;
  s.names = build_channel::Names();
  s.home = deps.home;
  s.uid = ::getuid();
  s.run = command.run;
  // The manifest tells whether there is an install root, and the receipt gives its value.
  if (installed.manifest.install_root.IsSet()) s.install_root = installed.receipt.install_root;
  s.vantel_bin = deps.self;
  s.options = installed.receipt.options;
  s.args = std::move(args_json);
  s.permissions = command.permissions;
  if (deps.host_methods) s.methods = deps.host_methods(installed);
  s.stdin_fd = deps.in;
  s.out = deps.out;
  s.err = deps.err;
  s.environ = deps.environ;
  return s;
}

}  // namespace

int RunExtensionCommand(const std::vector<std::string>& args, const Deps& deps, const extension::Route& route) {
  // Every connection this run's host methods open says it is an agent's.
  verb_kit::ClientKind() = "agent";
  client_auth::Defaults().ClientKind = "agent";
  const std::string title = base::strings::Join(route.command.path, " ");

  Checked checked = CheckRoute(deps, route);
  // Points into checked, which stays alive to the end of the function. It is null when loading
  // failed, but an ok verified implies it is set, so the later dereference holds.
  const extension::Installed* installed = checked.installed ? &*checked.installed : nullptr;
  if (!checked.verified.ok()) return ExtensionRefused(title, checked.verified.error(), deps, installed);
  const extension::Command* command = VerifiedCommand(*checked.verified, route);
  if (command == nullptr) {
    return ExtensionRefused(
        title, base::Errorf("the verified extension.json of %s declares no such command", route.ext), deps, installed);
  }
  // Parsing waits for the check, so even the help page comes from the verified manifest.
  ParsedLine line = ParseRouteArgs(title, args, deps, *command);
  if (line.handled) return *line.handled;

  extension_run::Outcome o = extension_run::RunCommand(base::Background(),
                                                       RouteSpec(std::move(line.json), deps, *installed, *command),
                                                       *checked.verified);
  // The error is looked at first; code and signal are read only when there is none.
  if (o.err) return ExtensionRefused(title, o.err, deps, installed);
  return ExitStatusOf(title, o.code, o.signal, deps);
}

int ExtensionRefused(std::string_view title, const base::Error& err, const Deps& deps,
                     const extension::Installed* installed) {
  std::string message = err.Text();
  if (const extension::VerifyError* v = base::As<extension::VerifyError>(err)) {
    message = RelativeToVersion(v->file, installed) + ": " + v->step + ": " + v->err.Text();
  }
  Print(deps.print_err, base::Sprintf("%s %s %s: %s\n", glyph::Now().Fail, ClientName(), title, message));
  return 1;
}

std::string RelativeToVersion(std::string_view path, const extension::Installed* installed) {
  if (installed == nullptr || !base::filepath::IsAbs(path)) return std::string(path);
  // The files folder is tried first. If it is /v/files and dir is /v, then /v/files/run gives run,
  // while /v/extension.json gives ../extension.json there, is passed over, and becomes
  // extension.json against dir.
  for (const std::string& base : {installed->FilesDir(), installed->dir}) {
    if (installed->dir.empty()) break;
    base::Result<std::string> rel = base::filepath::Rel(base, path);
    if (rel.ok() && !base::strings::HasPrefix(*rel, "..")) return *rel;
  }
  return std::string(path);
}

int ExitStatusOf(std::string_view title, int code, int signal, const Deps& deps) {
  // After a signal the code is passed on as it came, with no message. Otherwise 0 to 2 pass
  // through, and a 7, say, is reported and becomes 1.
  if (signal != 0) return code;
  if (code >= 0 && code <= 2) return code;
  Print(deps.print_err,
        base::Sprintf("%s %s %s: exited %d (an extension exits 0, 1 or 2)\n", glyph::Now().Fail, ClientName(), title, code));
  return 1;
}

}  // namespace vantel::verbs::extension_commands
