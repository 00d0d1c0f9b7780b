#include "cli/internal/boxes/devices_view/devices_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/testing.h"
#include "base/timefmt.h"
#include "core/protocol/init_line.h"
#include "cli/internal/boxes/devices/devices_standin_testutil.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/keys/key_source/key_source.h"
#include "headless-term/terminal.h"
#include "standin/harness.h"

namespace vantel::devices_view {
namespace devices_view_test {
namespace {

// The keyboard: each piece is typed once the one before it has been read
// (or dropped), so a flush drops only what was typed ahead of it.
class Typing final : public key_source::KeySource {
 public:
  explicit Typing(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  void drainEscTail() override { Current().erase(0, key_source::EscTailLength(Current())); }
  bool escIsBare() override { return key_source::EscIsBareIn(Current()); }
  void flush() override { Current().clear(); }
  std::optional<unsigned char> next() override {
    while (next_ < pieces_.size() && Current().empty()) ++next_;
    if (next_ >= pieces_.size()) return std::nullopt;
    const unsigned char b = static_cast<unsigned char>(Current().front());
    Current().erase(0, 1);
    return b;
  }

 private:
  std::string& Current() {
    static std::string none;
    return next_ < pieces_.size() ? pieces_[next_] : none;
  }
  std::vector<std::string> pieces_;
  std::size_t next_ = 0;
};

// One paint at a fixed size, read back through the emulator.
struct Painted {
  explicit Painted(int cols = 80, int rows = 24) : term(term::Terminal::New({term::WithSize(rows, cols)})) {
    ui.width = cols;
    ui.height = rows;
    ui.out = [this](std::string_view s) {
      drawn += s;
      (void)term->Write(s);
    };
  }
  std::string Row(int row1) const { return term->LineContent(row1 - 1); }
  std::string Screen() const {
    std::string all;
    for (int r = 1; r <= 24; ++r) all += Row(r) + "\n";
    return all;
  }
  // The first row holding text, or 0.
  int RowWith(const std::string& text) const {
    for (int r = 1; r <= 24; ++r) {
      if (Row(r).find(text) != std::string::npos) return r;
    }
    return 0;
  }
  DevicesUI ui;
  std::unique_ptr<term::Terminal> term;
  std::string drawn;
};

std::size_t Count(const std::string& in, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = in.find(what); at != std::string::npos; at = in.find(what, at + 1)) ++n;
  return n;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

TEST(DevicesTitle, GatewayAndUserShareTheBudget) {
  struct Case {
    std::string gateway, user, want;
  } cases[] = {
      {"", "alice", "devices"},
      {"home", "", "devices \xC2\xB7 home"},
      {"a-rather-long-gateway", "", "devices \xC2\xB7 a-rather-long-g\xE2\x80\xA6"},
      {"a-rather-long-gateway", "alice", "devices \xC2\xB7 a-rather-l\xE2\x80\xA6 \xC2\xB7 alice"},
      {"build-host-long", "build-runner-02", "devices \xC2\xB7 build-h\xE2\x80\xA6 \xC2\xB7 build-r\xE2\x80\xA6"},
      {"gw", "eightchr", "devices \xC2\xB7 gw \xC2\xB7 eightchr"},
      {"gw", "ninechars", "devices \xC2\xB7 gw \xC2\xB7 ninecha\xE2\x80\xA6"},
  };
  for (const Case& c : cases) {
    DevicesUI u;
    u.gateway = c.gateway;
    u.user = c.user;
    EXPECT_EQ(u.title(), c.want) << c.gateway << " " << c.user;
    Painted p;
    p.ui.gateway = c.gateway;
    p.ui.user = c.user;
    p.ui.render();
    EXPECT_EQ(p.Row(1).rfind(c.want, 0), 0u) << p.Row(1);
  }
}

TEST(DevicesRender, BeforeTheFirstReplyAndAfterAFailedOne) {
  Painted p;
  p.ui.loading = "\xE2\x9C\xB3";
  p.ui.render();
  EXPECT_NE(p.Row(3).find("0 pending \xC2\xB7 0 approved"), std::string::npos) << p.Screen();
  EXPECT_NE(p.Row(4).find("no device selected"), std::string::npos) << p.Screen();
  EXPECT_NE(p.Row(5).find("label (e) \xC2\xB7 role (o) \xC2\xB7 refresh (r)"), std::string::npos) << p.Screen();
  EXPECT_NE(p.RowWith("  \xE2\x9C\xB3 loading\xE2\x80\xA6"), 0) << p.Screen();

  Painted failed;
  failed.ui.message = "devices.list: the daemon is \x1b[2Jdown";
  failed.ui.render();
  EXPECT_NE(failed.RowWith("  no devices"), 0) << failed.Screen();
  EXPECT_NE(failed.Row(5).find("devices.list: the daemon is ?[2Jdown"), std::string::npos) << failed.Screen();
}

TEST(DevicesRender, SectionsColumnsAndCuts) {
  base::FakeClock clock(*base::ParseRFC3339("2026-03-11T02:00:00Z"));
  base::ScopedDefaultClock scoped(clock);
  Painted p;
  p.ui.rows = {
      {.FP = "SHA256:abcdefghi", .Pending = true, .Device = "exactly-twenty-two-chr", .LastSeen = "2026-03-11T00:00:00Z",
       .Knocks = 1},
      {.FP = "SHA256:abcdefghij", .Pending = true, .Device = "twenty-three-characters", .LastSeen = "not a time",
       .Knocks = 0},
      {.FP = "plainfp", .Label = "lab", .Own = true, .Role = "viewer", .Device = "d", .AddedAt = "2026-03-07T10:00:00Z"},
      {.FP = "SHA256:x", .Role = "admin", .Device = "\xE7\x8C\xAB\xE7\x8C\xAB", .AddedAt = "someday"},
  };
  p.ui.cursor = 0;
  p.ui.render();
  const int head = p.RowWith("PENDING 2");
  ASSERT_GT(head, 0) << p.Screen();
  EXPECT_EQ(Trimmed(p.Row(head)), "  PENDING 2               KEY         SEEN");
  // A 22-character name shows whole; a 9-character fingerprint whole.
  EXPECT_EQ(Trimmed(p.Row(head + 1)), glyph::Now().Cursor + " exactly-twenty-two-chr  abcdefghi   1 knock \xC2\xB7 2h ago")
      << p.Row(head + 1);
  // A 23-character name keeps 21 and an ellipsis; a longer fingerprint 4 … 4;
  // a last-seen that is no time shows only the knocks.
  EXPECT_EQ(Trimmed(p.Row(head + 2)), "  twenty-three-characte\xE2\x80\xA6  abcd\xE2\x80\xA6ghij   0 knocks");
  EXPECT_EQ(Trimmed(p.Row(head + 3)), "");
  EXPECT_EQ(Trimmed(p.Row(head + 4)), "  APPROVED 2              KEY         ROLE      ADDED");
  EXPECT_EQ(Trimmed(p.Row(head + 5)), "  lab                     plainfp     viewer    03-07   \xE2\x97\x8F you");
  // Any role but viewer is owner; a date that is no time shows as it is;
  // double-width characters count as one each, so the line widens.
  EXPECT_EQ(Trimmed(p.Row(head + 6)),
            "  \xE7\x8C\xAB\xE7\x8C\xAB                      x           owner     someday");
  // The status box names the selected row with its whole fingerprint.
  EXPECT_NE(p.Row(4).find("exactly-twenty-two-chr  SHA256:abcdefghi"), std::string::npos) << p.Screen();
  EXPECT_NE(p.Row(3).find("2 pending \xC2\xB7 2 approved"), std::string::npos) << p.Screen();
}

TEST(DevicesRender, OnlyApprovedKeysHaveOneSectionAndTheEdgeShowsOnce) {
  Painted p;
  p.ui.rows = {{.FP = "a", .Device = "one"}, {.FP = "b", .Device = "two"}};
  p.ui.cursor = 1;
  p.ui.edge = "labelled x";
  p.ui.render();
  const int head = p.RowWith("APPROVED 2");
  ASSERT_GT(head, 0) << p.Screen();
  EXPECT_EQ(p.RowWith("PENDING"), 0);
  // No empty line in front of the only section.
  EXPECT_EQ(list_frame::StripSGR(p.ui.body().first.front()).rfind("  APPROVED 2", 0), 0u);
  EXPECT_NE(p.Row(3).find("labelled x"), std::string::npos) << p.Screen();
  EXPECT_EQ(p.ui.edge, "");
  p.ui.render();
  EXPECT_NE(p.Row(3).find("0 pending \xC2\xB7 2 approved"), std::string::npos) << p.Screen();
}

TEST(SanitizeLabel, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Build Box 7.local", "Build-Box-7"},
      {"web server (2)", "web-server-2"},
      {"  spaced  ", "spaced"},
      {".local", ""},
      {"x.LOCAL", "x.LOCAL"},
      {"\xE2\x98\x83\xE2\x98\x83", ""},
      {"a\xff" "b", "a-b"},
      {std::string(40, 'a'), std::string(32, 'a')},
      {std::string(31, 'a') + " b", std::string(31, 'a')},
  };
  for (const Case& c : cases) EXPECT_EQ(SanitizeLabel(c.in), c.want) << c.in;
  for (const Case& c : cases) EXPECT_TRUE(ValidDeviceLabel(SanitizeLabel(c.in))) << c.in;
  EXPECT_TRUE(LabelByteAllowed('.'));
  EXPECT_FALSE(LabelByteAllowed(' '));
  EXPECT_FALSE(ValidDeviceLabel(std::string(33, 'a')));
}

// The view's keys against the daemon stand-in, its list scripted, over a
// plain control stream; typed keys come from a pipe.
class ViewKeys : public devices::testing::ControlStandin {
 protected:
  // Runs a view over typed keys; the session after the keys ran out.
  std::unique_ptr<DevicesSession> Run(const std::vector<std::string>& typed, GuardCheck check = nullptr) {
    Typing keys(typed);
    ViewOptions opts{.check = check, .width = 80, .height = 24};
    auto s = std::make_unique<DevicesSession>(NewDevicesIO(Dial(), check), "SHA256:own", "gw", "alice",
                                              [this](std::string_view b) { drawn_ += b; }, opts);
    s->Run(keys);
    return s;
  }
  std::size_t Sent(const std::string& verb) const {
    std::size_t n = 0;
    auto log = daemon_->FrameLog();
    for (auto& l : *log) n += l.dir == "in" && l.kind == "control" && l.verb == verb;
    return n;
  }
  std::string drawn_;
};

TEST_F(ViewKeys, AnEmptyListSelectsNothing) {
  Start(R"({"devices.list":{"reply":{"ok":true}}})");
  for (const char* key : {"\r", "e", "o", "x"}) {
    auto s = Run({std::string("\x1b[B") + key});
    EXPECT_EQ(s->ui().message, "no device selected") << key;
    EXPECT_EQ(s->ui().cursor, 0);
  }
}

TEST_F(ViewKeys, KnocksAndApprovedRowsAnswerWithoutTheGuard) {
  Start(R"({"devices.list":{"reply":{"ok":true,"pending":[{"fp":"p1","device":"box","first_seen":"a","last_seen":"b","count":1}],"enrolled":[{"fp":"SHA256:own","label":"me","role":"viewer"}]}},
           "devices.role":{"reply":{"ok":true}}})");
  int checks = 0;
  GuardCheck counting = [&checks](const std::string&) {
    ++checks;
    return base::Error();
  };
  EXPECT_EQ(Run({"o"}, counting)->ui().message, "approve box first \xE2\x80\x94 its role is set on the approve sheet");
  EXPECT_EQ(Run({"e"}, counting)->ui().message, "approve box first \xE2\x80\x94 its label is set on the approve sheet");
  EXPECT_EQ(Run({"j\r"}, counting)->ui().message, "me is already approved \xE2\x80\x94 \xE2\x8F\x8E approves a pending device");
  EXPECT_EQ(checks, 0);
  // The present role chosen sends nothing; another is sent once guarded.
  EXPECT_EQ(Run({"jo", "\r"}, counting)->ui().message, "me is already viewer");
  EXPECT_EQ(Sent("devices.role"), 0u);
  EXPECT_EQ(Run({"jo", "\t\r"}, counting)->ui().message, "me is now owner");
  EXPECT_EQ(Sent("devices.role"), 1u);
  EXPECT_EQ(checks, 1 + 2);  // the two sheets' checks and the operation's
  // The label sheet saving the present label sends nothing.
  EXPECT_EQ(Run({"je", "\r"}, counting)->ui().message, "me is already labelled me");
}

TEST_F(ViewKeys, ASavedLabelShowsItsNoteOnceOnTheEdge) {
  Start(R"({"devices.list":{"reply":{"ok":true,"enrolled":[{"fp":"f1","label":"me"}]}},
           "devices.label":{"reply":{"ok":true}}})");
  // Bytes outside the label alphabet are not taken.
  auto s = Run({"e", "2 /\r", "j"});
  EXPECT_EQ(s->ui().message, "");
  auto log = daemon_->FrameLog();
  std::string sent;
  for (auto& l : *log) {
    if (l.dir == "in" && l.verb == "devices.label") sent = l.raw;
  }
  EXPECT_NE(sent.find(R"("payload":{"fp":"f1","label":"me2"})"), std::string::npos) << sent;
  EXPECT_EQ(Count(drawn_, "labelled me2"), 1u) << "shown on one paint only";
  EXPECT_EQ(s->ui().edge, "");
}

TEST_F(ViewKeys, AGuardRefusalOpensNoSheetAndSendsNothing) {
  Start(R"({"devices.list":{"reply":{"ok":true,"pending":[{"fp":"p1","first_seen":"a","last_seen":"b","count":1}]}}})");
  auto s = Run({"\ry"}, [](const std::string& change) { return base::Error::New(change + " refused: no terminal"); });
  EXPECT_EQ(s->ui().message, "approve device p1 refused: no terminal");
  EXPECT_EQ(Sent("devices.approve"), 0u);
  EXPECT_EQ(drawn_.find("approve unnamed"), std::string::npos);
}

TEST_F(ViewKeys, AFailedChangeShowsItsWordAndTheRefetchFailure) {
  Start(R"({"devices.list":{"reply":{"ok":true,"pending":[{"fp":"p1","first_seen":"a","last_seen":"b","count":1}]}},
           "devices.revoke":{"reply":{"ok":false,"error":"nope"}}})");
  auto s = Run({"x", "y"});
  EXPECT_NE(s->ui().message.find("revoke: "), std::string::npos) << s->ui().message;
  EXPECT_NE(s->ui().message.find("devices.revoke: nope"), std::string::npos) << s->ui().message;
  EXPECT_EQ(Sent("devices.list"), 2u);  // the first load and the refresh after the change
  EXPECT_EQ(Run({"x", "n"})->ui().message, "revoke cancelled");
  EXPECT_EQ(Sent("devices.revoke"), 1u);
}

TEST_F(ViewKeys, ARefusedListKeepsNoRowsAndShowsItsText) {
  Start(R"({"devices.list":{"reply":{"ok":false,"error":"not \u001b[1mnow"}}})");
  auto s = Run({});
  EXPECT_EQ(s->ui().message, "devices.list: not ?[1mnow");
  EXPECT_TRUE(s->ui().rows.empty());
}

TEST(WithSelector, RestoresThePreviousSelectorOnUnwinding) {
  std::shared_ptr<relay_select::Selector> before = relay_select::Current();
  try {
    WithSelector(nullptr, [] { throw 1; });
  } catch (int) {
  }
  EXPECT_EQ(relay_select::Current(), before);
}

}  // namespace
}  // namespace devices_view_test
}  // namespace vantel::devices_view
