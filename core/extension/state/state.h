// The state store of one installed extension: ~/.vantel/state/<name>/ with
// its keys (".vantel-keys.json", a private file of text values replaced
// whole by every write) and its retired area ("retired/<stamp>/...", where
// a user's file that was in the extension's way is moved, keeping its place
// below the home folder). Retiring keeps the program's safety rules: only
// inside the home folder, never through a link that leaves it, and never
// the program's own files other than the extension's own state.
//
// Writers in any process take the lock file ".vantel-keys.lock" for a whole
// read-change-write; readers take no lock and rely on the rename. Nothing is
// cached: every call reads the disk afresh. Any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "core/channel/channel.h"

namespace vantel::extension::state {

extern const base::Error& kErrNotFound;       // "state: not found"
extern const base::Error& kErrRefused;        // "state: refused"
extern const base::Error& kErrBadParameters;  // "state: bad parameters"

inline constexpr std::string_view kKeysFile = ".vantel-keys.json";
inline constexpr std::string_view kLockFile = ".vantel-keys.lock";
inline constexpr std::string_view kRetired = "retired";

// A path that would leave the home folder, or leaves it through a link on
// its way: "state: refused: <resolved> is outside HOME[; <link> links to
// <target>]". Unwraps to kErrRefused.
struct OutsideHomeError {
  std::string path;      // as asked for
  std::string resolved;  // where it lies once its folders' links are followed
  std::string link;      // the link on the way that leaves home, or empty
  std::string target;    // that link's target as stored
};

struct Store {
  std::string dir;        // <home>/<UserDir>/<UserState>/<name>
  std::string home;       // as given to Open
  std::string user_root;  // <home>/<UserDir>

  // The store of an extension, its folder made (0700, parents too) and set
  // to 0700. A name off the extension name rule, or a home that is not
  // absolute and clean, is kErrBadParameters.
  static base::Result<Store> Open(std::string_view home, std::string_view name, const channel::Names& names);

  // Every stored key; empty before the first Set. A key file that is not a
  // regular file only the account reads is refused (and never repaired).
  base::Result<std::map<std::string, std::string, std::less<>>> All() const;
  // One key's value; nullopt when it was never set.
  base::Result<std::optional<std::string>> Get(std::string_view key) const;
  // Stores one key under the writers' lock, waiting for another writer at
  // most until ctx ends.
  base::Error Set(const base::Context& ctx, std::string_view key, std::string_view value) const;
  // Moves path (absolute, clean, inside home) into retired/<now in UTC as
  // 20060102T150405Z>/<its place below home>; the new place.
  base::Result<std::string> Retire(std::string_view path, base::Time now) const;

  // --- steps, for the tests ---
  std::string keysPath() const;
  // The path relative to home, or the refusal.
  base::Result<std::string> retirable(std::string_view path) const;
  base::Error checkPlace(std::string_view path, std::string_view home) const;
};

// An extension name: a lower-case letter, then lower-case letters, digits
// and dashes.
bool IsName(std::string_view name);
// A key: a lower-case letter, then lower-case letters, digits and '_'.
bool IsKey(std::string_view key);

// Whether path is home itself or not below it.
bool OutsideHome(std::string_view path, std::string_view home);

// The link on path's way (its folders walked from "/", links followed) that
// lies at or inside home or resolved_home while its target lies in neither,
// with that target as stored; {"", ""} when there is none.
std::pair<std::string, std::string> LinkOutside(std::string_view path, std::string_view home,
                                                std::string_view resolved_home);

}  // namespace vantel::extension::state
