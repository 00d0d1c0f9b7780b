// The safe save of the configuration file P. A file that exists but cannot
// be read is never overwritten; every write replaces P in one rename; the
// three previous versions stay as P.1 (newest) to P.3; and before the first
// save of a local calendar day that makes a gateway, box, user or host vanish,
// the file as it was is kept as P.YYYY-MM-DD (never replaced).
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vantel::client_config {

class Config;

// "config exists but cannot be read; not saving over it"
extern const base::Error& kErrConfigUnreadable;

// The refusal: the sentinel, ": " and the cause. The first refusal of the
// process also reports "<program>: P not saved: <error>" through the reporter.
base::Error refuseSave(const std::string& path, const base::Error& cause);

// Reports an entry of the file at path that a load left out (what names it,
// why says what is wrong with it): "<program>: P: <what> ignored until it is
// fixed by hand: <why>", through the same reporter, once per process for
// each distinct line.
void reportSkippedEntry(const std::string& path, std::string_view what, const base::Error& why);

// Saves record to path; the caller holds the configuration lock. Prunes the
// record's empty boxes first.
base::Error saveUnlocked(const std::string& path, Config& record);

// The configuration's atomic write: makes the folder (0700), writes a
// ".config-NNN.json" beside the target (0600) and renames it over the target.
base::Error writeAtomic(const std::string& path, std::string_view bytes);

// The identity keys of a record: gateway:<route>, box:<id>, user:<id>/<name>,
// host:<id>/<host>.
std::set<std::string> identityKeys(const Config& record);
// Some identity key of before is missing from after.
bool removesAnything(const Config& before, const Config& after);

// Where the refusal and skip reports go (standard error by default). The
// override also re-arms the once-per-process reports, so each test sees its
// first ones.
using RefusalReporter = std::function<void(std::string_view line)>;
class ScopedRefusalReporter {
 public:
  explicit ScopedRefusalReporter(RefusalReporter fn);
  ~ScopedRefusalReporter();
  ScopedRefusalReporter(const ScopedRefusalReporter&) = delete;
  ScopedRefusalReporter& operator=(const ScopedRefusalReporter&) = delete;

 private:
  RefusalReporter old_;
  bool oldReported_;
  std::set<std::string> oldSkipReports_;
};

}  // namespace vantel::client_config
