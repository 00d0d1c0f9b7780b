// A release site for the tests: the download host stand-in
// (standin/extpkg/serve.py) serving channel manifests, release index pages
// with their Link headers and install scripts signed with the build's test
// keys, and the environment that points a test build's addresses at it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/testing.h"
#include "core/update/update.h"
#include "standin/extpkg_harness.h"

namespace vantel::update::testing {

// The release index's owner/repository on the site.
inline constexpr std::string_view kIndexRepo = "acme/vantel";
inline constexpr std::string_view kFirstPage = "/repos/acme/vantel/releases?per_page=100";

// stamp with its patch raised by `by`, on the same channel, of date and
// commit ("v0.4.26.2026.12.10.abc" -> "v0.4.27.2026.12.19.feedc0de").
inline std::string BumpPatch(std::string_view stamp, int by, std::string_view date = "2026.12.19",
                             std::string_view commit = "feedc0de") {
  const std::vector<std::string> f = SplitStampFields(stamp);
  if (f.size() < 3) return "";
  std::string out = "v" + f[0] + "." + f[1] + "." + std::to_string(std::stoll(f[2]) + by);
  if (ChannelOf(stamp) == kBeta) out += ".beta";
  return out + "." + std::string(date) + "." + std::string(commit);
}

struct SiteManifest {
  std::string component, path, stamp, updated, version;
};
VANTEL_JSON(SiteManifest, (component, "component"), (path, "path"), (stamp, "stamp"), (updated, "updated"),
            (version, "version"))

struct SiteEntry {
  std::string tag_name, body, published_at;
};
VANTEL_JSON(SiteEntry, (tag_name, "tag_name"), (body, "body"), (published_at, "published_at"))

class ReleaseSite {
 public:
  // Serves the site's folder; answers are serve.py's ("PATH=ANSWER").
  void Start(const std::vector<std::string>& answers = {}) {
    auto s = standin::CatalogServer::Start(root_.path(), answers);
    ASSERT_TRUE(s.ok()) << s.error().Text();
    server_ = std::move(*s);
  }

  // When Start failed (its failure is the test's), these answer as a site
  // that is not there, so the cases fail with that failure rather than crash.
  std::string Base() const { return server_ ? server_->base() : ""; }
  int Port() const { return server_ ? server_->port() : 0; }
  std::string Cert() const { return server_ ? server_->cert_path() : ""; }
  std::string Root() const { return root_.path(); }
  std::vector<std::string> Requests() const { return server_ ? server_->Requests() : std::vector<std::string>{}; }

  // Writes rel (a path below the site, without the leading slash).
  void Write(const std::string& rel, const std::string& text) const {
    const std::string path = root_.Join(rel);
    ASSERT_FALSE(base::MkdirAll(path.substr(0, path.rfind('/')), 0755));
    ASSERT_FALSE(base::WriteFile(path, text, 0644));
  }

  static std::string ManifestPath(std::string_view component, std::string_view channel) {
    return std::string(component) + (channel == kBeta ? "/beta/latest.json" : "/latest.json");
  }

  void Manifest(std::string_view component, std::string_view channel, const std::string& stamp,
                const std::string& version = "", const std::string& updated = "2026-12-19T10:00:00Z") const {
    base::Result<std::string> text = base::json::Marshal(SiteManifest{
        .component = std::string(component), .path = "x", .stamp = stamp, .updated = updated, .version = version});
    ASSERT_TRUE(text.ok());
    Write(ManifestPath(component, channel), *text);
  }

  // An index page at rel; next ("" for none) is the address of the Link
  // header's rel="next", "{port}" standing for the site's port.
  void Page(const std::string& rel, const std::vector<SiteEntry>& entries, const std::string& next = "") const {
    base::Result<std::string> text = base::json::Marshal(entries);
    ASSERT_TRUE(text.ok());
    Write(rel, *text);
    if (!next.empty()) {
      Write(rel + ".headers", "Link: <https://example.invalid/x>; rel=\"prev\", <" + next + ">; rel=\"next\"\n");
    }
  }
  // The first page's file (its query is not part of the file's name).
  static std::string FirstPageFile() { return std::string(kFirstPage.substr(1, kFirstPage.find('?') - 1)); }

  // The install script at <component>/<name> with its signature by the test
  // pair, whose trusted comment is "<component> <name>" unless given.
  void Script(std::string_view component, const std::string& name, const std::string& text,
              const std::string& pair = "release", std::string comment = "") const {
    if (comment.empty()) comment = std::string(component) + " " + name;
    const std::string rel = std::string(component) + "/" + name;
    Write(rel, text);
    base::Result<std::string> sig = standin::MinisignSign(pair, text, comment);
    ASSERT_TRUE(sig.ok()) << sig.error().Text();
    Write(rel + ".minisig", *sig);
  }

  // The environment of a test build that reads this site, with its
  // certificate trusted by the program and by curl.
  std::vector<std::string> Env() const {
    return {"VANTEL_TEST_UPDATE_CHANNEL_BASE=" + Base(), "VANTEL_TEST_UPDATE_INDEX_BASE=" + Base(),
            "VANTEL_TEST_UPDATE_INDEX_REPO=" + std::string(kIndexRepo), "VANTEL_TEST_UPDATE_INSTALL_BASE=" + Base(),
            "SSL_CERT_FILE=" + Cert(), "CURL_CA_BUNDLE=" + Cert()};
  }

  // The same, set in this process for its lifetime.
  void UseHere() {
    for (const std::string& e : Env()) {
      const std::size_t eq = e.find('=');
      env_.push_back(std::make_unique<vantel::testing::ScopedEnv>(e.substr(0, eq), e.substr(eq + 1)));
    }
  }

 private:
  vantel::testing::TempDir root_;
  std::unique_ptr<standin::CatalogServer> server_;
  std::vector<std::unique_ptr<vantel::testing::ScopedEnv>> env_;
};

}  // namespace vantel::update::testing
