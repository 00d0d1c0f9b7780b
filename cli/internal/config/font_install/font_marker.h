// The marker file of the font install: what the last attempt for a pin
// version found, and which notice was shown when. One compact JSON object;
// times are RFC 3339 in UTC to the second.
#pragma once

#include <string>

#include "base/error.h"
#include "base/timefmt.h"
#include "cli/internal/config/font_install/font_install.h"

namespace vantel::font_install {

struct Marker {
  std::string pin_version;
  std::string last_attempt_at;
  std::string last_result;  // "present", "installed" or "failed"
  int failures = 0;
  std::string hinted_at;
  std::string last_reason;
  std::string failure_shown_at;
};

// The time text of the marker.
std::string MarkerTime(base::Time t);

// The marker at path, decoded strictly; empty when missing or unreadable.
Marker LoadMarker(const std::string& path);

// The marker for pin version: the one at path, or a fresh one keeping only
// hinted_at when it belongs to another version.
Marker LoadFor(const std::string& path, const std::string& version);

// Whether an attempt at now waits for a later start.
bool Deferring(const Marker& m, base::Time now);

// Records an attempt that began at `at`; gives the notice pending after it.
std::string Record(Marker& m, const Result& r, base::Time at);

// The notice the marker still owes the user, if any.
std::string PendingNotice(const Marker& m);

// "! font: not installed (<reason>) — retrying after <local date>".
std::string FailureNotice(const std::string& reason, const std::string& last_attempt_at);

// Stamps the shown notice at now; false when there was none to stamp.
bool StampShown(Marker& m, base::Time now);

// Makes sure the marker can be written: its folder (0700) made, an existing
// marker written back as it is, else a probe file made and removed.
base::Error ProbeWritable(const std::string& path);

// Writes the marker atomically (0600) into its folder (0700).
base::Error SaveMarker(const std::string& path, const Marker& m);

}  // namespace vantel::font_install
