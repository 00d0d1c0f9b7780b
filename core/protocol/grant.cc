/*
 * Judges the text fields of grant requests and policy checks and reports the first broken rule.
 * The three free functions each take one field; GrantNewRequest::Validate runs them in turn, while
 * PolicyCheckRequest::Validate reuses the target rule and the list of rights. Each refusal wraps
 * kErrInvalidGrant, so a caller can test for that sentinel and still read the detail. Nothing is
 * kept between calls.
 */
#include "core/protocol/grant.h"

#include "base/duration.h"
#include "base/format.h"
#include "core/protocol/address.h"
#include "core/protocol/harness_ref.h"
#include "core/protocol/notice.h"
#include "core/protocol/record_rules.h"

namespace vantel::protocol {

const base::Error& kErrInvalidGrant = base::Sentinel("protocol: invalid grant");

namespace {

constexpr std::string_view kProjectTarget = "project:";

bool IsGrantRight(std::string_view k) { return k == "text" || k == "read" || k == "start" || k == "end"; }

}  // namespace

base::Error ValidateGrantAgent(std::string_view agent) {
  // h:<project>/* reads as the harness "all" of the project, so the address
  // parser checks the project; only the tag is then left to judge.
  std::string text(agent);
  bool wildcard = false;
  if (text.ends_with("/*")) {
    text.replace(text.size() - 1, 1, "all");
    wildcard = true;
  }
  auto addr = ParseAddress(text);
  if (!addr.ok()) return base::Errorf("%w: agent %q: %w", kErrInvalidGrant, agent, addr.error());
  if (wildcard && addr->tag != kTagHarness)
    return base::Errorf("%w: agent %q: only h:<project>/* takes a wildcard", kErrInvalidGrant, agent);
  // Quotas are refused as holders of a grant, yet q:weekly is accepted as a target.
  if (addr->tag == kTagQuota) return base::Errorf("%w: agent %q is a quota, not an endpoint", kErrInvalidGrant, agent);
  if (addr->tag == kTagDevice)
    return base::Errorf("%w: agent %q is a device, and devices are people", kErrInvalidGrant, agent);
  return {};
}

base::Error ValidateGrantTarget(std::string_view target) {
  base::Error err;
  if (target.starts_with(kProjectTarget)) {
    err = ValidateHarnessProject(target.substr(kProjectTarget.size()));
  } else {
    auto addr = ParseAddress(target);
    if (!addr.ok()) err = addr.error();
  }
  if (err) return base::Errorf("%w: target %q: %w", kErrInvalidGrant, target, err);
  return {};
}

base::Error ValidateGrantUntil(std::string_view until) {
  if (until.empty() || until == "project-end" || isValidStamp(until)) return {};
  auto d = base::ParseDuration(until);
  // Parsing alone is not enough: 30m passes, but neither 0s nor -5m is above zero.
  if (d.ok() && *d > base::Duration::zero()) return {};
  return base::Errorf("%w: until %q (want project-end, a positive duration or an RFC3339 UTC time)", kErrInvalidGrant,
                      until);
}

base::Error GrantNewRequest::Validate() const {
  VANTEL_TRY(ValidateGrantAgent(agent));
  VANTEL_TRY(ValidateGrantTarget(target));
  // An empty list passes, and so does a right named twice.
  for (const std::string& k : kinds)
    if (!IsGrantRight(k)) return base::Errorf("%w: kind %q (want text, read, start or end)", kErrInvalidGrant, k);
  VANTEL_TRY(ValidateGrantUntil(until));
  if (why.size() > kMaxGrantWhy || !isCleanText(why))
    return base::Errorf("%w: why must be clean text of at most %d bytes", kErrInvalidGrant, kMaxGrantWhy);
  return {};
}

base::Error PolicyCheckRequest::Validate() const {
  auto addr = ParseAddress(from);
  if (!addr.ok()) return base::Errorf("%w: policy.check from: %w", kErrInvalidGrant, addr.error());
  // The two wildcards are accepted as literal text. A failed topic or target check drops its own
  // detail, so one message covers every form.
  bool to_ok = to == "site.*" || to == "x.*" || ValidateNoticeTopic(to).ok() || ValidateGrantTarget(to).ok();
  if (!to_ok) return base::Errorf("%w: policy.check to %q is no endpoint, project or topic", kErrInvalidGrant, to);
  if (!IsGrantRight(kind) && kind != "see" && kind != "publish")
    return base::Errorf("%w: policy.check kind %q", kErrInvalidGrant, kind);
  return {};
}

}  // namespace vantel::protocol
