// The installer's parts shared between its files: the install candidate,
// the links of an install root with their undo log, the transaction and
// the shared steps (lock, current version, hooks, leftovers, conflicts).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/flock.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "cli/internal/extensions/extension_install/extension_install.h"
#include "cli/internal/extensions/extension_run/extension_run.h"
#include "core/extension/registry.h"
#include "core/extension/verify.h"

namespace vantel::extension_install {

// A version-1 install being adopted: its receipt file and the version it records.
struct LegacyReceipt {
  std::string path;
  std::string version;
};

// One install candidate.
struct Plan {
  extension::Entry entry;
  extension::Verified v;
  std::optional<LegacyReceipt> legacy;
};

// The links an install root receives, every change recorded so that a later
// failure can undo it, newest first. Only links that point into `owner`
// are ever removed or replaced; anything else in the way is retired.
class Linker {
 public:
  using RetireFn = std::function<base::Result<std::string>(const std::string& path)>;
  using NoteFn = std::function<void(const std::string& path, const std::string& place)>;
  Linker(std::string owner, RetireFn retire, NoteFn note)
      : owner_(std::move(owner)), retire_(std::move(retire)), note_(std::move(note)) {}

  // The link's target, when path is a link whose absolute target lies in owner.
  std::optional<std::string> Owns(const std::string& path) const;
  base::Error EnsureRoot(const std::string& root);
  base::Error Link(const std::string& root, const std::string& files_dir, const std::string& rel);
  base::Error Unlink(const std::string& path);
  base::Error Rollback();

  base::Error Mkdir(const std::string& path);
  base::Error RealParents(const std::string& root, const std::string& rel);
  base::Error RetireEntry(const std::string& path);

 private:
  struct Change {
    std::string path;
    std::string old_link;
    std::string retired;
    bool created = false;
    bool dir = false;
  };
  base::Error Undo(const Change& c) const;
  base::Error NotRetirable(const std::string& path, const base::Error& cause) const;

  std::string owner_;
  RetireFn retire_;
  NoteFn note_;
  std::vector<Change> changes_;
};

// Makes path a link to target in one rename, through a randomly named
// temporary link beside it.
base::Error ReplaceLink(const std::string& target, const std::string& path);

// The glyph's line on w: "<mark> <text>\n"; nothing without a writer.
void Line(base::Writer* w, std::string_view mark, std::string_view text);

// --- the shared steps of Installer ---
base::Result<base::FileLock> LockRegistry(const Installer& in);
// The current version; nullopt when none.
base::Result<std::optional<extension::Installed>> Current(const Installer& in, std::string_view name);
base::Time Now(const Installer& in);
std::string Getenv(const Installer& in, std::string_view name);
extension_run::Spec RunSpec(const Installer& in, const std::string& root, const OptionValues& options,
                            base::Time stamp, const extension::Installed& inst);
base::Error RunHook(const base::Context& ctx, std::string_view kind, const std::optional<extension::Hook>& hook,
                    extension_run::Spec how);
// The registry folder of name when it has entries but no current version:
// what an unfinished removal, or an unfinished install, leaves.
base::Result<std::optional<std::string>> Leftover(const Installer& in, std::string_view name);
base::Error RefuseLeftover(const Installer& in, std::string_view name);

// An install with no current version records, before it links anything,
// what it links, in its registry folder; the record goes once the install
// is current or rolled back. Left behind, it names the folder as an install
// that did not finish and tells which links are its own.
struct Unfinished {
  std::string version;
  std::string install_root;
  std::vector<std::string> files;
};
base::Error MarkUnfinished(const Installer& in, std::string_view name, const Unfinished& u);
base::Error ClearUnfinished(const Installer& in, std::string_view name);
// The record, when there is one; nullopt without.
base::Result<std::optional<Unfinished>> ReadUnfinished(const Installer& in, std::string_view name);
// The record of name's leftover, when its folder is a leftover that holds one.
base::Result<std::optional<Unfinished>> UnfinishedInstall(const Installer& in, std::string_view name);
// Every such leftover, in the registry's order of names.
base::Result<std::vector<std::pair<std::string, Unfinished>>> UnfinishedInstalls(const Installer& in);
// What verify reports for one: what it is and the command that removes it.
base::Error UnfinishedError(const Installer& in, std::string_view name, const Unfinished& u);

base::Result<Plan> Fetch(const Installer& in, const base::Context& ctx, const extension::Entry& entry);
base::Error Apply(const Installer& in, const base::Context& ctx, Plan plan, const InstallRequest& request);

OptionValues MergeOptions(const Installer& in, const OptionValues& kept, const OptionValues& given,
                          const extension::Manifest& manifest);

// The command conflicts of one install settled by recorded decisions, the
// request's answers or the question; the overrides to record.
base::Result<extension::Overrides> ResolveConflicts(const Installer& in, const extension::Declared& self,
                                                    const InstallRequest& request,
                                                    const std::vector<extension::Installed>& installed,
                                                    const extension::Overrides& read, base::Time at, bool* changed);

// "none" for an empty list, else the names joined by ", ".
std::string OrNone(const std::vector<std::string>& names);

}  // namespace vantel::extension_install
