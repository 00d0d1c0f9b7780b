// The plan for one component: the newest release of its channel, how far
// the running build is behind it, and the text of that plan.
#include <string>

#include "base/format.h"
#include "base/strings.h"
#include "core/semver/semver.h"
#include "core/update/update.h"

namespace vantel::update {

// Fetches production for every channel and beta on top only for kBeta; an error from either fetch
// ends the plan. A build on beta is thus offered the production release once that has caught up.
base::Result<Resolved> ResolveOn(const base::Context& ctx, std::string_view component, std::string_view channel,
                                 std::string_view current) {
  (void)current;
  VANTEL_ASSIGN_OR_RETURN(std::vector<Release> production, Releases(ctx, component, kProduction));
  const auto none = [&] { return base::Errorf("%s: %w", component, kErrNoPublishedRelease); };
  const auto pick = [](std::vector<Release> list) {
    Resolved r;
    // Takes the first entry as newest, so the list must be sorted newest first and must not be
    // empty, which each path below has checked beforehand.
    r.newest = list.front();
    r.list = std::move(list);
    return r;
  };
  if (channel != kBeta) {
    if (production.empty()) return none();
    return pick(std::move(production));
  }
  VANTEL_ASSIGN_OR_RETURN(std::vector<Release> beta, Releases(ctx, component, kBeta));
  if (production.empty() && beta.empty()) return none();
  if (beta.empty()) return pick(std::move(production));
  // Equal versions go to production: beta is chosen only when it is strictly higher.
  if (!production.empty() && CmpSemver(beta.front().semver, production.front().semver) <= 0) {
    return pick(std::move(production));
  }
  return pick(std::move(beta));
}

base::Result<Report> DryRunOn(const base::Context& ctx, std::string_view component, std::string_view channel,
                              std::string_view current) {
  Report rep;
  rep.current = semver::ParseSemver(current);
  VANTEL_ASSIGN_OR_RETURN(Resolved res, ResolveOn(ctx, component, channel, current));
  rep.component = std::string(component);
  // The chosen release's channel, which can be production although beta was asked for.
  rep.channel = res.newest.channel;
  rep.latest = res.newest.semver;
  // With an unreadable current version every listed release counts as newer. The count covers
  // listed releases only: a manifest gives a list of one, so behind is then 1 at most.
  if (rep.current.empty() || UpdateAvailable(current, res.newest)) {
    for (Release& r : res.list) {
      if (rep.current.empty() || UpdateAvailable(current, r)) rep.newer.push_back(std::move(r));
    }
    rep.behind = static_cast<int>(rep.newer.size());
  } else {
    rep.up_to_date = true;
  }
  return rep;
}

// The running build's own stamp decides which channel is looked at.
base::Result<Report> DryRun(const base::Context& ctx, std::string_view component, std::string_view current) {
  return DryRunOn(ctx, component, ChannelOf(current), current);
}

std::string Report::String() const {
  if (up_to_date) return base::Sprintf("%s %s — already the latest.", component, current);
  std::string out = base::Sprintf("%s %s  ->  latest %s   (%d %s behind)\n", component,
                                  current.empty() ? std::string("(unknown)") : current, latest, behind,
                                  behind == 1 ? "release" : "releases");
  for (const Release& r : newer) {
    out += base::Sprintf("\n  %s  (%s)\n", r.tag, r.published_at.FormatDate());
    for (const std::string& raw : base::strings::Split(base::strings::TrimSpace(r.body), "\n")) {
      const std::string line = base::strings::TrimSpace(raw);
      if (line.empty() || line.starts_with("## Changes")) continue;
      // Ends this release's notes at its install footer; the outer loop goes on with the next
      // release. A release made from a manifest has an empty body, so only its heading is printed.
      if (line.starts_with("Install:") || line.starts_with("Pin this") || line.starts_with("Verify")) break;
      out += "    " + line + "\n";
    }
  }
  out += base::Sprintf("\nupdate with: %s update\n", component);
  return out;
}

}  // namespace vantel::update
