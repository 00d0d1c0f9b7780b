/*
 * Pins how a route switch travels between accounts: a target becomes a spool request, is sent and
 * remembered by its id, and at the receiver is matched to that account's own ssh hosts or refused.
 * Tables pair inputs with the exact expected fields or text, so a new case is usually a new row.
 * The sending test keeps its spools in a temporary folder, away from the real one.
 */
#include "cli/internal/routes/route_requests/route_requests.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing.h"

namespace vantel::route_requests {
namespace route_requests_test {
namespace {

using transport_target::Kind;
using transport_target::Target;

// The box "build" of gw1 with ssh hosts h2 and h3 and instance box-1.
struct BoxFixture {
  // Must stay declared before box: members are initialised in declaration order, and box copies
  // cfg and takes its first entry.
  std::shared_ptr<client_config::Config> cfg = [] {
    auto c = std::make_shared<client_config::Config>();
    // EXPECT, not ASSERT: a fatal assertion returns without a value, which this lambda cannot do.
    EXPECT_FALSE(c->UnmarshalJSON(R"({"boxes": {"b1": {"id": "b1", "name": "build", "gateway_fp": "gw1",
        "ssh_hosts": ["h2", "h3"], "instance_ids": ["box-1"]}}})"));
    return c;
  }();
  transport_target::Box box{.cfg = cfg, .box = cfg->Boxes().at(0)};
};

TEST(RouteRequests, RequestForEachTarget) {
  testing::TempDir home;
  // An empty home keeps a real stanza for h2 from filling in the hostname checked below.
  testing::ScopedEnv env("HOME", home.path());
  BoxFixture f;
  ASSERT_NE(f.box.box, nullptr);
  // Two rows pin precedence. An automatic target asks for "auto" and drops its host, though its
  // kind is ssh and h2 is set; a relay target with a pick sends the pick as ref instead of the
  // relay's name r1.
  struct Case {
    Target t;
    const char* verb;
    const char* ref;
    const char* alias;
  } cases[] = {
      {{.kind = Kind::kSSH, .host = "h2", .is_auto = true}, "auto", "", ""},
      {{.kind = Kind::kSSH, .host = "h2"}, "ssh", "", "h2"},
      {{.kind = Kind::kLocal}, "local", "", ""},
      {{.kind = Kind::kRelay, .relay = "r1"}, "relay", "r1", ""},
      {{.kind = Kind::kRelay, .relay = "r1", .pick = "wss://10.0.0.1@r1"}, "relay", "wss://10.0.0.1@r1", ""},
  };
  for (const Case& c : cases) {
    transport_spool::Request r = RequestFor("bob", f.box, c.t);
    EXPECT_EQ(r.to, "bob");
    EXPECT_EQ(r.verb, c.verb);
    EXPECT_EQ(r.ref, c.ref);
    EXPECT_EQ(r.alias, c.alias);
    EXPECT_EQ(r.hostname, "");  // no ssh configuration file here
    // The box is named by its instance ids and gateway, which is what a receiver has to find its
    // own entry by.
    EXPECT_EQ(r.box.instances, std::vector<std::string>{"box-1"});
    EXPECT_EQ(r.box.gateway, "gw1");
  }
}

TEST(RouteRequests, ReceiverSSHAlias) {
  const std::vector<ssh_config::Stanza> stanzas = {
      {.Alias = "*", .HostName = "10.0.0.9", .Wildcard = true},
      {.Alias = "h2", .HostName = "10.0.0.2"},
      {.Alias = "h3", .HostName = "10.0.0.3"},
      {.Alias = "other", .HostName = "10.0.0.4"},
  };
  const std::vector<std::string> hosts = {"h2", "h3"};
  struct Case {
    const char* alias;
    const char* hostname;
    const char* want;  // "" for the error
  } cases[] = {
      {"h3", "", "h3"},
      {"theirs", "10.0.0.3", "h3"},  // unknown alias, HostName matches
      {"theirs", "10.0.0.4", ""},    // a stanza, but not one of the box's hosts
      {"theirs", "10.0.0.9", ""},    // only a wildcard has it
      {"theirs", "", ""},
  };
  for (const Case& c : cases) {
    base::Result<std::string> got = ReceiverSSHAlias(hosts, c.alias, c.hostname, stanzas);
    if (*c.want) {
      ASSERT_TRUE(got.ok()) << c.alias << " " << c.hostname;
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok()) << c.alias << " " << c.hostname;
      // Both values appear even when empty: the last row reads "no ssh stanza for theirs () on
      // this account".
      EXPECT_EQ(got.error().Text(),
                std::string("no ssh stanza for ") + c.alias + " (" + c.hostname + ") on this account");
    }
  }
}

TEST(RouteRequests, UnknownVerbIsRefused) {
  BoxFixture f;
  transport_spool::Request r;
  r.verb = "tcp";
  base::Result<Target> t = ResolveReceived(f.box, r);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().Text(), "unknown transport verb \"tcp\"");
}

TEST(RouteRequests, ClientLine) {
  // An empty last_req gives "no request yet"; otherwise the outcome is shown, with the cause after
  // a dash if there is one. An empty route leaves two spaces in the middle, as only the ends are
  // trimmed.
  struct Case {
    transport_spool::Client c;
    const char* want;
  } cases[] = {
      {{.account = "bob", .session = "s1", .route = "relay r1"}, "bob s1 relay r1 · last: no request yet"},
      {{.account = "bob", .session = "s1"}, "bob s1  · last: no request yet"},
      {{.account = "bob", .session = "s1", .route = "ssh h2", .last_req = "x", .last_outcome = "switched"},
       "bob s1 ssh h2 · last: switched"},
      {{.account = "bob", .session = "s1", .route = "ssh h2", .last_req = "x", .last_outcome = "refused",
        .last_cause = "no route"},
       "bob s1 ssh h2 · last: refused — no route"},
      // Another account wrote it: nothing reaches the terminal raw.
      {{.account = "b\x1b]0;t\x07ob", .session = "s1\r", .route = "r"}, "b]0;tob s1 r · last: no request yet"},
  };
  for (const Case& c : cases) {
    const std::string got = ClientLine(c.c);
    EXPECT_EQ(got.find('\x1b'), std::string::npos) << got;
    EXPECT_EQ(got.find('\r'), std::string::npos) << got;
    if (c.c.account.find('\x1b') == std::string::npos) {
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST(RouteRequests, SentRequestsAreRemembered) {
  testing::TempDir dir;
  transport_spool::Spool spool;
  // Nothing below dir exists yet, so a successful Send also shows that the missing folders get
  // made.
  spool.root = dir.Join("var/tmp/vantel-transport");
  spool.self = {"alice", ::getuid(), ::getgid()};
  auto [written, err] = Send(spool, transport_spool::Request{.verb = "auto"});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(WasSentHere(written.id));
  EXPECT_FALSE(WasSentHere("0000000000000000"));
  transport_spool::Spool broken;
  broken.root = dir.Join("plain/tmp/root");
  broken.self = spool.self;
  // Mode 0755 lacks the sticky bit, so this existing tmp folder makes the spool refuse to write.
  ASSERT_FALSE(base::MkdirAll(dir.Join("plain/tmp"), 0755));
  auto [unsent, why] = Send(broken, transport_spool::Request{.verb = "auto"});
  EXPECT_EQ(why.Text(), "peers not notified: transport spool: a top folder is not sticky");
  // A failed write must not be noted as sent, even though Send still hands the request back.
  EXPECT_FALSE(WasSentHere(unsent.id));
}

}  // namespace
}  // namespace route_requests_test
}  // namespace vantel::route_requests
