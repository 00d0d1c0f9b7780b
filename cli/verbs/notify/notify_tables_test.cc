// Tables of the notify family's pure steps: the origin a run's logins carry,
// the follower's name for a sender, the stream loop's waits, and the typing
// of a publish's fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/testing.h"
#include "cli/internal/routes/client_auth/login.h"
#include "cli/internal/routes/box_select/routes.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "cli/verbs/notify/hello_origin.h"
#include "cli/verbs/notify/notify_follow.h"
#include "cli/verbs/notify/notify_notices.h"

namespace vantel::verbs::notify {
namespace notify_tables_test {
namespace {

// Thirty-two lowercase hex digits, the form the origin accepts; the table spoils it by upper case,
// by cutting it to 31 characters and by leaving it empty.
constexpr const char* kSID = "0123456789abcdef0123456789abcdef";

// One shape for both results, so that a single comparison covers the three texts whether they come
// from the login defaults or from the spawn origin.
struct OriginText {
  std::string sid, gateway, fp;
  friend bool operator==(const OriginText&, const OriginText&) = default;
};
std::ostream& operator<<(std::ostream& os, const OriginText& o) {
  return os << "{" << o.sid << ", " << o.gateway << ", " << o.fp << "}";
}

// ApplyHelloOrigin writes its result into process-wide objects, so the fixture saves both before a
// test and puts them back afterwards. Without that, a login made by a later test in the same
// process would carry this table's origin.
class HelloOrigin : public ::testing::Test {
 protected:
  void SetUp() override {
    verb_kit::testing::EnsureTree();
    saved_ = client_auth::Defaults();
    saved_spawn_ = client_auth::SpawnOrigin();
    // The four configurations differ in the box's name: a valid host label, one with an
    // underscore, none at all, and a text that does not parse.
    Write("lab", R"({"gateways":{"local":{"kind":"local"}},"boxes":{"0000000a":{"id":"0000000a","local":true,
      "name":"lab","host_fp":"SHA256:labfp"}}})");
    Write("underscore", R"({"gateways":{"local":{"kind":"local"}},"boxes":{"0000000a":{"id":"0000000a",
      "local":true,"name":"my_box","host_fp":"SHA256:labfp"}}})");
    Write("unnamed", R"({"gateways":{"local":{"kind":"local"}},"boxes":{"0000000a":{"id":"0000000a",
      "local":true,"host_fp":"SHA256:labfp"}}})");
    Write("broken", "{ not json");
  }
  void TearDown() override {
    client_auth::Defaults() = saved_;
    client_auth::SpawnOrigin() = saved_spawn_;
  }
  // WriteFile's error is true when it failed. The assertion leaves just this helper, so SetUp
  // still goes on to the next file after a failure.
  void Write(const std::string& name, const std::string& json) {
    ASSERT_FALSE(base::WriteFile(dir_.Join(name + ".json"), json, 0600));
  }
  // The path is captured by value, so the loader stays valid after `name` is gone.
  ConfigLoader Loader(const std::string& name) const {
    return [path = dir_.Join(name + ".json")](client_config::Config& c) {
      return client_config::LoadFromWithEnv(path, "", c);
    };
  }

  vantel::testing::TempDir dir_;
  client_auth::HelloDefaults saved_;
  client_auth::Origin saved_spawn_;
};

TEST_F(HelloOrigin, Cases) {
  // Pins the host's name, so that the row without a configured box name expects "hostx" on
  // whatever machine the test runs.
  box_select::ScopedStep<box_select::HostNameFn> host(box_select::HostNameStep(),
                                                      [] { return std::string("hostx"); });
  const OriginText none;
  const OriginText full{kSID, "lab", "SHA256:labfp"};
  // `wanted` depends on the verb and its words alone, while the two origins also need a good
  // session id: the rows with a malformed id have `wanted` true and both origins empty.
  struct Case {
    std::string verb;
    std::vector<std::string> args;
    std::string sid, config;
    bool wanted;
    OriginText default_origin, spawn;
  };
  // `sessions new` and `notify follow` put the origin into the login defaults; an empty verb, a
  // bare box name and `ssh devbox` put it into the spawn origin. Words such as `ssh add` or
  // `sessions list` leave both empty. The last row shows that an unreadable configuration costs
  // the gateway and the fingerprint but not the session id.
  const Case cases[] = {
      {"sessions", {"new", "alice@local"}, kSID, "lab", true, full, none},
      {"sessions", {"list"}, kSID, "lab", false, none, none},
      {"sessions", {}, kSID, "lab", false, none, none},
      {"notify", {"follow", "alice@local/w2"}, kSID, "lab", true, full, none},
      {"notify", {"watch"}, kSID, "lab", false, none, none},
      {"", {}, kSID, "lab", true, none, full},
      {"mybox", {}, kSID, "lab", true, none, full},
      {"ssh", {"devbox"}, kSID, "lab", true, none, full},
      {"ssh", {"add"}, kSID, "lab", false, none, none},
      {"ssh", {"rm"}, kSID, "lab", false, none, none},
      {"ssh", {"list"}, kSID, "lab", false, none, none},
      {"ssh", {}, kSID, "lab", false, none, none},
      {"doctor", {}, kSID, "lab", false, none, none},
      {"sessions", {"new"}, "0123456789ABCDEF0123456789ABCDEF", "lab", true, none, none},
      {"sessions", {"new"}, std::string(kSID).substr(0, 31), "lab", true, none, none},
      {"sessions", {"new"}, "", "lab", true, none, none},
      // A name that is no host label leaves the gateway out, not the box.
      {"sessions", {"new"}, kSID, "underscore", true, {kSID, "", "SHA256:labfp"}, none},
      // Without a configured name the host's name is the route's.
      {"", {}, kSID, "unnamed", true, none, {kSID, "hostx", "SHA256:labfp"}},
      {"sessions", {"new"}, kSID, "broken", true, {kSID, "", ""}, none},
  };
  for (const Case& c : cases) {
    // What an earlier pass left is cleared.
    client_auth::Defaults().HelloOriginSID = "stale";
    client_auth::Defaults().HelloOriginGateway = "stale";
    client_auth::SpawnOrigin() = client_auth::Origin{.SID = "stale"};
    // The lookup answers for VANTEL_SID alone and gives an empty text for other names, so the
    // test's real environment has no part in the result.
    ApplyHelloOrigin(
        c.verb, c.args, [&](const std::string& name) { return name == "VANTEL_SID" ? c.sid : std::string(); },
        Loader(c.config));
    const client_auth::HelloDefaults& d = client_auth::Defaults();
    const client_auth::Origin& s = client_auth::SpawnOrigin();
    const std::string what = c.verb + " " + (c.args.empty() ? "" : c.args.front()) + " [" + c.config + "]";
    // The parentheses around the braced value are needed: without them the preprocessor would
    // split the macro's arguments at the commas inside the braces.
    EXPECT_EQ((OriginText{d.HelloOriginSID, d.HelloOriginGateway, d.HelloOriginGatewayFP}), c.default_origin) << what;
    EXPECT_EQ((OriginText{s.SID, s.Gateway, s.GatewayFP}), c.spawn) << what;
    EXPECT_EQ(HelloOriginWanted(c.verb, c.args), c.wanted) << what;
  }
}

TEST(FollowFrom, Cases) {
  // The first eight characters, 2b2b2b2b, are what the expected names carry; the last row's
  // seven-character id is too short and gives an empty name.
  const std::string sid = "2b2b2b2b000000000000000000000002";
  struct Case {
    std::string address, sid, gateway_fp, want;
  };
  // With the fingerprint "SHA256:xyz" neither the address nor the fallback yields a host label, so
  // the result is empty rather than a malformed address.
  const Case cases[] = {
      {"alice@local/w2", sid, "0000000a", "alice@local/2b2b2b2b"},
      {"alice@build-01.example.org/w2", sid, "0000000a", "alice@build-01.example.org/2b2b2b2b"},
      // A gateway part that is no host label gives way to the fingerprint.
      {"alice@my_box/w2", sid, "0000000a", "alice@0000000a/2b2b2b2b"},
      {"not an address", sid, "0000000a", "alice@0000000a/2b2b2b2b"},
      {"alice@my_box/w2", sid, "SHA256:xyz", ""},
      {"alice@local/w2", "2b2b2b2", "0000000a", ""},
  };
  for (const Case& c : cases) {
    addr::Resolved rs;
    // The row "not an address" holds no user of its own, so its "alice" comes from here.
    rs.User = "alice";
    rs.GatewayFP = c.gateway_fp;
    EXPECT_EQ(FollowFrom(c.address, c.sid, rs), c.want) << c.address << " " << c.sid << " " << c.gateway_fp;
  }
}

// The waits of the stream loop, told through its wait step: failed opens
// wait 3, 6, 12, 24 and then 30 s; after a stream that was served, 3 s.
TEST(NotifyStreamWaits, DoubleToThirtyAndStartOverAfterAServedStream) {
  int opens = 0;
  std::vector<long> waits;
  std::vector<std::string> warned;
  // A zero back-off leaves the loop at its own first wait of 3 s. The wait step records the
  // duration and returns at once, so the test spends no real time waiting.
  const NotifyStream stream{
      .open = [&]() -> base::Result<agent_target::SessionEvents> {
        // Opens one to six fail and the seventh succeeds, which gives the waits 3, 6, 12, 24, 30,
        // 30 and then 3 again.
        if (++opens < 7) return base::Errorf("connection refused");
        agent_target::SessionEvents served{.events = base::Chan<protocol::SessionEvent>(1), .stop = [] {}};
        // The channel is closed before the loop reads it, so the stream ends without an event;
        // having been opened is enough to start the waits over.
        served.events.Close();
        return served;
      },
      .backoff = base::Duration(0),
      .warn = [&](const std::string& text) { warned.push_back(text); },
      .down = nullptr,
      .wait =
          [&](const base::Context&, base::Duration d) {
            waits.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(d).count()));
            // Answers false at the seventh wait, which ends the loop; Run then returns without an
            // error.
            return waits.size() < 7;
          }};
  base::Error err = stream.Run(base::Background(), nullptr, [](const protocol::SessionEvent&) { return base::Error(); });
  EXPECT_FALSE(err);
  EXPECT_EQ(waits, (std::vector<long>{3, 6, 12, 24, 30, 30, 3}));
  // One warning for each of the six failed opens and one for the stream that ended.
  ASSERT_EQ(warned.size(), 7u);
  EXPECT_EQ(warned.front().rfind("watch: connection refused", 0), 0u) << warned.front();
  EXPECT_EQ(warned.back(), "disconnected, reconnecting");
}

TEST(NoticeFields, Cases) {
  struct Case {
    std::string topic;
    std::vector<std::string> words;
    std::string want;  // the fields as JSON, or the error's text
  };
  // The topic decides the typing. Under x.build the value's look does: 3 becomes a number and true
  // a boolean, but 0.5 stays a string. Under box.health `load` is parsed as a float and
  // `harnesses` as an integer, and a project's `commit` stays a string though it is all digits. A
  // word splits at its first "=", so "a=b=c" gives the value "b=c", which the later "a=1"
  // replaces.
  const Case cases[] = {
      {"x.build", {"count=3", "ok=true", "ratio=0.5", "name=abc"},
       R"({"count":3,"name":"abc","ok":true,"ratio":"0.5"})"},
      {"x.build", {"a=b=c", "a=1"}, R"({"a":1})"},
      {"x.build", {"t=T", "f=False", "n=-12"}, R"({"f":false,"n":-12,"t":true})"},
      {"box.health", {"load=0.7", "harnesses=2"}, R"({"harnesses":2,"load":0.7})"},
      {"box.health", {"harnesses=2.5"}, R"(field harnesses: strconv.ParseInt: parsing "2.5": invalid syntax)"},
      {"box.health", {"load=high"}, R"(field load: strconv.ParseFloat: parsing "high": invalid syntax)"},
      {"site.docs", {"up=yes"}, R"(field up: strconv.ParseBool: parsing "yes": invalid syntax)"},
      {"session.state", {"state=bogus"}, R"({"state":"bogus"})"},
      {"project.state", {"commit=123"}, R"({"commit":"123"})"},
      {"x.build", {"=5"}, R"(field "=5" is not key=value)"},
      {"x.build", {"plain"}, R"(field "plain" is not key=value)"},
  };
  for (const Case& c : cases) {
    base::Result<protocol::NoticeFields> got = NoticeFields(c.topic, c.words);
    std::string text;
    // Fields and error text share one expected column, so a row that fails where it should succeed
    // shows its error in the mismatch.
    if (!got.ok()) {
      text = got.error().Text();
    } else {
      base::Result<std::string> json = base::json::Marshal(*got);
      text = json.ok() ? *json : json.error().Text();
    }
    // front() needs at least one word, which is why the empty list is checked after the loop and
    // not as a row.
    EXPECT_EQ(text, c.want) << c.topic << " " << c.words.front();
  }
  // No words, no fields: the request leaves them out.
  base::Result<protocol::NoticeFields> none = NoticeFields("x.build", {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace notify_tables_test
}  // namespace vantel::verbs::notify
