// The message client: the program's one client of the daemon's control verbs
// for messages, notices, grants, policy checks, links and the box's enrolled
// devices.
//
// Every exchange dials a fresh connection through the client's dialer, sends
// one request (id 1) and reads one reply under a deadline of 5 s, then
// closes the connection. The streaming verbs keep their connection and hand
// it to a Stream that reads events until it is closed. Refusals come back as
// the typed errors of errors.h; errors of the dialer, the connection, the
// framing, the JSON and the request checks pass through unchanged. Nothing
// is retried.
//
// A client may serve several threads at once: each operation has its own
// connection, and only the device cache is shared (under mu, held for the
// whole devices.list step, so two first resolutions make one call).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/conn.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/json.h"
#include "base/result.h"
#include "cli/internal/messages/message_client/errors.h"
#include "core/protocol/control.h"
#include "core/protocol/device.h"
#include "core/protocol/grant.h"
#include "core/protocol/message.h"
#include "core/protocol/message_draft.h"
#include "core/protocol/message_verbs.h"
#include "core/protocol/notice.h"
#include "core/protocol/notice_verbs.h"
#include "core/protocol/notify_verbs.h"

namespace vantel::message_client {

// What the daemon said of itself at the login: its version, empty when
// unknown.
struct Hello {
  std::string Version;
};

// A connection that has passed the login and carries the control init line,
// so that the next frame on it is a control frame; it belongs to whoever
// called the dialer.
struct Dialed {
  std::shared_ptr<base::Conn> conn;
  Hello hello;
};
using Dialer = std::function<base::Result<Dialed>()>;

// The deadline of one exchange, and of a stream's opening.
inline constexpr base::Duration kCallDeadline = 5 * base::kSecond;

// The connection of a streaming verb, read by one thread. Close may come
// from another thread: a read blocked in a Next then fails.
class Stream {
 public:
  Stream(std::shared_ptr<base::Conn> conn, Hello hello, std::string verb);

  // message.watch: frames "message" and "message.state". The event's kind is
  // its payload's, not the frame's verb.
  base::Result<protocol::MessageWatchEvent> NextMessage();
  // notify.subscribe: frames "notice".
  base::Result<protocol::NoticeFrame> NextNotice();
  // link.watch: frames of that same verb.
  base::Result<protocol::LinkEvent> NextLink();

  void Close();

  const Hello& hello() const { return hello_; }
  const std::string& verb() const { return verb_; }

  // Reads the next event into out from a frame of one of verbs. A read error
  // (the end of the stream included) is returned as it is. A frame of the
  // stream's own verb with an id is a late reply: its refusal ends the
  // stream. A frame of another verb is "message_client: <verb> stream
  // carried <frame verb, quoted>".
  template <class T>
  base::Error Next(T& out, std::initializer_list<std::string_view> verbs) {
    VANTEL_ASSIGN_OR_RETURN(protocol::ControlFrame frame, ReadFrame());
    if (base::Error err = Accept(frame, verbs)) return err;
    return frame.Decode(out);
  }

 private:
  base::Result<protocol::ControlFrame> ReadFrame();
  // Whether the frame's payload is to be decoded: a refusal or a stray verb
  // fails.
  base::Error Accept(const protocol::ControlFrame& frame, std::initializer_list<std::string_view> verbs) const;

  std::shared_ptr<base::Conn> conn_;
  Hello hello_;
  std::string verb_;
  std::string buf_;
};

class Client {
 public:
  explicit Client(Dialer dial);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // --- one exchange each --------------------------------------------------
  base::Result<protocol::MessageSendResponse> Send(const protocol::MessageSendRequest& req);
  base::Result<std::vector<protocol::MessageEntry>> Inbox(bool pending, int limit);
  base::Result<protocol::MessageStatusResponse> Status(std::string_view id);
  // The daemon waits (up to timeout_ms); the exchange runs on a thread of its
  // own with a connection deadline 5 s past that. When ctx ends first, the
  // exchange's connection is closed (the daemon sees the wait abandoned) and
  // ctx's error comes back.
  base::Result<protocol::MessageStatusResponse> Wait(const base::Context& ctx, std::string_view id,
                                                     std::string_view until, int64_t timeout_ms);
  base::Result<std::vector<protocol::HistoryEntry>> History(std::string_view endpoint, std::string_view project,
                                                            std::string_view since, int limit);
  base::Error Claim(std::string_view loop);
  base::Error Ack(std::string_view id);
  base::Result<std::vector<protocol::MessageDraft>> Drafts();
  base::Result<protocol::MessageSendResponse> Confirm(const protocol::MessageConfirmRequest& req);
  base::Error Handover(std::string_view id);
  base::Error Discard(std::string_view id);
  base::Result<protocol::NotifyPublishResponse> Publish(const protocol::NotifyPublishRequest& req);
  base::Result<std::vector<protocol::Notice>> Latest(const std::vector<std::string>& topics,
                                                     const std::vector<std::string>& subjects);
  base::Result<std::vector<protocol::NoticeSchema>> Topics();
  base::Result<protocol::NotifyEnqueueResponse> Enqueue(std::string_view origin_sid,
                                                        const protocol::NotifyPush& notification);
  base::Result<protocol::Grant> Grant(const protocol::GrantNewRequest& req);
  base::Result<std::vector<protocol::Grant>> Grants();
  base::Error Revoke(std::string_view id);
  base::Result<protocol::PolicyCheckResponse> Check(std::string_view from, std::string_view to, std::string_view kind);
  base::Result<std::vector<protocol::Link>> Links(std::string_view endpoint, std::string_view since);

  // --- streams -------------------------------------------------------------
  // The endpoint is left out when empty: the caller's own.
  base::Result<Stream> Watch(std::string_view endpoint);
  base::Result<Stream> Subscribe(const std::vector<std::string>& topics, const std::vector<std::string>& subjects,
                                 bool keep);
  base::Result<Stream> WatchLinks(std::string_view endpoint);

  // Dials once and closes at once: the daemon's version before a request
  // that needs a newer daemon.
  base::Result<message_client::Hello> Hello();

  // The address to send for an input: a device address (d:) without a whole
  // fingerprint is expanded from the box's enrolled keys; anything else,
  // also text that is no address, comes back unchanged without asking the
  // daemon. A DeviceError when the device is on another box, ambiguous or
  // unknown.
  base::Result<std::string> ResolveEndpoint(std::string_view input);

  // One exchange: the verb with id 1 and the request (raw JSON; empty: no
  // payload), the reply decoded into reply, under the timeout.
  template <class Rep>
  base::Error CallFor(std::string_view verb, const base::json::Raw& request, Rep& reply, base::Duration timeout) {
    std::string payload;
    VANTEL_TRY(Exchange(verb, request, timeout, &payload, nullptr));
    return base::json::Unmarshal(payload, reply);
  }
  template <class Req, class Rep>
  base::Error Call(std::string_view verb, const Req& request, Rep& reply) {
    VANTEL_ASSIGN_OR_RETURN(std::string raw, base::json::Marshal(request));
    return CallFor(verb, base::json::Raw(std::move(raw)), reply, kCallDeadline);
  }
  // An ok verb: the reply must say ok true, else "<verb> answered without
  // ok", of kind kErrRefused.
  template <class Req>
  base::Error Ok(std::string_view verb, const Req& request) {
    protocol::OKResponse ok;
    VANTEL_TRY(Call(verb, request, ok));
    if (!ok.ok) return NewRefusalError(verb, std::string(verb) + " answered without ok", kErrRefused);
    return {};
  }
  template <class Req>
  base::Result<Stream> Open(std::string_view verb, const Req& request) {
    VANTEL_ASSIGN_OR_RETURN(std::string raw, base::json::Marshal(request));
    return OpenRaw(verb, base::json::Raw(std::move(raw)));
  }

 private:
  // Dials, writes the request, reads and checks one reply (its payload in
  // *payload); with keep the connection is handed out instead of closed.
  base::Error Exchange(std::string_view verb, const base::json::Raw& request, base::Duration timeout,
                       std::string* payload, Dialed* keep);
  base::Result<Stream> OpenRaw(std::string_view verb, const base::json::Raw& request);
  base::Result<std::vector<protocol::EnrolledKey>> Enrolled();

  Dialer dial_;
  std::mutex mu_;
  std::vector<protocol::EnrolledKey> devices_;  // under mu_
  bool listed_ = false;                         // under mu_
};

std::shared_ptr<Client> New(Dialer dial);

// The payload check of one reply, sent is the verb that was sent and version
// the daemon's: a non-empty error member is the refusal, whatever verb the
// reply carries; a reply of another verb is "message_client: <sent> answered
// as <verb, quoted>".
base::Error CheckReply(std::string_view sent, std::string_view version, const protocol::ControlFrame& reply);

}  // namespace vantel::message_client
