// Adding an ssh route to the two files, and the texts of removing a host.
#include "cli/internal/config/ssh_routes/ssh_routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/config/ssh_config/ssh_config.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"

namespace vantel::ssh_routes {
namespace ssh_routes_test {
namespace {

using verb_kit::testing::Prog;

// A failed Lstat counts as existing, so a check that nothing was written cannot pass because of an
// error. A dangling link counts as existing too.
bool Exists(const std::string& path) {
  base::Result<base::FileInfo> info = base::Lstat(path);
  return !info.ok() || info->exists;
}

// An em dash in UTF-8. It is a plain pointer, so the tests wrap it in std::string before joining
// it to literals with +.
constexpr const char* kDash = "\xE2\x80\x94";

// sshAddSpelling on a record in memory and an ssh configuration file of the
// test's own.
class SSHAddSpellingTest : public ::testing::Test {
 protected:
  // Clears the records first, so asked_ and saves_ describe the latest call alone. An error
  // converts to true, which is why ASSERT_FALSE(Add(...)) means that the call succeeded.
  base::Error Add(std::string_view spelling, std::string_view socket = "") {
    asked_.clear();
    saves_ = 0;
    return SSHAddSpelling(
        config_, path_, spelling, socket,
        [this](client_config::Config&) {
          ++saves_;
          return save_error_;
        },
        [this](const std::string& q) {
          asked_.push_back(q);
          return confirm_error_;
        });
  }
  // Reads the stanzas back from disk. A failed Load is recorded as a test failure and gives an
  // empty list, so the comparison can still run.
  std::vector<ssh_config::Stanza> Stanzas() {
    auto s = ssh_config::Load(path_);
    EXPECT_TRUE(s.ok());
    return s.ok() ? *s : std::vector<ssh_config::Stanza>{};
  }

  vantel::testing::TempDir dir_;
  std::string path_ = dir_.Join("ssh_config");
  client_config::Config config_;
  std::vector<std::string> asked_;
  int saves_ = 0;
  // A default error means success: saving works and questions are approved unless a test sets one
  // of these two.
  base::Error save_error_;
  base::Error confirm_error_;
};

TEST_F(SSHAddSpellingTest, WritesTheStanzaAndTheGatewayEntry) {
  ASSERT_FALSE(Add("h:2222"));
  EXPECT_TRUE(asked_.empty());  // no user: nothing asked
  EXPECT_EQ(saves_, 1);
  ASSERT_FALSE(Add("plain", "/srv/d.sock"));
  // The port makes the difference: "h:2222" also gets a HostName, "plain" does not and carries the
  // socket instead.
  EXPECT_EQ(Stanzas(), (std::vector<ssh_config::Stanza>{{.Alias = "h", .HostName = "h", .Port = "2222"},
                                                         {.Alias = "plain", .Socket = "/srv/d.sock"}}));
  EXPECT_EQ(config_.Gateways["h"].Kind, "ssh");
  EXPECT_EQ(config_.Gateways["plain"].Kind, "ssh");

  ASSERT_FALSE(Add("bob@h2"));
  // The user is asked about and then stored with the gateway entry; the stanza has no field for it
  // here.
  EXPECT_EQ(asked_, std::vector<std::string>{"add ssh host h2 with user bob"});
  std::vector<client_config::UserPref> users = config_.GatewayUsers("h2");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].Name, "bob");
}

// These refusals come before the question, the stanza and the save. "bob@local:22" shows it best:
// it names a user, yet nothing is asked.
TEST_F(SSHAddSpellingTest, Refusals) {
  // Its Kind is empty, which the refusal words as "quillane gateway".
  config_.Gateways["0123456789abcdef"] = client_config::GatewayPref{};  // a relay gateway
  config_.Gateways["lan"] = client_config::GatewayPref{.Kind = "local"};
  struct Case {
    std::string spelling;
    std::string error;
  };
  const std::string p = Prog();
  const Case cases[] = {
      {"local", "\"local\" is reserved for the local route " + std::string(kDash) + " run `" + p +
                    " local` instead of `" + p + " ssh add`"},
      {"bob@local:22", "\"local\" is reserved for the local route " + std::string(kDash) + " run `" + p +
                           " local` instead of `" + p + " ssh add`"},
      {"0123456789abcdef", "\"0123456789abcdef\" already names a quillane gateway entry " + std::string(kDash) +
                               " refusing to overwrite it as an ssh route"},
      {"lan", "\"lan\" already names a local entry " + std::string(kDash) + " refusing to overwrite it as an ssh route"},
      {"a/b", "client_config: unsafe route key \"a/b\""},
      {"h h", "host \"h h\" must not contain whitespace"},
  };
  for (const Case& c : cases) {
    base::Error err = Add(c.spelling);
    ASSERT_TRUE(err) << c.spelling;
    // Compares just the beginning, so further text after it would not fail the test.
    EXPECT_THAT(err.Text(), ::testing::StartsWith(c.error)) << c.spelling;
    EXPECT_TRUE(asked_.empty()) << c.spelling;
    EXPECT_EQ(saves_, 0);
  }
  // The file did not exist before, so not one of the cases got as far as writing a stanza.
  EXPECT_FALSE(Exists(path_));
}

// The question comes before the first write, so a "no" needs no undoing: there is no file, no
// gateway entry and no save.
TEST_F(SSHAddSpellingTest, AnsweredNoWritesNothing) {
  confirm_error_ = base::MakeError("add ssh host h2 with user bob refused: not confirmed");
  base::Error err = Add("bob@h2:2222");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.SameAs(confirm_error_));  // returned unchanged
  EXPECT_FALSE(Exists(path_));
  EXPECT_EQ(config_.Gateways.count("h2"), 0u);
  EXPECT_EQ(saves_, 0);
}

TEST_F(SSHAddSpellingTest, AHostTwiceAndAFailedUserAreUndone) {
  ASSERT_FALSE(Add("h"));
  // The port is not part of the alias: "h:22" becomes alias "h" again and meets the stanza written
  // by the first call.
  base::Error twice = Add("h:22");
  ASSERT_TRUE(twice);
  EXPECT_TRUE(base::Is(twice, ssh_config::ErrAlreadyHost));
  EXPECT_EQ(twice.Text(), "\"h\" is already an ssh host " + std::string(kDash) +
                              " change its remote socket with `s` in the chooser (" + Prog() + " gw), or `" + Prog() +
                              " ssh rm h` first to re-add it");
  // A user the configuration refuses: the stanza and the new entry go again.
  base::Error bad_user = Add("bad.user@h5");
  ASSERT_TRUE(bad_user);
  // The question was asked, so the name was refused afterwards, by the configuration, when the
  // stanza was already in the file.
  EXPECT_EQ(asked_.size(), 1u);
  EXPECT_EQ(config_.Gateways.count("h5"), 0u);
  // The undo removed the stanza of "h5" alone; "h" from the first call is still there.
  EXPECT_EQ(Stanzas(), (std::vector<ssh_config::Stanza>{{.Alias = "h"}}));
  EXPECT_EQ(saves_, 0);
}

// Saving is the last step and its error is passed on as it is. The stanza is not taken back,
// unlike after a refused user.
TEST_F(SSHAddSpellingTest, AFailedSaveKeepsTheStanza) {
  save_error_ = base::MakeError("config is locked by another vantel process");
  base::Error err = Add("h");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.SameAs(save_error_));
  EXPECT_EQ(Stanzas(), (std::vector<ssh_config::Stanza>{{.Alias = "h"}}));
}

TEST(SSHRmNotes, Texts) {
  client_config::BoxPref named{.ID = "0000000a", .Name = "build"};
  client_config::BoxPref by_fp{.ID = "0000000b", .HostFP = "feedbeef1234"};
  EXPECT_EQ(RepinNote(named, "a", "b"), "box build: pinned host a \xE2\x86\x92 b");
  // A box without a name is shown by the first eight characters of its fingerprint: "feedbeef1234"
  // becomes "feedbeef".
  EXPECT_EQ(RepinNote(by_fp, "a", ""), "box feedbeef: pinned host a removed, pin cleared");
  EXPECT_EQ(RoutelessNote(named), "box build has no route left " + std::string(kDash) + " add a host or switch its transport");

  client_config::Config c;
  c.BoxSet["0000000a"] = client_config::BoxPref{.ID = "0000000a", .Name = "build", .SSHHosts = {"h"}, .Transport = "ssh"};
  // With neither name nor fingerprint the box is shown by its host, so its line below reads "box h
  // (0000000c)".
  c.BoxSet["0000000c"] = client_config::BoxPref{.ID = "0000000c", .SSHHosts = {"h"}, .Transport = "ssh"};
  // "h" is the single host of two boxes on ssh transport, so the removal is refused and the error
  // lists both, one line each.
  base::Result<client_config::HostRemoval> refused = c.RemoveHost("h");
  ASSERT_FALSE(refused.ok());
  const std::string tail = " uses ssh transport and h is its only host " + std::string(kDash) +
                           " switch its transport (" + Prog() + " gw \xE2\x86\x92 t) or add another host first (" +
                           Prog() + " ssh add \xE2\x80\xA6)";
  EXPECT_EQ(HostRemovalRefusalLines(refused.error()),
            (std::vector<std::string>{"ssh rm h: box build (0000000a)" + tail, "ssh rm h: box h (0000000c)" + tail}));
  // An error of another kind comes back as one line with its own text.
  EXPECT_EQ(HostRemovalRefusalLines(base::MakeError("other")), std::vector<std::string>{"other"});
}

}  // namespace
}  // namespace ssh_routes_test
}  // namespace vantel::ssh_routes
