/*
 * Pins the session rows byte for byte, with their widths, icons and small texts, under the text
 * and emoji glyph sets. The functions under test read the glyph set in use rather than take it as
 * an argument, so a test that depends on icons picks the set first. Expected lines are built from
 * literals and runs of blanks, so a column that moves by one cell fails.
 */
#include "cli/internal/sessions/session_row/session_row.h"

#include <gtest/gtest.h>

#include <limits>

#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/screen_text/text_width/text_width.h"
#include "core/attention/attention.h"
#include "core/protocol/session.h"

namespace vantel::session_row {
namespace session_row_test {
namespace {

class SessionRowTest : public ::testing::Test {
 protected:
  // The set in use outlives a test, so one that ends in text mode would otherwise change the icon
  // widths the next one sees.
  void TearDown() override { glyph::Use(glyph::For(glyph::ModeEmoji)); }
  static void Text() { glyph::Use(glyph::For(glyph::ModeText)); }
  static void Emoji() { glyph::Use(glyph::For(glyph::ModeEmoji)); }
};

std::string sp(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

RowCells Sample() {
  RowCells c;
  c.sid = "abcd1234";
  c.name = "web";
  c.status = "idle";
  c.last_output = "5m";
  c.created = "2h";
  c.attn_icon = "z";
  c.opened_icon = "T";
  c.conn_mark = "w";
  c.mine = true;
  c.local_id = "L1";
  c.device = "laptop";
  c.via = "ssh";
  c.size = "1K";
  c.viewers = 3;
  c.pty_version = "v0.4.7";
  c.older_holder = true;
  c.name_width = 12;
  return c;
}

TEST_F(SessionRowTest, TwoLinesByteForByte) {
  Text();
  auto [l1, l2] = Rows2(Sample());
  // In text mode the columns take 10 + 2 + 12 + 2 + 2 + 1 + 11 + 1 + 9 + 1 + 9 = 60 cells; the pty
  // cell adds 10 and the marks ^ and o two each, 74 in all.
  EXPECT_EQ(l1, "abcd1234" + sp(2) + sp(2) + "web" + sp(9) + sp(2) + "zT" + " " + "idle" + sp(7) + " " + sp(7) +
                    "5m" + " " + sp(7) + "2h" + " " + sp(3) + "v0.4.7" + " ^" + " o");
  // The nine blanks between route and size stand under the last-output age, which puts the size
  // under the creation age; nothing stands under the pty cell.
  EXPECT_EQ(l2, "L1" + sp(8) + sp(2) + "laptop" + sp(6) + sp(2) + "w " + " " + "ssh +3" + sp(5) + " " + sp(9) + " " +
                    sp(7) + "1K");
  // Every cell of line 2 sits under one of line 1; line 1 without its marks
  // is RowWidthFor wide.
  EXPECT_EQ(text_width::String(l1), RowWidthFor(12) + 4);
  EXPECT_EQ(text_width::String(l2), RowWidthFor(12) - 10);

  Emoji();
  RowCells c = Sample();
  c.attn_icon = glyph::Now().Rest;
  c.opened_icon = "";
  c.conn_mark = glyph::Now().Watched;
  auto [e1, e2] = Rows2(c);
  // Two-cell slots: a missing icon is two blanks.
  EXPECT_NE(e1.find("  " + glyph::Now().Rest + "   idle"), std::string::npos) << e1;
  EXPECT_NE(e2.find("  " + glyph::Now().Watched + "   ssh +3"), std::string::npos) << e2;
  // The older mark and the self mark together take six cells here, against four in text mode.
  EXPECT_EQ(text_width::String(e1), RowWidthFor(12) + 6);
}

TEST_F(SessionRowTest, Segments) {
  Text();
  RowCells c = Sample();
  c.mine = false;
  c.pty_version = "";
  RowSegments s = Segments(c);
  EXPECT_EQ(s.pty, "");  // no version and not mine: no pty cell
  EXPECT_EQ(s.self, "");
  c.mine = true;
  s = Segments(c);
  // The own connection draws the pty cell as blanks; the older mark needs a version.
  EXPECT_EQ(s.pty, sp(10));
  EXPECT_EQ(s.self, " o");
  c.mine = false;
  c.pty_version = "v0.3.0";
  c.older_holder = false;
  EXPECT_EQ(Segments(c).pty, sp(4) + "v0.3.0");
  EXPECT_EQ(PtyCell("v1"), sp(8) + "v1");
}

TEST_F(SessionRowTest, NameAndDeviceCells) {
  Text();
  const struct {
    std::string name;
    int f;
    std::string cell;
  } names[] = {
      {"abcdefghijkl", 12, "abcdefghijkl"},   // exactly f: unchanged
      {"abcdefghijklm", 12, "abcdefghijk…"},  // f + 1: f - 1 and an ellipsis
      {"", 12, "—" + sp(11)},
      {"café", 6, "café  "},  // padded by code points
      {"a", 0, "a" + sp(27)},  // 0 means 28
  };
  for (const auto& n : names) {
    RowCells c;
    c.name = n.name;
    c.name_width = n.f;
    c.sid = "x";
    std::string l1 = Rows2(c).first;
    // Byte offset 12 is the id column's 10 plus the gap of 2, which holds because the id is ASCII.
    // Lengths are bytes too, so cell.size() counts the ellipsis as three and é as two.
    EXPECT_EQ(l1.substr(12, n.cell.size()), n.cell) << n.name;
    EXPECT_EQ(l1.substr(12 + n.cell.size(), 2), "  ") << n.name;
  }
  EXPECT_EQ(CapName("abc", 0), "");
  // The ellipsis costs one place and the front gets the odd one: width 4 leaves three, two before
  // it and one after.
  EXPECT_EQ(CapMiddle("abcdefghijklm", 12), "abcdef…ijklm");  // 6, the ellipsis, 5
  EXPECT_EQ(CapMiddle("abcdefghijklm", 13), "abcdefghijklm");
  EXPECT_EQ(CapMiddle("abcdefghijklm", 5), "ab…lm");
  EXPECT_EQ(CapMiddle("abc", 0), "");
  EXPECT_EQ(CapMiddle("ü1234ü", 4), "ü1…ü");

  RowCells c;
  c.device = "abcdefghijklm";
  c.name_width = 12;
  // In bytes the cut name is 6 + 3 + 5 = 14 though it fills 12 cells; the last two are the gap.
  EXPECT_EQ(Rows2(c).second.substr(12, 14 + 2), "abcdef…ijklm  ");
  // An id longer than its column is not cut and pushes the line right.
  c.local_id = "local-record-1";
  EXPECT_EQ(Rows2(c).second.substr(0, 16), "local-record-1  ");
  EXPECT_EQ(LAlign("ab", 4), "ab  ");
  EXPECT_EQ(RAlign("ab", 4), "  ab");
  EXPECT_EQ(RAlign("abcdef", 4), "abcdef");
  // 界 is one code point but two cells, so a single blank fills three cells; padding by code points
  // would add two.
  EXPECT_EQ(PadCellsLeft("界", 3), " 界");
  EXPECT_EQ(PadCellsRight("界", 3), "界 ");
}

TEST_F(SessionRowTest, RouteAndViewers) {
  Text();
  // Word and count share 11 cells. An unknown word is left out while its count stays, and a known
  // word is kept whole at the count's expense.
  const struct {
    std::string via;
    int64_t viewers;
    std::string cell;
  } cases[] = {
      {"relay", 3, " +3" + sp(8)},    // not a route word
      {"ssh", 0, "ssh" + sp(8)},
      {"local", 2, "local +2" + sp(3)},
      {"quillane", 12, "quillane" + sp(3)},  // 4 + 8 > 11: the count goes
      {"quillane", 9, "quillane +9"},        // 3 + 8 fits
  };
  for (const auto& c : cases) {
    RowCells r;
    r.via = c.via;
    r.viewers = c.viewers;
    RowSegments s = Segments(r);
    EXPECT_EQ(s.route, c.cell) << c.via << c.viewers;
  }
}

TEST_F(SessionRowTest, NameWidthFor) {
  // Between its limits the name gets width - 68 in emoji mode and width - 64 in text mode: 100
  // gives 32 or 36. The smallest results are 12 and 15, and widths beyond 120 add nothing to 52
  // and 56.
  const struct {
    glyph::Mode mode;
    int width, want;
  } cases[] = {
      {glyph::ModeEmoji, 0, 28},   {glyph::ModeEmoji, -1, 28},  {glyph::ModeEmoji, 80, 12},
      {glyph::ModeEmoji, 100, 32}, {glyph::ModeEmoji, 120, 52}, {glyph::ModeEmoji, 400, 52},
      {glyph::ModeEmoji, 10, 12},  {glyph::ModeEmoji, 93, 25},  {glyph::ModeText, 0, 28},
      {glyph::ModeText, 100, 36},  {glyph::ModeText, 120, 56},  {glyph::ModeText, 500, 56},
      {glyph::ModeText, 1, 15},    {glyph::ModeText, 80, 16},
  };
  for (const auto& c : cases) {
    // Set for each case, since the icon slots, and with them the room left for the name, depend on
    // the set in use.
    glyph::Use(glyph::For(c.mode));
    EXPECT_EQ(NameWidthFor(c.width), c.want) << c.mode << " " << c.width;
  }
  Emoji();
  EXPECT_EQ(RowWidth(), 88);
  EXPECT_EQ(RowWidthFor(0), 88);
  EXPECT_EQ(RowWidthFor(12), 72);
  EXPECT_EQ(IconSectionWidth(), 4);
  Text();
  EXPECT_EQ(RowWidth(), 86);
  EXPECT_EQ(SlotWidth(), 1);
}

TEST_F(SessionRowTest, StatusTags) {
  attention::Attention working{.kind = "working", .progress = 100};
  attention::Attention working5{.kind = "working", .progress = 5};
  attention::Attention no_progress{.kind = "working"};
  attention::Attention question{.kind = "question", .progress = 50};
  // A percentage is added only for the working kind with a progress set, and only while the result
  // fits the 11 status cells; question has a progress too and adds nothing.
  const struct {
    std::string status;
    const attention::Attention* att;
    std::string want;
  } cases[] = {
      {"idle", &working, "idle 100%"},
      {"interrupted", &working5, "interrupted"},  // 14 cells: stays
      {"live", &working5, "live 5%"},
      {"live", &no_progress, "live"},
      {"live", &question, "live"},
      {"live", nullptr, "live"},
      {"connect", &working5, "connect 5%"},    // 10 cells
      {"connecte", &working5, "connecte 5%"},  // 11 cells: still below 12
      {"connected", &working5, "connected"},   // 12 cells: stays
  };
  for (const auto& c : cases) EXPECT_EQ(StatusText(c.status, c.att), c.want) << c.status;
  EXPECT_EQ(VudoTagged("idle", true), "idle · vudo");
  EXPECT_EQ(VudoTagged("connected", true), "connected");
  EXPECT_EQ(VudoTagged("idle", false), "idle");
  // StatusText runs first, so the percentage takes the room: 7 cells for "idle 5%" and 7 for the
  // tag make 14.
  EXPECT_EQ(VudoTagged(StatusText("idle", &working5), true), "idle 5%");  // the tag would not fit
}

TEST_F(SessionRowTest, HumanBytes) {
  // The unit follows from the raw count, before formatting. K drops the fraction, so 1048575 is
  // 1023K; M and above round to one decimal, so one byte short of 1.0G shows as 1024.0M.
  const struct {
    int64_t n;
    std::string want;
  } cases[] = {
      {0, "—"},
      {-5, "—"},
      {1, "1B"},
      {1023, "1023B"},
      {1024, "1K"},
      {1048575, "1023K"},
      {1048576, "1.0M"},
      {1572864, "1.5M"},
      {1073741823, "1024.0M"},
      {1073741824, "1.0G"},
      {1099511627776, "1.0T"},
      {int64_t{5} << 50, "5120.0T"},
      // Past 2^53 a count is garbage from the daemon, not a size.
      {kMaxShownBytes, "8192.0T"},
      {kMaxShownBytes + 1, "—"},
      {int64_t{8069739} << 40, "—"},
      {std::numeric_limits<int64_t>::max(), "—"},
      {std::numeric_limits<int64_t>::min(), "—"},
  };
  for (const auto& c : cases) EXPECT_EQ(HumanBytes(c.n), c.want) << c.n;
  const struct {
    int64_t at;
    bool shown;
  } times[] = {
      {0, false}, {-1, false}, {1, true}, {1'000'000, true}, {1'000'000 + 86'400, true},
      {1'000'000 + 86'401, false}, {std::numeric_limits<int64_t>::max(), false},
  };
  for (const auto& t : times) EXPECT_EQ(ShownTime(t.at, 1'000'000), t.shown) << t.at;
  protocol::SessionInfo info;
  info.disk_bytes = 2048;
  EXPECT_EQ(SessionSize(info), "2K");
  // Once above 0 the output count wins over the disk size, even when it is the smaller number.
  info.output_bytes = 10;
  EXPECT_EQ(SessionSize(info), "10B");
  info.output_bytes = -1;  // not above 0: the disk size
  EXPECT_EQ(SessionSize(info), "2K");
  EXPECT_EQ(Short("0123456789abcdef"), "01234567");
  EXPECT_EQ(Short("abc"), "abc");
}

TEST_F(SessionRowTest, Icons) {
  Emoji();
  glyph::Set g = glyph::Now();
  const struct {
    std::string kind, want;
  } attn[] = {{"done", g.Done},         {"idle", g.Rest},         {"error", g.Error},
              {"waiting", g.Waiting},   {"working", g.Working},   {"question", g.Question},
              {"permission", g.Permission}, {"none", ""},        {"", ""}};
  for (const auto& a : attn) EXPECT_EQ(AttentionIcon(a.kind), a.want) << a.kind;
  EXPECT_EQ(KindIcon("app"), g.App);
  EXPECT_EQ(KindIcon("tui"), g.TUI);
  EXPECT_EQ(KindIcon("agent"), g.Agent);
  EXPECT_EQ(KindIcon("robot"), "");
  EXPECT_EQ(SelfIcon(), g.Self);
}

TEST_F(SessionRowTest, CurrentConnectionAndKindIcon) {
  Text();
  protocol::SessionInfo info;
  EXPECT_FALSE(CurrentConnection(info).has_value());
  info.connected = true;
  info.attached_by = "desk";
  info.attached_via = "ssh";
  info.attached_kind = "app";
  info.attached_fp = "fp1";
  std::optional<ConnInfo> c = CurrentConnection(info);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->device, "desk");
  EXPECT_EQ(c->via, "ssh");
  EXPECT_EQ(c->kind, "app");
  EXPECT_EQ(c->fp, "fp1");
  // The attached fields stay set, so this proves precedence and not just a second source.
  info.writer = protocol::SessionWriter{.device = "phone", .fp = "fp2", .kind = "tui", .via = "quillane"};
  c = CurrentConnection(info);  // the writer wins
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->device, "phone");
  EXPECT_EQ(c->fp, "fp2");

  // The icon appears only when the connection's kind is known and differs from the opening kind:
  // app on a tui session gives M, and agent with no opening kind recorded still gives A.
  const struct {
    std::string conn_kind, opened, want;
  } kinds[] = {
      {"tui", "tui", ""}, {"app", "tui", "M"}, {"agent", "", "A"}, {"robot", "tui", ""}, {"", "", ""},
  };
  for (const auto& k : kinds) {
    protocol::SessionInfo s;
    s.opened_kind = k.opened;
    EXPECT_EQ(CurrentKindIcon(ConnInfo{.kind = k.conn_kind}, s), k.want) << k.conn_kind << "/" << k.opened;
  }
}

TEST_F(SessionRowTest, ConnectionMark) {
  Text();
  // The empty kind becomes tui, which the cases below rely on: a connection is this client's only
  // if key and kind both match.
  const Principal me = OwnPrincipal("mine", "");
  EXPECT_EQ(me.kind, "tui");
  auto conn = [](std::string fp, std::string kind, std::string role) {
    protocol::SessionConnection c;
    c.fp = std::move(fp);
    c.kind = std::move(kind);
    c.role = std::move(role);
    return c;
  };
  // A take-over gives h before anything else. Otherwise a list with entries decides, and the
  // viewers number counts only without one: three viewers beside a lone writer entry give no mark.
  const struct {
    const char* what;
    bool take;
    int64_t viewers;
    std::vector<protocol::SessionConnection> conns;
    std::string want;
  } cases[] = {
      {"take-over wins over viewers", true, 2, {conn("x", "tui", "viewer")}, "h"},
      {"viewers without a list", false, 1, {}, "w"},
      {"nobody", false, 0, {}, ""},
      {"own viewer", false, 1, {conn("mine", "tui", "viewer")}, ""},
      {"own key, other kind", false, 0, {conn("mine", "app", "viewer")}, "w"},
      {"read-only other", false, 0, {conn("y", "tui", "read-only")}, "w"},
      {"writer only: the list wins over viewers", false, 3, {conn("y", "tui", "writer")}, ""},
      {"unknown kind is never mine", false, 0, {conn("mine", "robot", "viewer")}, "w"},
  };
  for (const auto& c : cases) {
    protocol::SessionInfo info;
    if (c.take) info.take = protocol::SessionTake{};
    info.viewers = c.viewers;
    info.connections = c.conns;
    EXPECT_EQ(ConnectionMark(me, info), c.want) << c.what;
  }
  // Equal strings are not enough: an empty fingerprint or an unknown kind never owns a connection.
  EXPECT_FALSE((Principal{"", "tui"}.Owns("", "tui")));
  EXPECT_FALSE((Principal{"f", "robot"}.Owns("f", "robot")));
  EXPECT_TRUE((Principal{"f", "agent"}.Owns("f", "agent")));

  protocol::SessionInfo info;
  info.viewers = 1;
  info.opened_kind = "tui";
  auto [mark, icon] = Row2Icons(ConnInfo{.kind = "agent"}, info, me);
  EXPECT_EQ(mark, "w");
  EXPECT_EQ(icon, "A");
}

TEST_F(SessionRowTest, HeaderThroughCols2W) {
  Text();
  // The header uses the rows' own columns, so LIVE is right-aligned like the ages under it, 5 + 4
  // = 9 cells, and the empty icons leave one blank cell per slot.
  std::string h = Cols2W(12, "ID", "NAME", "", "", "STATUS", "LIVE", "CREATE");
  EXPECT_EQ(h, "ID" + sp(8) + sp(2) + "NAME" + sp(8) + sp(2) + sp(2) + " " + "STATUS" + sp(5) + " " + sp(5) + "LIVE" +
                   " " + sp(3) + "CREATE");
}

}  // namespace
}  // namespace session_row_test
}  // namespace vantel::session_row
