#include "cli/internal/composing/paste_rules/paste_stage.h"

#include "base/files.h"
#include "base/format.h"
#include "cli/internal/transfers/transfer/transfer_home.h"

namespace vantel::paste_rules {

const base::Error& kErrNoStagingHome = base::Sentinel("invalid argument");

std::string stagedPasteName(base::Time now, std::string_view id) {
  return "paste-" + std::to_string(now.Unix()) + "-" + std::string(id) + ".txt";
}

base::Result<std::string> stageClientPasteFile(std::string_view text, base::Time now, std::string_view id) {
  const std::string root = transfer::clientTmpRoot();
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

}  // namespace vantel::paste_rules
