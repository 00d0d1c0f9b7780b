#include "cli/internal/extensions/extension_install/transaction.h"

#include <regex>

#include "base/files.h"
#include "base/format.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "core/extension/state/state.h"

namespace vantel::extension_install {

namespace fp = base::filepath;

namespace {

bool IsVersionName(const std::string& s) {
  static const std::regex re("^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$");
  return std::regex_match(s, re);
}

bool Declares(const extension::Manifest& m, const std::string& file) {
  for (const std::string& f : m.files) {
    if (f == file) return true;
  }
  return false;
}

}  // namespace

Transaction::Transaction(const Installer& in, Plan plan, std::optional<extension::Installed> cur)
    : in_(in), plan_(std::move(plan)), cur_(std::move(cur)) {}

base::Result<std::unique_ptr<Transaction>> Transaction::Begin(const Installer& in, Plan plan,
                                                              std::optional<extension::Installed> cur,
                                                              const OptionValues& given) {
  auto tx = std::make_unique<Transaction>(in, std::move(plan), std::move(cur));
  tx->stamp_ = Now(in);
  tx->seniority_ = tx->stamp_;
  OptionValues kept;
  if (tx->cur_) {
    tx->seniority_ = tx->cur_->receipt.installed_at;
    kept = tx->cur_->receipt.options;
  }
  const extension::Manifest& m = tx->v().manifest;
  tx->options_ = MergeOptions(in, kept, given, m);
  if (m.install_root.IsSet()) {
    base::Result<std::string> root =
        m.install_root.Resolve([&in](std::string_view n) { return Getenv(in, n); }, in.home);
    if (!root.ok()) return base::Errorf("%s %s: %w", m.name, m.version, root.error());
    tx->root_ = *root;
  }
  const base::Time stamp = tx->stamp_;
  const std::string name = m.name;
  const Installer* inp = &in;
  tx->links_ = std::make_unique<Linker>(
      fp::Join(in.registry.root, name),
      [inp, name, stamp](const std::string& path) -> base::Result<std::string> {
        VANTEL_ASSIGN_OR_RETURN(extension::state::Store store,
                                extension::state::Store::Open(inp->home, name, inp->names));
        return store.Retire(path, stamp);
      },
      [inp](const std::string& path, const std::string& place) {
        Line(inp->out, glyph::Now().Warn, base::Sprintf("kept %s as %s", path, place));
      });
  return tx;
}

base::Error Transaction::Conflicts(const InstallRequest& request) {
  VANTEL_ASSIGN_OR_RETURN(std::vector<extension::Installed> installed, in_.registry.List());
  VANTEL_ASSIGN_OR_RETURN(extension::Overrides read, in_.registry.LoadOverrides());
  prev_ov_ = read;
  const extension::Declared self{name(), seniority_, v().manifest.commands};
  VANTEL_ASSIGN_OR_RETURN(ov_, ResolveConflicts(in_, self, request, installed, read, stamp_, &ov_changed_));
  return {};
}

base::Error Transaction::Run(const base::Context& ctx) {
  VANTEL_TRY(Place(ctx));
  if (!cur_) {
    const Unfinished u{.version = version(), .install_root = root_, .files = v().manifest.files};
    if (base::Error err = MarkUnfinished(in_, name(), u)) return Fail("recording the install's start", err);
    marked_ = true;
  }
  if (base::Error err = Relink()) return Fail("linking", err);
  if (base::Error err = Hook(ctx)) return Fail("the hook", err);
  if (base::Error err = Commit()) return Fail("recording the install", err);
  return {};
}

base::Error Transaction::Place(const base::Context& ctx) {
  const std::string dir = fp::Join(in_.registry.root, name(), version());
  base::Result<base::FileInfo> st = base::Lstat(dir);
  placed_new_ = st.ok() && !st->exists;
  const extension::Receipt receipt = v().MakeReceipt(in_.registry.scope, root_, seniority_, options_);
  base::Result<extension::Installed> placed = in_.registry.Place(v(), receipt);
  if (!placed.ok()) return base::Errorf("%s %s: %w", name(), version(), placed.error());
  inst_ = std::move(*placed);
  if (!placed_new_) {
    base::Result<extension::Verified> again = inst_.Check(in_.trust);
    if (!again.ok()) {
      return base::Errorf("%s %s is placed but does not pass its check; remove it and install again: %w", name(),
                          version(), again.error());
    }
  }
  for (const extension::File& f : v().files) {
    if (!f.macho) continue;
    if (base::Error err = CheckMachO(ctx, fp::Join(inst_.FilesDir(), f.path))) {
      if (base::Error rm = RemoveNew()) return base::Join({err, rm});
      return err;
    }
  }
  return {};
}

base::Error Transaction::CheckMachO(const base::Context& ctx, const std::string& path) const {
  if (!in_.macho) return base::Errorf("%w: %s is a Mach-O file and no signature check is wired", kErrRefused, path);
  if (base::Error err = in_.macho->Check(ctx, path)) return base::Errorf("%w: %w", kErrRefused, err);
  return {};
}

base::Error Transaction::Relink() {
  if (cur_ && !cur_->receipt.install_root.empty()) {
    const std::string& old_root = cur_->receipt.install_root;
    for (const std::string& f : cur_->manifest.files) {
      if (old_root == root_ && Declares(v().manifest, f)) continue;
      VANTEL_TRY(links_->Unlink(fp::Join(old_root, f)));
    }
  }
  if (root_.empty() || v().manifest.files.empty()) return {};
  VANTEL_TRY(links_->EnsureRoot(root_));
  for (const std::string& f : v().manifest.files) {
    VANTEL_TRY(links_->Link(root_, inst_.FilesDir(), f));
  }
  return {};
}

base::Error Transaction::Hook(const base::Context& ctx) {
  if (IsRepair()) return {};
  const bool update = cur_.has_value() || plan_.legacy.has_value();
  const extension::Hooks& hooks = v().manifest.hooks;
  return RunHook(ctx, update ? "update" : "install", update ? hooks.update : hooks.install,
                 RunSpec(in_, root_, options_, stamp_, inst_));
}

base::Error Transaction::Commit() {
  if (ov_changed_) {
    VANTEL_TRY(in_.registry.WriteOverrides(ov_));
    ov_written_ = true;
  }
  const std::string suffix = root_.empty() ? "" : " into " + root_;
  if (IsRepair()) {
    Line(in_.out, glyph::Now().OK, base::Sprintf("%s %s is installed; its links are repaired", name(), version()));
    return {};
  }
  VANTEL_TRY(in_.registry.SetCurrent(name(), version()));
  // Once current, the version is what the tools see; a record left here
  // would be read only for a folder without a current version.
  if (marked_) (void)ClearUnfinished(in_, name());
  Prune();
  if (cur_ || plan_.legacy) {
    Line(in_.out, glyph::Now().OK, base::Sprintf("updated %s to %s%s", name(), version(), suffix));
  } else {
    Line(in_.out, glyph::Now().OK, base::Sprintf("installed %s %s%s", name(), version(), suffix));
  }
  return {};
}

void Transaction::Prune() {
  base::Result<std::vector<std::string>> entries = base::Readdir(fp::Join(in_.registry.root, name()));
  if (!entries.ok()) return;
  for (const std::string& e : *entries) {
    if (e == version() || (cur_ && e == cur_->version) || !IsVersionName(e)) continue;
    base::Result<base::FileInfo> st = base::Lstat(fp::Join(in_.registry.root, name(), e));
    if (!st.ok() || !st->is_dir || st->is_symlink) continue;
    if (base::Error err = in_.registry.RemoveVersion(name(), e)) {
      Line(in_.err_out, glyph::Now().Warn, base::Sprintf("%s %s is left in place: %v", name(), e, err));
    }
  }
}

base::Error Transaction::RemoveNew() {
  if (!placed_new_) return {};
  if (base::Error err = in_.registry.RemoveVersion(name(), version())) {
    return base::Errorf("%s %s is left in the registry: %w", name(), version(), err);
  }
  return {};
}

base::Error Transaction::Fail(std::string_view stage, const base::Error& cause) {
  std::vector<base::Error> errs;
  if (base::Error err = links_->Rollback()) errs.push_back(base::Errorf("the links: %w", err));
  if (ov_written_) {
    if (base::Error err = in_.registry.WriteOverrides(prev_ov_)) {
      errs.push_back(base::Errorf("overrides.json keeps this install's decisions: %w", err));
    }
  }
  if (base::Error err = RemoveNew()) errs.push_back(err);
  // What a failed rollback left stays named as the unfinished install it is.
  if (errs.empty() && marked_) {
    if (base::Error err = ClearUnfinished(in_, name())) errs.push_back(err);
  }
  if (errs.empty()) return base::Errorf("%s: %w; the previous state stays current", stage, cause);
  return base::Errorf("%s: %w; rolling back failed: %w", stage, cause, base::Join(std::move(errs)));
}

}  // namespace vantel::extension_install
