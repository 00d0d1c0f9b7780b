#include "cli/cmd/vantel/cmd_dispatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "base/testing.h"
#include "cli/app/harness_attach/harness_attach_loop.h"
#include "cli/internal/verb_support/verb_kit/cmd_help.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/verbs/message/message_verbs.h"
#include "cli/verbs/reach/reach_target.h"
#include "cli/verbs/reach/reach_verb.h"

namespace vantel::cmd {
using verb_kit::DispatchResult;
using verb_kit::HelpNode;

namespace cmd_dispatch_test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using verb_kit::testing::EnsureTree;
using verb_kit::testing::Prog;
using Words = std::vector<std::string>;

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override { EnsureTree(); }

  DispatchResult Run(std::string verb, Words words, bool second_pass = false) {
    out_ = {};
    err_ = {};
    page_ = {};
    verb_kit::VerbCall call{.verb = std::move(verb), .words = std::move(words), .out = &page_};
    if (second_pass) call.deps = verb_kit::ResolvedDeps{};
    return DispatchSubcommand(call);
  }

  base::StringWriter out_, err_, page_;
  verb_kit::ScopedStdio stdio_{&out_, &err_};
  // Outside a harness unless a test says otherwise.
  vantel::testing::ScopedEnv sid_{"VANTEL_SID", std::nullopt};
  vantel::testing::ScopedEnv harness_{"VANTEL_HARNESS", std::nullopt};
};

TEST_F(Dispatch, ClientKinds) {
  struct Case {
    std::string verb;
    Words words;
    std::string kind;
  };
  const Case cases[] = {
      {"gw", {"list"}, "tui"},     {"gateway", {}, "tui"},      {"sessions", {"new"}, "agent"},
      {"mcp", {}, "mcp"},          {"harness", {"ls"}, "cli"},   {"policy", {"check", "a", "b", "c"}, "agent"},
      {"mybox", {}, "tui"},        {"", {}, "tui"},              {"ext", {"dial"}, "agent"},
  };
  for (const Case& c : cases) {
    Run(c.verb, c.words);
    EXPECT_EQ(verb_kit::ClientKind(), c.kind) << c.verb;
  }
  EXPECT_EQ(verb_kit::ClientKindByVerb("links"), "cli");
  EXPECT_EQ(verb_kit::ClientKindByVerb("nope"), "tui");
}

// The verb table as the program fills it before its first dispatch: every
// leaf and bare form of the reach groups has its family's handler, and the
// steps the message verbs hand to other families are in place. A leaf added
// to the table and not filled fails here.
TEST_F(Dispatch, FillsEveryReachLeaf) {
  Run("policy", {});
  EXPECT_EQ(verbs::reach::UnfilledReachLeaves(), std::vector<std::string>{});
  EXPECT_TRUE(verbs::reach::MessageClientFor());
  EXPECT_TRUE(verbs::message::RunPromptInbox());
}

TEST_F(Dispatch, Passes) {
  struct Case {
    std::string verb;
    Words words;
    bool handled_first;  // by the first pass
    int code_first;
    int code_second;  // -1: the second pass does not handle it either
  };
  const Case cases[] = {
      {"ssh", {"prod"}, false, 0, -1},
      {"mybox", {}, false, 0, -1},
      {"", {}, false, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verb + " " + ::testing::PrintToString(c.words));
    DispatchResult first = Run(c.verb, c.words);
    EXPECT_EQ(first.handled, c.handled_first);
    EXPECT_EQ(first.code, c.code_first);
    if (!first.handled) {
      EXPECT_EQ(err_.data(), "");
    }
    DispatchResult second = Run(c.verb, c.words, true);
    EXPECT_EQ(second.handled, c.code_second >= 0);
    if (c.code_second >= 0) {
      EXPECT_EQ(second.code, c.code_second);
      EXPECT_NE(verb_kit::FindVerb(c.verb), nullptr);
    }
  }
}

// The harness group's attach is the harness attach's own leaf: a bad
// reference fails the first pass, and a good one goes on to the second,
// which refuses a run without a terminal before anything is dialled.
TEST_F(Dispatch, HarnessAttachIsBuilt) {
  DispatchResult bad = Run("harness", {"attach", "x"});
  EXPECT_TRUE(bad.handled);
  EXPECT_EQ(bad.code, 2);
  EXPECT_THAT(err_.data(), StartsWith(Prog() + ": harness attach: "));
  DispatchResult first = Run("harness", {"attach", "2025-01-01-demo/web"});
  EXPECT_FALSE(first.handled);
  EXPECT_EQ(err_.data(), "");
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  app::harness_attach::TerminalFn saved = app::harness_attach::HarnessAttachTerminal();
  app::harness_attach::HarnessAttachTerminal() = [&] { return app::harness_attach::Terminal{p[0], p[1]}; };
  DispatchResult second = Run("harness", {"attach", "2025-01-01-demo/web"}, true);
  app::harness_attach::HarnessAttachTerminal() = saved;
  ::close(p[0]);
  ::close(p[1]);
  EXPECT_TRUE(second.handled);
  EXPECT_EQ(second.code, 2);
  EXPECT_THAT(err_.data(), StartsWith(Prog() + ": harness attach: needs a terminal\n"));
}

// The relays and transport verbs are the first pass's own: their usage
// errors come from their handlers, before any configuration is needed.
TEST_F(Dispatch, TheRelayVerbsRunInTheFirstPass) {
  vantel::testing::TempDir home;
  vantel::testing::ScopedEnv env("HOME", home.path());
  DispatchResult transport = Run("transport", {"beta", "extra"});
  EXPECT_TRUE(transport.handled);
  EXPECT_EQ(transport.code, 2);
  EXPECT_THAT(err_.data(), StartsWith(Prog() + ": transport: unexpected argument(s): extra\n"));
  DispatchResult relays = Run("relays", {"frob"});
  EXPECT_TRUE(relays.handled);
  EXPECT_EQ(relays.code, 2);
  EXPECT_THAT(err_.data(), StartsWith(Prog() + ": relays: unknown subcommand \"frob\"\n"));
}

TEST_F(Dispatch, TheMessageFamilyRunsItsLeaves) {
  // The words pass the first pass; the send's own check refuses the
  // address before anything is dialled.
  DispatchResult first = Run("message", {"send", "to", "hi"});
  EXPECT_FALSE(first.handled);
  EXPECT_EQ(err_.data(), "");
  DispatchResult second = Run("message", {"send", "to", "hi"}, true);
  EXPECT_TRUE(second.handled);
  EXPECT_EQ(second.code, 1);
  EXPECT_THAT(err_.data(), StartsWith(Prog() + " message send: protocol: invalid message: to: "));
  // A grant's request is checked in the first pass: l:p names no project.
  first = Run("grant", {"l:p", "project:x"});
  EXPECT_TRUE(first.handled);
  EXPECT_EQ(first.code, 2);
  EXPECT_THAT(err_.data(), StartsWith(Prog() + ": grant: protocol: invalid grant: "));
}

TEST_F(Dispatch, ExecRunsInTheSecondPass) {
  DispatchResult first = Run("exec", {"box", "--", "ls"});
  EXPECT_FALSE(first.handled);
  EXPECT_EQ(err_.data(), "");
  // With no configuration the box is unknown: a usage failure of exec.
  DispatchResult second = Run("exec", {"box", "--", "ls"}, true);
  EXPECT_TRUE(second.handled);
  EXPECT_EQ(second.code, 2);
  EXPECT_THAT(err_.data(), StartsWith(Prog() + ": exec: "));
}

TEST_F(Dispatch, SessionsDropsRunsInTheFirstPass) {
  // It reads local logs only: no configuration or identity is needed first.
  DispatchResult r = Run("sessions", {"drops", "--since", "0"});
  EXPECT_TRUE(r.handled);
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(err_.data().find("sessions drops: --since must be a positive age, got 0s"), std::string::npos)
      << err_.data();
}

TEST_F(Dispatch, HelpAndUsage) {
  // A help word right after the node's words: its page on the writer.
  DispatchResult r = Run("sessions", {"new", "--help"});
  EXPECT_TRUE(r.handled);
  EXPECT_EQ(r.code, 0);
  const verb_kit::CmdNode& sn = HelpNode({"sessions", "new"});
  EXPECT_EQ(page_.data(), RenderVerbHelp(sn, NewVerbFlagSet(sn).get()));
  EXPECT_EQ(err_.data(), "");
  // A word in between: the verb's usage check prints the page instead.
  r = Run("sessions", {"new", "foo", "--help"});
  EXPECT_TRUE(r.handled);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(out_.data(), RenderVerbHelp(sn, NewVerbFlagSet(sn).get()));
  // Every pass checks usage first, so a bad value stops the first pass.
  r = Run("sessions", {"new", "--cols=abc"});
  EXPECT_TRUE(r.handled);
  EXPECT_EQ(r.code, 2);
  EXPECT_THAT(err_.data(), StartsWith(Prog() + ": sessions new: invalid value \"abc\" for flag -cols: parse error\n\n"));
  // A reach group: its page for no words, an unknown sub-verb fails.
  r = Run("message", {});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.handled);
  EXPECT_EQ(page_.data(), verb_kit::RenderVerbHelp(HelpNode({"message"}), nullptr));
  r = Run("harness", {"zap"});
  EXPECT_EQ(r.code, 2);
  EXPECT_THAT(err_.data(), StartsWith(Prog() + ": harness: unknown subcommand \"zap\"\n\n" + Prog() + " harness — "));
  r = Run("lock-passphrase", {"extra"});
  EXPECT_EQ(r.code, 2);
  EXPECT_THAT(err_.data(), StartsWith(Prog() + ": lock-passphrase: unexpected argument(s): extra\n\n"));
  r = Run("version", {"extra"});
  EXPECT_EQ(r.code, 2);
  r = Run("docs", {"extra"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(err_.data(), Prog() + ": docs: unexpected argument(s): extra\n\n" +
                             verb_kit::RenderVerbHelp(HelpNode({"docs"}), nullptr));
}

TEST_F(Dispatch, TheSSHSubVerbsRunInTheFirstPass) {
  vantel::testing::TempDir home;
  vantel::testing::ScopedEnv env("HOME", home.path());
  DispatchResult r = Run("ssh", {});
  EXPECT_TRUE(r.handled);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(page_.data(), verb_kit::RenderVerbHelp(HelpNode({"ssh"}), nullptr));
  r = Run("ssh", {"list"});
  EXPECT_TRUE(r.handled);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(page_.data(), "HOST  ADDRESS  SOCKET\n");
  EXPECT_EQ(err_.data(), "");
  // Any other word is a host to attach to over ssh.
  EXPECT_FALSE(Run("ssh", {"prod"}).handled);
  EXPECT_FALSE(Run("ssh", {"prod"}, true).handled);
}

// A raise outside a harness is the first pass's own, read before any
// configuration; the sub-verbs wait for the second.
TEST_F(Dispatch, NotifyRaisesInTheFirstPass) {
  DispatchResult raise = Run("notify", {"done"});
  EXPECT_TRUE(raise.handled);
  EXPECT_EQ(raise.code, 1);
  EXPECT_EQ(err_.data(), Prog() + " notify: not inside a " + Prog() + " session\n");
  const Words good[] = {
      {"list", "alice@local/w2"},
      {"push", "alice@local/w2", "answered", "--ref", "2025-03-01-login"},
      {"watch"},
      {"follow", "alice@local/w2"},
      {"latest", "session.state"},
      {"topics"},
      {"publish", "project.state", "--subject", "2025-03-01-login", "state=answered"},
  };
  for (const Words& line : good) {
    DispatchResult first = Run("notify", line);
    EXPECT_FALSE(first.handled) << line.front();
    EXPECT_EQ(err_.data(), "") << line.front();
  }
}

TEST_F(Dispatch, NotifyInsideAHarnessWaitsForTheSecondPass) {
  vantel::testing::ScopedEnv sid("VANTEL_SID", std::string(32, 'a'));
  vantel::testing::ScopedEnv harness("VANTEL_HARNESS", "2025-01-02-proj/worker");
  EXPECT_TRUE(verb_kit::InsideHarness());
  EXPECT_FALSE(Run("notify", {"done"}).handled);
  vantel::testing::ScopedEnv bad("VANTEL_SID", "not-a-sid");
  EXPECT_FALSE(verb_kit::InsideHarness());
  EXPECT_TRUE(Run("notify", {"done"}).handled);
}

}  // namespace
}  // namespace cmd_dispatch_test
}  // namespace vantel::cmd
