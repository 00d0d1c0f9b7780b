#include "cli/app/session/attach_name.h"

#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "cli/internal/terminal/term_title/term_title.h"

namespace vantel::app::session {

std::optional<protocol::SessionInfo> PtyInfo::Snapshot() const {
  std::lock_guard lock(mu_);
  if (!ok_) return std::nullopt;
  return info_;
}

void PtyInfo::Set(protocol::SessionInfo info) {
  std::lock_guard lock(mu_);
  info_ = std::move(info);
  ok_ = true;
}

void PtyInfo::SetName(std::string_view name) {
  std::lock_guard lock(mu_);
  if (ok_) info_.name = std::string(name);
}

std::optional<std::string> FollowRemoteRename(NameSync& sync, const protocol::SessionInfo& listed,
                                              local_session::Session* local) {
  std::lock_guard lock(sync.mu);
  if (sync.rename_gen.load() > 0 && !sync.synced.load() && !sync.sync_failed.load()) return std::nullopt;
  if (listed.name == sync.compose_name) return std::nullopt;
  sync.compose_name = listed.name;
  sync.synced.store(true);
  sync.sync_failed.store(false);
  if (local != nullptr) {
    // Best effort: the local record follows the daemon's name; a failed
    // write leaves the old name to be synced again next time.
    (void)local->SetName(listed.name, listed.name_source);
    (void)local->SetSyncedPtyName(listed.name);
  }
  return listed.name;
}

std::string AttachTitle(bool connected, std::string_view name) {
  return term_title::Set(connected, display_text::Clean(name));
}

std::string ShowName(PtyInfo& info, std::string_view name, bool connected) {
  info.SetName(name);
  return AttachTitle(connected, name);
}

std::vector<std::string> AccountHomes(std::string_view account) {
  if (account.empty() || account.find('/') != std::string_view::npos) return {};
  if (account == "root") return {"/root"};
  return {"/home/" + std::string(account), "/Users/" + std::string(account)};
}

std::string SessionDirText(std::string_view dir, std::string_view account) {
  const std::string clean = display_text::Clean(dir);
  for (const std::string& home : AccountHomes(account)) {
    if (clean == home) return "~";
    if (clean.size() > home.size() && clean.starts_with(home) && clean[home.size()] == '/') {
      return "~/" + clean.substr(home.size() + 1);
    }
  }
  return clean;
}

}  // namespace vantel::app::session
