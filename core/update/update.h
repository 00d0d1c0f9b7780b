// A program's release channel: which releases exist for a component (the
// client or the daemon, by its name on disk), how far a build is behind the
// newest, the text of that plan, and the installation that confirms what it
// installed. The channel's manifest on the download host is read first; when
// that host is down the release index is walked. No state between calls;
// any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/https.h"
#include "base/io.h"
#include "base/result.h"
#include "base/timefmt.h"

namespace vantel::update {

inline constexpr std::string_view kProduction = "production";
inline constexpr std::string_view kBeta = "beta";

extern const base::Error& kErrManifestUnreachable;  // "channel manifest unreachable"
extern const base::Error& kErrNoPublishedRelease;   // "no published release yet — channel not active"

// --- the addresses (build settings; a test build may take them from the
// environment) ---

std::string ChannelBase();      // serves <component>/latest.json and <component>/beta/latest.json
std::string IndexBase();        // the release index's API
std::string IndexRepo();        // "owner/repository" of the release index
std::string InstallBase();      // serves <component>/install.sh and install.beta.sh
// Whether the background update checks may run: always in a release build;
// in a test build only once a test names the channel (so no test run
// reaches the real hosts unasked).
bool BackgroundChecksAllowed();
std::string InstallHost();       // InstallBase's host (and port), as messages name it

// --- stamps ---

// "beta" for a stamp whose first three fields are integers and whose fourth
// is "beta"; "production" otherwise.
std::string ChannelOf(std::string_view stamp);
// The stamp body: trimmed, up to the first slash dropped, one leading "v"
// dropped, cut at the first hyphen.
std::string StampBody(std::string_view text);
std::vector<std::string> SplitStampFields(std::string_view text);

struct StampDate {
  int64_t date = 0;  // year*10000 + month*100 + day; 0 when the stamp has none
  std::string commit;
};
StampDate TagStamp(std::string_view text);
std::string TagSemver(std::string_view tag, std::string_view component);
int CmpSemver(std::string_view a, std::string_view b);
int CmpStamp(std::string_view a, std::string_view b);
bool NewerBuildAvailable(std::string_view current, std::string_view tag);

struct Release {
  std::string tag;     // "<component>/<stamp>"
  std::string semver;  // "major.minor.patch"
  std::string channel;
  std::string body;  // release notes, possibly empty
  base::Time published_at;
};

bool UpdateAvailable(std::string_view current, const Release& release);

// --- the channel ---

// The channel manifest, as published.
struct Manifest {
  std::string component;
  std::string path;
  std::string stamp;
  std::string updated;
  std::string version;
};

// The shared client: 15 s for a whole request, redirects only to https on
// the same host.
const base::https::Client& HttpClient();
// "refusing cross-host/insecure redirect to <to>" unless to is https on
// from's host.
base::Error CheckRedirect(const std::string& from, const std::string& to);

// nullopt without an error: the channel has no manifest (404).
base::Result<std::optional<Manifest>> FetchManifest(const base::Context& ctx, std::string_view component,
                                                    std::string_view channel);
Release ReleaseOf(const Manifest& m, std::string_view component, std::string_view channel);

// The address of the Link header's rel="next" part; "" when none.
std::string NextLink(std::string_view header);
base::Error ValidateNextURL(const std::string& address);

struct ReleasePage {
  std::vector<Release> entries;  // every entry of the page, unfiltered (tag, body, time)
  std::string next;
  int status = 0;
};
base::Result<ReleasePage> FetchReleasePage(const base::Context& ctx, const std::string& address);
base::Result<std::vector<Release>> IndexReleases(const base::Context& ctx, std::string_view component,
                                                 std::string_view channel);

// The releases of one channel, newest first.
base::Result<std::vector<Release>> Releases(const base::Context& ctx, std::string_view component,
                                            std::string_view channel);

// --- the plan ---

struct Resolved {
  std::vector<Release> list;
  Release newest;
};
base::Result<Resolved> ResolveOn(const base::Context& ctx, std::string_view component, std::string_view channel,
                                 std::string_view current);

struct Report {
  std::string component;
  std::string channel;  // of the newest release
  std::string current;  // "major.minor.patch" of the running build; "" when its stamp has none
  std::string latest;
  int behind = 0;
  bool up_to_date = false;
  std::vector<Release> newer;  // newest first

  std::string String() const;
};

base::Result<Report> DryRunOn(const base::Context& ctx, std::string_view component, std::string_view channel,
                              std::string_view current);
base::Result<Report> DryRun(const base::Context& ctx, std::string_view component, std::string_view current);

// --- installing ---

using Installer = std::function<base::Error(std::string_view component, std::string_view channel, base::Writer& out)>;
using VersionReader = std::function<std::string(std::string_view component)>;

// The replaceable steps; their defaults are DefaultInstaller and
// DefaultVersionReader.
Installer& InstallStep();
VersionReader& VersionStep();

// Fetches the channel's install script and its signature with curl, checks
// the signature against the release key, and runs the script by sh.
base::Error DefaultInstaller(std::string_view component, std::string_view channel, base::Writer& out);
// "major.minor.patch" of the last word `<component> version` prints (the
// program found on PATH); "" on a failure.
std::string DefaultVersionReader(std::string_view component);

// The check a fetched script passes before it runs: sig_file is a minisign
// signature by the release key whose trusted comment names the component
// and the script.
base::Error VerifyScript(std::string_view component, std::string_view script_name, std::string_view script,
                         std::string_view sig_file);

base::Error RunCheckedOn(std::string_view component, std::string_view channel, std::string_view expected,
                         base::Writer& out);

}  // namespace vantel::update
