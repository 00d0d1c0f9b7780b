/*
 * Runs the extension command: the first word picks a subcommand and the remaining words go to its
 * runner. Each runner parses its words, builds an Installer through deps.installer, performs one
 * operation and turns an error into an exit code with ExtensionFail. Parsing comes first, so a
 * help request or a wrong number of names ends before an installer is built. ExtensionDeps carries
 * the streams, home folder, environment and installer factory; RunExtension fills it from the
 * process, and RunExtensionWith accepts whatever its caller supplies.
 */
#include "cli/verbs/extension_verb/extension_verb.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/build_version/build_version.h"
#include "cli/internal/extensions/extension_account/extension_account.h"
#include "cli/internal/extensions/extension_macho/extension_macho.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_self_exec.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/verbs/extension_host/extension_host.h"
#include "core/extension/catalog.h"

// POSIX leaves this declaration to the program. It has to stand outside the namespaces, or it
// would name a different variable.
extern char** environ;

namespace vantel::verbs::extension_verb {

namespace {

// Standard input, read as it comes (the conflict question reads one line).
class StdinReader : public base::Reader {
 public:
  base::Result<std::size_t> Read(char* buf, std::size_t n) override {
    for (;;) {
      const ssize_t got = ::read(0, buf, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      // EINTR means a signal arrived before any byte was read, so the loop reads again. End of
      // input is not an error and returns zero.
      if (errno != EINTR) return base::MakeError("read standard input");
    }
  }
};

// Returns a reference because ParseExtensionVerb keeps the address in Parsed::node, which the
// runners use after the parse.
const verb_kit::CmdNode& NodeOf(std::string_view sub) { return verb_kit::HelpNode({"extension", sub}); }

bool IsBoolFlag(const base::FlagSet& fs, std::string_view name) {
  const base::Flag* f = fs.Lookup(name);
  return f != nullptr && f->value->IsBoolFlag();
}

// Update passes an empty name here and hands its names to the installer separately. A flag set
// without allow-downgrade leaves that field at its default.
extension_install::InstallRequest RequestOf(const Parsed& p, std::string name) {
  extension_install::InstallRequest r;
  r.name = std::move(name);
  r.options = p.options;
  r.override_paths = verb_kit::CommandPathsOf(*p.fs, "override");
  r.keep = verb_kit::CommandPathsOf(*p.fs, "keep");
  if (const base::Flag* f = p.fs->Lookup("allow-downgrade")) r.allow_downgrade = f->value->String() == "true";
  return r;
}

int RunInstall(const std::vector<std::string>& words, const ExtensionDeps& deps) {
  Parsed p = ParseExtensionVerb("install", words, 1, 1);
  if (p.done) return p.code;
  base::Result<extension_install::Installer> in = deps.installer(deps);
  if (!in.ok()) return ExtensionFail("install", in.error(), deps);
  if (base::Error err = in->Install(base::Background(), RequestOf(p, p.positional.front()))) {
    return ExtensionFail("install", err, deps);
  }
  return 0;
}

int RunUpdate(const std::vector<std::string>& words, const ExtensionDeps& deps) {
  Parsed p = ParseExtensionVerb("update", words, 0, 1);
  if (p.done) return p.code;
  // Without a name no extension owns the option. For "update --level 3" both words land in options
  // and positional stays empty, so this is a usage failure.
  if (p.positional.empty() && !p.options.empty()) {
    return verb_kit::UsageFail(*p.node, p.fs.get(), "extension update: an extension's options follow its name: %s",
                               p.options.front());
  }
  base::Result<extension_install::Installer> in = deps.installer(deps);
  if (!in.ok()) return ExtensionFail("update", in.error(), deps);
  if (base::Error err = in->Update(base::Background(), p.positional, RequestOf(p, ""))) {
    return ExtensionFail("update", err, deps);
  }
  return 0;
}

int RunUninstall(const std::vector<std::string>& words, const ExtensionDeps& deps) {
  Parsed p = ParseExtensionVerb("uninstall", words, 1, 1);
  if (p.done) return p.code;
  // Uninstall passes no options to an extension. The first option word is always the flag itself,
  // since a value is only collected after one, so the message names the flag.
  if (!p.options.empty()) {
    return verb_kit::UsageFail(*p.node, p.fs.get(), "extension uninstall: unknown flag %s", p.options.front());
  }
  base::Result<extension_install::Installer> in = deps.installer(deps);
  if (!in.ok()) return ExtensionFail("uninstall", in.error(), deps);
  const base::Flag* purge = p.fs->Lookup("purge");
  if (base::Error err = in->Remove(base::Background(), p.positional.front(),
                                   purge != nullptr && purge->value->String() == "true")) {
    return ExtensionFail("uninstall", err, deps);
  }
  return 0;
}

}  // namespace

// Separates the words without knowing the extension's options: a flag that fs lacks is taken to be
// the extension's. "demo --level 3 --override x" gives positional demo, options --level 3 and verb
// --override x. Order is kept within each list.
SplitArgs SplitExtensionArgs(const base::FlagSet& fs, const std::vector<std::string>& words) {
  SplitArgs s;
  // True after an extension option without "=", whose value may be the next plain word. The
  // option's type is unknown here, so in "--level demo" the word demo counts as the value; the
  // name therefore goes before the options.
  bool waiting = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--") {
      s.positional.insert(s.positional.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      break;
    }
    // Tested before the waiting branch, so a help word is not taken as the value of an extension
    // option.
    if (verb_kit::IsHelpWord(w)) {
      s.verb.push_back(w);
      waiting = false;
      continue;
    }
    if (w.size() >= 2 && w[0] == '-') {
      // Drops all leading dashes, so -level and --level look up the same name; a word made only of
      // dashes gives an empty name. A lone "-" does not get here and counts as a plain word.
      std::string name = w.substr(w.find_first_not_of('-') == std::string::npos ? w.size() : w.find_first_not_of('-'));
      const std::size_t eq = name.find('=');
      const bool has_eq = eq != std::string::npos;
      if (has_eq) name.resize(eq);
      if (fs.Lookup(name) != nullptr) {
        s.verb.push_back(w);
        // The flag's value is taken whatever it looks like, even with a leading dash. When the
        // flag is the last word it goes on alone and the flag parser deals with it.
        if (!has_eq && !IsBoolFlag(fs, name) && i + 1 < words.size()) s.verb.push_back(words[++i]);
        waiting = false;
      } else {
        s.options.push_back(w);
        waiting = !has_eq;
      }
      continue;
    }
    if (waiting) {
      s.options.push_back(w);
      waiting = false;
    } else {
      s.positional.push_back(w);
    }
  }
  return s;
}

// When done is set the caller must return code at once, without using the word lists. The bounds
// least and most are inclusive, so after 1, 1 a runner may call positional.front().
Parsed ParseExtensionVerb(std::string_view sub, const std::vector<std::string>& words, std::size_t least,
                          std::size_t most) {
  Parsed p;
  p.node = &NodeOf(sub);
  p.fs = verb_kit::VerbFlagSetOrEmpty(*p.node);
  SplitArgs split = SplitExtensionArgs(*p.fs, words);
  verb_kit::ParseOutcome r = verb_kit::ParseVerbFlags(*p.node, *p.fs, split.verb);
  if (r.stop) {
    p.done = true;
    p.code = r.code;
    return p;
  }
  p.positional = std::move(split.positional);
  // Words the flag parser left over join the plain words before the count is checked, so they
  // count against the limits too.
  p.positional.insert(p.positional.end(), p.fs->Args().begin(), p.fs->Args().end());
  p.options = std::move(split.options);
  if (p.positional.size() < least || p.positional.size() > most) {
    p.done = true;
    p.code = verb_kit::UsageFail(*p.node, p.fs.get(), "extension %s: want %s", sub, p.node->args);
  }
  return p;
}

// An OptionError counts as a usage failure, so "install demo --bogus 1" exits with 2 and shows the
// page. Other errors give one line and 1; a null err_out drops the line but not the code.
int ExtensionFail(std::string_view sub, const base::Error& err, const ExtensionDeps& deps) {
  if (base::As<extension_install::OptionError>(err) != nullptr) {
    return verb_kit::UsageFail(NodeOf(sub), nullptr, "extension %s: %v", sub, err);
  }
  if (deps.err_out != nullptr) {
    (void)deps.err_out->Write(base::Sprintf("%s extension %s: %v\n", verb_kit::ProgramName(), sub, err));
  }
  return 1;
}

base::Result<extension_install::Installer> NewExtensionInstaller(const ExtensionDeps& deps) {
  if (deps.home.empty()) return base::MakeError("no home folder to keep extensions in");
  extension_install::Installer in;
  in.registry = extension_account::ExtensionRegistry(deps.home);
  in.catalog.base = ::vantel::extension::CatalogBase();
  in.channel = std::string(build_channel::Text());
  in.trust = extension_account::ExtensionTrust(deps.home);
  in.macho = std::make_shared<extension_macho::Codesign>(extension_macho::New());
  in.names = build_channel::Names();
  in.home = deps.home;
  in.uid = ::getuid();
  in.getenv = deps.env;
  // The array ends with a null pointer, and environ itself can be null, as after clearenv.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) in.environ.emplace_back(*e);
  in.running = std::string(build_version::Version());
  in.vantel_bin = verb_kit::SelfPath();
  in.reserved = extension_account::ExtensionReservedVerbs();
  in.methods_for = extension_host::ExtensionHostMethods;
  in.out = deps.out;
  in.err_out = deps.err_out;
  // Without a terminal ask stays unset, and a command conflict is then refused with advice to pass
  // --override or --keep.
  if (deps.is_terminal) in.ask = extension_install::TerminalQuestion(deps.err_out, deps.in);
  return in;
}

int RunExtensionWith(const std::vector<std::string>& words, const ExtensionDeps& deps) {
  const verb_kit::CmdNode& page = verb_kit::HelpNode({"extension"});
  if (words.empty()) return verb_kit::UsageFail(page, nullptr, "extension: missing subcommand");
  // The empty check above has to come first, since both this range and words.front() need at least
  // one word.
  const std::vector<std::string> rest(words.begin() + 1, words.end());
  const std::string& sub = words.front();
  if (sub == "list") return RunExtensionList(rest, deps);
  if (sub == "install") return RunInstall(rest, deps);
  if (sub == "update") return RunUpdate(rest, deps);
  if (sub == "uninstall") return RunUninstall(rest, deps);
  if (sub == "verify") return RunExtensionVerify(rest, deps);
  if (verb_kit::IsHelpWord(sub)) return verb_kit::PrintVerbPage(*deps.out, page);
  return verb_kit::UsageFail(page, nullptr, "extension: unknown subcommand %q", sub);
}

int RunExtension(const std::vector<std::string>& words, base::Writer& out) {
  // Static, so the pointer kept in deps.in does not depend on this call's stack.
  static StdinReader stdin_reader;
  ExtensionDeps deps;
  deps.env = [](std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    return std::string(v != nullptr ? v : "");
  };
  deps.out = &out;
  deps.err_out = &verb_kit::Stderr();
  deps.in = &stdin_reader;
  // An unknown home becomes an empty string, which NewExtensionInstaller refuses; help and usage
  // failures still work, as they need no installer.
  deps.home = base::HomeDir().value_or("");
  // The question is written to standard error and answered on standard input, so standard output
  // may be a pipe.
  deps.is_terminal = ::isatty(0) == 1 && ::isatty(2) == 1;
  deps.installer = NewExtensionInstaller;
  return RunExtensionWith(words, deps);
}

}  // namespace vantel::verbs::extension_verb
