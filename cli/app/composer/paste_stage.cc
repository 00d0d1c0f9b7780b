#include "cli/app/composer/paste_stage.h"

#include "base/files.h"
#include "base/format.h"
#include "base/random.h"
#include "cli/app/composer/upload_sweep.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::app::composer {

const base::Error& kErrNoStagingHome = base::Sentinel("invalid argument");

std::string stagedPasteName(base::Time now, std::string_view id) {
  return "paste-" + std::to_string(now.Unix()) + "-" + std::string(id) + ".txt";
}

base::Result<std::string> stageClientPasteFile(std::string_view text, base::Time now, std::string_view id) {
  const std::string root = clientTmpRoot();
  if (root.empty()) return kErrNoStagingHome;
  const std::string dir = base::filepath::Join(root, now.UTC().FormatDate());
  VANTEL_TRY(base::MkdirAll(dir, 0700));
  const std::string path = base::filepath::Join(dir, stagedPasteName(now, id));
  VANTEL_TRY(base::WriteFile(path, text, 0600));
  return path;
}

bool clientFileExists(const std::string& path) {
  base::Result<base::FileInfo> st = base::Stat(path);
  return st.ok() && st->exists && st->is_reg;
}

base::Result<std::int64_t> clientFileSize(const std::string& path) {
  VANTEL_ASSIGN_OR_RETURN(base::FileInfo st, base::Stat(path));
  if (!st.exists) return base::Errorf("stat %s: no such file or directory", path);
  return st.size;
}

int sweepClientTmp(base::Time now) {
  int n = 0;
  if (const std::string tmp = clientTmpRoot(); !tmp.empty()) n += Sweep(tmp, now);
  if (base::Result<std::string> up = trellUploadRoot() ? trellUploadRoot()() : base::Result<std::string>(base::Errorf("none"));
      up.ok()) {
    n += sweepDir(*up, now).removed;
  }
  if (const std::string views = trellViewsRoot(); !views.empty()) n += SweepViews(views, now);
  if (base::Result<std::string> home = vantelHome(); home.ok()) n += SweepParts(*home, now);
  return n;
}

}  // namespace vantel::app::composer
