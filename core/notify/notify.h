// Notification ids and the one-line form in which a notification reaches other
// sessions and agent adapters. Pure functions (NewID reads the kernel's random
// source); safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "base/timefmt.h"

namespace vantel::notify {

// Validation failures, one per field; tested by identity.
extern const base::Error& kErrInvalidID;    // "notify: invalid id"
extern const base::Error& kErrInvalidCode;  // "notify: invalid code"
extern const base::Error& kErrInvalidFrom;  // "notify: invalid from"
extern const base::Error& kErrInvalidRef;   // "notify: invalid ref"
extern const base::Error& kErrInvalidAt;    // "notify: invalid at"

inline constexpr std::size_t kIDLength = 26;

inline constexpr std::string_view kCodeDone = "done";
inline constexpr std::string_view kCodeError = "error";
inline constexpr std::string_view kCodeBlockedQuestion = "blocked.question";
inline constexpr std::string_view kCodeBlockedPermission = "blocked.permission";
inline constexpr std::string_view kCodeBlockedAuth = "blocked.auth";
inline constexpr std::string_view kCodeReview = "review";
inline constexpr std::string_view kCodeGate = "gate";
inline constexpr std::string_view kCodeAnswered = "answered";  // the only code that needs a ref

// A 26-character Crockford base32 id: 48 bits of Unix milliseconds, then 80
// random bits, so later ids sort after earlier ones to the millisecond.
std::string NewID(base::Time t);

// Exactly 26 bytes of the upper-case alphabet, the first below "8".
bool IsValidID(std::string_view text);

// Whether code is one of the eight notification codes.
bool IsKnownCode(std::string_view code);

// Whether ref is a project reference: YYYY-MM-DD-slug (1-80 of a-z 0-9 -),
// optionally followed by /NN-slug (1-64). A slug may begin with a dash.
bool IsValidRef(std::string_view ref);

struct Notification {
  std::string id;
  std::string code;
  std::string from;  // user@box/<first 8 hex digits of the session id>
  std::string ref;   // project date and slug, optionally /NN-slug; may be empty
  std::string at;    // FormatAt form
};

// The first failing field's error, in the order id, code (and a missing ref
// for "answered"), from, ref, at.
base::Error Validate(const Notification& n);

// "vantel-notify v0 ID CODE from=FROM [ref=REF ]at=AT", after Validate.
base::Result<std::string> Line(const Notification& n);

// The instant in UTC as 2006-01-02T15:04:05Z (no fraction).
std::string FormatAt(base::Time t);

}  // namespace vantel::notify
