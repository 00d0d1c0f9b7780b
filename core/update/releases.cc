// The releases of a channel: its manifest on the download host, or, when
// that host is down, the paged release index.
#include <algorithm>
#include <optional>
#include <string>

#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "core/semver/semver.h"
#include "core/update/update.h"

namespace vantel::update {

// Marks a failure of the download host itself; Releases turns to the index on this error and on no
// other.
const base::Error& kErrManifestUnreachable = base::Sentinel("channel manifest unreachable");
const base::Error& kErrNoPublishedRelease = base::Sentinel("no published release yet — channel not active");

namespace {

constexpr std::size_t kManifestLimit = 1 << 20;
constexpr std::size_t kPageLimit = 4 << 20;
// At 100 entries a page, the walk reads at most 1000 releases.
constexpr int kMaxPages = 10;

struct IndexEntry {
  std::string tag_name;
  std::string body;
  std::string published_at;
};
VANTEL_JSON(IndexEntry, (tag_name, "tag_name"), (body, "body"), (published_at, "published_at"))

base::Time TimeOr0(std::string_view text) {
  // An unreadable date gives the default time instead of dropping the release.
  base::Result<base::Time> t = base::ParseRFC3339(text);
  return t.ok() ? *t : base::Time();
}

// Works on a copy, so the header does not pile up on the shared client.
base::https::Client WithAccept(std::string_view accept) {
  base::https::Client c = HttpClient();
  c.headers.push_back("Accept: " + std::string(accept));
  return c;
}

}  // namespace

VANTEL_JSON(Manifest, (component, "component"), (path, "path"), (stamp, "stamp"), (updated, "updated"),
            (version, "version"))

base::Error CheckRedirect(const std::string& from, const std::string& to) {
  // An address that does not split counts as a refusal, and the authorities may differ only in
  // letter case.
  base::Result<base::https::URLParts> a = base::https::SplitURL(from);
  base::Result<base::https::URLParts> b = base::https::SplitURL(to);
  if (a.ok() && b.ok() && b->scheme == "https" && base::strings::EqualFold(a->Authority(), b->Authority())) {
    return {};
  }
  return base::MakeError("refusing cross-host/insecure redirect to " + base::https::Redacted(to));
}

const base::https::Client& HttpClient() {
  // Never destroyed: a background check may still use it while the process
  // exits.
  static const base::https::Client& client = *new base::https::Client{
      .redirect = [](const std::string& from, const std::string& to, int) { return CheckRedirect(from, to); },
      .timeout = 15 * base::kSecond};
  return client;
}

// Three outcomes: a manifest; no value on 404, taken as nothing published on this channel; or an
// error. Transport failures and statuses from 500 up wrap kErrManifestUnreachable and so lead to
// the index, while a 403, a body that does not parse or a wrong stamp gives a plain error that
// ends the lookup.
base::Result<std::optional<Manifest>> FetchManifest(const base::Context& ctx, std::string_view component,
                                                    std::string_view channel) {
  std::string address = ChannelBase() + "/" + std::string(component);
  address += channel == kBeta ? "/beta/latest.json" : "/latest.json";
  // A longer body is cut at the limit and then fails to parse.
  base::Result<base::https::Response> resp =
      base::https::Get(ctx, address, kManifestLimit, WithAccept("application/json"));
  if (!resp.ok()) return base::Errorf("%w: %s: %v", kErrManifestUnreachable, address, resp.error());
  if (resp->status == 404) return std::optional<Manifest>();
  if (resp->status >= 500) return base::Errorf("%w: %s: HTTP %d", kErrManifestUnreachable, address, resp->status);
  if (resp->status != 200) return base::Errorf("channel manifest %s returned %d", address, resp->status);
  Manifest m;
  if (base::Error err = base::json::Unmarshal(resp->body, m)) {
    return base::Errorf("parse channel manifest %s: %w", address, err);
  }
  if (m.stamp.empty()) return base::Errorf("channel manifest %s carries no stamp", address);
  // The stamp, not the address, says which channel a build belongs to; without this match a beta
  // build served under the production address would be offered as production.
  if (const std::string got = ChannelOf(m.stamp); got != channel) {
    return base::Errorf("channel manifest %s carries a %s stamp (%s)", address, got, m.stamp);
  }
  return std::optional<Manifest>(std::move(m));
}

// The version member is preferred, the stamp is used when that does not parse, and semver stays
// empty if neither does. A manifest brings no notes, so body stays empty.
Release ReleaseOf(const Manifest& m, std::string_view component, std::string_view channel) {
  Release r;
  r.tag = std::string(component) + "/" + m.stamp;
  r.semver = semver::ParseSemver(m.version);
  if (r.semver.empty()) r.semver = semver::ParseSemver(m.stamp);
  r.channel = std::string(channel);
  r.published_at = TimeOr0(m.updated);
  return r;
}

// Splits the header on commas and each part on semicolons. Given address A with rel="prev" and B
// with rel="next", it skips A and returns B without its angle brackets. The parameter must read
// exactly rel="next", quotes included; with no such part the result is empty, which ends the walk.
std::string NextLink(std::string_view header) {
  for (const std::string& part : base::strings::Split(header, ",")) {
    const std::vector<std::string> pieces = base::strings::Split(base::strings::TrimSpace(part), ";");
    bool next = false;
    for (std::size_t i = 1; i < pieces.size() && !next; ++i) next = base::strings::TrimSpace(pieces[i]) == "rel=\"next\"";
    if (!next) continue;
    std::string address = base::strings::TrimSpace(pieces[0]);
    if (address.starts_with('<')) address.erase(0, 1);
    if (address.ends_with('>')) address.pop_back();
    return address;
  }
  return "";
}

// Compares with the configured base, not with the page just read, so a chain of links cannot drift
// step by step to another host.
base::Error ValidateNextURL(const std::string& address) {
  base::Result<base::https::URLParts> next = base::https::SplitURL(address);
  if (!next.ok()) return base::Errorf("release index Link header: %w", next.error());
  base::Result<base::https::URLParts> base = base::https::SplitURL(IndexBase());
  if (!base.ok() || next->scheme != base->scheme || !base::strings::EqualFold(next->Authority(), base->Authority())) {
    return base::MakeError("refusing cross-host/insecure pagination to " + base::https::Redacted(address));
  }
  return {};
}

base::Result<ReleasePage> FetchReleasePage(const base::Context& ctx, const std::string& address) {
  base::Result<base::https::Response> resp =
      base::https::Get(ctx, address, kPageLimit, WithAccept("application/vnd.github+json"));
  if (!resp.ok()) return base::Errorf("could not reach the release index: %w", resp.error());
  ReleasePage page;
  page.status = resp->status;
  // Not an error here: IndexReleases judges the status, since a 404 means different things on the
  // first page and on later ones.
  if (resp->status != 200) return page;
  std::vector<IndexEntry> entries;
  if (base::Error err = base::json::Unmarshal(resp->body, entries)) return base::Errorf("parse release index: %w", err);
  for (IndexEntry& e : entries) {
    page.entries.push_back(Release{.tag = std::move(e.tag_name), .body = std::move(e.body),
                                   .published_at = TimeOr0(e.published_at)});
  }
  page.next = NextLink(resp->Header("Link"));
  return page;
}

base::Result<std::vector<Release>> IndexReleases(const base::Context& ctx, std::string_view component,
                                                 std::string_view channel) {
  std::string address = IndexBase() + "/repos/" + IndexRepo() + "/releases?per_page=100";
  std::vector<Release> out;
  for (int n = 1; n <= kMaxPages && !address.empty(); ++n) {
    VANTEL_ASSIGN_OR_RETURN(ReleasePage page, FetchReleasePage(ctx, address));
    if (page.status == 404) {
      // A 404 on the first page means no releases; later it is an error, because the pages read so
      // far would otherwise pass for the whole list.
      if (n == 1) return out;
      return base::Errorf("release index page %d returned 404 mid-walk", n);
    }
    if (page.status != 200) return base::Errorf("release index returned %d", page.status);
    for (Release& r : page.entries) {
      std::string sv = TagSemver(r.tag, component);
      // Skips tags of other components and channels. FetchReleasePage leaves semver and channel
      // empty, and they are filled in only for the entries kept.
      if (sv.empty() || ChannelOf(r.tag) != channel) continue;
      r.semver = std::move(sv);
      r.channel = std::string(channel);
      out.push_back(std::move(r));
    }
    if (!page.next.empty()) VANTEL_TRY(ValidateNextURL(page.next));
    address = std::move(page.next);
  }
  // Highest stamp first, whatever order the index uses: ResolveOn takes the front as newest.
  std::stable_sort(out.begin(), out.end(),
                   [](const Release& a, const Release& b) { return CmpStamp(a.tag, b.tag) > 0; });
  return out;
}

base::Result<std::vector<Release>> Releases(const base::Context& ctx, std::string_view component,
                                            std::string_view channel) {
  base::Result<std::optional<Manifest>> m = FetchManifest(ctx, component, channel);
  if (m.ok()) {
    // A missing manifest is an answer, not an outage: the list is empty and the index is not
    // asked.
    if (!m->has_value()) return std::vector<Release>{};
    return std::vector<Release>{ReleaseOf(**m, component, channel)};
  }
  if (base::Is(m.error(), kErrManifestUnreachable)) return IndexReleases(ctx, component, channel);
  return m.error();
}

}  // namespace vantel::update
