// Purging a session everywhere: the daemon closes it when it is live and
// deletes it, every local record bound to it is removed, and its history
// cache is forgotten. The sessions purge verb and the picker's purge key run
// the same steps and read what happened from the Result alone.
//
// The steps are sequential and keep no state between calls; any thread may
// run them (the picker runs them off its key loop).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "cli/internal/sessions/picker/picker.h"
#include "cli/internal/routes/route/stream.h"

namespace vantel::purge {

// One acknowledged control verb: (verb, encoded payload) → its error. A
// daemon refusal comes back as the route's refusal error.
using ControlFn = std::function<base::Error(std::string_view verb, const base::json::Raw& payload)>;

// The step a purge failed at.
inline constexpr std::string_view kStepClose = "close";
inline constexpr std::string_view kStepPurge = "purge";
inline constexpr std::string_view kStepRecords = "records";

// What a purge did, step by step. FailedStep empty and Err empty: the steps
// ended well (Gone counts; the records of a gone session are the caller's).
struct Result {
  std::string Sid;            // the entry's remote sid (may be empty when Detached)
  bool Detached = false;      // the box does not list the entry's session
  bool Gone = false;          // the daemon answered that the session does not exist
  bool ClosePassed = false;   // closed, or was not live
  bool Purged = false;        // the daemon deleted it
  bool RecordsPassed = false; // the local records are removed
  std::string FailedStep;     // kStepClose, kStepPurge, kStepRecords or empty
  base::Error Err;            // the failed step's error
};

// Whether a daemon answer says the session does not exist ("session not
// found" anywhere in its text).
bool IsSessionGone(const base::Error& err);

// The steps, then the history cache of Sid forgotten when the session was
// gone, purged or its records removed, and only for a sid that is safe as a
// folder name: the sid came from the daemon.
Result PurgeSession(const ControlFn& control, std::string_view gateway_key, std::string_view user,
                    const picker::Entry& entry);

// A listed entry: session.close when live (alive and state "live"), then
// session.purge, then RemoveRecords when it has a local record. An unlisted
// entry: PurgeDetachedRecords.
Result PurgeSessionSteps(const ControlFn& control, std::string_view gateway_key, std::string_view user,
                         const picker::Entry& entry);

// The records of an entry the box does not list: Detached, and
// RecordsPassed or the failed step "records".
Result PurgeDetachedRecords(std::string_view gateway_key, std::string_view user, const picker::Entry& entry);

// Removes the entry's own local record and every other record of the user in
// the gateway's bucket bound to the same remote sid, in list order. A listing
// error comes before any removal; the first removal error stops the rest.
base::Error RemoveRecords(std::string_view gateway_key, std::string_view user, const picker::Entry& entry);

// The control operation of the picker: each verb through route::controlCmd
// on the relay socket with the run's credentials.
ControlFn PinnedControl(std::string transport_socket, route::AuthState auth);

// The payload {"sid": sid} of session.close and session.purge.
base::json::Raw SidPayload(std::string_view sid);

}  // namespace vantel::purge
