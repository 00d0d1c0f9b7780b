#include "cli/app/attach_ends/direct_connect.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>
#include <string>
#include <vector>

#include "base/clock.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::app::attach_ends {
namespace direct_connect_test {
namespace {

using namespace std::chrono_literals;
using Sessions = std::vector<protocol::SessionInfo>;

protocol::SessionInfo Listed(std::string sid, bool connected, std::string by = "", std::string kind = "",
                             std::string fp = "") {
  protocol::SessionInfo s;
  s.sid = std::move(sid);
  s.connected = connected;
  s.attached_by = std::move(by);
  s.attached_kind = std::move(kind);
  s.attached_fp = std::move(fp);
  return s;
}

TEST(TakeoverQuestion, Table) {
  protocol::SessionInfo tracked = Listed("s1", true, "lap", "tui");
  tracked.connections.emplace_back();
  struct Row {
    const char* name;
    protocol::SessionInfo info;
    std::string want;
  };
  const Row rows[] = {
      {"who and kind", Listed("s1", true, "lap", "tui"), "session in use by lap (tui) — take over?"},
      {"who alone", Listed("s1", true, "lap"), "session in use by lap — take over?"},
      {"nobody named", Listed("s1", true), "session in use by another client — take over?"},
      {"not connected", Listed("s1", false, "lap", "tui"), ""},
      {"a connections list: view mode's", tracked, ""},
      {"this device", Listed("s1", true, "lap", "tui", "SHA256:me"), ""},
      {"another device", Listed("s1", true, "lap", "", "SHA256:other"), "session in use by lap — take over?"},
      {"names from elsewhere are cleaned", Listed("s1", true, "l\x1b]0;x\x07p", "t\x1b[2Jui"),
       "session in use by l?]0;x?p (t?[2Jui) — take over?"},
  };
  for (const Row& r : rows) EXPECT_EQ(TakeoverQuestion(r.info, "SHA256:me"), r.want) << r.name;
}

// The screen's ways, recorded.
struct Recorded {
  base::FakeClock clock;
  std::atomic<std::int64_t> ctrl_c{0};
  std::string out;
  std::vector<std::string> events;
  std::string kept;
  bool answer = false;
  int quits = 0;

  DirectIO IO() {
    DirectIO io;
    io.out = [this](std::string_view b) { out.append(b); };
    io.on_bytes = [this](std::string b) { kept += b; };
    io.flush = [this] { events.push_back("flush"); };
    io.confirm = [this](std::string_view q) {
      events.push_back("ask " + std::string(q));
      return answer;
    };
    io.quit = [this] { ++quits; };
    io.clock = &clock;
    io.ctrl_c = &ctrl_c;
    return io;
  }
};

DirectBox Box(std::string sid) {
  DirectBox b;
  b.sid = std::move(sid);
  b.user = "dev";
  b.term_size = [] { return std::pair{80, 24}; };
  return b;
}

TEST(DirectCtrlC, TwiceWithinASecondQuits) {
  Recorded r;
  DirectIO io = r.IO();
  EXPECT_EQ(DirectCtrlC("a\x03" "b", io), "ab");
  EXPECT_EQ(r.quits, 0);
  r.clock.Advance(1200ms);
  EXPECT_EQ(DirectCtrlC("\x03", io), "");
  EXPECT_EQ(r.quits, 0) << "1.2 s apart only arms the hint again";
  r.clock.Advance(1000ms);
  EXPECT_EQ(DirectCtrlC("\x03", io), "");
  EXPECT_EQ(r.quits, 1) << "1 s apart quits";
  EXPECT_EQ(r.ctrl_c.load(), 0);
}

TEST(DirectTakeoverCheck, Outcomes) {
  struct Row {
    const char* name;
    base::Result<Sessions> listing;
    bool answer;
    int want;
    std::vector<std::string> events;
  };
  const std::string q = "ask session in use by lap (tui) — take over?";
  const Row rows[] = {
      {"free session", Sessions{Listed("s1", false)}, false, kDirectAttach, {}},
      {"missing sid", Sessions{Listed("s2", false)}, false, kDirectMissing, {}},
      {"failed listing attaches", base::Result<Sessions>(base::MakeError("down")), false, kDirectAttach, {}},
      {"taken, yes", Sessions{Listed("s1", true, "lap", "tui")}, true, kDirectAttach, {"flush", q}},
      {"taken, no", Sessions{Listed("s1", true, "lap", "tui")}, false, kDirectDeclined, {"flush", q}},
  };
  for (const Row& row : rows) {
    Recorded r;
    r.answer = row.answer;
    DirectIO io = r.IO();
    const base::Result<Sessions> listing = row.listing;
    EXPECT_EQ(DirectTakeoverCheck(io, [listing] { return listing; }, Box("s1"), "SHA256:me"), row.want) << row.name;
    EXPECT_EQ(r.events, row.events) << row.name;
    EXPECT_NE(r.out.find("connecting…"), std::string::npos) << row.name;
  }
}

// Inside a trell block the checks and the question stay; nothing of the
// box is drawn, and a question's rows go with its answer.
TEST(DirectTakeoverCheck, AHiddenBoxDrawsNothingOfItsOwn) {
  struct Row {
    const char* name;
    Sessions listed;
    bool answer;
    int want;
    std::string out;
  };
  const Row rows[] = {
      {"free session", Sessions{Listed("s1", false)}, false, kDirectAttach, ""},
      {"missing sid", Sessions{Listed("s2", false)}, false, kDirectMissing, ""},
      {"taken, yes", Sessions{Listed("s1", true, "lap", "tui")}, true, kDirectAttach, "\x1b[2J\x1b[H"},
      {"taken, no", Sessions{Listed("s1", true, "lap", "tui")}, false, kDirectDeclined, "\x1b[2J\x1b[H"},
  };
  for (const Row& row : rows) {
    Recorded r;
    r.answer = row.answer;
    DirectIO io = r.IO();
    io.open_row = [] { return 24; };  // the box would push the screen up
    DirectBox box = Box("s1");
    box.hidden = true;
    const Sessions listed = row.listed;
    EXPECT_EQ(DirectTakeoverCheck(io, [listed] { return base::Result<Sessions>(listed); }, box, "SHA256:me"),
              row.want)
        << row.name;
    EXPECT_EQ(r.out, row.out) << row.name;
  }
  // A launch warning is still said, on a line of its own.
  Recorded r;
  DirectIO io = r.IO();
  DirectBox box = Box("s1");
  box.hidden = true;
  box.warning = "relay slow";
  ASSERT_TRUE(DirectConnecting(io, box, [] { return base::Result<Sessions>(Sessions{}); }).ok());
  EXPECT_EQ(r.out, box.WarningLine(80) + "\r\n");
}

TEST(DirectConnecting, TypedKeysWaitForWhateverReadsNext) {
  Recorded r;
  DirectIO io = r.IO();
  io.keys = base::Chan<std::string>(4);
  ASSERT_TRUE(io.keys.Send("ls\x03"));
  base::Chan<std::string> keys = io.keys;
  auto got = DirectConnecting(io, Box("s1"), [keys] {
    // The listing answers once the typed chunk was taken.
    while (keys.Len() > 0) std::this_thread::sleep_for(5ms);
    keys.Close();
    return base::Result<Sessions>(Sessions{});
  });
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(r.kept, "ls");
  EXPECT_NE(r.ctrl_c.load(), 0) << "the Ctrl+C was seen, not kept";
}

TEST(DirectConnecting, ErasesTheRowsAboveOnlyForAWarning) {
  for (bool warn : {false, true}) {
    Recorded r;
    DirectIO io = r.IO();
    DirectBox box = Box("s1");
    if (warn) box.warning = "relay slow";
    ASSERT_TRUE(DirectConnecting(io, box, [] { return base::Result<Sessions>(Sessions{}); }).ok());
    EXPECT_EQ(r.out.find("\x1b[1;1H\x1b[2K") != std::string::npos, warn) << (warn ? "warning" : "none");
  }
}

TEST(DirectBox, RoomPushesTheScreenUpOnlyWhenTheBoxWouldCoverTheLines) {
  const DirectBox box = Box("s1");
  const int rows = box.RowsAt(80, 24);
  ASSERT_EQ(rows, 6);
  struct Row {
    const char* name;
    int row;
    std::string bytes;
    int moved;
  };
  const Row table[] = {
      {"unknown row", 0, "", 0},
      {"top row", 1, "", 1},
      {"the last row above the box", 18, "", 18},
      {"the box's first row", 19, "\x1b[24;1H\n", 18},
      {"the bottom row", 24, "\x1b[24;1H\n\n\n\n\n\n", 18},
      {"past the bottom: bounded", 40, "\x1b[24;1H\n\n\n\n\n\n", 18},
  };
  for (const Row& r : table) {
    const DirectBox::Room room = box.RoomAt(r.row, 80, 24);
    EXPECT_EQ(room.bytes, r.bytes) << r.name;
    EXPECT_EQ(room.row, r.moved) << r.name;
  }
  // A box that does not fit pushes nothing.
  EXPECT_EQ(box.RowsAt(80, 5), 0);
  EXPECT_EQ(box.RoomAt(5, 80, 5).bytes, "");
}

// The launching shell's lines on the bottom rows: the screen is pushed up
// before the box is drawn, and the attach's row moves with them.
TEST(DirectConnecting, PushesTheLinesAboveTheBox) {
  Recorded r;
  DirectIO io = r.IO();
  int open = 24;
  io.open_row = [&open] { return open; };
  io.move_open_row = [&open](int row) { open = row; };
  ASSERT_TRUE(DirectConnecting(io, Box("s1"), [] { return base::Result<Sessions>(Sessions{}); }).ok());
  EXPECT_EQ(open, 18);
  EXPECT_TRUE(r.out.starts_with("\x1b[24;1H\n\n\n\n\n\n")) << r.out;

  Recorded top;
  DirectIO top_io = top.IO();
  open = 3;
  top_io.open_row = [&open] { return open; };
  top_io.move_open_row = [&open](int row) { open = row; };
  ASSERT_TRUE(DirectConnecting(top_io, Box("s1"), [] { return base::Result<Sessions>(Sessions{}); }).ok());
  EXPECT_EQ(open, 3) << "room enough above the box";
  EXPECT_FALSE(top.out.starts_with("\x1b[24;1H\n")) << top.out;
}

TEST(TakeoverConfirm, Keys) {
  struct Row {
    const char* name;
    std::vector<int> keys;  // kTakeoverTimedOut for a quiet moment; the end after
    bool want;
  };
  const int quiet = kTakeoverTimedOut;
  const Row rows[] = {
      {"y", {'y'}, true},
      {"n", {'n'}, false},
      {"Enter on take over", {'\r'}, true},
      {"right then Enter: cancel", {0x1b, '[', 'C', '\r'}, false},
      {"right, left, Enter", {0x1b, '[', 'C', 0x1b, '[', 'D', '\r'}, true},
      {"bare Esc", {0x1b, quiet}, false},
      {"Ctrl+C", {0x03}, false},
      {"q and d do nothing", {'q', 'd', quiet, 'y'}, true},
      {"input ended", {}, false},
  };
  for (const Row& row : rows) {
    std::deque<int> keys(row.keys.begin(), row.keys.end());
    std::string drawn;
    const bool yes = TakeoverConfirm(
        "session in use by lap (tui) — take over?", 80, 24, [&](std::string_view b) { drawn.append(b); },
        [&](std::chrono::milliseconds) -> std::optional<int> {
          if (keys.empty()) return std::nullopt;
          const int k = keys.front();
          keys.pop_front();
          return k;
        });
    EXPECT_EQ(yes, row.want) << row.name;
    EXPECT_NE(drawn.find("take over?"), std::string::npos) << row.name;
    EXPECT_NE(drawn.find("cancel"), std::string::npos) << row.name;
  }
}

TEST(DirectBox, WarningOnOneLineAndSmallScreens) {
  DirectBox b = Box("s1");
  b.warning = "relay\tslow\nnow";
  const std::string want = std::string(build_channel::Names().Client) + ": warning: relay slow now";
  EXPECT_EQ(b.WarningLine(80), want);
  EXPECT_LE(b.WarningLine(12).size(), want.size());
  const std::string full = b.RenderAt(80, 24, 0, true, "");
  EXPECT_NE(full.find("\x1b[1;1H" + want), std::string::npos);
  EXPECT_TRUE(b.RenderAt(10, 3, 0, true, "").starts_with("\x1b[2J\x1b[H")) << "too small: cleared, drawn from the top";
}

TEST(DirectMissingNotice, NamesTheSessionAndAPasteableCommand) {
  client_config::Config cfg;
  const std::string client(build_channel::Names().Client);
  const std::string notice = DirectMissingNotice("0123456789abcdef", "dev", cfg);
  EXPECT_TRUE(notice.starts_with("no session 01234567 for dev — another user's? " + client + " ")) << notice;
  EXPECT_NE(notice.find("-s 0123456789abcdef"), std::string::npos) << notice;
  // A sid the daemon chose is quoted before it is offered for pasting.
  EXPECT_NE(DirectMissingNotice("s1;reboot", "dev", cfg).find("-s 's1;reboot'"), std::string::npos);
}

}  // namespace
}  // namespace direct_connect_test
}  // namespace vantel::app::attach_ends
