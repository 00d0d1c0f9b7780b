// The viewer's wire side: the operations through which a client that does
// not write reaches a session's daemon (its screen, output, watch, listing,
// take, chat and live sync), and the reader tasks that turn each stream
// into a queue. The attach shares three of them: the view pane's sync, the
// room watch and the chat history.
//
// Every operation dials a control connection of its own; no two share one.
// A stream's reader is its only reader and only writes its queue; the queue
// is closed when the reader ends, which is how a consumer learns the stream
// is gone. A stream's close operation acts once, may be called from any
// thread, and ends its reader even while the reader waits for room in a
// full queue. The plain calls return when their exchange ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/conn.h"
#include "base/error.h"
#include "base/io.h"
#include "base/result.h"
#include "cli/internal/routes/route/stream.h"
#include "core/protocol/session.h"
#include "core/protocol/session_output.h"

namespace vantel::viewer_io {

// Opens an authenticated control connection (init line written). Called
// from several threads at once.
using Dial = std::function<base::Result<std::shared_ptr<base::Conn>>()>;

// The dial of the run's selected gateway: route::openControl over the relay
// transport socket with a copy of the caller's login state.
Dial SocketDial(std::string socket, route::AuthState auth);

// One open stream: its queue, and the operation that closes it.
template <class T>
struct Stream {
  base::Chan<T> queue;
  std::function<void()> close;
};

// Queue capacities; a full queue makes its reader wait.
inline constexpr std::size_t kScreenQueue = 4;
inline constexpr std::size_t kFollowQueue = 16;
inline constexpr std::size_t kWatchQueue = 32;
inline constexpr std::size_t kSyncQueue = 16;

// A page of transcript lines: the number of its first line and the lines.
struct CachePage {
  int64_t first_line = 0;
  std::vector<std::string> lines;
};
// What a cache holds: the number of its first line, of the line that comes
// next, and its size in bytes.
struct CacheWatermark {
  int64_t first_line = 0;
  int64_t next_line = 0;
  int64_t bytes = 0;
};
// A session's local history cache as the viewer uses it. Each call takes
// the cache's own lock.
class ViewerHistoryCache {
 public:
  virtual ~ViewerHistoryCache() = default;
  virtual base::Error Append(const std::vector<CachePage>& pages) = 0;
  virtual base::Result<std::vector<std::string>> Lines() = 0;
  virtual base::Result<CacheWatermark> Watermark() = 0;
};

// The cache of sid on the gateway gw_fp, or none. The sid names the cache's
// folder, so a sid protocol::IsSafeSid refuses gets none without the open
// step being asked.
std::shared_ptr<ViewerHistoryCache> OpenViewerCache(std::string_view gw_fp, std::string_view sid);
// The open step (by default: the session's cache on disk).
using OpenCacheFn = std::function<std::shared_ptr<ViewerHistoryCache>(std::string_view gw_fp, std::string_view sid)>;
OpenCacheFn& OpenCacheStep();
class ScopedOpenCacheStep {
 public:
  explicit ScopedOpenCacheStep(OpenCacheFn fn) : saved_(OpenCacheStep()) { OpenCacheStep() = std::move(fn); }
  ~ScopedOpenCacheStep() { OpenCacheStep() = std::move(saved_); }
  ScopedOpenCacheStep(const ScopedOpenCacheStep&) = delete;
  ScopedOpenCacheStep& operator=(const ScopedOpenCacheStep&) = delete;

 private:
  OpenCacheFn saved_;
};

// The viewer's operations on one session. screen, follow and take are
// always set; a consumer does without what an empty member offers.
struct ViewerIO {
  // session.screen {sid, format, follow true}; no deadline.
  std::function<base::Result<Stream<protocol::SessionScreenChunk>>(const std::string& format)> screen;
  // session.follow {sid, tail, follow true}; no deadline.
  std::function<base::Result<Stream<protocol::SessionFollowChunk>>(int64_t tail)> follow;
  // The box's session events (every session's), after an acknowledged watch.
  std::function<base::Result<Stream<protocol::SessionEvent>>()> watch;
  // The listed entry of this sid, else "session not listed".
  std::function<base::Result<protocol::SessionInfo>()> info;
  // session.take {sid}, waiting up to 35 s for the answer.
  std::function<base::Error()> take;
  std::function<base::Error(const std::string& text, bool paste)> chatSend;
  // The whole chat log (from_seq 0, max 0).
  std::function<base::Result<std::vector<protocol::ChatMessage>>()> chatHist;
  // session.sync with the request (its sid set to this session's).
  std::function<base::Result<Stream<protocol::SessionSyncChunk>>(protocol::SessionSyncRequest)> sync;
  std::shared_ptr<ViewerHistoryCache> cache;
};

// The operations of sid over dial, cache left empty; nothing is dialled
// until one runs.
ViewerIO NewViewerIO(Dial dial, std::string sid);

// The streams and exchanges one by one, each on a connection of its own.
base::Result<Stream<protocol::SessionScreenChunk>> NewViewerScreen(const Dial& dial, std::string_view sid,
                                                                   std::string_view format);
base::Result<Stream<protocol::SessionFollowChunk>> NewViewerFollow(const Dial& dial, std::string_view sid,
                                                                   int64_t tail);
base::Result<Stream<protocol::SessionEvent>> NewViewerWatch(const Dial& dial);
base::Result<Stream<protocol::SessionSyncChunk>> NewViewerSync(const Dial& dial,
                                                               const protocol::SessionSyncRequest& request);

// An acknowledged session.watch: the connection with its deadline cleared.
// A missing, other, undecodable or ok-false answer closes the connection
// and fails with "session.watch not acknowledged"
// (protocol::kErrWatchNotAcknowledged).
base::Result<std::shared_ptr<base::Conn>> OpenWatch(const Dial& dial);

// One session.chat.history (5 s): the messages of a reply that holds a
// list (an empty one too); a reply with an error is the refusal naming the
// verb; anything else fails with "session.chat.history: unexpected answer"
// (protocol::kErrChatHistoryUnexpected). Zero members are not sent.
base::Result<std::vector<protocol::ChatMessage>> ChatHistory(const Dial& dial, std::string_view sid,
                                                             int64_t from_seq, int64_t max);

// Whether this device's key is enrolled viewer-only: the first enrolled key
// whose fingerprint is own_fp decides. A failed listing, a reply whose ok
// is false, an empty own_fp or no such key: false.
bool OwnRoleIsViewer(const Dial& dial, std::string_view own_fp);
// The fingerprint of the login state's first key, or "" without one.
std::string OwnFP(const route::AuthState& auth);

// What the viewer is given beside its operations.
struct ViewerOptions {
  std::string sid;
  std::string name;  // display name; empty: learnt from the session's entry
  bool viewer_only = false;  // this device may only view
  std::string banner;
  // The local terminal's columns and rows; without one 80 x 24.
  std::function<std::pair<int, int>()> size;
};
// How the viewer ended: whether this device took write, or why it could
// not run.
struct ViewerOutcome {
  bool took_write = false;
  base::Error err;
};
// The viewer itself, set at start by the program; by default there is none
// and a view ends at once without taking write.
using RunViewerFn = std::function<ViewerOutcome(ViewerIO& io, const ViewerOptions& options)>;
RunViewerFn& RunViewerStep();
class ScopedRunViewerStep {
 public:
  explicit ScopedRunViewerStep(RunViewerFn fn) : saved_(RunViewerStep()) { RunViewerStep() = std::move(fn); }
  ~ScopedRunViewerStep() { RunViewerStep() = std::move(saved_); }
  ScopedRunViewerStep(const ScopedRunViewerStep&) = delete;
  ScopedRunViewerStep& operator=(const ScopedRunViewerStep&) = delete;

 private:
  RunViewerFn saved_;
};

// One view of sid on the gateway gw_fp: the operations over the socket and
// a copy of auth, the session's history cache when one opens (never for a
// sid unsafe as a folder name), whether this key is enrolled viewer-only,
// then the viewer. A viewer that fails to start writes
// "<client>: view: <describe(err)>\r\n" to diag. Returns whether this
// device now holds write.
struct ViewSessionArgs {
  std::string socket;
  std::string gw_fp;
  std::string sid;
  std::string name;
  route::AuthState auth;
  std::string banner;
  std::function<std::pair<int, int>()> size;
};
bool ViewSession(const ViewSessionArgs& args, base::Writer& diag,
                 const std::function<std::string(const base::Error&)>& describe);

}  // namespace vantel::viewer_io
