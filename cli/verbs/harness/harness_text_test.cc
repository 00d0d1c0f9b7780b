// The harness verbs' texts and checks, and the copy of a stream, in-process.
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/io.h"
#include "base/unix_socket.h"
#include "cli/internal/sessions/exec_run/exec_run.h"
#include "cli/verbs/harness/harness_end.h"
#include "cli/verbs/harness/harness_env.h"
#include "cli/verbs/harness/harness_ls.h"
#include "cli/verbs/harness/harness_quota.h"
#include "cli/verbs/harness/harness_read.h"
#include "cli/verbs/harness/harness_start.h"
#include "cli/verbs/reach/reach_target.h"
#include "core/protocol/control.h"

namespace vantel::verbs::harness {
namespace harness_text_test {
namespace {

// Calls the harness verbs' parsing, checking and layout helpers directly, with no built program in
// between. The text tests compare whole strings, so wording, spacing and order are all held fixed.
// The stream tests join the test and CopyHarnessStream by a socket pair: the test writes chunks on
// the daemon's end, then the copy reads them from the other end and writes to a StringWriter. All
// chunks are sent before the copy starts, so one thread is enough while they fit in the socket's
// buffer.
TEST(HarnessText, ReadCountAndWaitStates) {
  EXPECT_EQ(*HarnessReadLines("all"), 10000);
  EXPECT_EQ(*HarnessReadLines("0"), 0);
  EXPECT_EQ(*HarnessReadLines("50"), 50);
  // The last word has twenty digits, more than int64_t can hold (at most 9223372036854775807), so
  // an overflow has to be refused like any non-number. "+3" is refused for its sign although its
  // value would do.
  for (const char* bad : {"-3", "ten", "", "+3", "99999999999999999999"}) {
    base::Result<int64_t> n = HarnessReadLines(bad);
    ASSERT_FALSE(n.ok()) << bad;
    EXPECT_EQ(n.error().Text(), "-n takes a count or all, not \"" + std::string(bad) + "\"");
  }
  struct Case {
    std::string states;
    base::Duration timeout;
    std::string error;  // "" for a valid pair
  };
  // Both ends of the range, 0 and 1h, are valid; 61 minutes and minus one second fall outside. The
  // list is split at commas and not trimmed: "exited," yields an empty second state, and "running,
  // exited" one that starts with a space, which the quotes in the error make visible.
  const Case cases[] = {
      {"", base::Duration(0), ""},
      {"running,exited", base::kHour, ""},
      {"", 61 * base::kMinute, "--timeout 1h1m0s is outside 0..1h0m0s"},
      {"", -base::kSecond, "--timeout -1s is outside 0..1h0m0s"},
      {"exited,", base::kSecond, R"(--state "" is not starting, running, exited or interrupted)"},
      {"running, exited", base::kSecond, R"(--state " exited" is not starting, running, exited or interrupted)"},
  };
  for (const Case& k : cases) {
    // A good result is turned into "", so one comparison covers both outcomes and an unexpected
    // error shows its text.
    base::Result<std::vector<std::string>> got = HarnessWaitStates(k.states, k.timeout);
    EXPECT_EQ(got.ok() ? std::string() : got.error().Text(), k.error) << k.states;
  }
  EXPECT_EQ(*HarnessWaitStates("running,exited", base::kSecond), (std::vector<std::string>{"running", "exited"}));
}

TEST(HarnessText, StartArguments) {
  using Argv = std::optional<std::vector<std::string>>;
  struct Case {
    bool acp;
    std::string agent;
    bool context;
    Argv argv;
    std::string problem;
  };
  // No `--`, nothing after it and an empty first word all count as no program. With --acp even a
  // bare `--` is refused, so nullopt and an empty vector must stay distinct. The row with --agent
  // and --context but no --acp breaks two rules and reports --agent, which is checked first.
  const Case cases[] = {
      {false, "", false, std::nullopt, "put the program after `--`"},
      {false, "", false, Argv(std::vector<std::string>{}), "put the program after `--`"},
      {false, "", false, Argv(std::vector<std::string>{""}), "put the program after `--`"},
      {false, "", false, Argv(std::vector<std::string>{"sh"}), ""},
      {true, "", false, Argv(std::vector<std::string>{"x"}), "--acp takes no program: drop the `--` and what follows"},
      {true, "", false, Argv(std::vector<std::string>{}), "--acp takes no program: drop the `--` and what follows"},
      {true, "claude", true, std::nullopt, ""},
      {false, "claude", true, Argv(std::vector<std::string>{"sh"}), "--agent needs --acp"},
      {false, "", true, Argv(std::vector<std::string>{"sh"}), "--context needs --acp"},
  };
  for (const Case& k : cases) EXPECT_EQ(HarnessStartArgvProblem(k.acp, k.agent, k.context, k.argv), k.problem);
  // Only the first `--` splits; the second is a word of the program's own and is passed on.
  auto [words, argv] = SplitAtDashDash({"--cwd", "/t", "p/n", "--", "sh", "--", "x"});
  EXPECT_EQ(words, (std::vector<std::string>{"--cwd", "/t", "p/n"}));
  EXPECT_EQ(argv, Argv(std::vector<std::string>{"sh", "--", "x"}));
  // nullopt, not an empty vector: HarnessStartArgvProblem would take the latter for a typed `--`
  // and refuse it with --acp.
  EXPECT_FALSE(SplitAtDashDash({"p/n"}).second.has_value());
}

TEST(HarnessText, AStartRequestTakesTheTerminalOrTheDefaultSize) {
  // Each variable answers with its own name, so a field shows which one it was read from. TERM
  // answers "dumb" to prove that the request's term does not come from the environment.
  auto env = [](const std::string& name) { return name == "TERM" ? std::string("dumb") : "v-" + name; };
  // An empty TermSize stands for output whose size could not be found, which brings in the 120 x
  // 40 default.
  reach::ScopedReachSeam<TermSizeFn> unsized(HarnessTermSize(), [] { return TermSize{}; });
  protocol::HarnessStartRequest none = HarnessStartRequestFor("p/n", "", {"sh"}, env);
  EXPECT_EQ(none.cols, 120);
  EXPECT_EQ(none.rows, 40);
  EXPECT_EQ(none.term, "xterm-256color");
  EXPECT_EQ(none.color_term, "v-COLORTERM");
  EXPECT_EQ(none.lang, "v-LANG");
  // Laid over the first seam in the same scope; the two are destroyed in reverse order, this one
  // first.
  reach::ScopedReachSeam<TermSizeFn> sized_seam(HarnessTermSize(),
                                               [] { return TermSize{.cols = 100, .rows = 30, .ok = true}; });
  protocol::HarnessStartRequest sized = HarnessStartRequestFor("p/n", "", {"sh"}, env);
  EXPECT_EQ(sized.cols, 100);
  EXPECT_EQ(sized.rows, 30);
}

TEST(HarnessText, QuotaCells) {
  EXPECT_EQ(QuotaCellText({"91%", true}), "91% !");
  EXPECT_EQ(QuotaCellText({"12%", false}), "12%");
  EXPECT_EQ(QuotaOtherText({}), "—");
  EXPECT_EQ(QuotaOtherText({{"opus 40%", true}, {"sonnet 2%", false}}), "opus 40% !, sonnet 2%");
  protocol::HarnessQuotaResponse empty{.box = "devbox", .user = "alice"};
  base::StringWriter out;
  // A base::Error is true when it holds a failure, so ASSERT_FALSE here asserts that the write
  // succeeded.
  ASSERT_FALSE(WriteHarnessQuota(out, base::Time::FromUnix(1700000000), empty));
  // With no harness the heading is still written, its columns only as wide as their own titles.
  EXPECT_EQ(out.data(), "alice@devbox · never updated\n  KIND  VIA  AUTH  5 H  WEEKLY  OTHER  NEXT RESET\n");

  // 2023-11-14T22:13:20Z is now: the data are 5 minutes old, the windows
  // reset in 90 minutes and in two days.
  protocol::HarnessQuotaResponse resp{.box = "devbox", .user = "alice", .updated_at = "2023-11-14T22:08:20Z"};
  resp.harnesses.push_back(protocol::HarnessQuota{
      .kind = "claude-code", .auth = "signed_in", .state = "ok",
      .windows = {{.kind = "five_hour", .name = "5h", .percent = 89.9, .resets_at = "2023-11-14T23:43:20Z"},
                  {.kind = "seven_day", .name = "7d", .percent = 10, .resets_at = "2023-11-16T22:13:20Z",
                   .severity = "critical"}}});
  base::StringWriter table;
  ASSERT_FALSE(WriteHarnessQuota(table, base::Time::FromUnix(1700000000), resp));
  // 89.9 is cut to 89%, not rounded up to 90%. The "!" follows the window's severity and not its
  // percentage: 10% has it and 89% does not. An empty via and the lack of other windows both show
  // as a dash.
  EXPECT_EQ(table.data(),
            "alice@devbox · updated 5m ago\n"
            "  KIND         VIA  AUTH       5 H  WEEKLY  OTHER  NEXT RESET\n"
            "  claude-code  —    signed in  89%  10% !   —      5h in 1h 30m · weekly in 2d\n");
  // The head line and the rows are gathered first and go out in a single write.
  EXPECT_EQ(table.writes(), 1);
}

TEST(HarnessText, ColumnsCountCodePoints) {
  const std::vector<std::vector<std::string>> rows = {{"éèê", "x", "last"}, {"abc", "—", "l"}};
  const std::vector<std::size_t> widths = ColumnWidths(rows);
  // In UTF-8 "éèê" is six bytes and "—" three, yet they count as 3 and 1. Widths taken from bytes
  // would push the later columns out of line.
  EXPECT_EQ(widths, (std::vector<std::size_t>{3, 1, 4}));
  EXPECT_EQ(AlignRow(rows[0], widths), "éèê  x  last");
  // The last column is 4 wide because of "last", but "l" gets no padding: a row has no trailing
  // spaces.
  EXPECT_EQ(AlignRow(rows[1], widths), "abc  —  l");
}

// The copy of a stream: every chunk through the end chunk as a JSON line,
// nothing after it; a cancelled context's code before the read's result.
class CopyStream : public ::testing::Test {
 protected:
  // The test keeps the first end and plays the daemon. The StreamConn is given a ready-made Hello,
  // so the test sends only chunks.
  void SetUp() override {
    auto pair = base::SocketPair();
    ASSERT_TRUE(pair.ok());
    daemon_ = pair->first;
    stream_ = std::make_unique<harness_client::StreamConn>(pair->second, harness_client::Hello{});
  }
  void Send(const protocol::SessionSyncChunk& chunk) {
    ASSERT_FALSE(protocol::WriteControl(*daemon_, "harness.stream", 1, chunk));
  }
  std::shared_ptr<base::Conn> daemon_;
  std::unique_ptr<harness_client::StreamConn> stream_;
};

TEST_F(CopyStream, WritesEachChunkThroughTheEnd) {
  Send({.kind = "seed", .cols = 80, .rows = 24, .payload = base::json::Bytes("hi")});
  Send({.kind = "live", .offset = 2, .payload = base::json::Bytes("\x1b[1m")});
  Send({.kind = "end", .reason = "exited"});
  // Already waiting in the socket when the copy runs, so its absence from the output shows that
  // the copy stops at the end chunk and not for lack of data.
  Send({.kind = "live", .payload = base::json::Bytes("after")});
  base::StringWriter out;
  ASSERT_FALSE(CopyHarnessStream(base::Background(), *stream_, out));
  // Payloads are base64: "hi" becomes aGk=. Members that are zero or empty are left out, so the
  // seed has no offset.
  EXPECT_EQ(out.data(),
            "{\"kind\":\"seed\",\"cols\":80,\"rows\":24,\"payload\":\"aGk=\"}\n"
            "{\"kind\":\"live\",\"offset\":2,\"payload\":\"G1sxbQ==\"}\n"
            "{\"kind\":\"end\",\"reason\":\"exited\"}\n");
}

TEST_F(CopyStream, ADropOrAnErrorChunkEndsItWithAnError) {
  Send({.kind = "seed", .cols = 80, .rows = 24});
  Send({.kind = "error", .error = "harness not live"});
  base::StringWriter out;
  // The error chunk becomes the returned error, matched by its sentinel, and is not written as a
  // line.
  base::Error err = CopyHarnessStream(base::Background(), *stream_, out);
  EXPECT_TRUE(base::Is(err, harness_client::kErrHarnessNotLive)) << err.Text();
  EXPECT_EQ(out.data(), "{\"kind\":\"seed\",\"cols\":80,\"rows\":24}\n");
  // The connection now closes with no end chunk sent, which the copy must report as an error and
  // not as a normal end.
  ASSERT_FALSE(daemon_->Close());
  EXPECT_TRUE(CopyHarnessStream(base::Background(), *stream_, out));
}

TEST_F(CopyStream, AChunkReadAsTheSignalCameIsNotWritten) {
  Send({.kind = "seed", .cols = 80, .rows = 24});
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  // Cancelled before the copy starts, with a chunk already readable: this fixes the order of a
  // race that is otherwise down to timing. The code is 128 + 15 = 143, and it must win over the
  // chunk.
  cancel(exec_run::NewInterruptError(128 + SIGTERM));
  base::StringWriter out;
  base::Error err = CopyHarnessStream(ctx, *stream_, out);
  const auto* interrupt = base::As<exec_run::InterruptError>(err);
  ASSERT_NE(interrupt, nullptr) << err.Text();
  EXPECT_EQ(interrupt->code, 143);
  EXPECT_EQ(out.data(), "");
}

}  // namespace
}  // namespace harness_text_test
}  // namespace vantel::verbs::harness
