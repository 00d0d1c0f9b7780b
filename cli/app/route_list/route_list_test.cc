// The route list over a real configuration on disk and a relay selector made
// from a route matrix (r1, r2 with a LAN face, r3 with a face that cannot
// be dialled), its saves recorded; keys fed through a pipe as the attach's
// key stream; the reconnect choice against the relay daemon stand-in.
#include "cli/app/route_list/route_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "base/files.h"
#include "base/format.h"
#include "base/io.h"
#include "base/testing.h"
#include "base/wait_testutil.h"
#include "cli/app/transport/transport.h"
#include "cli/internal/routes/box_select/routes.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/routes/quillane_matrix/quillane_matrix.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "cli/internal/routes/route/stream.h"
#include "cli/internal/keys/terminal_io/stdin_reader.h"
#include "standin/quillane_harness.h"

namespace vantel::app::route_list {
namespace route_list_test {
namespace {

using transport_target::Kind;

constexpr const char* kMatrix = R"({"schema":2,
  "gateways":[{"id":"gw1","name":"gw-one","relays":{"system":"r1","edges":["r2","r3"]}}],
  "relays":[{"id":"r1","kind":"system","origin":"wss://r1.test"},
            {"id":"r2","kind":"edge","origin":"wss://r2.test","lan":["wss://10.2.0.9:7443"],
             "faces":[{"address":"wss://10.2.0.9:7443","face":"lan","pick":"wss://10.2.0.9:7443@r2s","dialable":true}]},
            {"id":"r3","kind":"edge","origin":"wss://r3.test",
             "faces":[{"address":"wss://10.3.0.1","face":"lan","pick":"wss://10.3.0.1@r3s","dialable":false}]}]})";

class RouteList : public ::testing::Test {
 protected:
  void SetUp() override {
    route::SelectRoute(nullptr);
    WriteConfig(R"("local": true)");
    sel_ = Build({});
    relay_select::Install(sel_);
  }
  void TearDown() override {
    EXPECT_TRUE(testing::Eventually([&] { return !s_->transport.busy.load(); }));
    route::SelectRoute(nullptr);
    relay_select::Install(nullptr);
  }
  void WriteConfig(const std::string& members) {
    ASSERT_FALSE(base::MkdirAll(build_channel::UserDir()));
    ASSERT_FALSE(base::WriteFile(client_config::DefaultPath(),
                                 R"({"boxes": {"b1": {"id": "b1", "name": "build", "gateway_fp": "gw1",
                                     "ssh_hosts": ["h2"], "instance_ids": ["box-1"])" +
                                     (members.empty() ? "" : ", " + members) + "}}}",
                                 0600));
  }
  std::shared_ptr<relay_select::Selector> Build(relay_pref::State state) {
    auto m = quillane_matrix::Parse(kMatrix);
    EXPECT_TRUE(m.ok());
    return std::make_shared<relay_select::Selector>(relay_select::Selector::Init{
        .dir = "/nonexistent-route-list",
        .socket = "/sock",
        .gateway = "gw1",
        .display_name = "gw-one",
        .matrix = *m,
        .state = std::move(state),
        .set = quillane_matrix::MatrixRelaySet(**m, "gw1"),
        .seams = {.writeFile = [this](const std::string&, std::string_view bytes) {
          std::lock_guard lk(mu_);
          saves_.emplace_back(bytes);
          return base::Error();
        }},
    });
  }
  Box Loaded() {
    base::Result<Box> box = transport_target::LoadBare();
    EXPECT_TRUE(box.ok()) << box.error().Text();
    if (!box.ok()) return {};
    box->rs = relay_select::Current();
    return std::move(*box);
  }
  TransportList List() { return TransportList{.tb = Loaded(), .connected = true, .out = &screen_}; }
  std::size_t Saves() {
    std::lock_guard lk(mu_);
    return saves_.size();
  }

  vantel::testing::TempDir dir_;
  vantel::testing::ScopedEnv home_{"HOME", dir_.path()};
  std::mutex mu_;
  std::vector<std::string> saves_;
  std::shared_ptr<relay_select::Selector> sel_;
  base::StringWriter screen_;
  std::shared_ptr<attach::AttachSession> s_ = std::make_shared<attach::AttachSession>();
  transport_target::ScopedSteps steps_{transport_target::Steps{
      .new_selector = [this](const std::string&, const std::string&) { return sel_; },
      .local_socket = [this] { return dir_.Join("local.sock"); }}};
};

TEST_F(RouteList, RowsAndScreen) {
  auto [rows, view] = ListRows(Loaded(), true);
  struct Want {
    Kind kind;
    const char* relay;
    const char* pick;
    const char* host;
    bool current;
  } want[] = {
      {Kind::kRelay, "r1", "", "", true},
      {Kind::kRelay, "r2", "", "", false},
      {Kind::kRelay, "r2", "wss://10.2.0.9:7443@r2s", "", false},
      {Kind::kRelay, "r3", "", "", false},
      {Kind::kRelay, "r3", "wss://10.3.0.1@r3s", "", false},  // undialable faces are listed too
      {Kind::kSSH, "", "", "h2", false},
      {Kind::kLocal, "", "", "", false},
  };
  ASSERT_EQ(rows.size(), std::size(want));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].target.kind, want[i].kind);
    EXPECT_EQ(rows[i].target.relay, want[i].relay);
    EXPECT_EQ(rows[i].target.pick, want[i].pick);
    EXPECT_EQ(rows[i].target.host, want[i].host);
    EXPECT_EQ(rows[i].current, want[i].current);
    EXPECT_EQ(rows[i].is_relay, want[i].kind == Kind::kRelay);
    if (rows[i].is_relay) {
      EXPECT_EQ(rows[i].target.gateway, "gw1");
    }
  }
  TransportList list = List();
  list.StartOnCurrent();
  list.Render();
  EXPECT_EQ(screen_.writes(), 1);  // one screen, one write
  const std::string& text = screen_.data();
  EXPECT_EQ(text.rfind("\033[?25l\033[2J\033[H", 0), 0u);
  for (const char* part : {"transport", "move (↑↓)", "prio (K/J)", "skip (s)", "pin (i)", "probe (p)", "keep (esc)",
                           "wss://r2.test", "10.2.0.9:7443", "h2", "build.local", "gateway gw-one (gw1)",
                           "row 1 dials first · ⏎ switches this session · esc keeps the current route"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  const std::size_t r1 = text.find("wss://r1.test");
  ASSERT_NE(r1, std::string::npos);
  EXPECT_LT(text.find("● current", r1), text.find("wss://r2.test"));
}

TEST_F(RouteList, FaceRefusals) {
  using quillane_matrix::Face;
  struct Case {
    relay_pref::Row row;
    const char* want;
  } cases[] = {
      {{.id = "r1"}, ""},
      {{.id = "r2", .face = Face{.Address = "wss://10.2.0.9", .Pick = "p@r2", .Dialable = true}}, ""},
      {{.id = "r3", .face = Face{.Address = "wss://10.3.0.1", .Pick = "p@r3"}},
       "wss://10.3.0.1 is not dialable; ⏎ cannot switch to it"},
      {{.id = "r2", .face = Face{.Pick = "wss://10.9.9.9@r2s"}, .stale = true},
       "wss://10.9.9.9 is stale — not published; ⏎ cannot switch to it"},
  };
  for (const Case& c : cases) EXPECT_EQ(FaceRefusal(c.row), c.want) << c.row.id;
}

TEST_F(RouteList, BottomLines) {
  TransportList list = List();
  relay_pref::ListView relays{.prefs = relay_pref::State{.relays = {{.id = "r1"}, {.id = "r2"}}}, .head = "r1"};
  EXPECT_EQ(list.Bottom(relays), (std::vector<std::string>{
                                   "gateway gw-one (gw1)",
                                   "row 1 dials first · ⏎ switches this session · esc keeps the current route"}));
  list.message = "a note";
  EXPECT_EQ(list.Bottom(relays).front(), "a note");
  const std::string hex40(40, 'a');
  list.tb.rs = std::make_shared<relay_select::Selector>(hex40, std::vector<relay_select::Relay>{{.id = "r1"}});
  EXPECT_EQ(list.Bottom(relays)[1], "gateway  (aaaaaaaa)");
  list.tb.rs = std::make_shared<relay_select::Selector>("gw-" + hex40, std::vector<relay_select::Relay>{{.id = "r1"}});
  EXPECT_EQ(list.Bottom(relays)[1], "gateway  (gw-" + hex40 + ")");
  list.tb.rs = nullptr;
  list.message.clear();
  // The footer names the row the next dial tries, which need not be the
  // first: row 1 may be cooling or skipped.
  relays.head = "r2";
  EXPECT_EQ(list.Bottom(relays).back(), "row 2 dials first · ⏎ switches this session · esc keeps the current route");
  relays.head.clear();
  EXPECT_EQ(list.Bottom(relays).back(), "no row dials now · ⏎ switches this session · esc keeps the current route");
  EXPECT_EQ(list.Bottom(relay_pref::ListView{}),
            std::vector<std::string>{"⏎ switches this session · esc keeps the current route"});
  EXPECT_EQ(list.Bar().find("prio"), std::string::npos);
}

TEST_F(RouteList, RelayKeysEditAndSave) {
  TransportList list = List();
  list.cursor = 1;  // r2
  auto [moved, ended] = list.HandleKey('K');
  EXPECT_FALSE(moved);
  EXPECT_FALSE(ended);
  EXPECT_EQ(list.cursor, 0);
  EXPECT_EQ(sel_->uiSnapshot().prefs.relays.front().id, "r2");
  EXPECT_EQ(Saves(), 1u);
  (void)list.HandleKey('K');  // first already: stays
  EXPECT_EQ(list.cursor, 0);

  // Skipping every relay but one: the last is refused.
  const std::vector<Row> rows = ListRows(list.tb, true).first;
  auto row_of = [&](const char* relay) {
    return static_cast<int>(std::find_if(rows.begin(), rows.end(), [&](const Row& r) {
                              return r.target.relay == relay && r.target.pick.empty();
                            }) - rows.begin());
  };
  for (const char* relay : {"r2", "r1"}) {
    list.cursor = row_of(relay);
    (void)list.HandleKey('s');
    EXPECT_EQ(list.message, "") << relay;
  }
  list.cursor = row_of("r3");
  (void)list.HandleKey('s');
  EXPECT_EQ(list.message, "at least one relay must stay enabled");

  // Relay keys on other rows only explain themselves.
  list.cursor = static_cast<int>(rows.size()) - 2;  // h2
  (void)list.HandleKey('s');
  EXPECT_EQ(list.message, "s, i, K/J work on relay rows — ⏎ switches to ssh");
  (void)list.HandleKey('j');
  EXPECT_EQ(list.message, "");
  (void)list.HandleKey('J');
  EXPECT_EQ(list.message, "s, i, K/J work on relay rows — ⏎ switches to local");
}

TEST_F(RouteList, EnterPinsRelaysAndRefusesUndialableFaces) {
  TransportList list = List();
  const std::vector<Row> rows = ListRows(list.tb, true).first;
  list.cursor = 4;  // r3's undialable face
  auto [none, ends] = list.HandleKey('\r');
  EXPECT_FALSE(none);
  EXPECT_FALSE(ends);
  EXPECT_EQ(list.message, "wss://10.3.0.1 is not dialable; ⏎ cannot switch to it");
  list.cursor = 2;  // r2's face
  auto [picked, done] = list.HandleKey('\r');
  ASSERT_TRUE(picked);
  EXPECT_TRUE(done);
  EXPECT_EQ(picked->target.pick, "wss://10.2.0.9:7443@r2s");
  EXPECT_EQ(sel_->effectiveChosen(), "r2");
  EXPECT_GE(Saves(), 1u);
  list.cursor = 5;
  EXPECT_EQ(list.HandleKey('\r').first->target.host, "h2");
  EXPECT_TRUE(list.HandleKey('q').second);
}

TEST_F(RouteList, RunReadsTheAttachKeys) {
  struct Case {
    const char* keys;
    bool picked;
    const char* host;
  } cases[] = {
      {"\x1b", false, ""},                       // an Esc that ends its chunk
      {"\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\r", true, "h2"},  // arrows inside one chunk
      {"jjjjjjjjjjjk\r", true, "h2"},            // past the last row, then up
      {"\x1bq", false, ""},                      // an escape before a plain byte
      {"", false, ""},                           // the key stream ended
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    terminal_io::KeySource keys;
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ASSERT_EQ(::write(fds[1], c.keys, std::strlen(c.keys)), static_cast<ssize_t>(std::strlen(c.keys)));
    ::close(fds[1]);
    (void)keys.Start(fds[0]);
    ::close(fds[0]);
    TransportList list = List();
    list.StartOnCurrent();
    std::optional<Row> row = list.Run(keys);
    EXPECT_EQ(row.has_value(), c.picked);
    if (row) {
      EXPECT_EQ(row->target.host, c.host);
    }
  }
}

TEST_F(RouteList, TheReconnectChoiceIsOfferedOnlyWithAnotherRoute) {
  EXPECT_TRUE(HasOtherRoute(false));
  // A gateway's box is offered it even before its relays are loaded.
  relay_select::Install(nullptr);
  route::SelectRoute(route::NewLocal(dir_.Join("local.sock")));
  EXPECT_TRUE(HasOtherRoute(false));
  // This machine only, on its local route: nothing else to go to.
  ASSERT_FALSE(base::WriteFile(client_config::DefaultPath(),
                               R"({"boxes": {"b1": {"id": "b1", "name": "build", "local": true}}})", 0600));
  EXPECT_FALSE(HasOtherRoute(false));
  ASSERT_FALSE(base::WriteFile(client_config::DefaultPath(), "{", 0600));
  EXPECT_FALSE(HasOtherRoute(false));
  // A box whose only route is the ssh host being retried.
  ASSERT_FALSE(base::WriteFile(build_channel::UserDir() + "/ssh_config", "Host h2\n  HostName 127.0.0.1\n", 0600));
  ASSERT_FALSE(base::WriteFile(client_config::DefaultPath(),
                               R"({"boxes": {"b1": {"id": "b1", "name": "build", "ssh_hosts": ["h2"]}}})", 0600));
  client_config::Config cfg;
  ASSERT_FALSE(client_config::Load(cfg));
  base::Result<std::shared_ptr<route::Route>> h2 = box_select::SSHRouteFor("h2", cfg);
  ASSERT_TRUE(h2.ok()) << h2.error().Text();
  route::SelectRoute(*h2);
  EXPECT_FALSE(HasOtherRoute(false));
}

TEST_F(RouteList, PickingTheRelayBeingRetriedRedialsAtOnce) {
  auto relay = standin::QuillaneStandin::Start({.scenario_json = "{}"});
  ASSERT_TRUE(relay.ok()) << relay.error().Text();
  s_->args.socket = (*relay)->socket_path();
  std::vector<std::string> told;
  transport::ScopedVars vars{
      transport::Vars{.notify = [&](attach::AttachSession&, const std::string& n) { told.push_back(n); }}};
  SwitchFromBox(*s_, Loaded(), Target{.kind = Kind::kRelay, .relay = "r1", .gateway = "gw1"});
  EXPECT_EQ(told, std::vector<std::string>{"transport: relay wss://r1.test — redialling"});
  EXPECT_TRUE(s_->run.force_redial.TryRecv());
  auto log = (*relay)->Requests();
  ASSERT_TRUE(log.ok());
  ASSERT_FALSE(log->empty());
  EXPECT_EQ(log->back().request["op"].text(), "reset_relay");
  EXPECT_EQ(log->back().request["relay"].text(), "r1");
  // A target the box does not have is refused and changes nothing.
  told.clear();
  SwitchFromBox(*s_, Loaded(), Target{.kind = Kind::kSSH, .host = "h9"});
  EXPECT_EQ(told, std::vector<std::string>{
                      "transport: ssh h9 — refused: ssh host \"h9\" is not a route of this box"});
  EXPECT_FALSE(s_->run.force_redial.TryRecv());
}

}  // namespace
}  // namespace route_list_test
}  // namespace vantel::app::route_list
