/*
 * Sends a session.search request over a control connection, reads its one answer and sorts
 * refusals into typed errors. searchStream opens the connection and wraps it as a call and a
 * close, and a SearchRunner takes both. The runner's thread picks requests from a one-slot queue,
 * makes the blocking call and passes on each result, good or failed, under its request's seq.
 * Closing must reach that thread in whichever wait it is in, so it sets a flag, closes a channel
 * and closes the connection.
 */
#include "cli/app/history_find/history_search_runner.h"

#include <optional>
#include <utility>

#include "base/json.h"
#include "base/select.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/history/history_pager_ui.h"
#include "core/protocol/control.h"

namespace vantel::app::history_find {

const base::Error& kErrSearchUnknownVerb = base::Sentinel("session.search: unknown verb");

namespace {

struct ErrorOnly {
  std::string error;
};
VANTEL_JSON(ErrorOnly, (error, "error"))

}  // namespace

base::Error searchError(std::string_view text) {
  // Matched by prefix because more may follow, as in "unknown verb: session.search". This error is
  // no SearchRefusal, so isSearchRefusal is false for it.
  if (text.starts_with("unknown verb")) return kErrSearchUnknownVerb;
  return base::Error::Make(SearchRefusal{std::string(text)}, "session.search: " + std::string(text));
}

bool isSearchRefusal(const base::Error& err, std::string_view text) {
  const SearchRefusal* r = base::As<SearchRefusal>(err);
  return r != nullptr && r->text == text;
}

std::chrono::milliseconds& SearchDeadline() {
  static std::chrono::milliseconds d{30000};
  return d;
}

base::Result<protocol::SessionSearchResponse> searchOn(base::Conn& conn, std::string_view sid, std::string_view query,
                                                       std::int64_t max_matches, std::string_view cursor) {
  // One point in time covers both the write and the read: 30 s together by default, not 30 s each.
  conn.SetDeadline(std::chrono::steady_clock::now() + SearchDeadline());
  const protocol::SessionSearchRequest req{
      .sid = std::string(sid), .query = std::string(query), .max_matches = max_matches, .cursor = std::string(cursor)};
  VANTEL_TRY(protocol::WriteControl(conn, protocol::kVerbSessionSearch, 1, req));
  VANTEL_ASSIGN_OR_RETURN(protocol::ControlFrame reply, protocol::ReadControl(conn));
  // Decode returns an error, so ! means success. This comes before the response's own decode so
  // that a refusal is reported as one; an ordinary response leaves error empty and falls through.
  if (ErrorOnly refused; !reply.Decode(refused) && !refused.error.empty()) return searchError(refused.error);
  protocol::SessionSearchResponse resp;
  VANTEL_TRY(reply.Decode(resp));
  return resp;
}

SearchCall searchCallOn(std::string sid, std::shared_ptr<base::Conn> conn) {
  // The caller's session id is ignored in favour of the captured one. The captured pointer keeps
  // the connection alive as long as a copy of the call exists.
  return [sid = std::move(sid), conn = std::move(conn)](std::string_view, std::string_view query,
                                                        std::int64_t max_matches, std::string_view cursor) {
    return searchOn(*conn, sid, query, max_matches, cursor);
  };
}

base::Result<SearchStream> searchStream(const std::string& socket, std::string_view sid, const route::AuthState& auth) {
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, route::ExchangeSteps().openControl(socket, auth));
  return SearchStream{.call = searchCallOn(std::string(sid), conn), .close = [conn] { (void)conn->Close(); }};
}

OpenSearchFn& openSearchStream() {
  static OpenSearchFn fn = [](attach::AttachSession& s) {
    return searchStream(s.args.socket, s.args.sid, history::RouteAuthOf(s));
  };
  return fn;
}

SearchRunner::SearchRunner(SearchCall call, std::function<void()> close_conn, base::Chan<SearchReply> replies)
    : close_conn_(std::move(close_conn)) {
  // The thread uses this object's members through this, so the object must not move and must
  // outlive the thread; the destructor joins it.
  thread_ = std::thread([this, call = std::move(call), replies = std::move(replies)] { run(call, replies); });
}

SearchRunner::~SearchRunner() {
  // Must come before the join: an idle thread waits for a request and would never end otherwise.
  close();
  if (thread_.joinable()) thread_.join();
}

void SearchRunner::run(SearchCall call, base::Chan<SearchReply> replies) {
  for (;;) {
    std::optional<SearchRequest> req;
    bool stop = false;
    base::Select wait;
    wait.OnRecv(reqs_, [&](std::optional<SearchRequest> r) { req = std::move(r); });
    wait.OnRecv(done_, [&](std::optional<int>) { stop = true; });
    wait.Wait();
    // A request and the close can be ready at once and the select may pick the request, so the
    // flag is checked again.
    if (stop || !req || closed_.load()) return;
    base::Result<protocol::SessionSearchResponse> got =
        call(req->req.sid, req->req.query, req->req.max_matches, req->req.cursor);
    SearchReply reply{.seq = req->seq};
    if (got.ok()) {
      reply.resp = std::move(*got);
    } else {
      reply.err = got.error();
    }
    base::Select hand;
    hand.OnSend(replies, std::move(reply));
    // Without this case a full reply queue that nobody reads would hold the thread, and with it
    // the destructor's join, forever.
    hand.OnRecv(done_, [&](std::optional<int>) { stop = true; });
    hand.Wait();
    if (stop) return;
  }
}

void SearchRunner::send(SearchRequest r) {
  if (closed_.load()) return;
  // A request still waiting is superseded by the newer one.
  (void)reqs_.TryRecv();
  base::Select put;
  put.OnSend(reqs_, std::move(r));
  // Lets a send that finds no room return once the runner closes.
  put.OnRecv(done_);
  put.Wait();
}

void SearchRunner::close() {
  std::call_once(close_once_, [this] {
    // The flag and the channel go first, so a call failed by the closing connection finds the
    // runner already stopped.
    closed_.store(true);
    done_.Close();
    if (close_conn_) close_conn_();
  });
}

}  // namespace vantel::app::history_find
