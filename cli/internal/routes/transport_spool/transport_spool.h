// A folder tree under /var/tmp through which `vantel` processes of several
// accounts on one machine ask each other's attached clients to change route,
// announce those clients, and answer. Nothing in it is a command: every
// reader re-checks who wrote a record (folder and file owners, modes, types,
// sizes) and decides for itself.
//
// Layout, under Root (the program uses /var/tmp/vantel-transport):
//   Root                      mode 01777, owned by root, this account or a peer
//   Root/<account>/           mode 0755, owned by that account; only it writes
//     req-<id>.json           a request (id: 16 lower-case hex digits)
//     res-<id>-<pid>.json     one client's answer to a request
//     cli-<pid>.json          the heartbeat of one attached client
//     .tmp-<16 hex>           a file being written; never read
// Records are compact JSON; readers skip members they do not know and any
// record whose v is not 1. Every read is bounded: 64 account folders, 512
// names and the 64 newest candidates per folder, 65,536 bytes per file.
// Nothing here knows what a box or a route is beyond the record fields.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/fd.h"
#include "base/json.h"
#include "base/result.h"
#include "base/timefmt.h"

namespace vantel::transport_spool {

// One account of this machine.
struct Identity {
  std::string account;
  uint32_t uid = 0;
  uint32_t gid = 0;  // the primary group
};

// The box a request is about: the daemon instance ids that identify it, and
// its gateway fingerprint (informational).
struct Box {
  std::vector<std::string> instances;
  std::string gateway;
};
VANTEL_JSON(Box, (instances, "instances"), (gateway, "gateway", base::json::omitempty))

struct Request {
  int64_t v = 0;
  std::string id;
  std::string from;
  uint32_t uid = 0;
  int64_t issued = 0;
  int64_t expires = 0;
  std::string to;  // empty: every account that reads it
  Box box;
  std::string verb;  // "ssh", "relay", "local" or "auto"
  std::string ref;
  std::string alias;
  std::string hostname;
};
VANTEL_JSON(Request, (v, "v"), (id, "id"), (from, "from"), (uid, "uid"), (issued, "issued"), (expires, "expires"),
            (to, "to", base::json::omitempty), (box, "box"), (verb, "verb"), (ref, "ref", base::json::omitempty),
            (alias, "alias", base::json::omitempty), (hostname, "hostname", base::json::omitempty))

struct Result {
  int64_t v = 0;
  std::string req;
  std::string account;
  uint32_t uid = 0;
  int64_t pid = 0;
  std::string session;
  std::string route;
  std::string outcome;  // "switched" or "refused"
  std::string cause;
  int64_t at = 0;
  int64_t expires = 0;
};
VANTEL_JSON(Result, (v, "v"), (req, "req"), (account, "account"), (uid, "uid"), (pid, "pid"), (session, "session"),
            (route, "route"), (outcome, "outcome"), (cause, "cause", base::json::omitempty), (at, "at"),
            (expires, "expires"))

struct Client {
  int64_t v = 0;
  std::string account;
  uint32_t uid = 0;
  int64_t pid = 0;
  std::string session;
  std::vector<std::string> instances;
  std::string route;
  std::string last_req;
  std::string last_outcome;
  std::string last_cause;
  int64_t beat = 0;
  int64_t expires = 0;
};
VANTEL_JSON(Client, (v, "v"), (account, "account"), (uid, "uid"), (pid, "pid"), (session, "session"),
            (instances, "instances"), (route, "route"), (last_req, "last_req", base::json::omitempty),
            (last_outcome, "last_outcome", base::json::omitempty), (last_cause, "last_cause", base::json::omitempty),
            (beat, "beat"), (expires, "expires"))

// The refusals of the top folders and of the own folder.
inline constexpr std::string_view kNotSticky = "transport spool: a top folder is not sticky";
inline constexpr std::string_view kSymlink = "transport spool: a top folder is a symlink";
inline constexpr std::string_view kNotFolder = "transport spool: the top path is not a folder";
inline constexpr std::string_view kOwnForeign = "transport spool: your subfolder is owned by someone else";
inline constexpr std::string_view kTopForeign =
    "transport spool: a top folder is owned by an account that is neither root, you nor a peer";

// 8 random bytes as 16 lower-case hexadecimal digits.
std::string NewID();
// What NewID makes: exactly 16 lower-case hexadecimal digits.
bool ValidID(std::string_view id);

// The user database by name.
base::Result<Identity> LookupAccount(const std::string& name);
// The owner uid of a stat record.
uint32_t OwnerOfStat(const std::string& path, const struct stat& st);

// One use of the spool; the program makes a fresh one per use. Set the
// public fields before the first call; one object may then be used by
// several threads.
class Spool {
 public:
  std::string root;
  Identity self;
  // Accounts whose folders are read and who may own the top folders.
  std::vector<std::string> peers;
  std::function<base::Result<Identity>(const std::string& name)> lookup = LookupAccount;
  std::function<uint32_t(const std::string& path, const struct stat& st)> owner_of = OwnerOfStat;
  std::function<base::Time()> now = [] { return base::Time::Now(); };
  // Test seams: after the own folder was opened and checked in a write;
  // right before a missing top folder is created.
  std::function<void()> after_check;
  std::function<void()> before_create;

  // Each fills the writer's members of the record (also when the write then
  // fails) and writes it atomically into the own folder. WriteResult refuses
  // a request id that NewID could not have made: it becomes part of a name.
  base::Error WriteRequest(Request& r);
  base::Error WriteResult(Result& r);
  base::Error WriteClient(Client& c);
  // Removes cli-<pid>.json of the own folder; failures are ignored.
  void RemoveClient(int64_t pid);

  // Live records of the named peers' folders (and of the own one when asked),
  // in the root's name order, newest first within a folder. Readers never
  // fail: whatever does not pass is skipped. Requests with an id NewID could
  // not have made are skipped too.
  std::vector<Request> Requests(const std::vector<std::string>& peer_names, bool include_own);
  // The own folder is always read.
  std::vector<Result> Results(const std::string& request_id, const std::vector<std::string>& peer_names);
  std::vector<Client> Clients(const std::vector<std::string>& peer_names, bool include_own);

  // The accounts with a folder in the spool that share this account's
  // primary group, in the root's name order.
  std::vector<std::string> DefaultPeers();

 private:
  struct Memo {
    Identity id;
    base::Time at;
  };
  using OwnerTest = std::function<bool(uint32_t uid)>;
  base::Result<base::Fd> OpenTopFor(const OwnerTest& owner_ok);
  base::Result<base::Fd> OpenOrCreate(int parent, const std::string& path, const std::string& name);
  base::Error CheckTopDir(int fd, const std::string& path, const OwnerTest& owner_ok);
  bool OwnerAllowed(uint32_t uid);
  base::Result<Identity> Lookup(const std::string& name);
  base::Result<base::Fd> OpenOwn();
  base::Error WriteAtomic(const std::string& name, const std::string& data);
  void SweepIfDue(int own);
  void SweepOwn(int own);
  bool ShouldSweep(int own, const std::string& name, int64_t now);
  // The folder and its owner when it may be read.
  std::optional<std::pair<base::Fd, uint32_t>> TrustedFolder(int root, const std::string& name,
                                                             const std::vector<std::string>& peer_names,
                                                             bool include_own);
  // One reader for every record kind: prefix is "req-", "res-" or "cli-";
  // ok tests a decoded record against its folder's account and owner.
  template <class T>
  using Accept = std::function<bool(const T& rec, const std::string& account, uint32_t uid, int64_t now)>;
  template <class T>
  std::vector<T> Scan(const std::vector<std::string>& peer_names, bool include_own, const std::string& prefix,
                      const Accept<T>& ok);
  template <class T>
  void ScanFolder(int dir, const std::string& path, const std::string& account, uint32_t owner,
                  const std::string& prefix, int64_t now, const Accept<T>& ok, std::vector<T>& out);

  std::mutex mu_;
  std::map<std::string, Memo> lookups_;
  base::Time last_sweep_;
  bool swept_ = false;
  std::map<std::string, int64_t> scanned_;
};

// A receiver's in-memory guard against replays and floods.
class Limiter {
 public:
  Limiter(int max, base::Duration window) : max_(max), window_(window) {}
  // True the first time an id is seen within 15 minutes.
  bool Fresh(const std::string& id, base::Time now);
  // True while the sender has had fewer than max requests allowed within
  // the window; an allowed one counts.
  bool Allow(const std::string& sender, base::Time now);

 private:
  std::mutex mu_;
  int max_;
  base::Duration window_;
  std::map<std::string, std::vector<base::Time>> hits_;
  std::map<std::string, base::Time> seen_;
};

}  // namespace vantel::transport_spool
