// A signed catalog's first package verified and placed into a registry as
// its current version: what the installer leaves behind, without the
// download. For the benchmarks that run installed packages.
#pragma once

#include <cstddef>
#include <string>

#include "base/files.h"
#include "base/json.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "core/extension/catalog.h"
#include "core/extension/registry.h"
#include "core/extension/trust.h"
#include "core/extension/verify.h"

namespace vantel::bench {

struct Placed {
  extension::Installed installed;
  std::size_t zip_bytes = 0;
};

inline base::Result<Placed> PlaceFirst(const extension::Registry& reg, const extension::Trust& keys,
                                       const std::string& catalog) {
  VANTEL_ASSIGN_OR_RETURN(std::string list_text, base::ReadFile(catalog + "/extensions/production.json"));
  extension::CatalogList list;
  VANTEL_TRY(base::json::Unmarshal(list_text, list));
  if (list.extensions.empty()) return base::MakeError(catalog + ": no package");
  extension::Input in;
  in.entry = list.extensions.front();
  VANTEL_ASSIGN_OR_RETURN(in.zip, base::ReadFile(catalog + "/" + in.entry.zip));
  VANTEL_ASSIGN_OR_RETURN(in.sums, base::ReadFile(catalog + "/" + in.entry.sums));
  VANTEL_ASSIGN_OR_RETURN(in.sig, base::ReadFile(catalog + "/" + in.entry.sig));
  VANTEL_ASSIGN_OR_RETURN(extension::Verified v, extension::Verify(keys, in));
  VANTEL_ASSIGN_OR_RETURN(extension::Installed placed,
                          reg.Place(v, v.MakeReceipt(extension::kScopeAccount, "", base::Time::Now(), {})));
  VANTEL_TRY(reg.SetCurrent(v.manifest.name, v.manifest.version));
  return Placed{std::move(placed), in.zip.size()};
}

}  // namespace vantel::bench
