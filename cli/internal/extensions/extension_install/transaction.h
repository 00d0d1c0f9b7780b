// One install of one extension version as a transaction: placed in the
// registry, linked into its install root, its hook run, and recorded
// (overrides, current pointer, old versions pruned). A failure after the
// placement undoes the links, the overrides and a version folder this
// transaction made, so the version current before stays current. Owned by
// the pipeline call that opened it, under the registry's lock.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "cli/internal/extensions/extension_install/install_internal.h"

namespace vantel::extension_install {

class Transaction {
 public:
  static base::Result<std::unique_ptr<Transaction>> Begin(const Installer& in, Plan plan,
                                                          std::optional<extension::Installed> cur,
                                                          const OptionValues& given);
  // The command conflicts of this install settled (before anything is written).
  base::Error Conflicts(const InstallRequest& request);
  base::Error Run(const base::Context& ctx);

  Transaction(const Installer& in, Plan plan, std::optional<extension::Installed> cur);

 private:
  bool IsRepair() const { return cur_ && cur_->version == v().manifest.version; }
  const extension::Verified& v() const { return plan_.v; }
  const std::string& name() const { return v().manifest.name; }
  const std::string& version() const { return v().manifest.version; }
  base::Error Place(const base::Context& ctx);
  base::Error CheckMachO(const base::Context& ctx, const std::string& path) const;
  base::Error Relink();
  base::Error Hook(const base::Context& ctx);
  base::Error Commit();
  void Prune();
  base::Error RemoveNew();
  base::Error Fail(std::string_view stage, const base::Error& cause);

  const Installer& in_;
  Plan plan_;
  std::optional<extension::Installed> cur_;
  OptionValues options_;
  std::string root_;
  base::Time stamp_;
  base::Time seniority_;
  extension::Overrides ov_;
  extension::Overrides prev_ov_;
  bool ov_changed_ = false;
  bool ov_written_ = false;
  extension::Installed inst_;
  bool placed_new_ = false;
  bool marked_ = false;  // this install wrote the record of an unfinished install
  std::unique_ptr<Linker> links_;
};

}  // namespace vantel::extension_install
