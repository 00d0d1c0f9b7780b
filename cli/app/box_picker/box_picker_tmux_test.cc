// The box picker in the whole program on a real terminal (a private tmux
// server, 100 × 30, the text glyphs): this machine's daemon stand-in
// (instance box-1) on the local socket with the local route enrolled for
// alice; the relay stand-in handing gw1's streams to one daemon stand-in and
// gw2's to another, its relay tool exporting gw1 "gw-one" and gw2 "gw-two";
// gw1's box in the configuration with alice and as the last gateway.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/flock.h"
#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/testing.h"
#include "base/timefmt.h"
#include "base/wait_testutil.h"
#include "cli/app/box_picker/box_picker_tmux_test.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/history/history_search/history_search.h"
#include "cli/internal/routes/local_transport/local_transport.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "standin/harness.h"
#include "standin/quillane_harness.h"

namespace vantel::app::box_picker {
namespace box_picker_tmux_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using verb_kit::testing::TmuxOptions;
using verb_kit::testing::TmuxRun;
using vantel::testing::Eventually;

constexpr const char* kRoutes = R"({"schema": 2,
  "gateways": [
    {"id": "gw1", "name": "gw-one", "relays": {"system": "r1", "edges": []}},
    {"id": "gw2", "name": "gw-two", "relays": {"system": "r1", "edges": []}}
  ],
  "relays": [{"id": "r1", "kind": "system", "origin": "wss://r1.test"}],
  "defaults": {"gateway": "gw1"}})";

const std::string kBar =
    "Vantel Boxes    add user (a) · rename (r) · delete (d) · extensions (x) · quit (q)";

class BoxPickerTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
    ASSERT_FALSE(base::MkdirAll(home_.Join(".vantel"), 0700));
    key_ = client_auth::testkeys::Keygen(home_.path(), "id", "ed25519");
    local_ = Daemon("box-1");
    gw1_ = Daemon("box-gw1");
    gw2_ = Daemon("box-gw2");
    ASSERT_TRUE(local_ && gw1_ && gw2_);
    {
      vantel::testing::ScopedEnv home("HOME", home_.path());
      std::string sock;
      ASSERT_TRUE(local_transport::userSocket(sock));
      ASSERT_FALSE(base::MkdirAll(sock.substr(0, sock.rfind('/')), 0700));
      ASSERT_FALSE(base::Symlink(local_->socket_path(), sock));
    }
    ASSERT_FALSE(base::WriteFile(home_.Join("routes.json"), kRoutes, 0600));
  }

  // A daemon stand-in that lets alice's key in and lists one session.
  std::unique_ptr<standin::DaemonStandin> Daemon(const std::string& instance) {
    return client_auth::testkeys::StartStandin(
        R"({"auth":"required","daemon_version":"v0.5.0","login":{"instance_id":")" + instance +
        R"(","users":{"alice":{"enrolled":[")" + client_auth::testkeys::PubLine(key_) +
        R"("]}}},"control":{"session.*":{"reply":{"sessions":[{"sid":"s1)" + instance +
        R"(","name":"one","state":"live","alive":true}]}}}})");
  }

  // The relay stand-in with the relay tool's routes member, and the
  // configuration that reaches it; relay_socket overrides the socket named
  // (a daemon that is not there).
  void StartRelay(const std::string& routes = R"({"fixture": "routes.json"})", const std::string& relay_socket = "") {
    const std::string scenario = base::Sprintf(R"({"ravudid_sockets": {"gw1": %s, "gw2": %s}, "routes": %s})",
                                               base::Quote(gw1_->socket_path()), base::Quote(gw2_->socket_path()),
                                               routes);
    ASSERT_FALSE(base::WriteFile(scenario_, scenario, 0600));
    auto relay = standin::QuillaneStandin::Start({.scenario_json = scenario});
    ASSERT_TRUE(relay.ok()) << relay.error().Text();
    relay_ = std::move(*relay);
    const std::string socket = relay_socket.empty() ? relay_->socket_path() : relay_socket;
    WriteConfig(base::Sprintf(R"({"quillane_bin": %s, "socket": %s, "last_gateway": "gw1",
      "gateways": {"local": {"kind": "local"}},
      "boxes": {
        "0000000a": {"id": "0000000a", "local": true, "users": [{"name": "alice", "paired": true}],
                     "last_user": "alice"},
        "0000000b": {"id": "0000000b", "name": "gw-one", "name_from": "quillane", "gateway_fp": "gw1",
                     "users": [{"name": "alice", "paired": true}], "last_user": "alice"}}})",
                              base::Quote("quillane-cli"), base::Quote(socket)));
  }

  void WriteConfig(const std::string& json) {
    ASSERT_FALSE(base::WriteFile(ConfigFile(), json, 0600));
  }
  std::string ConfigFile() const {
    return home_.Join(".vantel") + "/" + std::string(build_channel::Names().ClientConfigFile);
  }
  base::json::Value SavedConfig() const {
    base::json::Value v;
    EXPECT_TRUE(base::json::Unmarshal(vantel::testing::ReadFileOrEmpty(ConfigFile()), v).ok());
    return v;
  }
  // The saved box holding a gateway, or null.
  base::json::Value SavedBoxFor(const std::string& gateway) const {
    base::json::Value cfg = SavedConfig();
    for (const auto& [id, box] : cfg["boxes"].object()) {
      if (box["gateway_fp"].text() == gateway) return box;
    }
    return base::json::Value();
  }

  // The program's environment: the relay tool found on the PATH by its name.
  std::vector<std::string> Env() const {
    const char* path = std::getenv("PATH");
    return {"QUILLANE_STANDIN_SCENARIO=" + scenario_, "VANTEL_ICONS=text", "TZ=UTC",
            "VANTEL_STATE_DIR=" + home_.Join("state"), "USER=dev",
            "PATH=" + standin::QuillaneBinDir() + ":" + (path != nullptr ? path : "/usr/bin:/bin")};
  }

  // The program, bare, on the terminal; with a gate, it starts only once
  // Go() is called (after the test began copying the terminal's output).
  std::unique_ptr<TmuxRun> Start(const std::vector<std::string>& env = {}, bool gated = false,
                                 const std::string& then = "") {
    std::vector<std::string> all = Env();
    all.insert(all.end(), env.begin(), env.end());
    TmuxOptions opts{.cols = 100, .rows = 30, .then = then};
    if (gated) opts.before = "while [ ! -e " + home_.Join("go") + " ]; do sleep 0.02; done";
    auto run = std::make_unique<TmuxRun>(home_.path(), std::vector<std::string>{"-i", key_}, all, opts);
    EXPECT_TRUE(run->started());
    return run;
  }
  void Go() { ASSERT_FALSE(base::WriteFile(home_.Join("go"), "")); }

  static std::string Row(TmuxRun& run, int n) {
    const std::vector<std::string> rows = base::strings::Split(run.Screen(), "\n");
    if (n < 1 || n > static_cast<int>(rows.size())) return "";
    std::string row = rows[static_cast<size_t>(n - 1)];
    while (!row.empty() && row.back() == ' ') row.pop_back();
    return row;
  }
  // The hint lines of the panel under the bar, joined by blanks.
  static std::string Hint(TmuxRun& run) {
    std::string out;
    const std::vector<std::string> rows = base::strings::Split(run.Screen(), "\n");
    for (size_t i = 3; i < rows.size() && rows[i].starts_with("| "); ++i) {
      std::string line = rows[i].substr(2);
      while (!line.empty() && (line.back() == ' ' || line.back() == '|')) line.pop_back();
      out += (out.empty() ? "" : " ") + line;
    }
    return out;
  }
  // What the program drew from a gated start on (Start(…, true), then
  // PipeOutput(Out()) and Go()): the countdown is read from it, since its
  // seconds may pass between two reads of the screen.
  std::string Out() const { return home_.Join("out"); }
  std::string Drawn() const { return vantel::testing::ReadFileOrEmpty(Out()); }
  // drawn without its escape sequences.
  static std::string Plain(std::string_view drawn) { return history_search::StripEscapes(drawn); }
  // Where the last countdown label drawn on row 1 after the bar ends (the
  // bar with a running countdown's label); npos when none was drawn.
  static size_t LastDrawnCountdown(const std::string& drawn) {
    static const std::regex label("([1-9]|10)s\x1b\\[");
    const std::string colour = "    \x1b[38;2;245;200;120m";
    size_t last = std::string::npos;
    for (size_t at = drawn.find(colour); at != std::string::npos; at = drawn.find(colour, at + 1)) {
      const size_t from = at + colour.size();
      std::smatch m;
      const std::string head = drawn.substr(from, 4);
      if (!std::regex_search(head, m, label, std::regex_constants::match_continuous)) continue;
      if (Plain(drawn.substr(0, at)).ends_with(kBar) && TmuxRun::DrawnRowAt(drawn, at) == 1) {
        last = from + static_cast<size_t>(m.length(0)) - 2;
      }
    }
    return last;
  }
  static bool DrawnCounting(const std::string& drawn) { return LastDrawnCountdown(drawn) != std::string::npos; }
  // The plain text of each row drawn on the selected-row background,
  // skipping rows that hold skip, oldest first: a row ends at a line feed
  // or a cursor move ("ESC [ r ; c H").
  static std::vector<std::string> DrawnSelectedLines(const std::string& drawn, std::string_view skip = "") {
    std::vector<std::string> out;
    size_t from = 0;
    const auto row_ends = [&](size_t to, size_t next) {
      const std::string_view row(drawn.data() + from, to - from);
      from = next;
      if (row.find("48;2;59;65;80m") == std::string_view::npos) return;
      const std::string plain = Plain(row);
      if (!skip.empty() && plain.find(skip) != std::string::npos) return;
      out.push_back(plain);
    };
    for (size_t i = 0; i < drawn.size(); ++i) {
      if (drawn[i] == '\n') {
        row_ends(i, i + 1);
      } else if (drawn[i] == '\x1b' && i + 1 < drawn.size() && drawn[i + 1] == '[') {
        size_t j = i + 2;
        while (j < drawn.size() && !(drawn[j] >= '@' && drawn[j] <= '~')) ++j;
        if (j < drawn.size() && drawn[j] == 'H') row_ends(i, j + 1);
        i = j;
      }
    }
    row_ends(drawn.size(), drawn.size());
    return out;
  }
  bool WaitForHint(TmuxRun& run, const std::string& text) {
    return Eventually([&] { return Hint(run).find(text) != std::string::npos; });
  }
  // The plain text of the line drawn on the focus background; the headings
  // mark the focused column too.
  static std::string FocusedLine(TmuxRun& run) {
    return tmux_read::SelectedLine(run.Capture({"-e"}), "RELAYS / HOSTS");
  }

  // The relay daemon's requests: each op, "open_stream:<gateway>" for opens.
  std::vector<std::string> RelayOps() const {
    std::vector<std::string> ops;
    auto log = relay_->Requests();
    if (!log.ok()) return ops;
    for (const standin::RequestLogLine& l : *log) {
      std::string op = l.request["op"].text();
      if (op == "open_stream") op += ":" + l.request["gateway"].text();
      ops.push_back(op);
    }
    return ops;
  }
  // A session stream as user: a login verified on a connection that then
  // sent its init line. The picker's advert hello (box.extensions, asked of
  // every shown box when the picker opens) logs in and sends none, so it
  // never counts.
  static bool Streamed(const standin::DaemonStandin& d, const std::string& user) {
    auto log = d.FrameLog();
    if (!log.ok()) return false;
    std::map<std::int64_t, int> step;  // by connection: 1 hello as user, 2 verified
    for (const standin::FrameLogLine& l : *log) {
      int& at = step[l.conn];
      if (l.kind == "auth" && l.dir == "in" && l.json["kind"].text() == "auth.hello" &&
          l.json["payload"]["user"].text() == user) {
        at = 1;
      }
      if (at == 1 && l.kind == "note" && l.note.starts_with("signature verified")) at = 2;
      if (at == 2 && l.kind == "init" && l.dir == "in") return true;
    }
    return false;
  }
  static int HellosOnly(const standin::DaemonStandin& d) { return tmux_read::AdvertHellos(d); }

  vantel::testing::TempDir home_;
  std::string key_;
  std::string scenario_ = home_.Join("quillane-scenario.json");
  std::unique_ptr<standin::DaemonStandin> local_, gw1_, gw2_;
  std::unique_ptr<standin::QuillaneStandin> relay_;
};

// The first screen, then, once the countdown ran out without a key, the
// relay daemon registered, gw1's stream opened and alice logged in on gw1's
// daemon. The countdown is shortened to keep the case short; its ten seconds
// are the first label of EscAloneStays… below.
TEST_F(BoxPickerTmux, TheEntryScreenAutoPicksTheLastGatewayWhenTheCountdownEnds) {
  StartRelay();
  auto run = Start({"VANTEL_TEST_ENTRY_COUNTDOWN_MS=4000"}, true);
  ASSERT_TRUE(run->PipeOutput(Out()));
  Go();
  // The first screen as drawn while the countdown ran (a screen read may
  // come after its seconds); the countdown can be drawn a moment before the
  // boxes are.
  std::string entry;
  ASSERT_TRUE(Eventually([&] {
    const std::string drawn = Drawn();
    const size_t counted = LastDrawnCountdown(drawn);
    entry = counted == std::string::npos ? std::string() : drawn.substr(0, counted);
    return Plain(entry).find("gw-two") != std::string::npos;
  })) << base::Quote(Drawn());
  const std::string screen = Plain(entry);
  EXPECT_THAT(screen, HasSubstr(" @ Local"));
  EXPECT_THAT(screen, HasSubstr(" ~ Remote"));
  EXPECT_THAT(screen, HasSubstr(" BOX                USER"));
  for (const char* heading : {"BOX", "USER", "SESS", "TRANSPORT", "RELAYS / HOSTS", "EXTENSIONS"}) {
    EXPECT_THAT(screen, HasSubstr(heading));
  }
  const std::vector<std::string> focused = DrawnSelectedLines(entry, "RELAYS / HOSTS");
  ASSERT_FALSE(focused.empty()) << base::Quote(entry);
  EXPECT_THAT(focused.back(), HasSubstr("gw-one")) << base::Quote(entry);
  ASSERT_TRUE(Eventually([&] { return Streamed(*gw1_, "alice"); })) << run->Screen();
  // The relay daemon is made ready for the pick before the session's
  // stream opens (the advert hello's own stream may come before it).
  const std::vector<std::string> ops = RelayOps();
  auto reg = std::find(ops.begin(), ops.end(), "register");
  ASSERT_NE(reg, ops.end()) << ::testing::PrintToString(ops);
  EXPECT_NE(std::find(reg, ops.end(), "open_stream:gw1"), ops.end()) << ::testing::PrintToString(ops);
  EXPECT_EQ(SavedConfig()["last_gateway"].text(), "gw1");
}

// j cancels the countdown for good; q then quits with the terminal as it
// was. The countdown is shortened here (its own test above runs the ten
// seconds); two seconds after its end nothing was picked: the relay daemon
// was never made ready for a pick and no session stream opened, gw1's
// daemon having seen only the advert hello.
TEST_F(BoxPickerTmux, AKeyCancelsTheCountdownAndQuitRestoresTheTerminal) {
  StartRelay();
  auto run = Start({"VANTEL_TEST_ENTRY_COUNTDOWN_MS=3000"}, true, "stty -a");
  ASSERT_TRUE(run->PipeOutput(Out()));
  Go();
  ASSERT_TRUE(Eventually([&] { return DrawnCounting(Drawn()); })) << base::Quote(Drawn());
  ASSERT_TRUE(run->SendKeys({"j"}));
  ASSERT_TRUE(Eventually([&] { return Row(*run, 1) == kBar; })) << run->Screen();
  std::this_thread::sleep_for(std::chrono::seconds(5));  // the window in which nothing may happen
  EXPECT_EQ(Row(*run, 1), kBar);
  for (const std::string& op : RelayOps()) EXPECT_NE(op, "register") << op;
  EXPECT_FALSE(Streamed(*gw1_, "alice"));
  EXPECT_FALSE(Streamed(*gw2_, "alice"));
  EXPECT_EQ(HellosOnly(*gw1_), 1);
  EXPECT_EQ(SavedConfig()["last_gateway"].text(), "gw1");
  ASSERT_TRUE(run->SendKeys({"q"}));
  EXPECT_EQ(run->WaitForExit(), 0) << run->Screen();
  EXPECT_THAT(run->Screen(), HasSubstr(" icanon ")) << run->Screen();
}

TEST_F(BoxPickerTmux, EscAloneStaysAndEscWithASequenceIsAKey) {
  StartRelay();
  auto run = Start({}, true);
  ASSERT_TRUE(run->PipeOutput(Out()));
  Go();
  ASSERT_TRUE(Eventually([&] { return DrawnCounting(Drawn()); })) << base::Quote(Drawn());
  // The countdown starts at ten seconds.
  EXPECT_THAT(Drawn(), HasSubstr("\x1b[38;2;245;200;120m10s\x1b[0m"));
  ASSERT_TRUE(Eventually([&] {
    const std::vector<std::string> focused = DrawnSelectedLines(Drawn(), "RELAYS / HOSTS");
    return !focused.empty() && focused.back().find("gw-one") != std::string::npos;
  })) << base::Quote(Drawn());
  ASSERT_TRUE(run->SendKeys({"Escape"}));
  ASSERT_TRUE(run->WaitForScreen("esc does not close this screen — q or ctrl+c to quit")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"-l", "\x1b[B"}));
  ASSERT_TRUE(Eventually([&] { return FocusedLine(*run).find("gw-two") != std::string::npos; }))
      << run->Capture({"-e"});
  EXPECT_EQ(Row(*run, 1), kBar);  // the move cancelled the countdown
}

TEST_F(BoxPickerTmux, PinningABoxSavesItAndListsItUnderPinned) {
  StartRelay();
  auto run = Start();
  ASSERT_TRUE(Eventually([&] { return FocusedLine(*run).find("gw-one") != std::string::npos; })) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"i"}));
  ASSERT_TRUE(run->WaitForScreen("pinned gw-one")) << run->Screen();
  EXPECT_THAT(run->Screen(), HasSubstr(" * Pinned"));
  EXPECT_LT(run->Screen().find(" * Pinned"), run->Screen().find(" ~ Remote"));
  ASSERT_TRUE(Eventually([&] { return SavedBoxFor("gw1")["pinned"].bool_value(); }))
      << vantel::testing::ReadFileOrEmpty(ConfigFile());
}

// Another process changes the file while the picker is open: the picker
// reloads it and says so, and its own later save keeps that change.
TEST_F(BoxPickerTmux, AnOutsideChangeOfTheFileIsReloadedAndSaidSo) {
  StartRelay();
  auto run = Start();
  // gw-two comes with the relay's matrix, which can be read after the page
  // is drawn: j moves onto it only once it is there.
  ASSERT_TRUE(Eventually([&] {
    return FocusedLine(*run).find("gw-one") != std::string::npos && run->Screen().find("gw-two") != std::string::npos;
  })) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"j"}));  // no auto-pick
  ASSERT_TRUE(Eventually([&] { return Row(*run, 1) == kBar && FocusedLine(*run).find("gw-two") != std::string::npos; }))
      << run->Screen();
  const verb_kit::testing::RunOutcome outside =
      verb_kit::testing::RunProgram(home_.path(), {"settings", "max-carriers", "12"});
  ASSERT_EQ(outside.code, 0) << outside.out << outside.err;
  ASSERT_TRUE(run->WaitForScreen("config changed \xE2\x80\x94 reloaded")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"k"}));
  ASSERT_TRUE(Eventually([&] { return FocusedLine(*run).find("gw-one") != std::string::npos; })) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"i"}));
  ASSERT_TRUE(run->WaitForScreen("pinned gw-one")) << run->Screen();
  ASSERT_TRUE(Eventually([&] { return SavedBoxFor("gw1")["pinned"].bool_value(); }))
      << vantel::testing::ReadFileOrEmpty(ConfigFile());
  EXPECT_EQ(SavedConfig()["max_carriers"].text(), "12") << vantel::testing::ReadFileOrEmpty(ConfigFile());
}

TEST_F(BoxPickerTmux, AFailingRelayToolIsNoticedAndAReloadKeepsTheRows) {
  StartRelay(R"({"exit": 1})");
  auto run = Start();
  ASSERT_TRUE(WaitForHint(*run, "ssh and local boxes still work")) << run->Screen();
  EXPECT_THAT(Hint(*run), ::testing::StartsWith("quillane unavailable: quillane_matrix: routes unavailable:"));
  auto table = [&] {
    const std::string s = run->Screen();
    return s.substr(s.find(" BOX "));
  };
  // The extensions cells fill in on their own (… while a box's list is
  // read): the rows are compared once none is being read.
  const auto settled = [&] { return table().find("\xE2\x80\xA6") == std::string::npos; };
  ASSERT_TRUE(Eventually(settled)) << run->Screen();
  const std::string before = table();
  ASSERT_TRUE(run->SendKeys({"g"}));
  ASSERT_TRUE(WaitForHint(*run, "the list shown is the last one read")) << run->Screen();
  EXPECT_EQ(Hint(*run),
            "reload: quillane_matrix: routes unavailable: quillane-cli routes --json: exit status 1 — the list shown "
            "is the last one read");
  EXPECT_TRUE(Eventually([&] { return settled() && table() == before; })) << table() << "\n" << before;
}

// The relay tool answers three seconds late: the page is there first, gw2's
// box comes with the matrix, and the countdown arms then only when no key
// was pressed meanwhile.
TEST_F(BoxPickerTmux, ALateMatrixAddsItsGatewaysAndArmsTheCountdownOnlyWithoutAKey) {
  for (bool key : {false, true}) {
    SCOPED_TRACE(key ? "a key first" : "no key");
    StartRelay(R"({"fixture": "routes.json", "sleep_s": 3})");
    ::unlink(home_.Join("go").c_str());
    auto run = Start({}, true);
    const std::string out = home_.Join(key ? "out-key" : "out");
    ASSERT_TRUE(run->PipeOutput(out));
    Go();
    ASSERT_TRUE(run->WaitForScreen("Vantel Boxes")) << run->Screen();
    if (key) {
      ASSERT_TRUE(run->SendKeys({"z"}));
    }
    ASSERT_TRUE(run->WaitForScreen("gw-two")) << run->Screen();
    const std::string drawn = vantel::testing::ReadFileOrEmpty(out);
    ASSERT_NE(drawn.find("Vantel Boxes"), std::string::npos);
    EXPECT_LT(drawn.find("Vantel Boxes"), drawn.find("gw-two"));  // the page first
    EXPECT_EQ(SavedBoxFor("gw2")["name_from"].text(), "quillane")
        << vantel::testing::ReadFileOrEmpty(ConfigFile());
    if (key) {
      std::this_thread::sleep_for(std::chrono::seconds(1));  // a countdown would show within the second
      EXPECT_EQ(Row(*run, 1), kBar);
    } else {
      EXPECT_TRUE(Eventually([&] { return DrawnCounting(vantel::testing::ReadFileOrEmpty(out)); }))
          << base::Quote(vantel::testing::ReadFileOrEmpty(out));
    }
    ASSERT_TRUE(run->SendKeys({"q"}));
    EXPECT_EQ(run->WaitForExit(), 0);
    relay_.reset();
  }
}

// The relay daemon is down and this device is not paired with the relay:
// a relay pick is refused with the remedy, the picker stays, and the next
// relay pick asks again.
TEST_F(BoxPickerTmux, ARelayPickWithoutTheRelayDaemonStaysWithTheRemedy) {
  StartRelay(R"({"fixture": "routes.json"})", home_.Join("no-daemon.sock"));
  auto run = Start();
  ASSERT_TRUE(Eventually([&] { return FocusedLine(*run).find("gw-one") != std::string::npos; })) << run->Screen();
  // The pick needs the route export, read in the background: a relay in the
  // row shows it is in.
  ASSERT_TRUE(run->WaitForScreen("\xC2\xB7 wss://")) << run->Screen();
  const std::string hint =
      "quillane: no quillane gateway binding — pair this device with `quillane bootstrap <blob> <pin>` (blob + PIN "
      "from the console)";
  ASSERT_TRUE(run->SendKeys({"b"}));
  ASSERT_TRUE(WaitForHint(*run, "(blob + PIN from the console)")) << run->Screen();
  EXPECT_EQ(Hint(*run), hint);
  ASSERT_TRUE(run->SendKeys({"Right"}));  // the move clears the hint
  ASSERT_TRUE(Eventually([&] { return Hint(*run).find("blob + PIN") == std::string::npos; })) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"b"}));
  ASSERT_TRUE(WaitForHint(*run, hint)) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"q"}));
  EXPECT_EQ(run->WaitForExit(), 0);
  for (const std::string& op : RelayOps()) EXPECT_THAT(op, Not(HasSubstr("open_stream")));
}

// From the session picker: g opens the box page without its quit key, Esc
// goes back with the list as it was, and a pick of the local box lists it
// afresh.
TEST_F(BoxPickerTmux, TheSessionPickersBoxKey) {
  StartRelay();
  auto run = std::make_unique<TmuxRun>(
      home_.path(), std::vector<std::string>{"-i", key_, "local"},
      Env(), TmuxOptions{.cols = 100, .rows = 30});
  ASSERT_TRUE(run->started());
  ASSERT_TRUE(run->WaitForScreen("s1box-1")) << run->Screen();
  const std::string listed = run->Screen();
  auto lists = [&] {
    int n = 0;
    auto log = local_->FrameLog();
    if (!log.ok()) return 0;
    for (const standin::FrameLogLine& l : *log) n += l.dir == "in" && l.verb == "session.list";
    return n;
  };
  ASSERT_TRUE(run->SendKeys({"g"}));
  ASSERT_TRUE(run->WaitForScreen("Vantel Boxes")) << run->Screen();
  EXPECT_EQ(Row(*run, 1), "Vantel Boxes    add user (a) · rename (r) · delete (d) · extensions (x)");
  ASSERT_TRUE(run->SendKeys({"Escape"}));
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("Vantel Boxes") == std::string::npos; })) << run->Screen();
  EXPECT_EQ(run->Screen(), listed);
  const int before = lists();
  ASSERT_TRUE(run->SendKeys({"g"}));
  ASSERT_TRUE(run->WaitForScreen("Vantel Boxes")) << run->Screen();
  ASSERT_TRUE(Eventually([&] { return FocusedLine(*run).find("vm") != std::string::npos ||
                                      FocusedLine(*run).find("alice") != std::string::npos; }));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("Vantel Boxes") == std::string::npos; })) << run->Screen();
  ASSERT_TRUE(Eventually([&] { return lists() > before; })) << run->Screen();
  ASSERT_TRUE(run->WaitForScreen("s1box-1")) << run->Screen();
}

// The fixture's boxes for the edits: this machine named devbox (alice), gw1's
// box gw-one (alice), the ssh box of h1 (no name, no users); h1's stanza in
// the program's own ssh_config. more: further top-level members.
class BoxEditTmux : public BoxPickerTmux {
 protected:
  void SetUp() override {
    BoxPickerTmux::SetUp();
    if (IsSkipped()) return;
    ASSERT_FALSE(base::WriteFile(SSHConfig(), "Host h1\n  HostName 127.0.0.1\n", 0600));
  }
  void EditConfig(const std::string& more = "", const std::string& gw_users = R"([{"name": "alice"}])") {
    WriteConfig(base::Sprintf(R"({"quillane_bin": "quillane-cli", "socket": %s, %s
      "gateways": {"local": {"kind": "local"}, "h1": {"kind": "ssh"}},
      "boxes": {
        "0000000a": {"id": "0000000a", "name": "devbox", "name_from": "host", "local": true,
                     "users": [{"name": "alice", "paired": true}], "last_user": "alice"},
        "0000000b": {"id": "0000000b", "name": "gw-one", "name_from": "quillane", "gateway_fp": "gw1",
                     "users": %s},
        "0000000c": {"id": "0000000c", "ssh_hosts": ["h1"]}}})",
                              base::Quote(relay_->socket_path()), more, gw_users));
  }
  std::string SSHConfig() const { return home_.Join(".vantel") + "/ssh_config"; }
  std::vector<std::string> SavedUsers(const std::string& id) const {
    std::vector<std::string> out;
    base::json::Value cfg = SavedConfig();
    for (const base::json::Value& u : cfg["boxes"][id]["users"].array()) out.push_back(u["name"].text());
    return out;
  }
  // Moves the focus with key until the focused line names want.
  bool FocusTo(TmuxRun& run, const std::string& key, const std::string& want) {
    for (int i = 0; i < 8; ++i) {
      const std::string before = FocusedLine(run);
      if (before.find(want) != std::string::npos) return true;
      if (!run.SendKeys({key})) return false;
      // The move, or none at the end of the list (looked for 2 s).
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      vantel::testing::PollPause pause;
      while (FocusedLine(run) == before && std::chrono::steady_clock::now() < deadline) pause();
    }
    return FocusedLine(run).find(want) != std::string::npos;
  }
  std::unique_ptr<TmuxRun> Edit(const std::vector<std::string>& env = {}) {
    StartRelay();
    EditConfig();
    auto run = Start(env);
    EXPECT_TRUE(run->WaitForScreen("Vantel Boxes")) << run->Screen();
    // The gateway boxes' relays come from the route export, read in the
    // background: keys about them wait until a row shows one.
    EXPECT_TRUE(run->WaitForScreen("\xC2\xB7 wss://")) << run->Screen();
    EXPECT_TRUE(FocusTo(*run, "k", "alice")) << run->Screen();
    return run;
  }
};

TEST_F(BoxEditTmux, UsersAreAddedRefusedDeletedAndBoxesRenamed) {
  auto run = Edit();
  ASSERT_TRUE(run->SendKeys({"a"}));
  ASSERT_TRUE(run->WaitForScreen("add user to devbox")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"-l", "carol"}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(run->WaitForScreen("ok added carol to devbox")) << run->Screen();
  EXPECT_EQ(SavedUsers("0000000a"), (std::vector<std::string>{"alice", "carol"}));
  ASSERT_TRUE(run->SendKeys({"z"}));  // the next key takes the outcome away
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("added carol") == std::string::npos; })) << run->Screen();

  ASSERT_TRUE(run->SendKeys({"a"}));
  ASSERT_TRUE(run->WaitForScreen("add user to devbox")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"-l", "bad name"}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(run->WaitForScreen("!! client_config")) << run->Screen();
  EXPECT_THAT(Hint(*run), HasSubstr("client_config: invalid username \"bad name\": must match "));

  // The focus is on carol since the add.
  ASSERT_TRUE(FocusTo(*run, "j", "carol")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"d"}));
  ASSERT_TRUE(run->WaitForScreen("delete user carol from devbox")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"y"}));
  ASSERT_TRUE(run->WaitForScreen("ok deleted carol from devbox")) << run->Screen();
  EXPECT_EQ(SavedUsers("0000000a"), (std::vector<std::string>{"alice"}));
  ASSERT_TRUE(run->SendKeys({"Left"}));
  ASSERT_TRUE(FocusTo(*run, "k", "devbox")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"d"}));
  ASSERT_TRUE(WaitForHint(*run, "local is this machine — it cannot be deleted, only its users")) << run->Screen();

  ASSERT_TRUE(FocusTo(*run, "j", "h1")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"r"}));
  ASSERT_TRUE(run->WaitForScreen("rename box h1")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"BSpace", "BSpace"}));
  ASSERT_TRUE(run->SendKeys({"-l", "build"}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(run->WaitForScreen("ok renamed h1 to build")) << run->Screen();
  EXPECT_EQ(SavedConfig()["boxes"]["0000000c"]["name"].text(), "build");
  ASSERT_TRUE(run->SendKeys({"r"}));
  ASSERT_TRUE(run->WaitForScreen("rename box build")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"BSpace", "BSpace", "BSpace", "BSpace", "BSpace", "Enter"}));
  ASSERT_TRUE(run->WaitForScreen("ok renamed build to")) << run->Screen();
  EXPECT_THAT(FocusedLine(*run), HasSubstr("h1"));
  EXPECT_EQ(SavedConfig()["boxes"]["0000000c"]["name"].text(), "");
  ASSERT_TRUE(run->SendKeys({"q"}));
  EXPECT_EQ(run->WaitForExit(), 0);
}

TEST_F(BoxEditTmux, TheSSHHostsPageAddsPinsAndMovesAHost) {
  auto run = Edit();
  ASSERT_TRUE(run->SendKeys({"Left"}));
  ASSERT_TRUE(FocusTo(*run, "j", "h1")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"h"}));
  ASSERT_TRUE(run->WaitForScreen("ssh hosts    move")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"a"}));
  ASSERT_TRUE(run->WaitForScreen("add ssh host to h1")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"-l", "bob@127.0.0.1:2222"}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(run->WaitForScreen("added 127.0.0.1")) << run->Screen();
  const std::string stanzas = vantel::testing::ReadFileOrEmpty(SSHConfig());
  EXPECT_THAT(stanzas, HasSubstr("Host 127.0.0.1\n"));
  EXPECT_THAT(stanzas, HasSubstr("Port 2222"));
  EXPECT_EQ(SavedUsers("0000000c"), (std::vector<std::string>{"bob"}));
  auto pinned_row = [&] {
    for (const std::string& line : base::strings::Split(run->Screen(), "\n")) {
      if (line.find("pinned") != std::string::npos && line.find(" 1 ") != std::string::npos) return 1;
      if (line.find("pinned") != std::string::npos && line.find(" 2 ") != std::string::npos) return 2;
    }
    return 0;
  };
  EXPECT_EQ(pinned_row(), 1) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"j", "i"}));
  ASSERT_TRUE(run->WaitForScreen("pinned 127.0.0.1")) << run->Screen();
  EXPECT_EQ(pinned_row(), 2) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"m"}));
  ASSERT_TRUE(run->WaitForScreen("move to box")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"-l", "spare"}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(run->WaitForScreen("moved 127.0.0.1 to spare")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"q"}));
  ASSERT_TRUE(run->WaitForScreen("Vantel Boxes")) << run->Screen();
  ASSERT_TRUE(FocusTo(*run, "j", "spare")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"d"}));
  ASSERT_TRUE(run->WaitForScreen("delete box spare")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"y"}));
  ASSERT_TRUE(run->WaitForScreen("ok deleted box spare")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(WaitForHint(*run, "⏎ ignored — move the cursor first")) << run->Screen();
  EXPECT_THAT(vantel::testing::ReadFileOrEmpty(SSHConfig()), Not(HasSubstr("Host 127.0.0.1")));
  ASSERT_TRUE(run->SendKeys({"q"}));
  EXPECT_EQ(run->WaitForExit(), 0);
}

// gw1's daemon and this machine's report the same instance.
constexpr const char* kSameInstance = R"("gateways": {"local": {"kind": "local", "instance_id": "box-1"},
                                                  "gw1": {"instance_id": "box-1"}, "h1": {"kind": "ssh"}},)";

TEST_F(BoxEditTmux, ASameMachineOfferDeclinedOrKept) {
  for (const std::string answer : {"n", "K"}) {
    SCOPED_TRACE(answer);
    StartRelay();
    EditConfig("", R"([{"name": "bob"}])");
    std::string json = vantel::testing::ReadFileOrEmpty(ConfigFile());
    json.replace(json.find("\"gateways\""), json.find("\"boxes\"") - json.find("\"gateways\""), kSameInstance);
    WriteConfig(json);
    auto run = Start();
    ASSERT_TRUE(WaitForHint(*run, "gw-one and devbox are the same machine — m to merge them")) << run->Screen();
    ASSERT_TRUE(FocusTo(*run, "k", "devbox")) << run->Screen();
    ASSERT_TRUE(run->SendKeys({"m"}));
    ASSERT_TRUE(run->WaitForScreen("merge gw-one into devbox")) << run->Screen();
    ASSERT_TRUE(run->SendKeys({answer, "Enter"}));
    if (answer == "n") {
      ASSERT_TRUE(WaitForHint(*run, "not merged — gw-one and devbox stay apart")) << run->Screen();
      const base::json::Value dismissals = SavedConfig()["merge_dismissals"];
      ASSERT_EQ(dismissals.array().size(), 1u) << vantel::testing::ReadFileOrEmpty(ConfigFile());
      EXPECT_EQ(dismissals.array()[0]["gateway_fp"].text(), "gw1");
      EXPECT_EQ(dismissals.array()[0]["box_id"].text(), "0000000a");
      ASSERT_TRUE(run->SendKeys({"g"}));  // a reload rebuilds the offer, and a move shows it
      ASSERT_TRUE(WaitForHint(*run, "reloaded")) << run->Screen();
      ASSERT_TRUE(run->SendKeys({"j", "k"}));
      ASSERT_TRUE(Eventually([&] { return Hint(*run).find("reloaded") == std::string::npos; })) << run->Screen();
      EXPECT_THAT(Hint(*run), Not(HasSubstr("same machine")));
    } else {
      ASSERT_TRUE(WaitForHint(*run, "merged into devbox")) << run->Screen();
      EXPECT_EQ(SavedUsers("0000000a"), (std::vector<std::string>{"alice", "bob"}));
      EXPECT_EQ(SavedConfig()["boxes"]["0000000a"]["gateway_fp"].text(), "gw1");
      EXPECT_TRUE(SavedConfig()["boxes"]["0000000b"].is_null());
    }
    ASSERT_TRUE(run->SendKeys({"q"}));
    EXPECT_EQ(run->WaitForExit(), 0);
    relay_.reset();
  }
}

TEST_F(BoxEditTmux, ALoopBoundRunIsRefusedEveryChange) {
  auto run = Edit({"LOOP_BOUND_PROJECT=1"});
  const std::string config = vantel::testing::ReadFileOrEmpty(ConfigFile());
  ASSERT_TRUE(run->SendKeys({"a"}));
  ASSERT_TRUE(WaitForHint(*run, "add a user to devbox refused: LOOP_BOUND_PROJECT is set — a loop-bound session "
                                "never changes access"))
      << run->Screen();
  EXPECT_THAT(run->Screen(), HasSubstr("!! add a user to devbox refused"));
  ASSERT_TRUE(run->SendKeys({"Left"}));
  ASSERT_TRUE(FocusTo(*run, "j", "h1")) << run->Screen();
  for (const char* key : {"i", "t", "m"}) {
    ASSERT_TRUE(run->SendKeys({key}));
    ASSERT_TRUE(WaitForHint(*run, "refused: LOOP_BOUND_PROJECT is set")) << key << run->Screen();
    ASSERT_TRUE(run->SendKeys({"Right", "Left"}));  // clears the hint
    ASSERT_TRUE(Eventually([&] { return Hint(*run).find("refused") == std::string::npos; })) << run->Screen();
  }
  ASSERT_TRUE(run->SendKeys({"h"}));
  ASSERT_TRUE(run->WaitForScreen("ssh hosts    move")) << run->Screen();
  for (const char* key : {"a", "x", "J"}) {
    ASSERT_TRUE(run->SendKeys({key}));
    ASSERT_TRUE(run->WaitForScreen("refused: LOOP_BOUND_PROJECT is set")) << key << run->Screen();
    ASSERT_TRUE(run->SendKeys({"z"}));
    ASSERT_TRUE(Eventually([&] { return run->Screen().find("refused") == std::string::npos; })) << run->Screen();
  }
  ASSERT_TRUE(run->SendKeys({"q", "q"}));
  EXPECT_EQ(run->WaitForExit(), 0);
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(ConfigFile()), config);
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(SSHConfig()), "Host h1\n  HostName 127.0.0.1\n");
}

// The paths of the regular files under dir.
std::vector<std::string> FilesUnder(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) out.push_back(it->path().string());
  }
  return out;
}

// Whether a line of some file under dir holds all of words.
bool SomeFileHolds(const std::string& dir, const std::vector<std::string>& words) {
  for (const std::string& path : FilesUnder(dir)) {
    for (const std::string& line : base::strings::Split(vantel::testing::ReadFileOrEmpty(path), "\n")) {
      bool all = true;
      for (const std::string& w : words) all = all && line.find(w) != std::string::npos;
      if (all) return true;
    }
  }
  return false;
}

// This machine's daemon refuses eve, the local box's last user: the picker
// opens again on her with the notice, alice is picked and attaches.
TEST_F(BoxEditTmux, ARefusedUserReopensThePicker) {
  for (bool flag : {false, true}) {
    SCOPED_TRACE(flag ? "-user eve" : "eve the last user");
    local_ = client_auth::testkeys::StartStandin(
        R"({"auth":"required","daemon_version":"v0.5.0","login":{"instance_id":"box-1","refused_users":["eve"],
        "users":{"alice":{"enrolled":[")" + client_auth::testkeys::PubLine(key_) +
        R"("]}}},"control":{"session.*":{"reply":{"sessions":[{"sid":"s1box-1","name":"one","state":"live","alive":true}]}}}})");
    ASSERT_TRUE(local_);
    {
      vantel::testing::ScopedEnv home("HOME", home_.path());
      std::string sock;
      ASSERT_TRUE(local_transport::userSocket(sock));
      ::unlink(sock.c_str());
      ASSERT_FALSE(base::Symlink(local_->socket_path(), sock));
    }
    StartRelay();
    EditConfig();
    std::string json = vantel::testing::ReadFileOrEmpty(ConfigFile());
    json.replace(json.find(R"("users": [{"name": "alice", "paired": true}], "last_user": "alice")"),
                 std::string(R"("users": [{"name": "alice", "paired": true}], "last_user": "alice")").size(),
                 R"("users": [{"name": "alice", "paired": true}, {"name": "eve"}], "last_user": "eve")");
    WriteConfig(json);
    std::vector<std::string> args = {"-i", key_};
    if (flag) args.insert(args.end(), {"-user", "eve"});
    args.push_back("local");
    TmuxRun run(home_.path(), args, Env(), TmuxOptions{.cols = 100, .rows = 30});
    ASSERT_TRUE(run.started());
    const std::string notice = flag ? "devbox refused user eve — relaunch without -user, or with the right one"
                                    : "devbox refused user eve — ⏎ asks again, or pick or add another user";
    ASSERT_TRUE(WaitForHint(run, notice)) << run.Screen();
    // The gateway rows' relays come from the route export, read in the
    // background: the focus moves once the rows it moves over are in.
    ASSERT_TRUE(run.WaitForScreen("\xC2\xB7 wss://")) << run.Screen();
    EXPECT_TRUE(Eventually([&] { return FocusedLine(run).find("eve") != std::string::npos; }))
        << run.Capture({"-e"});
    EXPECT_TRUE(Eventually([&] { return SomeFileHolds(home_.path(), {"\"picker\"", "user_refused"}); }));
    if (!flag) {
      ASSERT_TRUE(FocusTo(run, "k", "alice")) << run.Screen();
      ASSERT_TRUE(run.SendKeys({"Enter"}));
      ASSERT_TRUE(run.WaitForScreen("s1box-1")) << run.Screen();
      EXPECT_TRUE(Eventually([&] { return Streamed(*local_, "alice"); }));
    }
    ASSERT_TRUE(run.SendKeys({"q"}));
    EXPECT_EQ(run.WaitForExit(), 0) << run.Screen();
    relay_.reset();
  }
}

// The process in the pane's shell: the program, once it runs.
std::string ProgramPid(TmuxRun& run) {
  const std::string shell = run.Display("#{pane_pid}");
  std::string kids = vantel::testing::ReadFileOrEmpty("/proc/" + shell + "/task/" + shell + "/children");
  while (!kids.empty() && kids.back() == ' ') kids.pop_back();
  return kids.substr(0, kids.find(' '));
}
std::vector<std::string> CmdLine(const std::string& pid) {
  std::vector<std::string> out = base::strings::Split(vantel::testing::ReadFileOrEmpty("/proc/" + pid + "/cmdline"),
                                                      std::string(1, '\0'));
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

TEST_F(BoxEditTmux, GatewaysOnATerminalRunsTheProgramAgainOnItsPick) {
  StartRelay();
  EditConfig();
  // The new run takes no flag of this one: it logs in with the program's own key.
  ASSERT_FALSE(base::WriteFile(home_.Join(".vantel") + "/id_ed25519", vantel::testing::ReadFileOrEmpty(key_), 0600));
  auto run = std::make_unique<TmuxRun>(home_.path(), std::vector<std::string>{"-i", key_, "gw"}, Env(),
                                       TmuxOptions{.cols = 100, .rows = 30});
  ASSERT_TRUE(run->WaitForScreen("Vantel Boxes")) << run->Screen();
  const std::string pid = ProgramPid(*run);
  ASSERT_FALSE(pid.empty());
  ASSERT_TRUE(FocusTo(*run, "k", "alice")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(run->WaitForScreen("s1box-1")) << run->Screen();
  const std::vector<std::string> cmd = CmdLine(pid);
  ASSERT_EQ(cmd.size(), 2u) << ::testing::PrintToString(cmd);
  EXPECT_EQ(cmd[0], verb_kit::testing::ProgramBinary());
  EXPECT_EQ(cmd[1], "local");
  EXPECT_TRUE(Eventually([&] { return Streamed(*local_, "alice"); }));
  ASSERT_TRUE(run->SendKeys({"q"}));
  EXPECT_EQ(run->WaitForExit(), 0);
}

TEST_F(BoxEditTmux, GatewaysWithoutAPickOrWithTheConfigLockedRunsNothing) {
  StartRelay();
  EditConfig();
  {
    auto run = std::make_unique<TmuxRun>(home_.path(), std::vector<std::string>{"-i", key_, "gw"}, Env(),
                                         TmuxOptions{.cols = 100, .rows = 30});
    ASSERT_TRUE(run->WaitForScreen("Vantel Boxes")) << run->Screen();
    ASSERT_TRUE(run->SendKeys({"q"}));
    EXPECT_EQ(run->WaitForExit(), 0);
  }
  {
    auto run = std::make_unique<TmuxRun>(home_.path(), std::vector<std::string>{"-i", key_, "gw"}, Env(),
                                         TmuxOptions{.cols = 100, .rows = 30, .then = "stty -a"});
    ASSERT_TRUE(run->WaitForScreen("Vantel Boxes")) << run->Screen();
    const std::string pid = ProgramPid(*run);
    ASSERT_FALSE(pid.empty());
    ASSERT_EQ(::kill(std::stoi(pid), SIGTERM), 0);
    EXPECT_EQ(run->WaitForExit(), 130);
    EXPECT_THAT(run->Screen(), HasSubstr(" icanon ")) << run->Screen();
  }
  auto lock = base::FileLock::Acquire(ConfigFile() + ".lock", base::LockOptions{});
  ASSERT_TRUE(lock.ok()) << lock.error().Text();
  auto run = std::make_unique<TmuxRun>(home_.path(), std::vector<std::string>{"-i", key_, "gw"}, Env(),
                                       TmuxOptions{.cols = 100, .rows = 30});
  ASSERT_TRUE(run->WaitForScreen("Vantel Boxes")) << run->Screen();
  ASSERT_TRUE(FocusTo(*run, "k", "alice")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  EXPECT_EQ(run->WaitForExit(), 1) << run->Screen();
  const std::string prog(build_channel::Names().Client);
  EXPECT_THAT(run->Screen(), HasSubstr(prog + ": config is locked by another " + prog + " process: "));
  EXPECT_FALSE(Streamed(*local_, "alice"));
}

// The session picker over gw1 (reached by the countdown's auto-pick): l opens
// the quick relay switch; Enter on r3 resets it, q resets nothing.
TEST_F(BoxEditTmux, TheSessionPickersRelaySwitch) {
  ASSERT_FALSE(base::WriteFile(home_.Join("routes.json"), R"({"schema": 2,
  "gateways": [{"id": "gw1", "name": "gw-one", "relays": {"system": "r1", "edges": ["r3"]}}],
  "relays": [{"id": "r1", "kind": "system", "origin": "wss://r1.test"}, {"id": "r3", "kind": "edge", "origin": "wss://r3.test"}],
  "defaults": {"gateway": "gw1"}})", 0600));
  StartRelay();
  auto run = Start({"VANTEL_TEST_ENTRY_COUNTDOWN_MS=1000"});
  ASSERT_TRUE(run->WaitForScreen("s1box-gw ")) << run->Screen();
  auto resets = [&] {
    std::vector<std::string> out;
    auto log = relay_->Requests();
    if (!log.ok()) return out;
    for (const standin::RequestLogLine& l : *log) {
      if (l.request["op"].text() == "reset_relay") out.push_back(l.request["relay"].text());
    }
    return out;
  };
  ASSERT_TRUE(run->SendKeys({"l"}));
  ASSERT_TRUE(run->WaitForScreen("relay · gw-one")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"q"}));
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("relay · gw-one") == std::string::npos; })) << run->Screen();
  EXPECT_TRUE(resets().empty());
  ASSERT_TRUE(run->SendKeys({"l"}));
  ASSERT_TRUE(run->WaitForScreen("relay · gw-one")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"j"}));
  ASSERT_TRUE(Eventually([&] {
    for (const std::string& line : base::strings::Split(run->Screen(), "\n")) {
      if (line.starts_with("> ") && line.find("wss://r3.test") != std::string::npos) return true;
    }
    return false;
  })) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(Eventually([&] { return resets() == std::vector<std::string>{"r3"}; }))
      << ::testing::PrintToString(resets());
}

// gw1 over the system relay r1 or the edge r3.
constexpr const char* kTwoRelays = R"({"schema": 2,
  "gateways": [{"id": "gw1", "name": "gw-one", "relays": {"system": "r1", "edges": ["r3"]}}],
  "relays": [{"id": "r1", "kind": "system", "origin": "wss://r1.test"}, {"id": "r3", "kind": "edge", "origin": "wss://r3.test"}],
  "defaults": {"gateway": "gw1"}})";

TEST_F(BoxEditTmux, TheRelaysOfABoxPickItOverTheOnePinned) {
  ASSERT_FALSE(base::WriteFile(home_.Join("routes.json"), kTwoRelays, 0600));
  auto run = Edit();
  ASSERT_TRUE(FocusTo(*run, "j", "gw-one")) << run->Screen();
  // The relays come from the route export read in the background: the row
  // shows them once it is in.
  ASSERT_TRUE(run->WaitForScreen("(2) · wss://r1.test")) << run->Screen();
  // The relays each stream was opened over; the advert hello, over the relay
  // in use when the picker opened, is in before the pick.
  auto opened_over = [&] {
    std::vector<std::string> out;
    auto log = relay_->Requests();
    if (!log.ok()) return out;
    for (const standin::RequestLogLine& l : *log) {
      if (l.request["op"].text() == "open_stream") out.push_back(l.request["relay"].text());
    }
    return out;
  };
  ASSERT_TRUE(Eventually([&] { return HellosOnly(*gw1_) == 1; })) << ::testing::PrintToString(opened_over());
  const std::size_t before = opened_over().size();
  ASSERT_TRUE(run->SendKeys({"l"}));
  ASSERT_TRUE(run->WaitForScreen("wss://r3.test")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"j", "Enter"}));
  auto chosen = [&] {
    for (const std::string& path : FilesUnder(home_.path())) {
      if (!path.ends_with(build_channel::StateName("relays.d") + "/gw1.json")) continue;
      base::json::Value v;
      if (base::json::Unmarshal(vantel::testing::ReadFileOrEmpty(path), v).ok()) return v["chosen"].text();
    }
    return std::string();
  };
  ASSERT_TRUE(Eventually([&] { return chosen() == "r3"; })) << chosen() << run->Screen();
  ASSERT_TRUE(Eventually([&] { return opened_over().size() > before; })) << run->Screen();
  EXPECT_EQ(opened_over()[before], "r3") << ::testing::PrintToString(opened_over());
  EXPECT_TRUE(Eventually([&] { return Streamed(*gw1_, "alice"); })) << run->Screen();
}

// r1 cooling gives up its turn: the relays of the box say row 2 dials
// first, as the dial does.
TEST_F(BoxEditTmux, TheRelaysOfABoxNameTheRowThatDialsFirst) {
  ASSERT_FALSE(base::WriteFile(home_.Join("routes.json"), kTwoRelays, 0600));
  const std::string dir = home_.Join(".vantel") + "/" + build_channel::StateName("relays.d");
  ASSERT_FALSE(base::MkdirAll(dir, 0700));
  ASSERT_FALSE(base::WriteFile(dir + "/gw1.json",
                               base::Sprintf(R"({"relays": [
    {"id": "r1", "cooldown_until": %s, "observed": "unreachable"},
    {"id": "r3", "observed": "untested"}]})",
                                             base::Quote(base::Time::Now().Add(base::kHour).FormatRFC3339Nano())),
                               0600));
  auto run = Edit();
  ASSERT_TRUE(FocusTo(*run, "j", "gw-one")) << run->Screen();
  ASSERT_TRUE(run->WaitForScreen("(2) · ")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"l"}));
  ASSERT_TRUE(run->WaitForScreen("wss://r3.test")) << run->Screen();
  std::string footer;
  for (const std::string& line : base::strings::Split(run->Screen(), "\n")) {
    if (line.find("dials") != std::string::npos) footer = base::strings::TrimRight(line, " ");
  }
  EXPECT_EQ(footer, "  row 2 dials first \xC2\xB7 cooldown clears on a good probe") << run->Screen();
  ASSERT_TRUE(run->SendKeys({"q"}));
}

TEST_F(BoxEditTmux, TheTransportSwitchesOnceTheBoxHasAHost) {
  auto run = Edit();
  ASSERT_TRUE(FocusTo(*run, "j", "gw-one")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"t"}));
  ASSERT_TRUE(WaitForHint(*run, "gw-one has no ssh host — h to add one")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"h"}));
  ASSERT_TRUE(run->WaitForScreen("ssh hosts    move")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"a"}));
  ASSERT_TRUE(run->WaitForScreen("add ssh host to gw-one")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"-l", "127.0.0.1:2222"}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(run->WaitForScreen("added 127.0.0.1")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"q"}));
  ASSERT_TRUE(run->WaitForScreen("Vantel Boxes")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"Right"}));  // the transport column
  ASSERT_TRUE(run->SendKeys({"t"}));
  ASSERT_TRUE(WaitForHint(*run, "gw-one → ssh · ⏎ on a user connects over ssh")) << run->Screen();
  EXPECT_EQ(SavedConfig()["boxes"]["0000000b"]["transport"].text(), "ssh");
  ASSERT_TRUE(run->SendKeys({"Enter"}));  // ⏎ on the transport cell switches too
  ASSERT_TRUE(WaitForHint(*run, "gw-one → quillane · ⏎ on a user connects over quillane")) << run->Screen();
  EXPECT_EQ(SavedConfig()["boxes"]["0000000b"]["transport"].text(), "quillane");
  ASSERT_TRUE(run->SendKeys({"q"}));
  EXPECT_EQ(run->WaitForExit(), 0);
}

}  // namespace
}  // namespace box_picker_tmux_test
}  // namespace vantel::app::box_picker
