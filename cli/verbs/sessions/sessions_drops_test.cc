// sessions drops over log trees written by the test: the client's under
// $VANTEL_STATE_DIR/logs, the relay daemon's under <home>/logs/conn/<day>/
// beside the transport socket, plain and gzip (two members).
#include "cli/verbs/sessions/sessions_drops.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/io.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"

namespace vantel::verbs::sessions {

using vantel::verb_kit::testing::InChannel;
namespace sessions_drops_test {
namespace {

// One gzip member of data.
std::string GzipMember(const std::string& data) {
  // The same 16 + MAX_WBITS as in LogSource makes deflate write a gzip header and trailer.
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound plus some spare room lets one Z_FINISH call take everything; the Z_STREAM_END
  // check below proves that it did.
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  // next_in may be declared without const, hence the cast; deflate only reads through it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.erase(static_cast<std::size_t>(z.total_out));  // erase: no fill the optimiser can misjudge
  deflateEnd(&z);
  return out;
}

// Builds one log line with its newline. Values are pasted in as they are, so callers write JSON
// escapes themselves, and rest must begin with a comma. The JSON tests compare output with these
// bytes, so key order and spacing matter.
std::string Line(const std::string& ts, const std::string& comp, const std::string& event, const std::string& sid,
                 const std::string& rest = "") {
  return R"({"ts":")" + ts + R"(","comp":")" + comp + R"(","event":")" + event + R"(","sid":")" + sid + "\"" + rest +
         "}\n";
}

// Gives each test a temporary folder with both log trees and points the environment at them. The
// relay's tree is found through the socket path: q/sockets/transport.sock leads to q/logs. Run
// sets the time to 2026-12-16 12:00 UTC, so the default cutoff is 12:00 the day before.
class Drops : public ::testing::Test {
 protected:
  void SetUp() override {
    verb_kit::testing::EnsureTree();
    // MkdirAll gives back an error that is true when set, so ASSERT_FALSE means it worked.
    ASSERT_FALSE(base::MkdirAll(client_dir_, 0700));
    ASSERT_FALSE(base::MkdirAll(day_dir_, 0700));
    ASSERT_FALSE(base::MkdirAll(t_.Join("q/sockets"), 0700));
  }
  void Write(const std::string& path, const std::string& data) { ASSERT_FALSE(base::WriteFile(path, data, 0600)); }

  // The logs of the golden report.
  void WriteFixture() {
    // aaaa1111 is closed 3 s before its drop, fails one attach and succeeds 1.25 s after the drop.
    // "not json" is the one malformed line; the blank line after it must not count. bbbb2222 and
    // cccc3333 drop 15 s apart and share an episode, and the escape character in a cause checks
    // that the text report cleans it.
    Write(client_dir_ + "/conn-2026-12-16.log",
          Line("2026-12-16T10:00:00Z", "attach", "closed", "aaaa1111", R"(,"cause":"idle_timeout")") +
              Line("2026-12-16T10:00:03Z", "attach", "drop", "aaaa1111", R"(,"cause":"peer_eof")") +
              Line("2026-12-16T10:00:03.5Z", "attach", "attach", "aaaa1111", R"(,"ok":false)") +
              Line("2026-12-16T10:00:04.25Z", "attach", "attach", "aaaa1111", R"(,"ok":true)") +
              "not json\n\n" +
              Line("2026-12-16T11:00:00Z", "attach", "drop", "bbbb2222", R"(,"cause":"tcp_error\u001b[31m")") +
              Line("2026-12-16T11:00:15Z", "attach", "drop", "cccc3333"));
    // A rotated file of the cutoff's day is read; a file of the day before
    // is never opened (its malformed line would count).
    Write(client_dir_ + "/conn-2026-12-15.log.1",
          Line("2026-12-15T11:00:00Z", "attach", "drop", "eeee5555") +
              Line("2026-12-15T13:00:00Z", "attach", "drop", "dddd4444", R"(,"cause":"peer_eof")"));
    Write(client_dir_ + "/conn-2026-12-14.log", "not json\n");
    // The reconnect line sits in the second member, so it reaches the report only if reading goes
    // on past the end of the first.
    Write(day_dir_ + "/file-0a.log.gz",
          GzipMember(Line("2026-12-16T09:00:00Z", "cli-daemon", "started", "")) +
              GzipMember(Line("2026-12-16T11:00:05Z", "cli-daemon", "carrier", "",
                              R"(,"action":"reconnect","cause":"relay lost")")));
    // Capital hexadecimal digits: not a carrier file.
    Write(day_dir_ + "/file-0A.log", Line("2026-12-15T13:00:01Z", "cli-daemon", "carrier", "", R"(,"action":"x")"));
  }

  struct Out {
    int code;
    std::string out, err;
  };
  // Runs the verb at the set time with an empty socket argument, so the transport socket comes
  // from the environment. The report is collected in out, and usage failures show up in err.
  Out Run(const std::vector<std::string>& args) {
    base::StringWriter out, err;
    verb_kit::ScopedStdio stdio(&out, &err);
    base::Result<base::Time> now = base::ParseRFC3339("2026-12-16T12:00:00Z");
    int code = SessionsDropsAt(args, "", out, *now);
    return {code, out.data(), err.data()};
  }

  // Has to stay ahead of the members below: they build their paths from it, and members are
  // initialised in the order they are declared.
  vantel::testing::TempDir t_;
  std::string client_dir_ = t_.Join("state/logs");
  std::string day_dir_ = t_.Join("q/logs/conn/2026-12-16");
  vantel::testing::ScopedEnv home_{"HOME", t_.path()};
  vantel::testing::ScopedEnv state_{"VANTEL_STATE_DIR", t_.Join("state")};
  vantel::testing::ScopedEnv sock_{"QUILLANE_TRANSPORT_SOCK", t_.Join("q/sockets/transport.sock")};
};

// Covers the three kinds of verdict. dddd4444 stays unexplained because the relay line one second
// after its drop is in file-0A.log, which is not read. The relay line at 11:00:05 comes after
// bbbb2222's drop and still explains it. The dash in the last row takes one column although it is
// three bytes long, so the rows line up.
TEST_F(Drops, TheReportGivesOneVerdictPerEpisode) {
  WriteFixture();
  Out r = Run({});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            InChannel("connection drops since 2026-12-15 12:00:00 UTC\n"
            "client log: 1 malformed line skipped\n"
            "\n"
            "2026-12-15 13:00:00 UTC  1 session  the carrier log had nothing to say\n"
            "  dddd4444  peer_eof  no reattach in the log\n"
            "\n"
            "2026-12-16 10:00:03 UTC  1 session  ravudid closed it: idle_timeout\n"
            "  aaaa1111  peer_eof  back after 1.3s\n"
            "\n"
            "2026-12-16 11:00:00 UTC  2 sessions  carrier reconnect: relay lost\n"
            "  bbbb2222  tcp_error?[31m  no reattach in the log\n"
            "  cccc3333  —               no reattach in the log\n"));
}

TEST_F(Drops, JSONPrintsTheMergedLinesAndSidNarrowsToTheEpisodesOfTheSession) {
  WriteFixture();
  Out all = Run({"--json"});
  EXPECT_EQ(all.code, 0);
  // The nine are four lines of aaaa1111, one each of bbbb2222, cccc3333 and dddd4444, and two from
  // the relay. Splitting at the last newline adds an empty tenth.
  std::vector<std::string> lines = base::strings::Split(all.out, "\n");
  // Nine events (eeee5555's drop is older than the cutoff) and the last newline.
  ASSERT_EQ(lines.size(), 10u) << all.out;
  EXPECT_NE(lines[0].find("dddd4444"), std::string::npos);
  EXPECT_NE(lines[1].find(R"("event":"started")"), std::string::npos);
  EXPECT_EQ(lines[6], R"({"ts":"2026-12-16T11:00:00Z","comp":"attach","event":"drop","sid":"bbbb2222","cause":"tcp_error\u001b[31m"})");

  // cccc3333 is printed because it shares bbbb2222's episode, and the two relay lines because
  // their sid is empty. aaaa1111 and dddd4444 belong to other episodes and are gone.
  Out some = Run({"--json", "--sid", "bbbb"});
  EXPECT_EQ(some.out,
            Line("2026-12-16T09:00:00Z", "cli-daemon", "started", "") +
                R"({"ts":"2026-12-16T11:00:00Z","comp":"attach","event":"drop","sid":"bbbb2222","cause":"tcp_error\u001b[31m"})"
                "\n" +
                Line("2026-12-16T11:00:05Z", "cli-daemon", "carrier", "", R"(,"action":"reconnect","cause":"relay lost")") +
                Line("2026-12-16T11:00:15Z", "attach", "drop", "cccc3333"));
  // The filter keeps an episode whole, so asking for cccc still shows two sessions.
  Out text = Run({"--sid", "cccc"});
  EXPECT_NE(text.out.find("2 sessions  carrier reconnect"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("aaaa1111"), std::string::npos) << text.out;
  // No session matches, yet the count stays at nine, as events are counted before grouping and
  // filtering.
  Out none = Run({"--sid", "zz"});
  EXPECT_NE(none.out.find("\nno drops touching session zz since 2026-12-15 12:00:00 UTC (9 events read).\n"),
            std::string::npos)
      << none.out;
}

TEST_F(Drops, MissingAndUnreadableLogsAreNotedAndTheRestIsRead) {
  // The relay's tree is gone while the client's folder exists but is empty. Only the first earns a
  // note.
  ASSERT_FALSE(base::RemoveAll(t_.Join("q/logs")));
  {
    Out r = Run({});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "connection drops since 2026-12-15 12:00:00 UTC\n"
                     "carrier log: absent (" + t_.Join("q/logs") + ")\n"
                     "\nno connection events since 2026-12-15 12:00:00 UTC.\n");
  }
  ASSERT_FALSE(base::RemoveAll(t_.Join("state")));
  {
    // The socket's parent folder is not called sockets, so no log folder can be derived. That note
    // differs from the one for a folder that is derived but does not exist.
    vantel::testing::ScopedEnv sock("QUILLANE_TRANSPORT_SOCK", t_.Join("elsewhere/transport.sock"));
    Out r = Run({});
    EXPECT_EQ(r.out, "connection drops since 2026-12-15 12:00:00 UTC\n"
                     "client log: absent (" + client_dir_ + ")\n"
                     "carrier log: absent (the transport socket " + t_.Join("elsewhere/transport.sock") +
                     " has no quillane home beside it; name the logs with --logs)\n"
                     "\nno connection events since 2026-12-15 12:00:00 UTC.\n");
  }
  ASSERT_FALSE(base::MkdirAll(client_dir_, 0700));
  ASSERT_FALSE(base::MkdirAll(day_dir_, 0700));
  Write(client_dir_ + "/conn-2026-12-16.log", Line("2026-12-16T11:00:00Z", "attach", "drop", "ffff6666"));
  // The .gz name sends plain text through zlib, which fails on the header.
  Write(day_dir_ + "/file-01.log.gz", "this is no gzip");
  // One byte over the longest line allowed. This file fails too, but the note below names file-01,
  // the first error in name order.
  Write(day_dir_ + "/file-02.log", std::string(1024 * 1024 + 1, 'x') + "\n");
  Out r = Run({});
  // Log errors leave the exit code at 0.
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("carrier log: unreadable: " + day_dir_ + "/file-01.log.gz: gzip: "), std::string::npos) << r.out;
  // An error in the relay's tree counts as having no log to ask, although the folder is there. The
  // client's drop is still reported.
  EXPECT_NE(r.out.find("1 session  no carrier log to ask\n  ffff6666  —  no reattach in the log\n"), std::string::npos)
      << r.out;
  // The --logs folder is read instead of the socket's.
  Out other = Run({"--logs", t_.Join("none")});
  EXPECT_NE(other.out.find("carrier log: absent (" + t_.Join("none") + ")\n"), std::string::npos) << other.out;
}

TEST_F(Drops, LinesOutOfTimeOrderAreGroupedInTimeOrderAndEveryEventCounts) {
  // The rotated file is read after the day's file but holds the earlier
  // drop; the reattach that ends it is in the day's file. Lines grouping
  // has no use for (an attempt, a failed attach, another relay event)
  // still count as read.
  Write(client_dir_ + "/conn-2026-12-16.log",
        Line("2026-12-16T10:00:01Z", "attach", "attempt", "s1") +
            Line("2026-12-16T10:00:01.5Z", "attach", "attach", "s1", R"(,"ok":false)") +
            Line("2026-12-16T10:00:02Z", "attach", "attach", "s1", R"(,"ok":true)"));
  Write(client_dir_ + "/conn-2026-12-16.log.1", Line("2026-12-16T10:00:00Z", "attach", "drop", "s1"));
  // These lines are out of order within one file. The one 2 s before the drop gives the verdict,
  // not the one 9 s after it, though that one is read first.
  Write(day_dir_ + "/file-00.log", Line("2026-12-16T10:00:09Z", "cli-daemon", "carrier", "", R"(,"action":"late")") +
                                       Line("2026-12-16T09:59:58Z", "cli-daemon", "carrier", "", R"(,"action":"near")") +
                                       Line("2026-12-16T10:00:00Z", "cli-daemon", "started", ""));
  Out r = Run({});
  EXPECT_EQ(r.code, 0) << r.err;
  // The failed attach at 10:00:01.5 does not end the outage; the successful one at 10:00:02 does,
  // hence 2s.
  EXPECT_EQ(r.out,
            "connection drops since 2026-12-15 12:00:00 UTC\n"
            "\n"
            "2026-12-16 10:00:00 UTC  1 session  carrier near\n"
            "  s1  —  back after 2s\n");
  Out none = Run({"--sid", "zz"});
  // Three lines from the day's file, one from the rotated file and three from the relay make
  // seven, although grouping uses fewer.
  EXPECT_NE(none.out.find("(7 events read)"), std::string::npos) << none.out;
  // The JSON form has the same time order; a carrier line at the drop's
  // time comes after the client's.
  Out json = Run({"--json"});
  std::vector<std::string> order;
  for (const std::string& l : base::strings::Split(json.out, "\n")) {
    // 17 skips the 6 characters of "ts":" and the 11 of the date and its T. The next 8 are the
    // time without its fraction, so 10:00:01 and 10:00:01.5 both read as 10:00:01.
    if (!l.empty()) order.push_back(l.substr(l.find(R"("ts":")") + 17, 8));  // the time of day
  }
  EXPECT_EQ(order, (std::vector<std::string>{"09:59:58", "10:00:00", "10:00:00", "10:00:01", "10:00:01", "10:00:02",
                                             "10:00:09"}))
      << json.out;
  EXPECT_NE(json.out.find(R"("event":"drop","sid":"s1"})" "\n" R"({"ts":"2026-12-16T10:00:00Z","comp":"cli-daemon")"),
            std::string::npos)
      << json.out;
}

TEST(MergeByTime, IsAStableSortOfBothLogsJoined) {
  const base::Time t0 = base::Time::Date(2026, 12, 16, 10, 0, 0);
  // Makes events from pairs of seconds after t0 and a label; the label is kept in kind so that the
  // result can be compared as a list of names.
  auto events = [&](std::vector<std::pair<int, std::string>> at_kind) {
    std::deque<conn_episode::Event> out;
    for (auto& [s, k] : at_kind) {
      conn_episode::Event e;
      e.at = t0.Add(s * base::kSecond);
      e.kind = k;
      out.push_back(e);
    }
    return out;
  };
  struct Case {
    std::vector<std::pair<int, std::string>> first, second;
    std::vector<std::string> want;
  };
  // The last case, traced: the first log sorts to y, w at 1 s and x, z at 5 s, each pair in its
  // own order, and q, also at 5 s, follows because it is from the second log.
  const std::vector<Case> cases = {
      {{}, {}, {}},
      {{{1, "a"}, {2, "b"}}, {}, {"a", "b"}},
      {{}, {{2, "b"}, {1, "a"}}, {"a", "b"}},
      {{{1, "a"}, {3, "c"}}, {{2, "b"}, {4, "d"}}, {"a", "b", "c", "d"}},
      // Ties: the first log's before the second's, each in its own order.
      {{{1, "a1"}, {1, "a2"}}, {{1, "b1"}, {0, "b0"}, {1, "b2"}}, {"b0", "a1", "a2", "b1", "b2"}},
      {{{5, "x"}, {1, "y"}, {5, "z"}, {1, "w"}}, {{5, "q"}}, {"y", "w", "x", "z", "q"}},
  };
  for (const Case& c : cases) {
    // Named variables, because MergeByTime returns pointers into its arguments; temporaries could
    // be gone before the loop reads them.
    const std::deque<conn_episode::Event> first = events(c.first), second = events(c.second);
    std::vector<std::string> got;
    for (const conn_episode::Event* e : MergeByTime(first, second)) got.push_back(e->kind);
    EXPECT_EQ(got, c.want);
  }
}

TEST(RecoveryText, RoundsToTheNearestTenthHalfAway) {
  struct Case {
    const char* drop;
    const char* back;
    std::string want;
  };
  // 1.25 s and 1.249 s lie on the two sides of the rounding edge. An empty back leaves the
  // recovery unset.
  const std::vector<Case> cases = {
      {"2026-12-16T10:00:00Z", "2026-12-16T10:00:01.25Z", "back after 1.3s"},
      {"2026-12-16T10:00:00Z", "2026-12-16T10:00:01.249Z", "back after 1.2s"},
      {"2026-12-16T10:00:00Z", "2026-12-16T10:00:00.3Z", "back after 300ms"},
      {"2026-12-16T10:00:00Z", "2026-12-16T11:00:00Z", "back after 1h0m0s"},
      {"2026-12-16T10:00:00Z", "", "no reattach in the log"},
  };
  for (const Case& c : cases) {
    conn_episode::Drop d;
    d.event.at = *base::ParseRFC3339(c.drop);
    if (*c.back != '\0') {
      d.recovery = conn_episode::Event{};
      d.recovery->at = *base::ParseRFC3339(c.back);
    }
    EXPECT_EQ(RecoveryText(d), c.want) << c.back;
  }
}

TEST(CarrierLogDirFor, IsTheLogsFolderBesideTheSocketsFolder) {
  EXPECT_EQ(CarrierLogDirFor("/home/u/.quillane/cli/sockets/transport.sock"), "/home/u/.quillane/cli/logs");
  // Here the socket lies directly in a folder of another name, and in the next case there is no
  // folder at all; both give empty.
  EXPECT_EQ(CarrierLogDirFor("/run/user/1/quillane/transport.sock"), "");
  EXPECT_EQ(CarrierLogDirFor("transport.sock"), "");
}

TEST_F(Drops, AWrongFormIsAUsageFailure) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  // Both ages parse as durations and are then refused by the check for a positive one. Parsing
  // stops at the first word that is no flag, so the --json after extra is reported as a stray
  // argument too.
  const std::vector<Case> cases = {
      {{"--since", "0"}, InChannel("vantel: sessions drops: --since must be a positive age, got 0s")},
      {{"--since", "-1h"}, InChannel("vantel: sessions drops: --since must be a positive age, got -1h0m0s")},
      {{"extra"}, InChannel("vantel: sessions drops: unexpected argument(s): extra")},
      {{"extra", "--json"}, InChannel("vantel: sessions drops: unexpected argument(s): extra --json")},
  };
  for (const Case& c : cases) {
    Out r = Run(c.args);
    EXPECT_EQ(r.code, 2);
    // Only the first line is compared, so text printed after it does not matter here. The empty
    // out checks that no part of a report was written.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace sessions_drops_test
}  // namespace vantel::verbs::sessions
