// Fuzzes the readers of the wire protocol with untrusted bytes: base frames
// with a cap, control envelopes, init lines, ext stream frames and the
// message, notice, grant and harness records. Besides "no crash, no
// sanitizer report", it checks that whatever reads back also writes and reads
// again the same way.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/io.h"
#include "base/json.h"
#include "core/protocol/control.h"
#include "core/protocol/ext_frame.h"
#include "core/protocol/frame.h"
#include "core/protocol/grant.h"
#include "core/protocol/harness.h"
#include "core/protocol/harness_permission.h"
#include "core/protocol/session_harness.h"
#include "core/protocol/init_line.h"
#include "core/protocol/message_draft.h"
#include "core/protocol/message_verbs.h"
#include "core/protocol/notice_verbs.h"

namespace {

using namespace vantel;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void FuzzFrames(std::string_view data) {
  if (data.size() < 4) return;
  // The first four bytes pick the cap, so small caps and huge ones both occur.
  const auto* u = reinterpret_cast<const unsigned char*>(data.data());
  const std::uint32_t cap = (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) |
                            (std::uint32_t{u[2]} << 8) | std::uint32_t{u[3]};
  base::StringReader r(std::string(data.substr(4)));
  for (;;) {
    auto frame = protocol::ReadFrameMax(r, cap);
    if (!frame.ok()) return;
    Check(frame->size() <= cap && frame->size() <= protocol::MaxFrame);
  }
}

void FuzzControl(std::string_view data) {
  base::StringReader r{std::string(data)};
  for (;;) {
    auto frame = protocol::ReadControl(r);
    if (!frame.ok()) return;
    Check(!frame->verb.empty());
    base::StringWriter w;
    Check(!protocol::WriteControl(w, frame->verb, frame->id, frame->payload));
    base::StringReader back(w.data());
    auto again = protocol::ReadControl(back);
    Check(again.ok() && again->verb == frame->verb && again->id == frame->id);
    (void)protocol::ReplyError(frame->payload);
  }
}

void FuzzInitLine(std::string_view data) {
  auto line = protocol::DecodeInitLine(data);
  if (!line.ok()) return;
  base::StringWriter w;
  Check(!protocol::EncodeInitLine(w, *line));
  base::StringReader r(w.data());
  auto again = protocol::ReadInitLine(r);
  Check(again.ok());
  auto first = base::json::Marshal(*line);
  auto second = base::json::Marshal(*again);
  Check(first.ok() && second.ok());
  // An empty args list is left out on the wire, so compare after the writer's
  // own normalisation: the second encoding must equal the bytes on the wire.
  Check(w.data().substr(4) == *second);
}

// An ext stream as the client reads it: one reply, then call frames. What
// passes the readers writes back and reads back the same.
void FuzzExt(std::string_view data) {
  base::StringReader r{std::string(data)};
  auto reply = protocol::ReadExtReply(r);
  if (!reply.ok()) return;
  Check(reply->ok == reply->reason.empty() && reply->reason.size() <= protocol::kMaxExtReplyText);
  base::StringWriter rw;
  Check(!protocol::WriteExtReply(rw, *reply));
  base::StringReader rback(rw.data());
  auto reply_again = protocol::ReadExtReply(rback);
  Check(reply_again.ok() && reply_again->ok == reply->ok && reply_again->reason == reply->reason &&
        reply_again->error == reply->error);
  for (;;) {
    auto frame = protocol::ReadExtCall(r);
    if (!frame.ok()) return;
    Check(frame->data.size() <= protocol::kMaxExtCallData);
    Check(frame->kind == "exit" ? frame->code >= 0 && frame->code <= protocol::kMaxExtExitCode && frame->data.empty()
                                : frame->code == 0);
    base::StringWriter w;
    Check(!protocol::WriteExtCall(w, *frame));
    base::StringReader back(w.data());
    auto again = protocol::ReadExtCall(back);
    Check(again.ok() && again->kind == frame->kind && again->data == frame->data && again->code == frame->code);
    if (frame->kind == "exit") return;
  }
}

// Permission bodies come from other sessions' messages; harness reports and
// session records from the daemon. A body that reads must write and read back
// the same; a record that reads must pass through the checks without harm.
void FuzzHarnessReaders(std::string_view data) {
  auto req = protocol::ParsePermissionRequest(data);
  if (req.ok()) {
    auto body = protocol::Body(*req);
    Check(body.ok());
    auto again = protocol::ParsePermissionRequest(*body);
    Check(again.ok());
    auto twice = protocol::Body(*again);
    Check(twice.ok() && *twice == *body);
  }
  protocol::HarnessStartRequest start;
  if (base::json::Unmarshal(data, start).ok()) (void)protocol::Validate(start);
  protocol::SessionHarnessRequest report;
  if (base::json::Unmarshal(data, report).ok()) (void)protocol::Validate(report);
  protocol::HarnessInfo info;
  if (base::json::Unmarshal(data, info).ok()) Check(base::json::Marshal(info).ok());
  protocol::SessionEvent ev;
  if (base::json::Unmarshal(data, ev).ok()) Check(base::json::Marshal(ev).ok());
}

// A record read from untrusted bytes writes, reads and writes again to the
// same bytes; its checks run without harm.
template <class T>
void RoundTrip(std::string_view data, T& rec) {
  if (base::json::Unmarshal(data, rec)) return;
  auto first = base::json::Marshal(rec);
  Check(first.ok());
  T again;
  Check(!base::json::Unmarshal(*first, again));
  auto second = base::json::Marshal(again);
  Check(second.ok() && *second == *first);
}

template <class T>
void RoundTripOnly(std::string_view data) {
  T rec;
  RoundTrip(data, rec);
}

template <class T>
void RoundTripAndValidate(std::string_view data) {
  T rec;
  RoundTrip(data, rec);
  (void)rec.Validate();
}

void FuzzMessageRecords(std::string_view data) {
  RoundTripAndValidate<protocol::MessageSendRequest>(data);
  RoundTripAndValidate<protocol::MessageConfirmRequest>(data);
  RoundTripAndValidate<protocol::MessageWaitRequest>(data);
  RoundTripAndValidate<protocol::MessageClaimRequest>(data);
  RoundTripAndValidate<protocol::NotifyPublishRequest>(data);
  RoundTripAndValidate<protocol::NotifySubscribeRequest>(data);
  RoundTripAndValidate<protocol::GrantNewRequest>(data);
  RoundTripAndValidate<protocol::PolicyCheckRequest>(data);
  RoundTripOnly<protocol::MessageInboxResponse>(data);
  RoundTripOnly<protocol::MessageHistoryResponse>(data);
  RoundTripOnly<protocol::MessageWatchEvent>(data);
  RoundTripOnly<protocol::MessageDraftsResponse>(data);
  RoundTripOnly<protocol::LinkEvent>(data);
  RoundTripOnly<protocol::NoticeFrame>(data);
  RoundTripOnly<protocol::NotifyLatestResponse>(data);
  RoundTripOnly<protocol::NotifyTopicsResponse>(data);
  RoundTripOnly<protocol::GrantListResponse>(data);
  RoundTripOnly<protocol::PolicyCheckResponse>(data);
  protocol::NoticeFrame frame;
  if (!base::json::Unmarshal(data, frame) && frame.notice) {
    const protocol::Notice& n = *frame.notice;
    (void)protocol::validateNoticeBody(n.topic, n.subject, n.fields, n.ttl_s);
  }
  (void)protocol::MessageKindRefused(data, "notify");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view data(reinterpret_cast<const char*>(bytes), size);
  FuzzFrames(data);
  FuzzControl(data);
  FuzzInitLine(data);
  FuzzExt(data);
  FuzzHarnessReaders(data);
  FuzzMessageRecords(data);
  return 0;
}
