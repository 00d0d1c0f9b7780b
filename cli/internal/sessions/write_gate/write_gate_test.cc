#include "cli/internal/sessions/write_gate/write_gate.h"

#include <gtest/gtest.h>

#include <functional>

namespace vantel::write_gate {
namespace write_gate_test {
namespace {

void Into(Gate& g, State st) {
  Writer w;
  w.device = "lap";
  switch (st) {
    case State::kWriting:
      break;
    case State::kViewing:
      g.Demote(w);
      break;
    case State::kAsking:
      g.Demote(w);
      g.Admit();
      break;
    case State::kTakePending:
      g.Demote(w);
      g.Pend();
      break;
  }
}

// The whole transition table: each operation from each state.
TEST(GateTest, Transitions) {
  struct Case {
    const char* op;
    std::function<int(Gate&)> run;  // the result, -1 when there is none
    State from;
    State to;
    int result;
  };
  auto demote = [](Gate& g) { return g.Demote(Writer{.device = "desk"}) ? 1 : 0; };
  auto grant = [](Gate& g) { return g.Grant() ? 1 : 0; };
  auto admit = [](Gate& g) {
    auto [pass, asked] = g.Admit();
    return (pass ? 2 : 0) + (asked ? 1 : 0);
  };
  auto decline = [](Gate& g) {
    g.Decline();
    return -1;
  };
  auto pend = [](Gate& g) { return g.Pend() ? 1 : 0; };
  auto settle = [](Gate& g) {
    g.Settle();
    return -1;
  };
  using S = State;
  const Case cases[] = {
      {"demote", demote, S::kWriting, S::kViewing, 1},
      {"demote", demote, S::kViewing, S::kViewing, 0},
      {"demote", demote, S::kAsking, S::kAsking, 0},
      {"demote", demote, S::kTakePending, S::kTakePending, 0},
      {"grant", grant, S::kWriting, S::kWriting, 0},
      {"grant", grant, S::kViewing, S::kWriting, 1},
      {"grant", grant, S::kAsking, S::kWriting, 1},
      {"grant", grant, S::kTakePending, S::kWriting, 1},
      {"admit", admit, S::kWriting, S::kWriting, 2},
      {"admit", admit, S::kViewing, S::kAsking, 1},
      {"admit", admit, S::kAsking, S::kAsking, 0},
      {"admit", admit, S::kTakePending, S::kTakePending, 0},
      {"decline", decline, S::kWriting, S::kWriting, -1},
      {"decline", decline, S::kViewing, S::kViewing, -1},
      {"decline", decline, S::kAsking, S::kViewing, -1},
      {"decline", decline, S::kTakePending, S::kTakePending, -1},
      {"pend", pend, S::kWriting, S::kWriting, 0},
      {"pend", pend, S::kViewing, S::kTakePending, 1},
      {"pend", pend, S::kAsking, S::kTakePending, 1},
      {"pend", pend, S::kTakePending, S::kTakePending, 0},
      {"settle", settle, S::kWriting, S::kWriting, -1},
      {"settle", settle, S::kViewing, S::kViewing, -1},
      {"settle", settle, S::kAsking, S::kViewing, -1},
      {"settle", settle, S::kTakePending, S::kViewing, -1},
  };
  for (const Case& c : cases) {
    Gate g;
    Into(g, c.from);
    ASSERT_EQ(g.state(), c.from);
    EXPECT_EQ(c.run(g), c.result) << c.op << " from " << static_cast<int>(c.from);
    EXPECT_EQ(g.state(), c.to) << c.op << " from " << static_cast<int>(c.from);
  }
}

TEST(GateTest, DemoteRecordsTheWriterInEveryStateAndGrantKeepsIt) {
  Gate g;
  EXPECT_EQ(g.writer(), Writer{});
  EXPECT_TRUE(g.Demote(Writer{.device = "lap"}));
  EXPECT_FALSE(g.Demote(Writer{.device = "desk"}));
  EXPECT_EQ(g.writer().device, "desk");
  EXPECT_TRUE(g.Grant());
  EXPECT_EQ(g.writer().device, "desk");
}

TEST(GateTest, SecondAdmitOfAViewerAsksNothing) {
  Gate g;
  Into(g, State::kViewing);
  EXPECT_EQ(g.Admit(), std::make_pair(false, true));
  EXPECT_EQ(g.Admit(), std::make_pair(false, false));
  EXPECT_EQ(g.state(), State::kAsking);
}

TEST(WriterTest, Texts) {
  struct Case {
    Writer w;
    std::string label, source, relay, route, origin, origin_detail, kind_text;
  };
  const Case cases[] = {
      {{}, "another device", "another device", "", "", "", "", ""},
      {{.device = "lap", .kind = "tui"}, "lap (tui)", "lap (tui)", "", "", "", "", "tui"},
      // A route alone does not make a source.
      {{.device = "lap", .kind = "tui", .via = "ssh"}, "lap (tui)", "lap (tui)", "", "ssh", "", "", "tui"},
      {{.device = "lap", .kind = "tui", .via = "ssh", .origin_name = "build"},
       "lap (tui)", "lap (tui, via ssh) from build", "", "ssh", "build", "build", "tui"},
      {{.device = "lap", .name = "Laptop", .version = "1.2"},
       "Laptop", "Laptop", "", "", "", "", "1.2"},
      {{.device = "d", .kind = "app", .version = "3.0", .relay_face = "eu1"},
       "d (app)", "d (app, via relay eu1 (reported))", "relay eu1 (reported)", "relay eu1 (reported)", "", "",
       "app 3.0"},
      {{.device = "d", .via = "ssh", .relay_id = "r1", .relay_face = "eu1"},
       "d", "d (via relay r1/eu1 (reported))", "relay r1/eu1 (reported)", "relay r1/eu1 (reported)", "", "", ""},
      {{.device = "d", .origin_sid = "0123456789ab"},
       "d", "d from 01234567", "", "", "01234567", "0123456789ab", ""},
      {{.device = "d", .origin_sid = "s", .origin_name = "n", .origin_gateway = "g"},
       "d", "d from n", "", "", "n", "n · s · g", ""},
      // Escapes from outside never reach a text.
      {{.device = "x\x1b[2Jy", .kind = "t\x07"}, "x?[2Jy (t?)", "x?[2Jy (t?)", "", "", "", "", "t?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(c.w.Label(), c.label);
    EXPECT_EQ(c.w.Source(), c.source);
    EXPECT_EQ(c.w.Relay(), c.relay);
    EXPECT_EQ(c.w.Route(), c.route);
    EXPECT_EQ(c.w.Origin(), c.origin);
    EXPECT_EQ(c.w.OriginDetail(), c.origin_detail);
    EXPECT_EQ(c.w.KindText(), c.kind_text);
  }
}

TEST(WriterTest, FromRecords) {
  protocol::SessionWriter rec;
  rec.device = "lap";
  rec.fp = "SHA256:x";
  rec.kind = "tui";
  rec.via = "ssh";
  rec.label = "Laptop";
  rec.version = "0.9";
  rec.client_ip = "10.0.0.2";
  rec.relay = protocol::SessionRelay{"r1", "eu1"};
  rec.origin = protocol::SessionOrigin{"sid1", "gw", "gwfp", "build"};
  rec.mode = "write";
  const Writer want{"lap", "tui", "Laptop", "SHA256:x", "0.9", "ssh", "10.0.0.2", "r1", "eu1", "sid1", "build", "gw",
                    "gwfp"};
  EXPECT_EQ(FromSessionWriter(rec), want);
  EXPECT_EQ(FromSessionWriter(std::nullopt), Writer{});

  protocol::SessionTake take;
  take.device = "lap";
  take.label = "Laptop";
  take.since = 5;
  take.relay = protocol::SessionRelay{"r1", ""};
  EXPECT_EQ(FromSessionTake(take), (Writer{.device = "lap", .name = "Laptop", .relay_id = "r1"}));

  rec.device = "l\x1b" "ap";
  const protocol::SessionWriter clean = CleanSource(rec);
  EXPECT_EQ(clean.device, "l?ap");
  EXPECT_EQ(clean.mode, "");
  ASSERT_TRUE(clean.origin.has_value());
  EXPECT_EQ(clean.origin->name, "build");
}

protocol::SessionInfo Listed(std::string fp, std::string kind) {
  protocol::SessionInfo info;
  info.connections.push_back({});
  info.writer = protocol::SessionWriter{};
  info.writer->device = "lap";
  info.writer->fp = std::move(fp);
  info.writer->kind = std::move(kind);
  return info;
}

TEST(ResolveTest, WhoWrites) {
  struct Case {
    std::string self_fp, self_kind, fp, kind;
    bool other, ok;
  };
  const Case cases[] = {
      {"F", "tui", "F", "tui", false, true},
      {"", "tui", "F", "tui", true, true},
      {"F", "tui", "F", "app", true, true},
      {"F", "cli", "F", "cli", true, true},
      {"F", "tui", "G", "tui", true, true},
      {"F", "tui", "", "tui", false, false},
  };
  for (const Case& c : cases) {
    const Resolved r = Resolve(c.self_fp, c.self_kind, Listed(c.fp, c.kind));
    EXPECT_EQ(r.other, c.other) << c.self_fp << c.self_kind << c.fp << c.kind;
    EXPECT_EQ(r.ok, c.ok) << c.self_fp << c.self_kind << c.fp << c.kind;
  }
  protocol::SessionInfo no_conn = Listed("F", "tui");
  no_conn.connections.clear();
  EXPECT_FALSE(Resolve("G", "tui", no_conn).ok);
}

TEST(ResolveTest, Pane) {
  auto [w, ok] = ResolvePane("F", "tui", false, Listed("F", "tui"));
  EXPECT_TRUE(ok);
  EXPECT_EQ(w, Writer{.device = "another pane"});
  std::tie(w, ok) = ResolvePane("F", "tui", false, Listed("G", "tui"));
  EXPECT_TRUE(ok);
  EXPECT_EQ(w.device, "lap");
  std::tie(w, ok) = ResolvePane("F", "tui", true, Listed("G", "tui"));
  EXPECT_FALSE(ok);
  EXPECT_EQ(w, Writer{});
}

TEST(TextsTest, Lines) {
  const Writer w{.device = "lap", .kind = "tui", .via = "ssh", .origin_name = "build"};
  EXPECT_EQ(WaitingLine(100, 90, w), "waiting for lap to finish… (Esc cancels) · idle in 10s");
  EXPECT_EQ(WaitingLine(100, 100, w), "waiting for lap to finish… (Esc cancels)");
  EXPECT_EQ(ConfirmPrompt(w), "take write from lap (tui)? (y/n)");
  EXPECT_EQ(ReadOnlyNotice(w), "view mode — lap (tui, via ssh) from build writes");

  protocol::SessionTakeLogEntry e;
  e.how = "take";
  e.by.device = "lap";
  e.by.kind = "tui";
  EXPECT_EQ(TakeEntryText(e), "take  lap (tui)");
  e.from = protocol::SessionWriter{};
  e.from->device = "desk";
  EXPECT_EQ(TakeEntryText(e), "take  lap (tui)  (was desk)");
}

TEST(TextsTest, Panels) {
  using Opts = std::vector<std::pair<std::string, std::string>>;
  const Writer w{.device = "lap", .kind = "tui"};
  struct Case {
    Panel got, want;
  };
  const Case cases[] = {
      {TakePanel(w),
       {"take write from lap (tui)?", "lap (tui) goes to view mode and can ask for it back.", "", "",
        "←/→ ⏎ · y/n · Esc no", "←/→ ⏎ · y/n", Opts{{"y", "take"}, {"n", "watch"}}, 0}},
      {TakeRequestPanel("desk\x1b", 12),
       {"desk? wants to take over this session", "", "accepts in 12s", "12s", "←/→ ⏎ · y/n · Esc refuses",
        "←/→ ⏎ · y/n", Opts{{"y", "accept"}, {"n", "refuse"}}, 1}},
      {JoinRequestPanel("desk", 3),
       {"desk (viewer) wants to watch this session", "", "stays pending in 3s", "3s", "←/→ ⏎ · y/n · Esc refuses",
        "←/→ ⏎ · y/n", Opts{{"y", "approve"}, {"n", "refuse"}}, 1}},
      {GiveUpPanel("desk", "app"),
       {"desk (app) wants to write — give it up?", "", "", "", "←/→ ⏎ · y/n · Esc keeps writing", "←/→ ⏎ · y/n",
        Opts{{"y", "give it up"}, {"n", "keep writing"}}, 0}},
      {WaitingPanel(50, 45, w),
       {"waiting for lap to finish…", "", "idle in 5s", "5s", "Esc cancels", "Esc", Opts{{"Esc", "cancel"}}, 0}},
      {WaitingPanel(50, 50, w),
       {"waiting for lap to finish…", "", "", "", "Esc cancels", "Esc", Opts{{"Esc", "cancel"}}, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.want.title;
}

}  // namespace
}  // namespace write_gate_test
}  // namespace vantel::write_gate
