// The session-list cache: the last list each gateway returned, kept in a
// small file so the picker can still show what it saw last when the gateway
// can't be reached. The lists are the daemon's records as they came.
//
// A gateway's cache is <UserDir>/<StateName("pty_cache.d")>/<route key>.json;
// the empty key is the older single file <UserDir>/<StateName("pty_cache.json")>.
// A route key comes from outside (relay matrices, ssh aliases, the command
// line), so it names a file only when it is one safe path element: otherwise
// Save refuses it and Load finds nothing. Every write is a temporary file in
// the same folder renamed over the cache, so readers see the old list or the
// new one whole and concurrent savers leave the last rename's list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "core/protocol/session.h"

namespace vantel::pty_cache {

// "pty_cache: unsafe route key"; the refusal names the key.
extern const base::Error& kErrUnsafeKey;

struct Cached {
  std::vector<protocol::SessionInfo> sessions;  // in the daemon's order
  int64_t cached_at = 0;                        // Unix seconds of the save; 0 when nothing is cached
};

// The cache file of a route key; fails for a key that is not a safe path element.
base::Result<std::string> Path(std::string_view key);

// Writes the list with the current time (base::DefaultClock()), creating the
// folder (0700); the file is 0600. A failure leaves the previous file.
base::Error Save(std::string_view key, const std::vector<protocol::SessionInfo>& sessions);

// The saved list. Nothing saved (or an unsafe key) is no error: an empty list
// and time 0. Text that does not decode fails with "pty_cache: parse <path>: <cause>".
base::Result<Cached> Load(std::string_view key);

}  // namespace vantel::pty_cache
