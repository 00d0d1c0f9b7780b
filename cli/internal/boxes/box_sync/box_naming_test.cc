#include "cli/internal/boxes/box_sync/box_naming.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/io.h"
#include "base/unix_socket.h"
#include "cli/internal/boxes/box_sync/sync_home_test.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "standin/quillane_harness.h"

namespace vantel::box_sync {
namespace box_naming_test {
namespace {

using client_config::BoxPref;
using client_config::Config;
using testutil::SyncHome;

using testutil::Client;
using testutil::Daemon;

// Puts the default setter back after each test that installs one.
struct ScopedSetter {
  explicit ScopedSetter(BoxNameSetter s) { InstallBoxNameSetter(std::move(s)); }
  // Installs an empty function, which CurrentBoxNameSetter turns into the default. An earlier
  // setter is not restored, so these scopes must not be nested.
  ~ScopedSetter() { InstallBoxNameSetter({}); }
};

TEST(BoxFPOf, TheFingerprintANameIsSentFor) {
  Config cfg;
  // Found by its ssh host as well as by its gateway fingerprint, so "web" and "G-box" both give
  // "G-box".
  cfg.BoxSet["01010101"] = BoxPref{.ID = "01010101", .GatewayFP = "G-box", .SSHHosts = {"web"}};
  // A local box that no login has reported on: LocalBoxFP has nothing to give, so "local" yields
  // an empty fingerprint.
  cfg.BoxSet["02020202"] = BoxPref{.ID = "02020202", .Local = true};
  cfg.BoxSet["03030303"] = BoxPref{.ID = "03030303", .SSHHosts = {"db"}};
  // Belongs to no box, so it reaches the check on the gateway's kind; "G-unboxed" has no entry
  // there either and comes back as its own key.
  cfg.Gateways["old-ssh"].Kind = "ssh";
  struct Case {
    std::string key, want;
  };
  for (const Case& c : std::vector<Case>{{"web", "G-box"},
                                         {"G-box", "G-box"},
                                         {"local", ""},
                                         {"db", "db"},  // an ssh box without a gateway: the key, as for relays
                                         {"old-ssh", ""},
                                         {"G-unboxed", "G-unboxed"}}) {
    EXPECT_EQ(BoxFPOf(c.key, cfg), c.want) << c.key;
  }
}

TEST(ReportBoxNameFallback, OlderDaemonAndUnreachableLines) {
  // The text differs from the sentinel's, but the sentinel is the cause, so base::Is still finds
  // it.
  const base::Error wrapped_old = base::Error::Wrap("exchange: " + ErrNoBoxNames().Text(), {ErrNoBoxNames()});
  EXPECT_EQ(ReportBoxNameFallback("lab", wrapped_old),
            Client() + ": " + Daemon() + " on lab does not store box names yet (older than this cli); named on this "
                                         "client only");
  // The escape and bell bytes each become "?", in the display name and in the error's text alike;
  // the harmless rest, "[2J", stays.
  EXPECT_EQ(ReportBoxNameFallback("lab\x1b[2J", boxUnreachable(base::MakeError("dial: refused\x07"))),
            Client() + ": could not reach " + Daemon() + " on lab?[2J (dial: refused?); named on this client only");
  // Identity, not text, makes an error the older-daemon one.
  EXPECT_NE(ReportBoxNameFallback("lab", base::MakeError(ErrNoBoxNames().Text())).find("could not reach"),
            std::string::npos);
}

// Whether the write or the read is the first to fail does not matter: both paths return
// boxUnreachable.
TEST(BoxNameSetOn, AClosedStreamIsUnreachable) {
  auto pair = base::SocketPair();
  ASSERT_TRUE(pair.ok());
  (void)pair->second->Close();
  auto reply = BoxNameSetOn(pair->first, "G1", "x");
  ASSERT_FALSE(reply.ok());
  EXPECT_TRUE(IsBoxUnreachable(reply.error())) << reply.error().Text();
}

TEST_F(SyncHome, BoxNameSetOnReadsEachKindOfReply) {
  Config cfg = LocalBoxConfig();
  Save(cfg);
  enum class Want { kReply, kNoBoxNames, kRefused, kUnreachable };
  struct Case {
    const char* name;
    std::string reply_raw;
    Want want;
  };
  // "nope" with its quotes is valid JSON but a string, not an object, so it is the decode into
  // BoxNamesReply that fails.
  for (const Case& c : std::vector<Case>{
           {"names", R"({"box_fp":"G1","default_name":"b1","short_name":"b1","aliases":["x"]})", Want::kReply},
           {"only the box", R"({"box_fp":"G1"})", Want::kReply},
           {"unknown verb", R"({"error":"unknown verb box.name.set"})", Want::kNoBoxNames},
           {"empty object", "{}", Want::kNoBoxNames},
           {"refusal", R"({"error":"name taken"})", Want::kRefused},
           {"not a record", R"("nope")", Want::kUnreachable},
       }) {
    SCOPED_TRACE(c.name);
    // The raw reply is marshalled once more because the scenario carries it as a JSON string: {}
    // is embedded as "{}".
    Start("", R"("control":{"box.name.set":{"reply_raw":)" + base::json::Marshal(c.reply_raw).value() + "}}");
    // Opened anew for each case, since BoxNameSetOn closes the stream it is given. This goes past
    // the installed setter and NameBox.
    auto stream = DaemonTargetFor("local", "alice", State(), "", cfg).OpenControl(nullptr);
    ASSERT_TRUE(stream.ok()) << stream.error().Text();
    auto reply = BoxNameSetOn(*stream, "G1", "b1");
    switch (c.want) {
      case Want::kReply:
        ASSERT_TRUE(reply.ok()) << reply.error().Text();
        EXPECT_EQ(reply->box_fp, "G1");
        break;
      case Want::kNoBoxNames:
        ASSERT_FALSE(reply.ok());
        EXPECT_TRUE(base::Is(reply.error(), ErrNoBoxNames()));
        break;
      case Want::kRefused: {
        ASSERT_FALSE(reply.ok());
        const BoxNameRefused* refused = base::As<BoxNameRefused>(reply.error());
        ASSERT_NE(refused, nullptr);
        EXPECT_EQ(refused->text, "name taken");
        // The refusal's text is the daemon's own, with no prefix; NameBox adds the client and
        // display names when it prints.
        EXPECT_EQ(reply.error().Text(), "name taken");
        break;
      }
      case Want::kUnreachable:
        ASSERT_FALSE(reply.ok());
        EXPECT_TRUE(IsBoxUnreachable(reply.error()));
        break;
    }
  }
}

class NamingHome : public SyncHome {
 protected:
  // A local box whose gateway fingerprint a first login reported, on a
  // stand-in answering box.name.set as box_names says.
  void StartNamed(const std::string& box_names) {
    // The configuration is saved before the login, which then adds G-name to the box in the file;
    // the later requests are checked for that fingerprint.
    Config cfg = LocalBoxConfig();
    cfg.BoxSet.begin()->second.Name = "here";
    Save(cfg);
    Start(R"("result":{"box_fp":"G-name","host_fp":"SHA256:named"})", R"("box_names":)" + box_names);
    ASSERT_TRUE(LoginOnce().ok());
    ASSERT_EQ(Loaded().BoxFor("local")->GatewayFP, "G-name");
  }

  // The box.name.set payloads the stand-in received, as sent.
  std::vector<std::string> NameRequests() const {
    // Raw lines are kept so that tests can match the exact payload, including a short_name sent
    // empty.
    std::vector<std::string> out;
    auto log = standin_->FrameLog();
    // ASSERT macros need a function returning void, so a failed log is recorded here and the
    // function returns early by hand.
    EXPECT_TRUE(log.ok());
    if (!log.ok()) return out;
    for (const auto& line : *log) {
      if (line.dir == "in" && line.verb == "box.name.set") out.push_back(line.raw);
    }
    return out;
  }

  int Name(const std::string& word) {
    // Loads the file anew for each run, as a separate command would; tests then read the outcome
    // from disk, not from this cfg.
    Config cfg = Loaded();
    return NameBox("local", "here", word, cfg, err_);
  }
};

TEST_F(NamingHome, TheDaemonStoresTheNameAndTheClientKeepsItsAnswer) {
  StartNamed(R"({"default_name":"hostbox","aliases":["hb"]})");
  ScopedSetter setter(DaemonBoxNameSet(State(), ""));
  EXPECT_EQ(Name("build1"), 0);
  EXPECT_EQ(err_.data(), "");
  ASSERT_EQ(NameRequests().size(), 1u);
  EXPECT_NE(NameRequests()[0].find(R"("payload":{"box_fp":"G-name","short_name":"build1"})"), std::string::npos)
      << NameRequests()[0];
  const Config loaded = Loaded();
  const BoxPref* box = loaded.BoxFor("local");
  EXPECT_EQ(box->Name, "build1");
  // The source is stored with the name: the daemon's answer here, the operator when the fallback
  // names the box.
  EXPECT_EQ(box->NameFrom, client_config::kNameFromBox);
  EXPECT_EQ(box->Aliases, std::vector<std::string>{"hb"});
  // "-" clears the short name: the daemon's default name comes back.
  EXPECT_EQ(Name("-"), 0);
  EXPECT_NE(NameRequests().back().find(R"({"box_fp":"G-name","short_name":""})"), std::string::npos);
  EXPECT_EQ(Loaded().BoxFor("local")->Name, "hostbox");
}

TEST_F(NamingHome, AnOlderDaemonLeavesTheNameToThisClient) {
  // The two modes reach ErrNoBoxNames by different branches of BoxNameSetOn: the "unknown verb"
  // error text, and a reply with neither box_fp nor default_name.
  for (const char* mode : {R"({"mode":"unknown_verb"})", R"({"mode":"empty"})"}) {
    SCOPED_TRACE(mode);
    // The fixture lives through both turns, so the first turn's line must be dropped before the
    // whole text is compared.
    err_ = base::StringWriter();
    StartNamed(mode);
    ScopedSetter setter(DaemonBoxNameSet(State(), ""));
    // Naming on this client alone still counts as success.
    EXPECT_EQ(Name("build1"), 0);
    EXPECT_EQ(err_.data(), Client() + ": " + Daemon() +
                               " on here does not store box names yet (older than this cli); named on this client "
                               "only\n");
    const Config loaded = Loaded();
    const BoxPref* box = loaded.BoxFor("local");
    EXPECT_EQ(box->Name, "build1");
    EXPECT_EQ(box->NameFrom, client_config::kNameFromOperator);
  }
}

TEST_F(NamingHome, ARefusalSavesNothing) {
  StartNamed(R"({"mode":"refuse","refusal":"name \u001b[31mtaken"})");
  // Taken after StartNamed, because the login itself writes the file.
  const std::string before = FileBytes();
  ScopedSetter setter(DaemonBoxNameSet(State(), ""));
  EXPECT_EQ(Name("build1"), 1);
  // The refusal holds a real escape byte once its JSON is decoded; NameBox cleans it to "?" on
  // printing.
  EXPECT_EQ(err_.data(), Client() + ": here: name ?[31mtaken\n");
  EXPECT_EQ(FileBytes(), before);
}

// A relay box's daemon is reached over the relay route to its gateway,
// through the relay the process's selector of that gateway dials first;
// without one nothing names the relay and the box is named here.
TEST_F(NamingHome, ARelayBoxIsNamedOverTheRelayRouteToItsGateway) {
  Start(R"("result":{"box_fp":"gw-n","host_fp":"SHA256:far"})", R"("box_names":{"default_name":"farbox"})");
  auto relay = standin::QuillaneStandin::Start(
      {.scenario_json = R"({"ravudid_sockets":{"gw-n":)" + base::Quote(standin_->socket_path()) + "}}"});
  ASSERT_TRUE(relay.ok()) << relay.error().Text();
  Config cfg;
  // No login runs in this test, so the fingerprint and the user are written in directly; without a
  // user the setter would stop at kNoUserOnBox.
  cfg.BoxSet["0b0b0b0b"] = BoxPref{.ID = "0b0b0b0b", .Name = "far", .GatewayFP = "gw-n",
                                   .Users = {client_config::UserPref{.Name = "alice"}}, .LastUser = "alice"};
  Save(cfg);
  ScopedSetter setter(DaemonBoxNameSet(State(), (*relay)->socket_path()));
  {
    // A selector for another gateway gives gw-n no relay, hence the empty relay in the expected
    // text. The block ends its scope before the gw-n selector is made.
    relay_select::ScopedSelector other(
        std::make_shared<relay_select::Selector>("gw-other", std::vector<relay_select::Relay>{{.id = "r1"}}));
    Config loaded = Loaded();
    EXPECT_EQ(NameBox("gw-n", "far", "here1", loaded, err_), 0);
    EXPECT_EQ(err_.data(), Client() + ": could not reach " + Daemon() +
                               " on far (quillane_transport: open_stream needs gateway+relay: gateway \"gw-n\" relay "
                               "\"\"); named on this client only\n");
    EXPECT_TRUE(NameRequests().empty());
    EXPECT_EQ(Loaded().BoxFor("gw-n")->Name, "here1");
  }
  err_ = base::StringWriter();
  relay_select::ScopedSelector own(
      std::make_shared<relay_select::Selector>("gw-n", std::vector<relay_select::Relay>{{.id = "r1"}}));
  Config loaded = Loaded();
  EXPECT_EQ(NameBox("gw-n", "far", "build1", loaded, err_), 0);
  EXPECT_EQ(err_.data(), "");
  // Exactly one request over both runs: the first, without a relay, sent none.
  ASSERT_EQ(NameRequests().size(), 1u);
  EXPECT_NE(NameRequests()[0].find(R"("payload":{"box_fp":"gw-n","short_name":"build1"})"), std::string::npos)
      << NameRequests()[0];
  EXPECT_EQ(Loaded().BoxFor("gw-n")->Name, "build1");
}

TEST_F(NamingHome, WhatNeverDialsNamesTheBoxHereWithTheReason) {
  struct Case {
    const char* name;
    bool install;
    bool drop_user;
    bool drop_fp;
    std::string reason;
  };
  for (const Case& c : std::vector<Case>{
           {"no setter installed", false, false, false, std::string(kNoConnectionSetUp)},
           {"no user on the box", true, true, false, std::string(kNoUserOnBox)},
           {"fingerprint not known yet", true, false, true, std::string(kBoxFPUnknown)},
       }) {
    SCOPED_TRACE(c.name);
    err_ = base::StringWriter();
    StartNamed(R"({"default_name":"hostbox"})");
    // The edits below stay in this copy and the file keeps its user and fingerprint; the setter
    // sees them because NameBox hands it the cfg it was given.
    Config cfg = Loaded();
    BoxPref& box = *cfg.BoxFor("local");
    if (c.drop_user) {
      box.Users.clear();
      box.LastUser.clear();
    }
    // For "local", BoxFPOf goes on from an empty GatewayFP to LocalBoxFP, so clearing the first
    // alone may not be enough.
    if (c.drop_fp) {
      // Neither the gateway's fingerprint nor one a login reported.
      box.GatewayFP.clear();
      box.HostFP.clear();
      box.InstanceIDs.clear();
      cfg.SetGatewayInstanceID("local", "");
    }
    // An empty setter counts as none installed, so the first case runs notSetUp.
    ScopedSetter setter(c.install ? DaemonBoxNameSet(State(), "") : BoxNameSetter());
    EXPECT_EQ(NameBox("local", "here", "build1", cfg, err_), 0);
    EXPECT_EQ(err_.data(), Client() + ": could not reach " + Daemon() + " on here (" + c.reason +
                               "); named on this client only\n");
    EXPECT_TRUE(NameRequests().empty());
    EXPECT_EQ(Loaded().BoxFor("local")->Name, "build1");
  }
}

}  // namespace
}  // namespace box_naming_test
}  // namespace vantel::box_sync
