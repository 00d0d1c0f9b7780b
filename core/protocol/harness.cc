/*
 * Checks harness start, end and stream requests and wraps whatever fails in
 * kErrInvalidHarnessRequest. The reference, project, agent and token rules come from shared
 * helpers, whose errors are kept as the inner detail; the rules that tie several fields together
 * are written out here.
 */
#include "core/protocol/harness.h"

#include "base/format.h"
#include "core/protocol/device.h"
#include "core/protocol/harness_host.h"
#include "core/protocol/harness_ref.h"

namespace vantel::protocol {

const base::Error& kErrInvalidHarnessRequest = base::Sentinel("protocol: invalid harness request");

// The match is exact and case-sensitive, so an empty state or "Running" is refused.
bool IsValidHarnessState(std::string_view state) {
  return state == kHarnessStarting || state == kHarnessRunning || state == kHarnessExited ||
         state == kHarnessInterrupted;
}

bool IsValidSessionWake(std::string_view mode) { return mode == "pull" || mode == "push" || mode == "pending"; }

base::Error Validate(const HarnessStartRequest& req) {
  if (auto ref = ParseHarnessRef(req.harness); !ref.ok()) {
    return base::Errorf("%w: harness.start: %w", kErrInvalidHarnessRequest, ref.error());
  }
  // Runs before the terminal rule, so an unknown transport is already refused when the next test
  // compares against acp.
  if (base::Error err = validateHarnessAgent(req.transport, req.agent)) {
    return base::Errorf("%w: harness.start: %w", kErrInvalidHarnessRequest, err);
  }
  // Zero and empty count as not given. lang is left out of the test, so an acp start may carry it.
  if (req.transport == kTransportACP &&
      (req.cols != 0 || req.rows != 0 || !req.term.empty() || !req.color_term.empty())) {
    return base::Errorf("%w: harness.start: an %s harness has no terminal (cols, rows, term, color_term)",
                        kErrInvalidHarnessRequest, kTransportACP);
  }
  if (base::Error err = validateContextTokens(req.transport, req.context_tokens)) {
    return base::Errorf("%w: harness.start: %w", kErrInvalidHarnessRequest, err);
  }
  return {};
}

base::Error Validate(const HarnessEndRequest& req) {
  // The two sides are equal when both fields are empty or both are set, so this one comparison
  // refuses both cases.
  if (req.harness.empty() == req.project.empty()) {
    return base::Errorf("%w: harness.end needs exactly one of harness and project", kErrInvalidHarnessRequest);
  }
  base::Error err;
  if (!req.harness.empty()) {
    if (auto ref = ParseHarnessRef(req.harness); !ref.ok()) err = ref.error();
  } else {
    err = ValidateHarnessProject(req.project);
  }
  if (err) return base::Errorf("%w: %w", kErrInvalidHarnessRequest, err);
  return {};
}

base::Error Validate(const HarnessStreamRequest& req) {
  if (auto ref = ParseHarnessRef(req.harness); !ref.ok()) {
    return base::Errorf("%w: harness.stream: %w", kErrInvalidHarnessRequest, ref.error());
  }
  // Zero is allowed in both fields and is their default.
  if (req.transcript_from_line < 0 || req.transcript_max_lines < 0) {
    return base::Errorf("%w: harness.stream: negative transcript line or cap", kErrInvalidHarnessRequest);
  }
  return {};
}

}  // namespace vantel::protocol
