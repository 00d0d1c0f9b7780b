#include "cli/internal/routes/addr/addr.h"

#include <gtest/gtest.h>

#include <map>

#include "base/format.h"
#include "core/protocol/address.h"

namespace vantel::addr {
namespace addr_test {
namespace {

TEST(Parse, Accepts) {
  struct Case {
    std::string in;
    Parsed want;
  };
  const Case cases[] = {
      {"alice@gw#r1/s:main", {"alice", "gw", "r1", "main"}},
      {"gw/abc", {"", "gw", "", "abc"}},
      {"/abc", {"", "", "", "abc"}},
      {"gw#r1#r2/x", {"", "gw", "r1#r2", "x"}},  // the relay is all after the first #
      {"SHA256:abcdefgh/x", {"", "SHA256:abcdefgh", "", "x"}},
      {"gw/s:0a1b", {"", "gw", "", "0a1b"}},
  };
  for (const Case& c : cases) {
    base::Result<Parsed> p = Parse(c.in);
    ASSERT_TRUE(p.ok()) << c.in << ": " << p.error().Text();
    EXPECT_EQ(*p, c.want) << c.in;
  }
}

TEST(Parse, Refuses) {
  struct Case {
    std::string in;
    std::string text;
  };
  const Case cases[] = {
      {"gw", R"(bad address "gw": missing /session (as in /gw))"},  // a bare name gets the form that works
      {"gw/a/b", R"(bad address "gw/a/b": session must be one non-empty segment)"},
      {"gw/", R"(bad address "gw/": session must be one non-empty segment)"},
      // A bad prefix is reported by the prefix parser, naming the prefix.
      {"@gw/x", R"(bad address "@gw": expected [user@]gateway[#relay])"},
      {"a@b@gw/x", R"(bad address "a@b@gw": expected [user@]gateway[#relay])"},
      {"gw#/x", R"(bad address "gw#": empty #relay)"},
      {"alice@/x", R"(bad address "alice@": user@ and #relay need a gateway)"},
      {"#r1/x", R"(bad address "#r1": user@ and #relay need a gateway)"},
      {"gw/h:build", R"(bad address "gw/h:build": a session verb takes a session, s:<sid|name>, not h:)"},
      {"gw/s:", R"(bad address "gw/s:": expected s:<sid|name>)"},
      {"gw/s:a:b", R"(bad address "gw/s:a:b": expected s:<sid|name>)"},
      {"gw/x\"y:z", R"(bad address "gw/x\"y:z": a session verb takes a session, s:<sid|name>, not x"y:)"},
  };
  for (const Case& c : cases) {
    base::Result<Parsed> p = Parse(c.in);
    ASSERT_FALSE(p.ok()) << c.in;
    EXPECT_EQ(p.error().Text(), c.text);
    EXPECT_TRUE(base::Is(p.error(), kErrBadAddress)) << c.in;
  }
}

TEST(Parse, QuotaIsNoGatewayOrSession) {
  // The endpoint parser's own refusal, not a bad address.
  for (std::string in : {"q:tokens/x", "gw/q:tokens", "bob@q:tokens/x"}) {
    base::Result<Parsed> p = Parse(in);
    ASSERT_FALSE(p.ok()) << in;
    EXPECT_TRUE(base::Is(p.error(), protocol::kErrQuotaNotEndpoint)) << in << ": " << p.error().Text();
    EXPECT_FALSE(base::Is(p.error(), kErrBadAddress)) << in;
  }
  EXPECT_EQ(Parse("gw/q:tokens").error().Text(), "protocol: a q: address names a quota, not an endpoint: \"q:tokens\"");
  // A q: text the endpoint parser refuses itself passes the quota check.
  EXPECT_EQ(Parse("gw/q:").error().Text(), R"(bad address "gw/q:": a session verb takes a session, s:<sid|name>, not q:)");
}

TEST(ParsePrefix, Table) {
  struct Case {
    std::string in;
    Parsed want;
    std::string err;
  };
  const Case cases[] = {
      {"", {}, ""},
      {"gw", {"", "gw", "", ""}, ""},
      {"bob@gw#r", {"bob", "gw", "r", ""}, ""},
      {"gw/x", {}, R"(bad address "gw/x": a gateway prefix carries no /session)"},
      {"@gw", {}, R"(bad address "@gw": expected [user@]gateway[#relay])"},
      {"bob@", {}, R"(bad address "bob@": user@ and #relay need a gateway)"},
      {"#r", {}, R"(bad address "#r": user@ and #relay need a gateway)"},
      {"gw#", {}, R"(bad address "gw#": empty #relay)"},
  };
  for (const Case& c : cases) {
    base::Result<Parsed> p = ParsePrefix(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(p.ok()) << c.in << ": " << p.error().Text();
      EXPECT_EQ(*p, c.want) << c.in;
    } else {
      ASSERT_FALSE(p.ok()) << c.in;
      EXPECT_EQ(p.error().Text(), c.err);
      EXPECT_TRUE(base::Is(p.error(), kErrBadAddress));
    }
  }
}

// The configuration's answers, as a table.
struct TableResolver : Resolver {
  std::string pinned_gateway;
  std::map<std::string, std::string> users, relays;
  std::map<std::string, GatewayMatch> gateways;

  std::string DefaultUser(std::string_view key) const override { return Find(users, key); }
  std::string PinnedGateway() const override { return pinned_gateway; }
  std::string PinnedRelay(std::string_view key) const override { return Find(relays, key); }
  GatewayMatch ResolveGateway(std::string_view input) const override {
    auto it = gateways.find(std::string(input));
    return it == gateways.end() ? GatewayMatch{} : it->second;
  }
  static std::string Find(const std::map<std::string, std::string>& m, std::string_view k) {
    auto it = m.find(std::string(k));
    return it == m.end() ? "" : it->second;
  }
};

TEST(Resolve, Table) {
  TableResolver r;
  r.users = {{"fpA", "alice"}};
  r.relays = {{"fpA", "r0"}};
  r.gateways = {{"pi", {"fpA", {}}},
                {"nouser", {"fpB", {}}},
                {"web", {"", {"web-1", "web-2"}}},
                {"one", {"", {"only-label"}}}};
  struct Case {
    std::string pinned;
    Parsed in;
    Resolved want;
    std::string err;
    const base::Error* cause;
  };
  const Case cases[] = {
      {"", {"", "pi", "", "s1"}, {"fpA", "alice", "r0", "s1"}, "", nullptr},
      {"", {"bob", "pi", "r9", "s1"}, {"fpA", "bob", "r9", "s1"}, "", nullptr},
      {"fpA", {"", "", "", "s1"}, {"fpA", "alice", "r0", "s1"}, "", nullptr},
      {"fpB", {"carol", "", "", "x"}, {"fpB", "carol", "", "x"}, "", nullptr},
      {"", {"", "", "", "s1"}, {}, "no gateway given and none pinned", &kErrUnknown},
      {"", {"", "nouser", "", "s1"}, {}, "no user given and none pinned", &kErrUnknown},
      {"", {"", "nope", "", "s1"}, {}, R"(unknown gateway "nope")", &kErrUnknown},
      // One label without a key is not a choice between gateways.
      {"", {"", "one", "", "s1"}, {}, R"(unknown gateway "one")", &kErrUnknown},
      {"", {"", "web", "", "s1"}, {}, "gateway \"web\" is ambiguous:\n  web-1\n  web-2", &kErrAmbiguous},
  };
  for (const Case& c : cases) {
    r.pinned_gateway = c.pinned;
    base::Result<Resolved> got = Resolve(c.in, r);
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << c.in.Gateway << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want);
      continue;
    }
    ASSERT_FALSE(got.ok()) << c.in.Gateway;
    EXPECT_EQ(got.error().Text(), c.err);
    EXPECT_TRUE(base::Is(got.error(), *c.cause)) << c.err;
    EXPECT_FALSE(base::Is(got.error(), c.cause == &kErrUnknown ? kErrAmbiguous : kErrUnknown)) << c.err;
    const base::Error wrapped = base::Errorf("resolve: %w", got.error());
    const ResolveError* re = base::As<ResolveError>(wrapped);
    ASSERT_NE(re, nullptr);
    EXPECT_EQ(re->Input, c.in.Gateway.empty() || c.err.starts_with("no user") ? "" : c.in.Gateway);
  }
  // The ambiguity keeps its candidates for callers.
  const base::Error err = Resolve({"", "web", "", "x"}, r).error();
  const ResolveError* re = base::As<ResolveError>(err);
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(re->Part, "gateway");
  EXPECT_EQ(re->Candidates, (std::vector<std::string>{"web-1", "web-2"}));
}

TEST(MatchSession, Table) {
  const std::vector<Candidate> list = {
      {"0a11", "main", "user"},
      {"0a22", "0a", "user"},       // a real name that is also an id prefix
      {"0b33", "0b", "auto"},       // an automatic name matches only by id
      {"0b44", "", ""},
      {"0c55", "tab\x1b[2J", "user"},  // a name from the daemon with a control sequence
      {"0c66", "", ""},
      {"0d77", "build", "auto"},
  };
  struct Case {
    std::string in;
    std::string want;
    std::string err;
  };
  const Case cases[] = {
      {"main", "0a11", ""},
      {"0a", "0a22", ""},  // the name wins although two ids begin with it
      {"0a1", "0a11", ""},
      {"0b", "", "session \"0b\" is ambiguous:\n  0b33 (0b)\n  0b44"},
      {"0b4", "0b44", ""},
      {"0c", "", "session \"0c\" is ambiguous:\n  0c55 (tab?[2J)\n  0c66"},
      {"zz", "", R"(unknown session "zz")"},
      {"build", "", R"(unknown session "build")"},  // an automatic name is no name to match
      {"tab\x1b[2J", "0c55", ""},
  };
  for (const Case& c : cases) {
    base::Result<std::string> got = MatchSession(c.in, list);
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.in;
    } else {
      ASSERT_FALSE(got.ok()) << c.in;
      EXPECT_EQ(got.error().Text(), c.err);
      ASSERT_NE(base::As<ResolveError>(got.error()), nullptr);
      EXPECT_EQ(base::As<ResolveError>(got.error())->Part, "session");
    }
  }
}

TEST(MatchSession, EmptyInput) {
  EXPECT_EQ(*MatchSession("", {{"0a11", "main", "user"}}), "0a11");
  base::Result<std::string> several = MatchSession("", {{"0a11", "", ""}, {"0b22", "x", "auto"}});
  ASSERT_FALSE(several.ok());
  EXPECT_EQ(several.error().Text(), "session \"\" is ambiguous:\n  0a11\n  0b22 (x)");
  EXPECT_TRUE(base::Is(several.error(), kErrAmbiguous));
  base::Result<std::string> none = MatchSession("", {});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text(), "no session given and none pinned");
  EXPECT_TRUE(base::Is(none.error(), kErrUnknown));
}

}  // namespace
}  // namespace addr_test
}  // namespace vantel::addr
