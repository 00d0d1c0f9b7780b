#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/internal/verb_support/verb_kit/cmd_help.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"

namespace vantel::verb_kit {
namespace cmd_verb_flags_test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::EnsureTree;
using testing::Prog;
using Words = std::vector<std::string>;

class VerbFlags : public ::testing::Test {
 protected:
  void SetUp() override { EnsureTree(); }
  base::StringWriter out_, err_;
  ScopedStdio stdio_{&out_, &err_};
};

TEST_F(VerbFlags, HoistFlags) {
  base::FlagSet fs("t");
  fs.Bool("json", false, "");
  fs.String("ssh", "", "");
  fs.String("n", "50", "");
  struct Case {
    Words in, out;
  };
  const Case cases[] = {
      {{"x", "--json"}, {"--json", "--", "x"}},
      {{"x", "--", "--json"}, {"--", "x", "--json"}},
      {{}, {"--"}},
      {{"--help", "x"}, {"--help", "--", "x"}},
      {{"x", "-h"}, {"-h", "--", "x"}},
      // A boolean flag never takes the next word.
      {{"--json", "x"}, {"--json", "--", "x"}},
      // A value flag takes the next word, even a dashed one.
      {{"a", "--ssh", "-weird", "b"}, {"--ssh", "-weird", "--", "a", "b"}},
      {{"--ssh=h", "a"}, {"--ssh=h", "--", "a"}},
      {{"-n", "all", "addr"}, {"-n", "all", "--", "addr"}},
      // Unknown dashed words and a lone dash stay positional.
      {{"--bogus", "-", "x"}, {"--", "--bogus", "-", "x"}},
      {{"---json"}, {"---json", "--"}},
      // A value flag with nothing after it stays last, with no separator.
      {{"x", "--ssh"}, {"--ssh"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HoistFlags(fs, c.in), c.out) << ::testing::PrintToString(c.in);
  }
}

TEST_F(VerbFlags, TrailingValueFlagNeedsAnArgument) {
  const CmdNode& n = HelpNode({"sessions", "stop"});
  auto fs = NewVerbFlagSet(n);
  ParseOutcome r = ParseVerbFlags(n, *fs, HoistFlags(*fs, {"x", "--ssh"}));
  EXPECT_TRUE(r.stop);
  EXPECT_EQ(r.code, 2);
  EXPECT_THAT(err_.data(), StartsWith(Prog() + ": sessions stop: flag needs an argument: -ssh\n\n" + Prog() +
                                      " sessions stop — "));
}

TEST_F(VerbFlags, ParseVerbFlags) {
  const CmdNode& n = HelpNode({"sessions", "new"});
  const std::string page = RenderVerbHelp(n, NewVerbFlagSet(n).get());
  struct Case {
    Words words;
    bool stop;
    int code;
    bool page_on_stdout;
    std::string err;  // the first line on stderr, "" for none
  };
  const Case cases[] = {
      {{"--cols", "90", "box"}, false, 0, false, ""},
      {{"--help", "x"}, true, 0, true, ""},
      {{"x", "--help"}, true, 0, true, ""},
      {{"--cols=abc"}, true, 2, false, "sessions new: invalid value \"abc\" for flag -cols: parse error"},
      {{"--launch=maybe"}, true, 2, false,
       "sessions new: invalid boolean value \"maybe\" for -launch: parse error"},
      {{"x", "--", "--json"}, false, 0, false, ""},
  };
  for (const Case& c : cases) {
    out_ = {};
    err_ = {};
    auto fs = NewVerbFlagSet(n);
    ParseOutcome r = ParseVerbFlags(n, *fs, HoistFlags(*fs, c.words));
    SCOPED_TRACE(::testing::PrintToString(c.words));
    EXPECT_EQ(r.stop, c.stop);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(out_.data(), c.page_on_stdout ? page : "");
    if (c.err.empty()) {
      EXPECT_EQ(err_.data(), "");
    } else {
      EXPECT_EQ(err_.data(), Prog() + ": " + c.err + "\n\n" + page);
    }
  }
}

TEST_F(VerbFlags, UsageFailAndStrayArgs) {
  const CmdNode& n = HelpNode({"docs"});
  EXPECT_EQ(StrayArgsFail(n, nullptr, {"a", "b"}), 2);
  EXPECT_EQ(err_.data(), Prog() + ": docs: unexpected argument(s): a b\n\n" + RenderVerbHelp(n, nullptr));
  err_ = {};
  EXPECT_EQ(UsageFail(HelpNode({"message"}), nullptr, "%s: unknown subcommand %q", "message", "zap"), 2);
  EXPECT_THAT(err_.data(), StartsWith(Prog() + ": message: unknown subcommand \"zap\"\n\n" + Prog() + " message — "));
  EXPECT_EQ(out_.data(), "");
}

}  // namespace
}  // namespace cmd_verb_flags_test
}  // namespace vantel::verb_kit
