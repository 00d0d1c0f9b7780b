// What the user sees of a session's identity: the attach's copy of the
// session's record as the daemon lists it, a rename made elsewhere followed
// into the composer's name, the local record and the title, the title
// itself ("● name" while connected), and a working directory written with
// the account's home folder as "~".
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/session.h"

namespace vantel::local_session {
class Session;
}

namespace vantel::app::session {

// The session's record as the daemon lists it; any thread.
class PtyInfo {
 public:
  // A copy of the record; none until Set.
  std::optional<protocol::SessionInfo> Snapshot() const;
  void Set(protocol::SessionInfo info);
  // Replaces the record's name; nothing before the first Set.
  void SetName(std::string_view name);

 private:
  mutable std::mutex mu_;
  protocol::SessionInfo info_;
  bool ok_ = false;
};

// The composer's name and the state of a rename started from it.
struct NameSync {
  std::mutex mu;             // the composer's lock
  std::string compose_name;  // guarded by mu
  std::atomic<std::uint64_t> rename_gen{0};  // renames started; 0: none
  std::atomic<bool> synced{false};           // the name is the daemon's
  std::atomic<bool> sync_failed{false};      // the last rename failed
};

// Follows a rename seen in a fresh listing of the session. Nothing while a
// rename from the composer is in flight (the local one wins until it
// settles) or when the name is the composer's already; otherwise the name
// becomes the composer's, counts as synced, and is stored in the local record
// (when there is one) as its name and as the name last synced. Returns the
// name to show, or none.
std::optional<std::string> FollowRemoteRename(NameSync& sync, const protocol::SessionInfo& listed,
                                              local_session::Session* local);

// The window title of an attach: "● name" connected, "○ name" not, the
// name cleaned for display.
std::string AttachTitle(bool connected, std::string_view name);

// Shows a name: stored in the record and returned as the title to write.
std::string ShowName(PtyInfo& info, std::string_view name, bool connected);

// The account's home folders, in the order they are tried: none for an
// empty account or one with a slash, "/root" for root, else "/home/<a>" and
// "/Users/<a>".
std::vector<std::string> AccountHomes(std::string_view account);

// dir cleaned for display, with a home folder of the account written as "~".
std::string SessionDirText(std::string_view dir, std::string_view account);

}  // namespace vantel::app::session
