// The local session store: one small record per daemon session this client
// opened (local name, daemon session and socket, box and daemon instance,
// times, the composer's draft and line history), kept as folders under the
// per-user state folder and grouped in buckets. A bucket is a daemon
// instance id, or a route key while the route's instance is unknown; the
// empty bucket is the root itself.
//
// Several processes may use the store at once; there is no lock across
// processes. A record id is taken by creating its folder, and every file is
// replaced by one atomic rename, so readers see whole files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/result.h"

namespace vantel::local_session {

// "local_session: could not allocate a free id"
extern const base::Error& kErrNoFreeID;
// Buckets must be one safe path element (no "/", NUL or control bytes, no
// leading "."): "local_session: refusing bucket %q".
extern const base::Error& kErrBadBucket;

// The most lines a history keeps.
inline constexpr std::size_t kMaxHistory = 100;

struct Meta {
  std::string LocalID;
  std::string Name;
  std::string NameSource;  // "auto" for an automatic name
  std::string SyncedPtyName;
  std::string PtySid;
  std::string Socket;
  std::string Gateway;  // the route key the record was made on
  std::string User;
  std::string BoxID;
  std::string InstanceID;
  int64_t CreatedAt = 0;
  int64_t LastUsedAt = 0;
};
VANTEL_JSON(Meta, (LocalID, "local_id"), (Name, "name"), (NameSource, "name_source", base::json::omitempty),
            (SyncedPtyName, "synced_pty_name", base::json::omitempty), (PtySid, "pty_sid"), (Socket, "socket"),
            (Gateway, "gateway", base::json::omitempty), (User, "user", base::json::omitempty),
            (BoxID, "box_id", base::json::omitempty), (InstanceID, "instance_id", base::json::omitempty),
            (CreatedAt, "created_at"), (LastUsedAt, "last_used_at"))

// $VANTEL_STATE_DIR when set and not empty, else the per-user "state" file.
std::string Root();

// One open record. Changes of the Meta are made under the mutex and rewrite
// meta.json at once; draft and history take no lock.
class Session {
 public:
  Session(std::string dir, Meta meta) : dir_(std::move(dir)), meta_(std::move(meta)) {}

  Meta meta() const;
  const std::string& dir() const { return dir_; }
  base::Error SetBox(std::string_view box_id, std::string_view instance_id);
  base::Error Touch(int64_t now);
  base::Error SetName(std::string_view name, std::string_view source);
  base::Error SetSyncedPtyName(std::string_view name);
  base::Error setUser(std::string_view user);
  base::Error SaveDraft(std::string_view text);
  base::Result<std::string> Draft() const;
  base::Result<std::vector<std::string>> History() const;
  base::Error AppendHistory(std::string_view line);

 private:
  base::Error SaveLocked();
  mutable std::mutex mu_;
  std::string dir_;
  Meta meta_;  // guarded by mu_
};

base::Result<std::shared_ptr<Session>> Create(std::string_view bucket, std::string_view gateway,
                                              std::string_view user, std::string_view name, int64_t now,
                                              std::string_view pty_sid, std::string_view socket);
base::Result<std::shared_ptr<Session>> Open(std::string_view bucket, std::string_view id);

struct Listing {
  std::vector<Meta> records;      // newest LastUsedAt first
  std::vector<std::string> bad;   // folders whose meta.json cannot be read
};
base::Result<Listing> List(std::string_view bucket);
base::Result<Listing> ListForUser(std::string_view bucket, std::string_view user);

// Every record, grouped by gateway (a bucket's records with no gateway go
// under the bucket's name).
base::Result<std::map<std::string, std::vector<Meta>>> ListAll();
base::Result<std::map<std::string, std::vector<Meta>>> ListAllForUser(std::string_view user);

base::Error Remove(std::string_view bucket, std::string_view id);
base::Error RehomeFlat(std::string_view gateway);
base::Error RehomeToInstance(std::string_view from, std::string_view to);
base::Error StampUsers(const std::map<std::string, std::string>& users);

// The process-wide route-instance memo.
void rememberRouteInstance(std::string_view key, std::string_view id);
std::string liveRouteInstance(std::string_view key);

// The bucket of a route key: the instance id the route is known to reach
// (memo, then the configuration), else the key itself.
std::string sessionStoreKey(std::string_view key);

// Records that a route reached a daemon instance: remembers it and moves the
// route's records into the instance bucket the first time.
void noteInstanceID(std::string_view key, std::string_view id);

}  // namespace vantel::local_session
