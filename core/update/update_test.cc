// The stamp rules, the plan's text, the Link header and the redirect rule,
// as tables.
#include <gtest/gtest.h>

#include "core/semver/semver.h"
#include "core/update/update.h"

namespace vantel::update {
namespace update_test {
namespace {

TEST(UpdateStamps, ChannelAndSemver) {
  struct Case {
    std::string_view stamp, channel, semver;
  } cases[] = {
      {"v0.4.26.beta.2026.12.10.995c611e", "beta", "0.4.26"},
      {"v0.4.26.2026.12.10.995c611e", "production", "0.4.26"},
      {"  v0.4.26.2026.12.10.995c611e \n", "production", "0.4.26"},
      {"dev", "production", ""},
      {"v0.4.26", "production", "0.4.26"},
      {"1.2.3-rc1", "production", "1.2.3"},
      {"1.2", "production", ""},
      {"vantel/v1.0.0.beta.2026.01.02.abc", "beta", "1.0.0"},
      {"v1.x.0.beta", "production", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChannelOf(c.stamp), c.channel) << c.stamp;
    EXPECT_EQ(semver::ParseSemver(StampBody(c.stamp)), c.semver) << c.stamp;
  }
}

TEST(UpdateStamps, TagStampAndTagSemver) {
  struct Case {
    std::string_view text;
    int64_t date;
    std::string_view commit;
  } cases[] = {
      {"vantel/v0.4.26.beta.2026.12.10.abc", 20261210, "abc"},
      {"v0.4.26.2026.12.10.995c611e", 20261210, "995c611e"},
      {"v0.4.26.2026.12.10", 20261210, ""},
      {"v0.4.26", 0, ""},
      {"v0.4.26.2026.dec.10.abc", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TagStamp(c.text).date, c.date) << c.text;
    EXPECT_EQ(TagStamp(c.text).commit, c.commit) << c.text;
  }
  EXPECT_EQ(TagSemver("vantel/v0.4.26.2026.12.10.abc", "vantel"), "0.4.26");
  EXPECT_EQ(TagSemver("ravudid/v0.4.26.2026.12.10.abc", "vantel"), "");
  EXPECT_EQ(TagSemver("vantelx/v0.4.26", "vantel"), "");
  EXPECT_EQ(TagSemver("vantel/dev", "vantel"), "");
}

TEST(UpdateStamps, OrderOfBuilds) {
  struct Case {
    std::string_view current, tag;
    int cmp;
    bool newer;
  } cases[] = {
      {"v0.4.26.2026.12.10.aaa", "vantel/v0.4.27.2026.12.01.bbb", -1, true},
      {"v0.4.27.2026.12.10.aaa", "vantel/v0.4.26.2026.12.30.bbb", 1, false},
      {"v0.4.26.2026.12.10.aaa", "vantel/v0.4.26.2026.12.11.aaa", -1, true},
      // The same version and day: a rebuild with another commit is newer,
      // both ways round.
      {"v0.4.26.2026.12.10.aaa", "vantel/v0.4.26.2026.12.10.bbb", 0, true},
      {"v0.4.26.2026.12.10.bbb", "vantel/v0.4.26.2026.12.10.aaa", 0, true},
      {"v0.4.26.2026.12.10.aaa", "vantel/v0.4.26.2026.12.10.aaa", 0, false},
      {"v0.4.26", "vantel/v0.4.26.2026.12.10.aaa", 0, false},
      {"dev", "vantel/v0.4.26.2026.12.10.aaa", 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CmpStamp(c.current, c.tag), c.cmp) << c.current << " " << c.tag;
    EXPECT_EQ(NewerBuildAvailable(c.current, c.tag), c.newer) << c.current << " " << c.tag;
  }
  EXPECT_EQ(CmpSemver("1.2.10", "1.2.9"), 1);
  EXPECT_EQ(CmpSemver("1.x.0", "1.0.0"), 0);
  EXPECT_EQ(CmpSemver("1.2", "1.3.0"), 0);
}

TEST(UpdateStamps, UpdateAcrossChannels) {
  const Release prod{.tag = "vantel/v0.4.26.2026.12.10.aaa", .semver = "0.4.26", .channel = "production"};
  const Release prod_old{.tag = "vantel/v0.4.25.2026.12.01.aaa", .semver = "0.4.25", .channel = "production"};
  // A beta build sees a production release of its own version as an
  // update: versions alone decide across channels.
  EXPECT_TRUE(UpdateAvailable("v0.4.26.beta.2026.12.12.bbb", prod));
  EXPECT_FALSE(UpdateAvailable("v0.4.26.beta.2026.12.12.bbb", prod_old));
  EXPECT_FALSE(UpdateAvailable("v0.4.26.2026.12.10.aaa", prod));
  EXPECT_TRUE(UpdateAvailable("v0.4.25.2026.12.10.aaa", prod));
}

TEST(UpdateLinks, NextAddress) {
  struct Case {
    std::string_view header, next;
  } cases[] = {
      {"<https://h/p2>; rel=\"next\"", "https://h/p2"},
      {"<https://h/p1>; rel=\"prev\", <https://h/p3>; rel=\"next\", <https://h/p9>; rel=\"last\"", "https://h/p3"},
      {" <https://h/p2> ; type=x ;  rel=\"next\"  ", "https://h/p2"},
      {"<https://h/p2>; rel=next", ""},
      {"<https://h/p2>; rel=\"last\"", ""},
      {"rel=\"next\"; <https://h/p2>", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NextLink(c.header), c.next) << c.header;
}

TEST(UpdateLinks, RedirectRule) {
  struct Case {
    std::string from, to;
    bool allowed;
  } cases[] = {
      {"https://get.example:8443/a", "https://GET.example:8443/b", true},
      {"https://get.example/a", "http://get.example/b", false},
      {"https://get.example/a", "https://other.example/b", false},
      {"https://get.example:8443/a", "https://get.example:9443/b", false},
      {"https://get.example/a", "https://user:secret@evil.example/b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(!CheckRedirect(c.from, c.to), c.allowed) << c.to;
  EXPECT_EQ(CheckRedirect("https://a/x", "https://user:secret@evil.example/b").Text(),
            "refusing cross-host/insecure redirect to https://user:xxxxx@evil.example/b");
}

TEST(UpdateReport, Text) {
  Report up{.component = "vantel", .current = "0.4.26", .latest = "0.4.26", .up_to_date = true};
  EXPECT_EQ(up.String(), "vantel 0.4.26 — already the latest.");

  Report behind{.component = "vantel", .current = "", .latest = "0.4.28", .behind = 2};
  behind.newer.push_back(Release{.tag = "vantel/v0.4.28.2026.12.18.bbb",
                                 .body = "  Faster attach.\n\n## Changes\n  - one  \nInstall: curl | sh\nlater\n",
                                 .published_at = base::Time::Date(2026, 12, 18, 9)});
  behind.newer.push_back(Release{.tag = "vantel/v0.4.27.2026.12.01.aaa", .body = "Pin this build\n"});
  EXPECT_EQ(behind.String(),
            "vantel (unknown)  ->  latest 0.4.28   (2 releases behind)\n"
            "\n  vantel/v0.4.28.2026.12.18.bbb  (2026-12-18)\n"
            "    Faster attach.\n"
            "    - one\n"
            "\n  vantel/v0.4.27.2026.12.01.aaa  (0001-01-01)\n"
            "\nupdate with: vantel update\n");
  behind.behind = 1;
  behind.newer.resize(1);
  behind.current = "0.4.27";
  EXPECT_TRUE(behind.String().starts_with("vantel 0.4.27  ->  latest 0.4.28   (1 release behind)\n")) << behind.String();
}

}  // namespace
}  // namespace update_test
}  // namespace vantel::update
