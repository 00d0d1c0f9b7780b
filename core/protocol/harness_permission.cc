/*
 * Turns permission requests and replies into JSON bodies and reads requests back, with the same
 * rules in both directions. Body checks the fields first and then hands the record to Encode,
 * which marshals it and enforces the size cap. ParsePermissionRequest isolates the JSON value,
 * decodes it and passes the result through Body, so a parsed request has met every rule that a
 * sent one must. Failures wrap kErrInvalidPermissionBody.
 */
#include "core/protocol/harness_permission.h"

#include <set>

#include "base/format.h"
#include "core/notify/notify.h"
#include "core/protocol/harness_ref.h"
#include "core/protocol/record_rules.h"

namespace vantel::protocol {

const base::Error& kErrInvalidPermissionBody = base::Sentinel("protocol: invalid permission body");

namespace {

base::Error Plain(std::string text) { return base::MakeError(std::move(text)); }

// The first failing head or option rule, as a plain error (or the harness
// reference's own error).
base::Error CheckRequest(const PermissionRequest& req) {
  if (req.type != kPermissionRequestType) return Plain(base::Sprintf("type %q", req.type));
  if (!notify::IsValidID(req.id)) return Plain(base::Sprintf("id %q", req.id));
  if (!notify::IsValidID(req.turn)) return Plain(base::Sprintf("turn %q is not a message id", req.turn));
  // The length is counted in bytes, so a title with multi-byte characters reaches the limit with
  // fewer characters.
  if (req.title.empty() || req.title.size() > kMaxPermissionTitle) {
    return Plain(base::Sprintf("title of %d bytes outside 1..%d", req.title.size(), kMaxPermissionTitle));
  }
  if (!isCleanText(req.title) || !isCleanText(req.tool)) return Plain("title or tool holds a control byte");
  if (!isValidStamp(req.deadline_at)) return Plain(base::Sprintf("deadline_at %q", req.deadline_at));
  if (auto ref = ParseHarnessRef(req.harness); !ref.ok()) return ref.error();

  if (req.options.empty()) return Plain("no options");
  // Holds views into req.options rather than copies; the request is const and outlives the set, so
  // they stay valid.
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < req.options.size(); ++i) {
    const PermissionOption& o = req.options[i];
    if (o.id.empty() || o.name.empty() || o.kind.empty()) {
      return Plain(base::Sprintf("options[%d] needs id, name and kind", i));
    }
    if (!isCleanText(o.id) || !isCleanText(o.name) || !isCleanText(o.kind)) {
      return Plain(base::Sprintf("options[%d] holds a control byte", i));
    }
    // insert reports false in second when the id is already present. Ids must be unique because a
    // reply names its choice by option.
    if (!seen.insert(o.id).second) return Plain(base::Sprintf("option id %q listed twice", o.id));
  }
  return {};
}

template <class T>
base::Result<std::string> Encode(const T& body) {
  auto text = base::json::Marshal(body);
  if (!text.ok()) return base::Errorf("%w: %w", kErrInvalidPermissionBody, text.error());
  // Measured after marshalling, so member names, quotes and escapes count too. A body of exactly
  // the limit passes.
  if (text->size() > kMaxPermissionBody) {
    return base::Errorf("%w: encoded body of %d bytes over %d", kErrInvalidPermissionBody, text->size(),
                        kMaxPermissionBody);
  }
  return text;
}

}  // namespace

base::Result<std::string> Body(const PermissionRequest& req) {
  if (base::Error err = CheckRequest(req)) return base::Errorf("%w: %w", kErrInvalidPermissionBody, err);
  return Encode(req);
}

base::Result<std::string> Body(const PermissionReply& reply) {
  if (reply.type != kPermissionReplyType) {
    return base::Errorf("%w: type %q", kErrInvalidPermissionBody, reply.type);
  }
  if (!notify::IsValidID(reply.id)) return base::Errorf("%w: id %q", kErrInvalidPermissionBody, reply.id);
  // The sides are equal when neither answer is given (true == true) or when both are (false ==
  // false); an option alone or a refusal alone passes.
  if (reply.option.empty() == !reply.refused) {
    return base::Errorf("%w: a reply holds exactly one of option and refused", kErrInvalidPermissionBody);
  }
  if (!isCleanText(reply.option)) return base::Errorf("%w: option holds a control byte", kErrInvalidPermissionBody);
  return Encode(reply);
}

base::Result<PermissionRequest> ParsePermissionRequest(std::string_view text) {
  // One value, then only white space: the syntax check stops at the first
  // byte after a complete value, and the value before it is read alone.
  std::string_view value = text;
  if (base::Error err = base::json::Valid(text)) {
    const auto* syntax = base::As<base::json::SyntaxError>(err);
    // The offset counts the offending byte, so the bytes before it number offset - 1: for "{} x"
    // an offset of 4 leaves "{} ". Requiring at least 1 keeps the subtraction from going negative
    // and becoming a huge size in the cast.
    const bool trailing = syntax != nullptr && syntax->msg.ends_with("after top-level value") &&
                          syntax->offset >= 1 &&
                          base::json::Valid(text.substr(0, static_cast<std::size_t>(syntax->offset - 1))).ok();
    if (!trailing) return base::Errorf("%w: %w", kErrInvalidPermissionBody, err);
    value = text.substr(0, static_cast<std::size_t>(syntax->offset - 1));
  }
  PermissionRequest req;
  if (base::Error err = base::json::Unmarshal(value, req)) {
    return base::Errorf("%w: %w", kErrInvalidPermissionBody, err);
  }
  // Reported only after decoding, so a member of the wrong type is named ahead of the trailing
  // data, and trailing data ahead of any broken field rule.
  if (value.size() != text.size()) return base::Errorf("%w: trailing data after the body", kErrInvalidPermissionBody);
  // Body is called for its checks and the text it builds is dropped; the size cap therefore
  // applies to the re-encoded request.
  if (auto body = Body(req); !body.ok()) return body.error();
  return req;
}

}  // namespace vantel::protocol
