// The install pipeline and the steps install, update and uninstall share.
#include <cstdlib>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/extensions/extension_install/install_internal.h"
#include "cli/internal/extensions/extension_install/transaction.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "core/extension/state/state.h"
#include "core/extension/version.h"
#include "core/semver/semver.h"

namespace vantel::extension_install {

namespace fp = base::filepath;

// Returned errors wrap these with %w, so callers can test the kind of failure with base::Is while
// the text carries the details, as in "refused: tool 1.0.0 declares the option ...".
const base::Error& kErrRefused = base::Sentinel("refused");
const base::Error& kErrHookFailed = base::Sentinel("hook failed");
const base::Error& kErrNotInCatalog = base::Sentinel("not in the catalog");
const base::Error& kErrNotInstalled = base::Sentinel("not installed");

// The result of the write is dropped, so a message that cannot be printed does not change the
// outcome of the install or removal it reports on.
void Line(base::Writer* w, std::string_view mark, std::string_view text) {
  if (w == nullptr) return;
  std::string line(mark);
  line += ' ';
  line += text;
  line += '\n';
  (void)w->Write(line);
}

std::string OrNone(const std::vector<std::string>& names) {
  return names.empty() ? std::string("none") : base::strings::Join(names, ", ");
}

// Makes the registry folder before asking for the lock, with access for the owner alone, so that
// the first install in a new home finds it in place. Only the lock held by another command gets
// its own wording; other lock errors reach the caller unchanged.
base::Result<base::FileLock> LockRegistry(const Installer& in) {
  if (base::Error err = base::MkdirAll(fp::Dir(in.registry.root), 0700)) return base::Errorf("the registry: %w", err);
  base::Result<base::FileLock> lock = in.registry.Lock();
  if (!lock.ok() && base::Is(lock.error(), extension::kErrRegistryLocked)) {
    return base::MakeError(base::Sprintf("another %s extension command is changing %s; try again when it ends",
                                         in.names.Client, in.registry.root));
  }
  return lock;
}

// Turns the registry's kErrNotInstalled into an empty optional that counts as success. Other
// errors stay errors, so that an install that cannot be read is not taken for a missing one and
// installed over.
base::Result<std::optional<extension::Installed>> Current(const Installer& in, std::string_view name) {
  base::Result<extension::Installed> got = in.registry.Get(name);
  if (got.ok()) return std::optional<extension::Installed>(std::move(*got));
  if (base::Is(got.error(), extension::kErrNotInstalled)) return std::optional<extension::Installed>();
  return got.error();
}

// The time is converted to UTC whichever clock gave it, so stamps do not depend on the machine's
// time zone.
base::Time Now(const Installer& in) { return (in.now ? in.now() : base::Time::Now()).UTC(); }

// Without the hook, an unset variable and an empty one both give "". The name is copied into a
// std::string first because getenv needs a terminated string, which a string_view does not
// promise.
std::string Getenv(const Installer& in, std::string_view name) {
  if (in.getenv) return in.getenv(name);
  const char* v = std::getenv(std::string(name).c_str());
  return v != nullptr ? v : "";
}

// Gathers what a hook run needs from the installer and from one install. The root and the options
// are arguments of their own and are not read from inst's receipt, so the caller decides which
// values the hook sees.
extension_run::Spec RunSpec(const Installer& in, const std::string& root, const OptionValues& options,
                            base::Time stamp, const extension::Installed& inst) {
  extension_run::Spec s;
  s.installed = inst;
  s.trust = in.trust;
  s.macho = in.macho;
  s.names = in.names;
  s.home = in.home;
  s.uid = in.uid;
  s.install_root = root;
  s.vantel_bin = in.vantel_bin;
  s.options = options;
  // Without methods_for the spec keeps its default methods.
  if (in.methods_for) s.methods = in.methods_for(inst);
  s.out = extension_run::Output{.writer = in.out};
  s.err = extension_run::Output{.writer = in.err_out};
  s.timeout = in.hook_timeout;
  s.environ = in.environ;
  // The stamp is captured by value, so each reading of this clock during the run gives the same
  // moment, even after RunSpec has returned.
  s.now = [stamp] { return stamp; };
  return s;
}

base::Error RunHook(const base::Context& ctx, std::string_view kind, const std::optional<extension::Hook>& hook,
                    extension_run::Spec how) {
  if (!hook) return {};
  extension_run::Spec run = extension_run::HookSpec(std::move(how), kind, *hook);
  extension_run::Outcome o = extension_run::Run(ctx, std::move(run));
  if (o.err) return base::Errorf("%w: the %s hook %s: %w", kErrHookFailed, kind, hook->file, o.err);
  if (o.code != 0) return base::Errorf("%w: the %s hook %s exited %d", kErrHookFailed, kind, hook->file, o.code);
  return {};
}

base::Result<std::optional<std::string>> Leftover(const Installer& in, std::string_view name) {
  // A name that IsName turns down is never joined into a path; it simply has no leftover.
  if (!extension::state::IsName(name)) return std::optional<std::string>();
  const std::string dir = fp::Join(in.registry.root, name);
  base::Result<base::FileInfo> st = base::Lstat(dir);
  if (!st.ok()) return base::Errorf("%s: %w", dir, st.error());
  if (!st->exists) return std::optional<std::string>();
  // Lstat does not follow links, so a link to a folder shows up as a link here and is refused.
  // Otherwise a later uninstall could work on a folder outside the registry.
  if (!st->is_dir || st->is_symlink) return base::Errorf("%w: %s is not a real folder; it is left as it is", kErrRefused, dir);
  base::Result<base::FileInfo> cur = base::Lstat(fp::Join(dir, "current"));
  if (!cur.ok() || cur->exists) return std::optional<std::string>();
  base::Result<std::vector<std::string>> entries = base::Readdir(dir);
  if (!entries.ok()) return base::Errorf("%s: %w", dir, entries.error());
  // An empty folder holds nothing to clean up, so it does not stand in the way of an install.
  if (entries->empty()) return std::optional<std::string>();
  return std::optional<std::string>(dir);
}

// Succeeds when there is no leftover. Otherwise the record in the folder decides which story the
// message tells, an unfinished install or an unfinished removal. Both send the user to uninstall,
// which clears either kind through RemoveLeftover.
base::Error RefuseLeftover(const Installer& in, std::string_view name) {
  VANTEL_ASSIGN_OR_RETURN(std::optional<std::string> left, Leftover(in, name));
  if (!left) return {};
  VANTEL_ASSIGN_OR_RETURN(std::optional<Unfinished> unfinished, ReadUnfinished(in, name));
  if (unfinished) {
    return base::Errorf("%w: %s is left from an install of %s %s that did not finish; run %s extension uninstall %s first",
                        kErrRefused, *left, name, unfinished->version, in.names.Client, name);
  }
  return base::Errorf("%w: %s is left from a removal that did not finish; run %s extension uninstall %s first",
                      kErrRefused, *left, in.names.Client, name);
}

// Checks the smallest client version before the download, so a client that is too old fetches
// nothing. A Plan is built only from input that passed Verify. The legacy field starts empty, and
// CheckDowngrade reads it when it has been filled in.
base::Result<Plan> Fetch(const Installer& in, const base::Context& ctx, const extension::Entry& entry) {
  if (base::Error err = extension::CheckMin(in.names.Client, in.running, entry.min_vantel)) {
    return base::Errorf("%s %s: %w", entry.name, entry.version, err);
  }
  VANTEL_ASSIGN_OR_RETURN(extension::Input input, in.catalog.Download(ctx, entry));
  base::Result<extension::Verified> v = extension::Verify(in.trust, input);
  if (!v.ok()) return base::Errorf("%s %s: %w", entry.name, entry.version, v.error());
  return Plan{.entry = entry, .v = std::move(*v), .legacy = std::nullopt};
}

namespace {

// Compares the plan with the current version or, without one, with the version in an adopted
// legacy receipt; with neither there is nothing to downgrade. With 2.1.0 installed and 2.0.0 in
// the list the install is refused unless the request allows it. The same version passes and is
// left to CheckRepairOptions.
base::Error CheckDowngrade(const std::optional<extension::Installed>& cur, const Plan& plan,
                           const InstallRequest& request) {
  std::string installed;
  if (cur) {
    installed = cur->version;
  } else if (plan.legacy) {
    installed = plan.legacy->version;
  } else {
    return {};
  }
  if (request.allow_downgrade) return {};
  if (semver::Newer(installed, plan.v.manifest.version)) {
    return base::Errorf("%w: %s %s is installed, newer than the list's %s; pass --allow-downgrade to install it",
                        kErrRefused, plan.v.manifest.name, installed, plan.v.manifest.version);
  }
  return {};
}

// Applies only when the installed version is installed again. Each given option must equal the one
// in the receipt: with level=3 recorded, --level=3 passes and --level=4 is refused. So is
// --fast=false when the receipt has no "fast", since a missing option differs from a false one.
// Options that are recorded but not given are no conflict.
base::Error CheckRepairOptions(const std::optional<extension::Installed>& cur, const OptionValues& given,
                               const extension::Manifest& manifest) {
  if (!cur || cur->version != manifest.version) return {};
  for (const auto& [name, value] : given) {
    auto it = cur->receipt.options.find(name);
    if (it == cur->receipt.options.end() || !(it->second == value)) {
      return base::Errorf("%w: %s %s is installed with other options; they change with its next version, or remove it "
                          "and install it again",
                          kErrRefused, manifest.name, manifest.version);
    }
  }
  return {};
}

}  // namespace

// Parses the options before taking the lock, so wrong words fail without touching the registry.
// From there on the order matters: the current version is read under the lock, and the checks and
// the transaction work from that reading, which another command that takes the lock cannot change
// in between.
base::Error Apply(const Installer& in, const base::Context& ctx, Plan plan, const InstallRequest& request) {
  VANTEL_ASSIGN_OR_RETURN(OptionValues given, ParseOptions(request.options, plan.v.manifest, in.names.Client));
  VANTEL_ASSIGN_OR_RETURN(base::FileLock lock, LockRegistry(in));
  VANTEL_ASSIGN_OR_RETURN(std::optional<extension::Installed> cur, Current(in, plan.v.manifest.name));
  // A folder with a current version is a normal install, so leftovers matter only without one.
  if (!cur) VANTEL_TRY(RefuseLeftover(in, plan.v.manifest.name));
  VANTEL_TRY(CheckDowngrade(cur, plan, request));
  VANTEL_TRY(CheckRepairOptions(cur, given, plan.v.manifest));
  // plan and cur are moved from here, so checks that read them have to stand above this line.
  VANTEL_ASSIGN_OR_RETURN(std::unique_ptr<Transaction> tx, Transaction::Begin(in, std::move(plan), std::move(cur), given));
  // Conflicts are settled before Run, so a refusal or a missing answer ends the install before the
  // transaction runs.
  VANTEL_TRY(tx->Conflicts(request));
  // The result is kept until the lock is released, and a failed unlock does not replace it.
  base::Error err = tx->Run(ctx);
  (void)lock.Unlock();
  return err;
}

// Looks the name up in the channel's list, then downloads and verifies before Apply takes the
// registry lock, so a slow download does not hold up other extension commands.
base::Error Installer::Install(const base::Context& ctx, InstallRequest request) const {
  VANTEL_ASSIGN_OR_RETURN(extension::CatalogList list, catalog.List(ctx, channel));
  const extension::Entry* entry = nullptr;
  std::vector<std::string> names_listed;
  // The loop goes on after a match because the error message needs the complete list of names. If
  // a name is listed twice, the first entry wins. The pointer refers into list, which has to
  // outlive its use.
  for (const extension::Entry& e : list.extensions) {
    names_listed.push_back(e.name);
    if (entry == nullptr && e.name == request.name) entry = &e;
  }
  if (entry == nullptr) {
    return base::Errorf("%w: no extension %q in the %s list (it has: %s)", kErrNotInCatalog, request.name, channel,
                        OrNone(names_listed));
  }
  VANTEL_ASSIGN_OR_RETURN(Plan plan, Fetch(*this, ctx, *entry));
  return Apply(*this, ctx, std::move(plan), request);
}

}  // namespace vantel::extension_install
