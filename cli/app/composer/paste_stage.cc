/*
 * Runs four independent sweeps against one given time and adds up their counts; a root that is not
 * available skips only its own sweep.
 */
#include "cli/app/composer/paste_stage.h"

#include "base/files.h"
#include "base/format.h"
#include "base/random.h"
#include "cli/app/composer/upload_sweep.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::app::composer {

int sweepClientTmp(base::Time now) {
  int n = 0;
  if (const std::string tmp = clientTmpRoot(); !tmp.empty()) n += Sweep(tmp, now);
  // The root comes from a callable that may be unset; unset becomes an error result, so nothing is
  // called through it.
  if (base::Result<std::string> up = trellUploadRoot() ? trellUploadRoot()() : base::Result<std::string>(base::Errorf("none"));
      up.ok()) {
    n += sweepDir(*up, now).removed;
  }
  if (const std::string views = trellViewsRoot(); !views.empty()) n += SweepViews(views, now);
  if (base::Result<std::string> home = vantelHome(); home.ok()) n += SweepParts(*home, now);
  return n;
}

}  // namespace vantel::app::composer
