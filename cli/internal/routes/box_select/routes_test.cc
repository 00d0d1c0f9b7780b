#include "cli/internal/routes/box_select/routes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/relay_socket.h"
#include "cli/internal/routes/local_transport/local_transport.h"
#include "cli/internal/routes/route/discover_socket.h"
#include "cli/internal/routes/route/quillane_route.h"
#include "cli/internal/routes/route/ssh_route.h"
#include "standin/harness.h"

namespace vantel::box_select {
namespace routes_test {
namespace {

std::string Text(std::string_view text) {
  return base::strings::ReplaceAll(
      base::strings::ReplaceAll(text, "{P}", build_channel::Names().Client), "{D}", build_channel::Names().Daemon);
}

class RoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.emplace("HOME", dir_.path());
    user_.emplace("USER", "tester");
    socket_.emplace(LocalSocketStep(), [this] { return socket_path_; });
    host_.emplace(HostNameStep(), [] { return std::string("hostx"); });
    guard_.emplace(GuardCheckStep(), [this](const std::string& change) {
      asked_.push_back(change);
      return guard_refusal_;
    });
    // The hosts' ssh, answering the daemon's `socket` verb: "linux" says
    // where its daemon is, "gone" cannot be reached, the rest run a daemon
    // too old to know the verb.
    ssh_.emplace([this](const std::vector<std::string>& argv) {
      const auto dashes = std::find(argv.begin(), argv.end(), "--");
      const std::string host = dashes != argv.end() && dashes + 1 != argv.end() ? *(dashes + 1) : std::string();
      ssh_hosts_.push_back(host);
      if (host == "linux") return route::SSHRun{.output = "/run/linux/d.sock\n", .error = base::Error()};
      if (host == "gone") {
        return route::SSHRun{.output = "ssh: connect to host gone port 22: Connection refused\n",
                             .error = base::Error::New("exit status 255")};
      }
      return route::SSHRun{.output = Text("{D}: unknown command \"socket\"\n"),
                           .error = base::Error::New("exit status 2")};
    });
    ASSERT_FALSE(base::MkdirAll(build_channel::UserDir()));
    ASSERT_FALSE(ssh_config::Add(ssh_config::DefaultPath(), ssh_config::Stanza{.Alias = "only"}));
    ASSERT_FALSE(ssh_config::Add(ssh_config::DefaultPath(), ssh_config::Stanza{.Alias = "sock", .Socket = "/run/d.sock"}));
  }

  client_config::Config Config(const std::string& json) {
    client_config::Config c;
    EXPECT_FALSE(c.UnmarshalJSON(json)) << json;
    return c;
  }

  testing::TempDir dir_;
  std::string socket_path_ = dir_.Join("nobody-listens.sock");
  std::optional<testing::ScopedEnv> home_, user_;
  std::optional<ScopedStep<LocalSocketFn>> socket_;
  std::optional<ScopedStep<HostNameFn>> host_;
  std::optional<ScopedStep<GuardCheckFn>> guard_;
  std::vector<std::string> asked_;
  base::Error guard_refusal_;
  std::optional<route::ScopedSSHCommand> ssh_;
  std::vector<std::string> ssh_hosts_;
};

TEST_F(RoutesTest, SelectRoute) {
  const std::string gw(64, 'c');
  struct Case {
    std::string cfg;
    std::vector<std::string> words;
    std::string want;  // kind:name[:socket[:user]] or the error text
  };
  const std::vector<Case> cases = {
      {R"({"boxes":{"00000001":{"id":"00000001","ssh_hosts":["only"],"users":[{"name":"amy"}],"last_user":"amy"}}})",
       {}, "ssh:only:" + route::DefaultRemoteSocket() + ":amy"},
      {R"({"boxes":{"00000001":{"id":"00000001","ssh_hosts":["only","sock"]}}})", {}, Text("{P}: no such gateway \"\"")},
      {R"({"boxes":{"00000001":{"id":"00000001","ssh_hosts":["only","sock"]}},"last_gateway":"sock"})", {},
       "ssh:sock:/run/d.sock:"},
      {R"({"boxes":{"00000001":{"id":"00000001","ssh_hosts":["Only"]}}})", {"ssh", "Only"},
       Text("{P}: no such ssh host \"Only\" — run: {P} ssh add Only")},
      {R"({"boxes":{"00000001":{"id":"00000001","ssh_hosts":["Only"]}}})", {"Only"},
       Text("{P}: no such ssh host \"Only\" — run: {P} ssh add Only")},
      {"{}", {"ssh"}, Text("{P}: no such ssh host \"\" — run: {P} ssh add ")},
      {"{}", {"zzz"}, Text("{P}: no such gateway \"zzz\"")},
      {R"({"gateways":{"local":{"kind":"local"}}})", {"local"}, "local:local"},
      {R"({"gateways":{"legacy":{"kind":"ssh"}}})", {"legacy"}, Text("{P}: no such ssh host \"legacy\" — run: {P} ssh add legacy")},
      {R"({"socket":"/cfg.sock","boxes":{"00000001":{"id":"00000001","gateway_fp":")" + gw + R"("}}})", {gw},
       "relay:" + gw + ":/cfg.sock"},
  };
  // The relay socket of a saved gateway ignores the environment.
  testing::ScopedEnv env(std::string(client_config::kTransportSocketEnv), "/env.sock");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cfg + " " + base::strings::Join(c.words, " "));
    auto r = SelectRoute(c.words, Config(c.cfg));
    std::string got;
    if (!r.ok()) {
      got = r.error().Text();
    } else if (auto* s = dynamic_cast<const route::SSHRoute*>(r->get())) {
      got = "ssh:" + s->Name() + ":" + s->RemoteSocket() + ":" + s->user();
    } else if (auto* q = dynamic_cast<const route::QuillaneRoute*>(r->get())) {
      got = "relay:" + q->gateway() + ":" + q->socket();
      EXPECT_EQ(q->relay(), "");
    } else {
      got = "local:" + (*r)->Name();
      EXPECT_EQ(dynamic_cast<const route::LocalRoute*>(r->get())->socket(), socket_path_);
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(RoutesTest, TheSSHSocketIsTheStanzasTheKeptOneOrTheHostsAnswer) {
  struct Case {
    std::string name;
    ssh_config::Stanza stanza;
    std::string cfg;
    std::string want;
    std::vector<std::string> asked;  // the hosts ssh ran on
    std::string kept;                // the alias's discovered socket in the saved file
  };
  const std::string gateway = R"({"gateways":{"linux":{"kind":"ssh"}}})";
  const std::vector<Case> cases = {
      {"named by the stanza", {.Alias = "linux", .Socket = "/run/named.sock"}, gateway, "/run/named.sock", {}, ""},
      {"kept from before", {.Alias = "linux"},
       R"({"gateways":{"linux":{"kind":"ssh","discovered_socket":"/run/kept.sock"}}})", "/run/kept.sock", {}, ""},
      {"asked and kept", {.Alias = "linux"}, gateway, "/run/linux/d.sock", {"linux"}, "/run/linux/d.sock"},
      {"asked, no gateway entry to keep it in", {.Alias = "linux"}, "{}", "/run/linux/d.sock", {"linux"}, ""},
      {"a daemon without the verb", {.Alias = "old"}, R"({"gateways":{"old":{"kind":"ssh"}}})",
       route::DefaultRemoteSocket(), {"old"}, ""},
      {"an unreachable host", {.Alias = "gone"}, R"({"gateways":{"gone":{"kind":"ssh"}}})",
       route::DefaultRemoteSocket(), {"gone"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ssh_hosts_.clear();
    (void)base::Remove(client_config::DefaultPath());
    client_config::Config cfg = Config(c.cfg);
    EXPECT_EQ(SSHSocketFor(c.stanza, cfg), c.want);
    EXPECT_EQ(ssh_hosts_, c.asked);
    client_config::Config saved;
    auto text = base::ReadFile(client_config::DefaultPath());
    if (text.ok()) {
      ASSERT_FALSE(saved.UnmarshalJSON(*text)) << *text;
    }
    EXPECT_EQ(saved.DiscoveredSocket(c.stanza.Alias), c.kept);
  }
}

TEST_F(RoutesTest, DiagnosticRoute) {
  auto cfg = Config(R"({"boxes":{"00000001":{"id":"00000001","ssh_hosts":["only"]}}})");
  EXPECT_EQ(DiagnosticRoute("", cfg)->Name(), "only");
  EXPECT_EQ(DiagnosticRoute("gw9", cfg)->kind(), route::Kind::kRelay);
  EXPECT_EQ(DiagnosticRoute("", Config("{}"))->kind(), route::Kind::kRelay);
}

TEST_F(RoutesTest, EnrolmentWithoutADaemonChangesNothing) {
  auto cfg = Config("{}");
  bool saved = false;
  Enrolment e = EnrollLocal([&](client_config::Config&) { saved = true; return base::Error(); }, cfg);
  EXPECT_EQ(e.route, nullptr);
  EXPECT_FALSE(saved);
  EXPECT_EQ(e.err.Text(), Text("{P}: {D} is not serving a local link on this machine — see `{D} status`"));
  EXPECT_EQ(e.cfg.Gateways.size(), 0u);
  EXPECT_TRUE(asked_.empty());
  EXPECT_FALSE(LocalLinkDetected());
  EXPECT_FALSE(LocalRoutePresent(cfg));
  // Through SelectRoute the file stays as it was: none.
  auto r = SelectRoute({"local"}, cfg);
  ASSERT_FALSE(r.ok());
  auto st = base::Stat(client_config::DefaultPath());
  ASSERT_TRUE(st.ok());
  EXPECT_FALSE(st->exists);
}

TEST(ClassifyLocalEnrollError, PermissionOrNoDaemon) {
  EXPECT_FALSE(ClassifyLocalEnrollError(base::Error()));
  base::Error perm = base::Errorf("%w /x.sock: %w", local_transport::ErrPermissionDenied, base::Error::New("EACCES"));
  EXPECT_EQ(ClassifyLocalEnrollError(perm).Text(),
            std::string(build_channel::Names().Client) +
                ": permission denied on the local link — the listener's socket mode is wrong; fix it before retrying");
}

class EnrolWithDaemon : public RoutesTest {
 protected:
  void SetUp() override {
    RoutesTest::SetUp();
    auto d = standin::DaemonStandin::Start();
    ASSERT_TRUE(d.ok()) << d.error().Text();
    daemon_ = std::move(*d);
    socket_path_ = daemon_->socket_path();
  }
  std::unique_ptr<standin::DaemonStandin> daemon_;
};

TEST_F(EnrolWithDaemon, RecordsTheEntryTheHostNameAndTheUser) {
  const auto cfg = Config(R"({"boxes":{"00000001":{"id":"00000001","ssh_hosts":["only"]}}})");
  const std::string before = *cfg.MarshalJSON();
  client_config::Config saved;
  Enrolment e = EnrollLocal([&](client_config::Config& c) { saved = c; return base::Error(); }, cfg);
  ASSERT_FALSE(e.err) << e.err.Text();
  ASSERT_NE(e.route, nullptr);
  EXPECT_EQ(dynamic_cast<const route::LocalRoute*>(e.route.get())->socket(), socket_path_);
  EXPECT_EQ(*cfg.MarshalJSON(), before);  // the caller's record is untouched
  EXPECT_EQ(e.cfg.Gateways.at("local").Kind, "local");
  EXPECT_EQ(e.cfg.GatewayName("local"), "hostx");
  EXPECT_EQ(e.cfg.BoxFor("local")->NameFrom, "host");
  ASSERT_EQ(e.cfg.GatewayUsers("local").size(), 1u);
  EXPECT_EQ(e.cfg.GatewayUsers("local")[0].Name, "tester");
  EXPECT_EQ(asked_, std::vector<std::string>{"add user tester to the local route"});
  EXPECT_EQ(*saved.MarshalJSON(), *e.cfg.MarshalJSON());
  EXPECT_TRUE(LocalLinkDetected());
}

TEST_F(EnrolWithDaemon, ARefusedGuardEnrolsWithoutAUser) {
  guard_refusal_ = base::Error::New("LOOP_BOUND_PROJECT is set");
  Enrolment e = EnrollLocal([](client_config::Config&) { return base::Error(); }, Config("{}"));
  ASSERT_FALSE(e.err);
  EXPECT_EQ(e.cfg.Gateways.at("local").Kind, "local");
  EXPECT_TRUE(e.cfg.GatewayUsers("local").empty());
}

TEST_F(EnrolWithDaemon, ExistingUsersAndNameAreKeptAndTheGuardIsNotAsked) {
  auto cfg = Config(
      R"({"boxes":{"00000001":{"id":"00000001","local":true,"name":"mine","users":[{"name":"amy"}]}}})");
  Enrolment e = EnrollLocal([](client_config::Config&) { return base::Error(); }, cfg);
  ASSERT_FALSE(e.err);
  EXPECT_TRUE(asked_.empty());
  EXPECT_EQ(e.cfg.GatewayName("local"), "mine");
  EXPECT_EQ(e.cfg.GatewayUsers("local").size(), 1u);
}

TEST_F(EnrolWithDaemon, AFailedSaveGivesNoRoute) {
  Enrolment e = EnrollLocal([](client_config::Config&) { return base::Error::New("disk full"); }, Config("{}"));
  EXPECT_EQ(e.route, nullptr);
  EXPECT_EQ(e.err.Text(), Text("{P}: disk full"));
  EXPECT_EQ(e.cfg.Gateways.count("local"), 1u);  // the changed record comes back
}

TEST_F(EnrolWithDaemon, SelectRouteSavesTheEnrolment) {
  auto r = SelectRoute({"local"}, Config("{}"));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ((*r)->kind(), route::Kind::kLocal);
  client_config::Config file;
  ASSERT_FALSE(client_config::Load(file));
  EXPECT_EQ(file.Gateways.at("local").Kind, "local");
  EXPECT_EQ(file.GatewayName("local"), "hostx");
  ASSERT_EQ(file.GatewayUsers("local").size(), 1u);
  EXPECT_EQ(file.GatewayUsers("local")[0].Name, "tester");
  EXPECT_TRUE(LocalRoutePresent(file));
}

}  // namespace
}  // namespace routes_test
}  // namespace vantel::box_select
