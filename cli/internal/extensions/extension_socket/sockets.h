// Extension sockets: a local unix socket per extension and box address that
// a launch agent serves by running `ext dial --stdio` for each connection.
// A socket lives in three places kept together: its row in the index
// (sockets.json in the sockets folder), its property list, and the agent
// loaded in launchd (launchd makes the socket file while the agent is
// loaded). Add writes the row first and loads the agent, and takes the row
// out again when loading fails; Remove unloads and deletes first and drops
// the row last, keeping it when a deletion fails.
//
// Every operation holds the sockets folder's lock (.lock, flock) from the
// index read to its return, launchctl runs included, so the socket commands
// of several processes run one after another; the lock is waited for at most
// until the caller's context ends. Every path on the way from the home
// folder is checked without following links.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "cli/internal/extensions/extension_socket/launchctl.h"
#include "cli/internal/extensions/extension_socket/socket_paths.h"

namespace vantel::extension_socket {

// "unsafe path": a folder on the way is a link or no folder, a folder lies
// outside the home folder, or something other than a socket holds a socket's
// path.
extern const base::Error& kErrUnsafePath;
// "launchd refused": loading the agent failed.
extern const base::Error& kErrLaunchdRefused;
// "ext socket add needs a desktop login on this Mac"
extern const base::Error& kErrNoDesktop;

// One published socket, as the index stores it.
struct Row {
  std::string Ext;
  std::string Address;  // as the caller gave it
  std::string Path;
  std::string Label;
  std::string Plist;
  std::string VantelBin;  // the program the agent runs
  base::Time AddedAt;     // when the row was last written, UTC
};
VANTEL_JSON(Row, (Ext, "ext"), (Address, "address"), (Path, "path"), (Label, "label"), (Plist, "plist"),
            (VantelBin, "vantel_bin"), (AddedAt, "added_at"))

// One socket as List reports it.
struct Status {
  std::string Ext;
  std::string Address;
  std::string Path;
  std::string Label;
  bool Loaded = false;
  bool Socket = false;
  bool Stale = false;
};
VANTEL_JSON(Status, (Ext, "ext"), (Address, "address"), (Path, "path"), (Label, "label"), (Loaded, "loaded"),
            (Socket, "socket"), (Stale, "stale"))

// What Add made.
struct Added {
  Row row;
  bool hashed = false;     // the socket's name is a hash of the pair
  bool refreshed = false;  // the pair was there already
};

// What Remove did; removed may be true with an error (the index write).
struct Removed {
  bool removed = false;
  base::Error error;
};

// Passed by value.
struct Sockets {
  Paths paths;
  unsigned UID = 0;  // whose desktop domain is used
  std::shared_ptr<Launchd> launchd;
  std::string Bin;  // the program's own path, written into new rows and agents
  std::function<base::Time()> Now;  // empty: the system clock
  // Whether an address still resolves; empty: always.
  std::function<bool(std::string_view address)> Resolves;

  // Publishes (or refreshes) the socket of ext on the box at address.
  base::Result<Added> Add(const base::Context& ctx, std::string_view ext, std::string_view address) const;
  // Unpublishes it; removed false when there is none (nothing is created).
  Removed Remove(const base::Context& ctx, std::string_view ext, std::string_view address) const;
  // The sockets of ext, all with ext empty, in index order; never absent.
  base::Result<std::vector<Status>> List(const base::Context& ctx, std::string_view ext) const;

  // The row the pair gets now: its paths, label and program (no AddedAt),
  // and whether its socket name is hashed.
  base::Result<std::pair<Row, bool>> RowFor(std::string_view ext, std::string_view address) const;
};

}  // namespace vantel::extension_socket
