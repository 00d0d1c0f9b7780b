// The remote search of the history view reaches the daemon here: the
// session.search exchange over a control connection the search opens for
// each query, the refusals it tells apart, and the runner, a thread that
// owns that connection and serves the search's requests one at a time so
// that the view never waits on the daemon.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/chan.h"
#include "base/conn.h"
#include "base/error.h"
#include "base/result.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "core/protocol/session_output.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::history_find {

// "session.search: unknown verb": the daemon does not know the verb.
extern const base::Error& kErrSearchUnknownVerb;
// The daemon's refusal text, as an error "session.search: <text>".
struct SearchRefusal {
  std::string text;
};
base::Error searchError(std::string_view text);
// Whether err is, or wraps, the refusal with exactly this text.
bool isSearchRefusal(const base::Error& err, std::string_view text);

// One exchange: the session id, the query, the most matches (0: the
// daemon's batch) and the cursor (empty: from the newest line).
using SearchCall = std::function<base::Result<protocol::SessionSearchResponse>(
    std::string_view sid, std::string_view query, std::int64_t max_matches, std::string_view cursor)>;
struct SearchStream {
  SearchCall call;
  std::function<void()> close;
};

// How long one exchange may take (a fresh deadline each, so a connection
// left idle while the user reads the list still serves the next batch).
std::chrono::milliseconds& SearchDeadline();

base::Result<protocol::SessionSearchResponse> searchOn(base::Conn& conn, std::string_view sid, std::string_view query,
                                                       std::int64_t max_matches, std::string_view cursor);
// Calls on conn always carry the session id the connection was opened for.
SearchCall searchCallOn(std::string sid, std::shared_ptr<base::Conn> conn);
base::Result<SearchStream> searchStream(const std::string& socket, std::string_view sid, const route::AuthState& auth);
// The session's search connection (replaceable: tests reach other daemons).
using OpenSearchFn = std::function<base::Result<SearchStream>(attach::AttachSession& s)>;
OpenSearchFn& openSearchStream();

struct SearchRequest {
  std::uint64_t seq = 0;
  protocol::SessionSearchRequest req;
};
struct SearchReply {
  std::uint64_t seq = 0;
  protocol::SessionSearchResponse resp;
  base::Error err;
};

// One query's runner: its own thread serves each request whole before the
// next is taken and hands the reply to the search's queue.
class SearchRunner {
 public:
  SearchRunner(SearchCall call, std::function<void()> close_conn, base::Chan<SearchReply> replies);
  ~SearchRunner();
  SearchRunner(const SearchRunner&) = delete;
  SearchRunner& operator=(const SearchRunner&) = delete;

  // Replaces a request still waiting unserved; nothing once closed.
  void send(SearchRequest r);
  // Once: stops the runner and closes its connection (failing a call in
  // flight); does not wait for the thread.
  void close();

 private:
  void run(SearchCall call, base::Chan<SearchReply> replies);

  base::Chan<SearchRequest> reqs_{1};
  base::Chan<int> done_{0};
  std::function<void()> close_conn_;
  std::once_flag close_once_;
  std::atomic<bool> closed_{false};  // a ready request never wins over the close
  std::thread thread_;
};

}  // namespace vantel::app::history_find
