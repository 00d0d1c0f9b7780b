/*
 * Pins the channel texts, the names in both records and the run folders to literal values, so that
 * a changed name fails here before it can move a service or a file. The tests call the lookup
 * functions directly and share no state.
 */
#include "core/channel/channel.h"

#include <gtest/gtest.h>

namespace vantel::channel {
namespace channel_test {
namespace {

TEST(Channel, ParseIsExactAndCaseSensitive) {
  auto p = Parse("production");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, Channel::kProduction);
  auto b = Parse("beta");
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*b, Channel::kBeta);
  // These texts miss a valid one by case, by a space at one end or by length, so a parser that
  // trimmed, folded case or accepted a prefix would fail here.
  for (const char* bad : {"Beta", " beta", "beta ", "", "prod"}) {
    auto r = Parse(bad);
    EXPECT_FALSE(r.ok()) << bad;
  }
  EXPECT_EQ(Parse("Beta").error().Text(), R"(channel: unknown channel "Beta", want "production" or "beta")");
}

TEST(Channel, NamesOfBothChannels) {
  const Names& p = NamesOf(Channel::kProduction);
  const Names& b = NamesOf(Channel::kBeta);
  // The first member holds the value read from a record of either channel, and the second the
  // literal it must equal; the member names do not tell the channels apart.
  struct Row {
    std::string_view prod, beta;
  };
  const Row rows[] = {
      {p.Client, "vantel"}, {b.Client, "razodiz"},
      {p.Daemon, "ravudid"}, {b.Daemon, "zuvavava"},
      {p.ClientUpdater, "vantel-updater"}, {b.ClientUpdater, "razodiz-updater"},
      {p.DaemonUpdater, "ravudid-updater"}, {b.DaemonUpdater, "zuvavava-updater"},
      {p.Service, "vantel"}, {b.Service, "razodiz"},
      {p.ClientConfigFile, "config.json"}, {b.ClientConfigFile, "config.beta.json"},
      {p.UserDir, ".vantel"}, {b.UserDir, ".vantel"},
      {p.UserDataDir, "data"}, {b.UserDataDir, "beta/data"},
      {p.UserExtensions, "extensions"}, {b.UserExtensions, "beta/extensions"},
      {p.UserState, "state"}, {b.UserState, "state"},
      {p.SystemRoot, "/usr/local/vantel"}, {b.SystemRoot, "/usr/local/vantel/beta"},
      {p.SystemdUnit, "ravudid.service"}, {b.SystemdUnit, "zuvavava.service"},
      {p.VudoDaemon, "ravudid-vudo"}, {b.VudoDaemon, "zuvavava-vudo"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.prod, r.beta);
  // The labels are built from kLabelPrefix, so this test follows a new prefix by itself and fails
  // if the literals in the records were left behind.
  EXPECT_EQ(p.LaunchdLabel, std::string(kLabelPrefix) + ".ravudid");
  EXPECT_EQ(b.LaunchdLabel, std::string(kLabelPrefix) + ".zuvavava");
  EXPECT_EQ(p.VudoLaunchdLabel, std::string(kLabelPrefix) + ".ravudid-vudo");
  EXPECT_EQ(b.VudoLaunchdLabel, std::string(kLabelPrefix) + ".zuvavava-vudo");
  EXPECT_EQ(p.LaunchLabelPrefix, kLabelPrefix);
  EXPECT_EQ(b.LaunchLabelPrefix, std::string(kLabelPrefix) + ".beta");
  EXPECT_EQ(Text(Channel::kProduction), "production");
  EXPECT_EQ(Text(Channel::kBeta), "beta");
}

TEST(Channel, NamesForText) {
  EXPECT_EQ(NamesFor("production").Client, "vantel");
  EXPECT_EQ(NamesFor("beta").Client, "razodiz");
  // Unknown text gives empty names and does not fall back to the production record.
  const Names& none = NamesFor("staging");
  EXPECT_EQ(none.Client, "");
  EXPECT_EQ(none.ClientConfigFile, "");
  EXPECT_EQ(none.channel, "");
}

TEST(Channel, RunDir) {
  EXPECT_EQ(NamesOf(Channel::kProduction).RunDir("linux"), "/run/ravudid");
  EXPECT_EQ(NamesOf(Channel::kProduction).RunDir("darwin"), "/var/run/ravudid");
  EXPECT_EQ(NamesOf(Channel::kBeta).RunDir("linux"), "/run/ravudid/beta");
  EXPECT_EQ(NamesOf(Channel::kBeta).RunDir("darwin"), "/var/run/ravudid/beta");
  // "Darwin" is not "darwin", so the path starts at /run, and the beta folder is still joined to
  // it.
  EXPECT_EQ(NamesOf(Channel::kBeta).RunDir("Darwin"), "/run/ravudid/beta");
}

}  // namespace
}  // namespace channel_test
}  // namespace vantel::channel
