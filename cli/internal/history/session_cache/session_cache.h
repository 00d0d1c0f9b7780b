// A durable local copy of one remote session's history lines, so that its
// history can open at once, show what was seen while the daemon cannot be
// reached, and ask the daemon only for what is newer.
//
// Under the cache root, one folder per daemon store and in it one folder per
// session: "transcript" (the records, each followed by a line feed),
// "watermark" (which lines those are, and how many transcript bytes are
// valid) and "lock" (the advisory lock of the folder). Folders are 0700 and
// files 0600. Each session is cut from its oldest end past its own limit,
// and the whole root is shrunk, least recently written session first, past
// the store limit.
//
// One Cache serialises its own operations; between processes (several
// attaches or viewers of one session) the lock file does: readers share it,
// an append holds it alone. Any thread may use a Cache.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace vantel::session_cache {

// "session_cache: not a single path element": a store key or session id
// that is empty, "." or "..", or holds a slash, a backslash or a NUL byte.
extern const base::Error& kErrNotPathElement;
// "session_cache: a transcript record holds a newline".
extern const base::Error& kErrNewlineInRecord;

// Which session lines the transcript holds: line numbers are the daemon's
// (line 0 is the session's first). The zero watermark is an empty cache.
struct Watermark {
  std::int64_t first_line = 0;  // the line of the first record
  std::int64_t next_line = 0;   // the line the next appended line will have
  std::int64_t bytes = 0;       // valid bytes of the transcript
  bool operator==(const Watermark&) const = default;
};

// A numbered run of history lines, each without its line feed.
struct Page {
  std::int64_t first_line = 0;
  std::vector<std::string> lines;
};

struct Limits {
  std::int64_t per_session = 0;  // transcript bytes kept per session
  std::int64_t store = 0;        // bytes allowed under the whole root
};

// The limits the program opens every cache with.
inline constexpr Limits kProgramLimits{.per_session = 16LL << 20, .store = 256LL << 20};

// The record that stands for count session lines the cache never got; it
// spans that many lines, every other record one.
std::string GapRecord(std::int64_t count);

class Cache {
 public:
  // Names the session's folder; touches no file.
  static base::Result<std::shared_ptr<Cache>> Open(const std::string& root, std::string_view store_key,
                                                   std::string_view sid, Limits limits);

  // Appends pages, oldest first: lines the cache holds already are dropped,
  // lines past its end that no page has are one gap record, and then the
  // session and the root are cut to their limits. Nothing is written when
  // no page brings a new line.
  base::Error Append(const std::vector<Page>& pages);
  // The records in order, discontinuity records included. A damaged folder
  // reads as empty.
  base::Result<std::vector<std::string>> Lines();
  base::Result<session_cache::Watermark> Watermark();

  const std::string& dir() const { return dir_; }

  Cache(std::string root, std::string dir, Limits limits)
      : root_(std::move(root)), dir_(std::move(dir)), limits_(limits) {}

 private:
  std::mutex mu_;
  const std::string root_;
  const std::string dir_;
  const Limits limits_;
};

// Deletes a session's folder (a missing one is no error), then its store's
// folder if that is now empty.
base::Error Remove(const std::string& root, std::string_view store_key, std::string_view sid);
// Remove in every store of the root; the first error. A root that cannot be
// listed has no stores.
base::Error RemoveFromEveryStore(const std::string& root, std::string_view sid);

}  // namespace vantel::session_cache
