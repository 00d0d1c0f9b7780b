/*
 * Keeps what font install attempts found, and which notices were shown, in a small JSON object
 * that outlives the process. LoadFor gives the state for one pin version, Deferring decides from
 * it whether an attempt must wait, and Record folds a new outcome in. PendingNotice works out the
 * notice still owed from the last result and two stamps, so it stays owed across starts until
 * StampShown sets one. Those steps change a Marker in memory only; SaveMarker must follow for them
 * to last.
 */
#include "cli/internal/config/font_install/font_marker.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "base/fd.h"
#include "base/files.h"
#include "base/json.h"
#include "base/random.h"

namespace vantel::font_install {

namespace json = base::json;

// LoadMarker decodes strictly, so a member not listed here makes it drop the whole marker, the
// shown stamps included.
VANTEL_JSON(Marker, (pin_version, "pin_version"), (last_attempt_at, "last_attempt_at", json::omitempty),
            (last_result, "last_result", json::omitempty), (failures, "failures"),
            (hinted_at, "hinted_at", json::omitempty), (last_reason, "last_reason", json::omitempty),
            (failure_shown_at, "failure_shown_at", json::omitempty))

namespace {

constexpr base::Duration kRetryAfter = 7 * 24 * base::kHour;

// "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".", so the result can always be passed to
// MkdirAll.
std::string Folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

}  // namespace

std::string MarkerTime(base::Time t) { return t.UTC().Truncate(base::kSecond).FormatRFC3339(); }

Marker LoadMarker(const std::string& path) {
  base::Result<std::string> text = base::ReadFile(path);
  if (!text.ok()) return {};
  Marker m;
  base::Result<std::size_t> got = base::json::UnmarshalFirst(*text, m, {.disallow_unknown = true});
  if (!got.ok()) return {};
  return m;
}

// Dropping the last result lets a new version be tried at once, even within the week after a
// failure. Keeping hinted_at spares a user who has seen the hint from getting it again.
Marker LoadFor(const std::string& path, const std::string& version) {
  Marker m = LoadMarker(path);
  if (m.pin_version == version) return m;
  Marker fresh;
  fresh.pin_version = version;
  fresh.hinted_at = m.hinted_at;
  return fresh;
}

// A success defers for good under the same pin version. A failure at 12:00 on 1 March defers until
// 12:00 on 8 March, when the attempt runs, since the comparison is strict. An empty result or an
// unreadable time does not defer.
bool Deferring(const Marker& m, base::Time now) {
  if (m.last_result == "present" || m.last_result == "installed") return true;
  if (m.last_result != "failed") return false;
  base::Result<base::Time> at = base::ParseRFC3339(m.last_attempt_at);
  if (!at.ok()) return false;
  return now.Before(at->Add(kRetryAfter));
}

std::string Record(Marker& m, const Result& r, base::Time at) {
  m.last_attempt_at = MarkerTime(at);
  if (r.outcome == Outcome::kFailed) {
    m.last_result = "failed";
    m.last_reason = r.reason;
    // Only the first failure of a run clears the stamp; later ones keep it and so stay quiet once
    // the notice was shown.
    if (m.failures == 0) m.failure_shown_at.clear();
    ++m.failures;
  } else if (r.outcome == Outcome::kPresent || r.outcome == Outcome::kInstalled) {
    m.failures = 0;
    m.last_reason.clear();
    m.failure_shown_at.clear();
    m.last_result = r.outcome == Outcome::kPresent ? "present" : "installed";
  }
  return PendingNotice(m);
}

std::string PendingNotice(const Marker& m) {
  if (m.last_result == "installed" && m.hinted_at.empty()) return kInstalledNotice;
  if (m.last_result == "present" && m.hinted_at.empty()) return kPresentNotice;
  if (m.last_result == "failed" && m.failure_shown_at.empty()) return FailureNotice(m.last_reason, m.last_attempt_at);
  return "";
}

std::string FailureNotice(const std::string& reason, const std::string& last_attempt_at) {
  std::string out = "! font: not installed (" + reason + ") \xE2\x80\x94 retrying ";
  base::Result<base::Time> at = base::ParseRFC3339(last_attempt_at);
  if (!at.ok()) return out + "later";
  return out + "after " + at->Add(kRetryAfter).Local().FormatDate();
}

// The conditions must match those of PendingNotice: a notice owed there but not stamped here would
// come back at every start.
bool StampShown(Marker& m, base::Time now) {
  if (m.last_result == "failed" && m.failure_shown_at.empty()) {
    m.failure_shown_at = MarkerTime(now);
    return true;
  }
  if ((m.last_result == "installed" || m.last_result == "present") && m.hinted_at.empty()) {
    m.hinted_at = MarkerTime(now);
    return true;
  }
  return false;
}

base::Error ProbeWritable(const std::string& path) {
  const std::string dir = Folder(path);
  if (base::Error err = base::MkdirAll(dir, 0700)) return err;
  base::Result<std::string> text = base::ReadFile(path);
  if (text.ok()) return base::WriteFileAtomic(path, *text, 0600);
  // Only a missing file leads to the probe; an existing marker that cannot be read is an error.
  if (!base::Is(text.error(), base::kNotExist)) return text.error();
  std::string probe = dir + "/.probe-" + base::RandomDigits();
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return base::PathError("open", probe, errno);
  std::vector<base::Error> errs;
  if (::close(fd) != 0) errs.push_back(base::PathError("close", probe, errno));
  // The probe is removed even when closing it failed, and both errors are reported.
  if (base::Error err = base::Remove(probe)) errs.push_back(err);
  if (errs.empty()) return {};
  if (errs.size() == 1) return errs[0];
  return base::Join(errs);
}

base::Error SaveMarker(const std::string& path, const Marker& m) {
  if (base::Error err = base::MkdirAll(Folder(path), 0700)) return err;
  base::Result<std::string> text = base::json::Marshal(m);
  if (!text.ok()) return text.error();
  return base::WriteFileAtomic(path, *text, 0600);
}

}  // namespace vantel::font_install
