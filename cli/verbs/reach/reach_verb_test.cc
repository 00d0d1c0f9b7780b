// The reach verb groups: the table against the help tree, the dispatch and
// precheck contract, the leaf parse, failure texts and exit codes, selector
// users; and the built program's answers with a private HOME.
#include "cli/verbs/reach/reach_verb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/verb_support/verb_kit/cmd_help.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/verbs/reach/reach_json.h"
#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/internal/routes/addr/addr.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/messages/message_client/errors.h"
#include "core/protocol/message.h"

namespace vantel::verbs::reach {
using verb_kit::CmdNode;
using verb_kit::HelpNode;

namespace reach_verb_test {
namespace {

using verb_kit::testing::EnsureTree;
using verb_kit::testing::Prog;
using Words = std::vector<std::string>;

std::string ReachPage(const std::vector<std::string>& words) {
  const CmdNode& n = HelpNode(words);
  return RenderVerbHelp(n, NewVerbFlagSet(n).get());
}

class Reach : public ::testing::Test {
 protected:
  void SetUp() override { EnsureTree(); }
  base::StringWriter out_, err_;
  verb_kit::ScopedStdio stdio_{&out_, &err_};
  vantel::testing::ScopedEnv sid_{"VANTEL_SID", std::nullopt};
};

TEST_F(Reach, TheTableFollowsTheHelpTree) {
  const Words verbs = {"harness", "message", "grant", "policy", "links", "mcp"};
  ASSERT_EQ(ReachGroups().size(), verbs.size());
  for (std::size_t i = 0; i < verbs.size(); ++i) {
    const ReachGroup& g = ReachGroups()[i];
    EXPECT_EQ(g.verb, verbs[i]);
    const CmdNode& node = g.node();
    EXPECT_EQ(&node, &HelpNode({verbs[i]}));
    ASSERT_EQ(g.leafs.size(), node.children.size()) << g.verb;
    for (std::size_t k = 0; k < g.leafs.size(); ++k) EXPECT_EQ(g.leafs[k].first, node.children[k].name);
    EXPECT_EQ(g.takes_bare, g.verb == "grant" || g.verb == "links" || g.verb == "mcp") << g.verb;
  }
  EXPECT_EQ(FindReachGroup("grant"), &ReachGroups()[2]);
  EXPECT_EQ(FindReachGroup("sessions"), nullptr);
}

// A grant group whose handlers record what they were given.
struct Recorder {
  std::vector<std::pair<std::string, Words>> calls;
  std::vector<const ReachEnv*> envs;
  int answer = 7;
  ReachLeaf Leaf(std::string name) {
    return [this, name](const Words& args, const ReachEnv* env) {
      calls.emplace_back(name, args);
      envs.push_back(env);
      return answer;
    };
  }
};

TEST_F(Reach, RunReachGroupDispatch) {
  Recorder rec;
  ReachGroup grant{.verb = "grant",
                   .node = []() -> const CmdNode& { return HelpNode({"grant"}); },
                   .bare = rec.Leaf("new"),
                   .leafs = {{"ls", rec.Leaf("ls")}, {"revoke", rec.Leaf("revoke")}}};
  base::StringWriter page;
  ReachEnv env;
  env.out = &page;
  // An agent name is no sub-verb: the bare handler gets every word.
  EXPECT_EQ(RunReachGroup(grant, {"agent-7", "--why", "x"}, &env), 7);
  EXPECT_EQ(RunReachGroup(grant, {"revoke", "g1"}, &env), 7);
  EXPECT_EQ(rec.calls, (std::vector<std::pair<std::string, Words>>{{"new", {"agent-7", "--why", "x"}},
                                                                    {"revoke", {"g1"}}}));
  EXPECT_EQ(rec.envs, (std::vector<const ReachEnv*>{&env, &env}));
  // No words and sub-verbs: the page on the environment's output.
  EXPECT_EQ(RunReachGroup(grant, {}, &env), 0);
  EXPECT_EQ(page.data(), ReachPage({"grant"}));
  EXPECT_EQ(rec.calls.size(), 2u);

  // Without a bare form an unknown word is a usage failure.
  ReachGroup policy{.verb = "policy",
                    .node = []() -> const CmdNode& { return HelpNode({"policy"}); },
                    .leafs = {{"check", rec.Leaf("check")}}};
  EXPECT_EQ(RunReachGroup(policy, {"frob", "x"}, &env), 2);
  EXPECT_EQ(err_.data(), Prog() + ": policy: unknown subcommand \"frob\"\n\n" + ReachPage({"policy"}));
  // Without sub-verbs, no words run the bare form.
  ReachGroup links{.verb = "links",
                   .node = []() -> const CmdNode& { return HelpNode({"links"}); },
                   .bare = rec.Leaf("links")};
  EXPECT_EQ(RunReachGroup(links, {}, &env), 7);
  EXPECT_EQ(rec.calls.back(), (std::pair<std::string, Words>{"links", {}}));
}

TEST_F(Reach, PrecheckRunsTheGroupWithoutAnEnvironment) {
  Recorder rec;
  ReachGroup g{.verb = "grant",
               .node = []() -> const CmdNode& { return HelpNode({"grant"}); },
               .bare = rec.Leaf("new"),
               .leafs = {{"ls", rec.Leaf("ls")}}};
  rec.answer = -1;
  ReachPrecheckResult r = ReachPrecheck(g, {"ls"}, out_);
  EXPECT_FALSE(r.handled);
  ASSERT_EQ(rec.envs.size(), 1u);
  EXPECT_EQ(rec.envs[0], nullptr);
  rec.answer = 2;
  r = ReachPrecheck(g, {"someone"}, out_);
  EXPECT_TRUE(r.handled);
  EXPECT_EQ(r.code, 2);
  // No words: the page, handled.
  base::StringWriter page;
  r = ReachPrecheck(g, {}, page);
  EXPECT_TRUE(r.handled);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(page.data(), ReachPage({"grant"}));
  EXPECT_EQ(rec.calls.size(), 2u);
}

TEST_F(Reach, ParseReachLeaf) {
  const CmdNode& check = HelpNode({"policy", "check"});
  struct Case {
    Words args;
    int least, most;
    bool done;
    int code;
    std::string err_line;  // the first line of standard error
    BoxFlagValues box;
  };
  const std::string p = Prog();
  const Case cases[] = {
      {{"a", "--box", "bx", "b", "c"}, 3, 3, false, 0, "", {.box = "bx"}},
      {{"--quillane", "a", "b", "c"}, 3, 3, false, 0, "", {.quillane = true}},
      {{"--ssh", "h", "a", "b", "c", "d"}, 0, -1, false, 0, "", {.ssh = "h"}},
      {{"a", "b"}, 3, 3, true, 2, p + ": policy check: takes <from> <to|topic> <kind>", {}},
      {{"a", "b", "c", "d"}, 3, 3, true, 2, p + ": policy check: takes <from> <to|topic> <kind>", {}},
      {{"--ssh", "h", "--quillane", "a", "b", "c"}, 3, 3, true, 2,
       p + ": policy check: --ssh and --quillane are mutually exclusive", {}},
      {{"a", "--box"}, 0, -1, true, 2, p + ": policy check: flag needs an argument: -box", {}},
      {{"a", "--help"}, 3, 3, true, 0, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    err_ = {};
    out_ = {};
    std::unique_ptr<base::FlagSet> fs = NewVerbFlagSet(check);
    ASSERT_NE(fs, nullptr);
    BoxFlagValues box;
    ReachParse r = ParseReachLeaf(check, *fs, &box, c.args, c.least, c.most);
    EXPECT_EQ(r.done, c.done);
    EXPECT_EQ(r.code, c.code);
    if (!c.done) {
      EXPECT_EQ(box, c.box);
    }
    if (!c.err_line.empty()) {
      EXPECT_EQ(err_.data(), c.err_line + "\n\n" + ReachPage({"policy", "check"}));
    } else {
      EXPECT_EQ(err_.data(), "");
    }
    if (c.done && c.code == 0) {
      EXPECT_EQ(out_.data(), ReachPage({"policy", "check"}));
    }
  }
}

TEST_F(Reach, ReachFailCodesAndTexts) {
  const CmdNode& send = HelpNode({"message", "send"});
  struct Case {
    std::string name;
    base::Error err;
    int code;
    std::string text;
  };
  addr::ResolveError unknown{.Part = "gateway", .Input = "gw", .Err = addr::kErrUnknown};
  const Case cases[] = {
      {"resolve", addr::NewResolveError(unknown), 2, "unknown gateway \"gw\""},
      {"wrapped resolve", base::Errorf("message: %w", addr::NewResolveError(unknown)), 2, "unknown gateway \"gw\""},
      {"no such device", message_client::NewDeviceError({.Input = "d:x", .Kind = message_client::kErrNoSuchDevice}), 2,
       "no enrolled device matches \"d:x\""},
      {"ambiguous device",
       message_client::NewDeviceError(
           {.Input = "d:x", .Candidates = {"x1", "x2"}, .Kind = message_client::kErrAmbiguousDevice}),
       2, "device \"d:x\" is ambiguous:\n  x1\n  x2"},
      {"device on another box",
       message_client::NewDeviceError({.Input = "d:x", .Box = "b2", .Kind = message_client::kErrDeviceOnAnotherBox}), 2,
       "device \"d:x\" is on another box: resolve it with --box b2, or give its whole fingerprint"},
      {"refusal, cleaned",
       message_client::NewRefusalError("message.send", "inbox full\x1b[2J", message_client::kErrInboxFull), 1,
       "inbox full?[2J"},
      {"refusal, outside a session",
       message_client::NewRefusalError("grant", "only a person can grant", message_client::kErrOnlyPersonGrants), 1,
       "only a person can grant\nhint: this shell is outside every Vantel session; open one with vantel (or attach "
       "yours with vantel -s <sid>) and type the command at its prompt"},
      {"too old", message_client::NewTooOldError("message.send", "v0.1.0"), 1,
       "daemon too old: " + std::string(build_channel::Names().Daemon) + " v0.1.0 answers unknown verb: message.send"},
      {"local refusal", NewLocalRefusal("refusing to send an empty body"), 1, "refusing to send an empty body"},
      {"daemon out of step",
       base::Error::Wrap("message_client: message.watch stream carried \"notice\"", {message_client::kErrOutOfStep}), 1,
       "message_client: message.watch stream carried \"notice\""},
      {"a request that failed its check",
       base::Errorf("%w: to: %w", protocol::kErrInvalidMessage, base::MakeError("no tag")), 1,
       "protocol: invalid message: to: no tag"},
      {"silent daemon", base::MakeError("route: dial: connection refused"), 1,
       "route: dial: connection refused" + verb_kit::DaemonUnansweredDetail()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    err_ = {};
    EXPECT_EQ(ReachFail(send, c.err), c.code);
    EXPECT_EQ(err_.data(), Prog() + " message send: " + c.text + "\n");
  }
}

TEST(SelectorUser, Cases) {
  struct Case {
    std::string selector, user;
    std::string want_selector, want_user, error;
  };
  const std::string p = Prog();
  const Case cases[] = {
      {"bob@gw", "bob", "gw", "bob", ""},
      {"bob@gw", "", "gw", "bob", ""},
      {"bob@gw", "carol", "", "", p + ": \"bob@gw\" names user bob but --user names carol \xE2\x80\x94 give one"},
      {"bob@gw#r", "carol", "bob@gw#r", "carol", ""},  // a relay: untouched
      {"gw", "carol", "gw", "carol", ""},              // no user
      {"a@b@gw", "carol", "a@b@gw", "carol", ""},      // does not parse
  };
  for (const Case& c : cases) {
    base::Result<std::pair<std::string, std::string>> got = SelectorUser(c.selector, c.user);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok()) << c.selector;
      EXPECT_EQ(got.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.selector << ": " << got.error().Text();
    EXPECT_EQ(got->first, c.want_selector) << c.selector;
    EXPECT_EQ(got->second, c.want_user) << c.selector;
  }
}

TEST(WriteJSONLine, OneProtocolJSONLine) {
  base::StringWriter out;
  ASSERT_FALSE(WriteJSONLine(out, std::map<std::string, std::string>{{"b", "<&>"}, {"a", "x"}}));
  EXPECT_EQ(out.data(), "{\"a\":\"x\",\"b\":\"\\u003c\\u0026\\u003e\"}\n");
}

// --- the built program ------------------------------------------------------

class ReachProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureTree();
    ASSERT_FALSE(base::MkdirAll(home_.Join(".vantel"), 0700));
  }
  void WriteConfig(const std::string& text) {
    ASSERT_FALSE(base::WriteFile(home_.Join(".vantel/" + std::string(build_channel::Names().ClientConfigFile)), text,
                                 0600));
  }
  verb_kit::testing::RunOutcome Run(const Words& args) { return verb_kit::testing::RunProgram(home_.path(), args); }
  vantel::testing::TempDir home_;
};

TEST_F(ReachProcess, UsageIsCheckedBeforeTheConfiguration) {
  WriteConfig("{not json");
  verb_kit::testing::RunOutcome o = Run({"message", "frob"});
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, Prog() + ": message: unknown subcommand \"frob\"\n\n" + ReachPage({"message"}));
  o = Run({"message", "send", "--ssh", "h", "--quillane", "s:x", "hi"});
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err,
            Prog() + ": message send: --ssh and --quillane are mutually exclusive\n\n" + ReachPage({"message", "send"}));
  o = Run({"policy"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, ReachPage({"policy"}));
  EXPECT_EQ(o.err, "");
  // Valid words go on to the configuration, which does not load.
  o = Run({"message", "send", "s:x", "hi"});
  EXPECT_EQ(o.code, 1);
  EXPECT_THAT(o.err, ::testing::StartsWith(Prog() + ": read config: "));
}

TEST_F(ReachProcess, AValidConfigurationReachesTheLeaf) {
  WriteConfig("{}");
  // The harness attach's own leaf answers: without a terminal it refuses
  // before anything is dialled.
  verb_kit::testing::RunOutcome o = Run({"harness", "attach", "2025-03-04-proj/agent"});
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_THAT(o.err, ::testing::StartsWith(Prog() + ": harness attach: needs a terminal\n"));
}

}  // namespace
}  // namespace reach_verb_test
}  // namespace vantel::verbs::reach
