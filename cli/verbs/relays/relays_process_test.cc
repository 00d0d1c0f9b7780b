// The relays and transport verbs as whole processes, in the home of
// relays_testutil.h.
#include "cli/verbs/relays/relays_cmd.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/flock.h"
#include "base/format.h"
#include "base/testing.h"
#include "base/unix_socket.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/relay_socket.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "cli/verbs/relays/relays_testutil.h"

namespace vantel::verbs::relays {
namespace relays_process_test {
namespace {

using verb_kit::testing::InChannel;
using verb_kit::testing::Prog;
using verb_kit::testing::RunOutcome;

constexpr const char* kVerbsLine =
    "verbs: relays priority <id…> · relays skip <id> · relays use <id|face> · relays auto · relays probe\n";

constexpr const char* kHeading = "gateway gw-one (gw1)  (2 gateways · `relays gateway <id>` to switch)\n\n";

using RelaysVerb = testing::RelayHome;
using testing::Exists;

TEST_F(RelaysVerb, TheListMatchesItsGoldenAndWritesNothing) {
  StartRelay();
  RunOutcome r = Run({"relays", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, std::string(kHeading) +
                       "#  RELAY  URL                       WHERE  OBSERVED  STATUS\n"
                       "1  r2     wss://r2.test             lan    untested  preferred\n"
                       "   ↳      wss://127.0.0.1:7443@r2s  lan              \n"
                       "2  r1     wss://r1.test             —      untested  \n"
                       "3  r3     wss://r3.test             —      untested  \n"
                       "\n" +
                       kVerbsLine);
  EXPECT_FALSE(Exists(RelaysDir()));
  // Off a terminal the bare verb prints the same table.
  RunOutcome bare = Run({"relays"});
  EXPECT_EQ(bare.code, 0) << bare.err;
  EXPECT_EQ(bare.out, r.out);
}

TEST_F(RelaysVerb, EditsChangeTheTableAndTheGatewaysFile) {
  StartRelay();
  RunOutcome ambiguous = Run({"relays", "skip", "r"});
  EXPECT_EQ(ambiguous.code, 1);
  EXPECT_EQ(ambiguous.out, "");
  EXPECT_EQ(ambiguous.err, Prog() + ": ambiguous relay prefix \"r\" — matches r1, r2, r3\n");
  EXPECT_FALSE(Exists(GatewayFile("gw1")));

  RunOutcome prio = Run({"relays", "prio", "r3", "r1"});
  EXPECT_EQ(prio.code, 0) << prio.err;
  // The LAN relay still dials first; the saved order is the one given.
  EXPECT_NE(prio.out.find("1  r2     wss://r2.test             lan    untested  preferred\n"
                          "   ↳      wss://127.0.0.1:7443@r2s  lan              \n"
                          "2  r3     wss://r3.test             —      untested  \n"
                          "3  r1     wss://r1.test             —      untested  \n"),
            std::string::npos)
      << prio.out;
  EXPECT_EQ(GatewayText("gw1"), R"({
  "relays": [
    {
      "id": "r3",
      "observed": "untested"
    },
    {
      "id": "r1",
      "observed": "untested"
    },
    {
      "id": "r2",
      "observed": "untested"
    }
  ]
})");

  RunOutcome skip = Run({"relays", "skip", "r2"});
  EXPECT_EQ(skip.code, 0) << skip.err;
  EXPECT_NE(skip.out.find("\n   r2     wss://r2.test             lan    untested  ⊘ skip\n"), std::string::npos)
      << skip.out;
  EXPECT_NE(skip.out.find("\n1  r3     wss://r3.test             —      untested  preferred\n"), std::string::npos)
      << skip.out;
  EXPECT_NE(GatewayText("gw1").find(R"("id": "r2",
      "skip": true,)"),
            std::string::npos)
      << GatewayText("gw1");

  RunOutcome use = Run({"relays", "use", "wss://127.0.0.1:7443@r2s"});
  EXPECT_EQ(use.code, 0) << use.err;
  EXPECT_NE(use.out.find("\n   ↳      wss://127.0.0.1:7443@r2s  lan              * pinned\n"), std::string::npos)
      << use.out;
  const std::string pinned = GatewayText("gw1");
  EXPECT_NE(pinned.find(R"("chosen": "r2")"), std::string::npos) << pinned;
  EXPECT_NE(pinned.find(R"("pick": "wss://127.0.0.1:7443@r2s")"), std::string::npos) << pinned;
  EXPECT_EQ(pinned.find("skip"), std::string::npos) << pinned;

  RunOutcome bad_face = Run({"relays", "use", "wss://127.0.0.1:7443@"});
  EXPECT_EQ(bad_face.code, 1);
  EXPECT_EQ(bad_face.out, "");
  EXPECT_EQ(bad_face.err, Prog() +
                              ": relay face \"wss://127.0.0.1:7443@\" names no relay after the \"@\" — the form is "
                              "`<address>@<short-id>`\n");
  EXPECT_EQ(GatewayText("gw1"), pinned);
}

TEST_F(RelaysVerb, AutoProbesAndDropsThePin) {
  StartRelay();
  ASSERT_EQ(Run({"relays", "use", "r3"}).code, 0);
  RunOutcome r = Run({"relays", "auto"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("probed 3 relay(s)\n" + std::string(kHeading), 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("pinned"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1  r2     wss://r2.test             lan    reachable  preferred\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(GatewayText("gw1").find("chosen"), std::string::npos) << GatewayText("gw1");
}

TEST_F(RelaysVerb, AFailedProbeKeepsTheLastEvidence) {
  StartRelay(R"({"mode": "fail"})");
  RunOutcome r = Run({"relays", "probe"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("probe failed — quillane-cli relays probe: exit status 1: probe: no relay answered (last "
                        "evidence kept)\n" +
                            std::string(kHeading),
                        0),
            0u)
      << r.out;
}

TEST_F(RelaysVerb, TheGatewayIsShownAndSwitched) {
  StartRelay();
  RunOutcome shown = Run({"relays", "gateway"});
  EXPECT_EQ(shown.code, 0) << shown.err;
  EXPECT_EQ(shown.out, "gateway gw1\n* gw1\n  gw2\n");

  RunOutcome unknown = Run({"relays", "gateway", "nope"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, InChannel("vantel: unknown gateway \"nope\" (try `vantel relays gateway`)\n"));

  {
    // Another process holds the configuration's lock past the save's wait:
    // the switch is not saved, and the run says so on standard error.
    const std::string before = ConfigText();
    auto held = base::FileLock::AcquireWithin(ConfigFile() + ".lock", std::chrono::seconds(10));
    ASSERT_TRUE(held.ok()) << held.error().Text();
    RunOutcome locked = Run({"relays", "gateway", "gw2"});
    EXPECT_EQ(locked.code, 1);
    EXPECT_NE(locked.out.find("\ngateway gw-two (gw2)  ("), std::string::npos) << locked.out;
    const std::string tail = Prog() + ": config is locked by another " + Prog() + " process: ";
    EXPECT_TRUE(locked.out.ends_with(std::string(kVerbsLine))) << locked.out;
    EXPECT_EQ(locked.err.rfind(tail, 0), 0u) << locked.err;
    EXPECT_EQ(ConfigText(), before);
  }

  RunOutcome switched = Run({"relays", "gateway", "gw2"});
  EXPECT_EQ(switched.code, 0) << switched.err;
  EXPECT_EQ(switched.out, "probed 1 relay(s)\n"
                          "gateway gw-two (gw2)  (2 gateways · `relays gateway <id>` to switch)\n"
                          "\n"
                          "#  RELAY  URL            WHERE  OBSERVED   STATUS\n"
                          "1  r4     wss://r4.test  —      reachable  preferred\n"
                          "\n" +
                              std::string(kVerbsLine));
  EXPECT_NE(ConfigText().find(R"("last_gateway":"gw2")"), std::string::npos) << ConfigText();
  EXPECT_EQ(Run({"relays", "gateway"}).out, "gateway gw2\n  gw1\n* gw2\n");
}

TEST_F(RelaysVerb, UsageErrorsGoToStandardErrorWithThePage) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
    std::string page;  // the page's first words
  } cases[] = {
      {{"relays", "skip"}, "relays skip: takes exactly one <id>, got 0 arguments", "relays skip"},
      {{"relays", "use", "a", "b"}, "relays use: takes exactly one <id>, got 2 arguments", "relays use"},
      {{"relays", "list", "extra"}, "relays list: unexpected argument(s): extra", "relays list"},
      {{"relays", "frob"}, "relays: unknown subcommand \"frob\"", "relays"},
      {{"relays", "prio"}, "relays priority: at least one <id> is required", "relays priority"},
      {{"relays", "gateway", "a", "b"}, "relays gateway: takes at most one <id>, got 2 arguments", "relays gateway"},
  };
  StartRelay();
  for (const Case& c : cases) {
    RunOutcome r = Run(c.args);
    EXPECT_EQ(r.code, 2) << c.line;
    EXPECT_EQ(r.out, "") << c.line;
    EXPECT_EQ(r.err.rfind(Prog() + ": " + c.line + "\n\n" + Prog() + " " + c.page + " — ", 0), 0u) << r.err;
  }
  RunOutcome help = Run({"relays", "use", "--help", "x"});
  EXPECT_EQ(help.code, 0) << help.err;
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind(Prog() + " relays use — ", 0), 0u) << help.out;
  EXPECT_FALSE(Exists(RelaysDir()));
}

class TransportVerb : public testing::ConfigHome {
 protected:
  // The sockets as the program will see them, under this HOME.
  std::string SocketFor(std::string_view transport) {
    vantel::testing::ScopedEnv home("HOME", home_.path());
    return client_config::TransportSocketFor(transport);
  }
};

TEST_F(TransportVerb, ReportsAndSetsTheChannel) {
  RunOutcome plain = Run({"transport"});
  EXPECT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(plain.out, "transport: production\nsocket:    " + SocketFor("production") + "\n");
  EXPECT_FALSE(Exists(ConfigFile()));

  RunOutcome beta = Run({"transport", "beta"});
  EXPECT_EQ(beta.code, 0) << beta.err;
  EXPECT_EQ(beta.out, "transport: beta\nsocket:    " + SocketFor("beta") + "\n");
  EXPECT_EQ(beta.err,
            Prog() + ": note: " + SocketFor("beta") + " does not exist yet — is the beta quillane cli installed?\n");
  EXPECT_NE(ConfigText().find(R"("transport":"beta")"), std::string::npos) << ConfigText();

  // Only the beta relay daemon is running.
  ASSERT_FALSE(base::MkdirAll(base::filepath::Dir(SocketFor("beta")), 0700));
  auto listening = base::ListenUnix(SocketFor("beta"));
  ASSERT_TRUE(listening.ok()) << listening.error().Text();
  ASSERT_EQ(Run({"transport", "auto"}).code, 0);
  RunOutcome autod = Run({"transport"});
  EXPECT_EQ(autod.out, "transport: auto → beta\nsocket:    " + SocketFor("beta") + "\n");
  // The note only while the socket is missing.
  EXPECT_EQ(Run({"transport", "beta"}).err, "");
}

TEST_F(TransportVerb, BadWordsAreUsageErrors) {
  RunOutcome cased = Run({"transport", "Beta"});
  EXPECT_EQ(cased.code, 2);
  EXPECT_EQ(cased.err.rfind(Prog() + ": transport: unknown value \"Beta\" — choose production, beta or auto\n\n", 0),
            0u)
      << cased.err;
  EXPECT_FALSE(Exists(ConfigFile()));

  // The extra word fails before the configuration, unreadable here, is read.
  WriteConfig("{not json");
  RunOutcome extra = Run({"transport", "beta", "extra"});
  EXPECT_EQ(extra.code, 2);
  EXPECT_EQ(extra.err.rfind(Prog() + ": transport: unexpected argument(s): extra\n\n", 0), 0u) << extra.err;
  RunOutcome unreadable = Run({"transport", "beta"});
  EXPECT_EQ(unreadable.code, 1);
  EXPECT_EQ(unreadable.err.rfind(Prog() + ": read config: ", 0), 0u) << unreadable.err;
  EXPECT_EQ(ConfigText(), "{not json");
}

TEST_F(TransportVerb, AnUnknownConfiguredTransportIsReportedOncePerRun) {
  WriteConfig(R"({"transport": "staging"})");
  const std::string warning = InChannel(
      "vantel: config transport \"staging\" is not recognised — using production (set it with: vantel transport "
      "production|beta|auto)\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"transport"}, std::vector<std::string>{"relays", "list"}}) {
    RunOutcome r = Run(args);
    EXPECT_EQ(r.err.find(warning), 0u) << r.err;
    EXPECT_EQ(r.err.find(warning, warning.size()), std::string::npos) << r.err;
  }
  EXPECT_EQ(Run({"transport"}).out, "transport: production\nsocket:    " + SocketFor("production") + "\n");
}

}  // namespace
}  // namespace relays_process_test
}  // namespace vantel::verbs::relays
