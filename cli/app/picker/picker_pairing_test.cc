// The pairing pass over the daemon stand-in: a key that knocks is shown as
// waiting, an approval from the enrolled key is found by "c", and "q" quits.
#include "cli/app/picker/picker_pairing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/routes/client_auth/signers.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/screen_text/list_frame/list_frame.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/routes/route/route.h"
#include "cli/internal/routes/route/stream.h"
#include "core/protocol/device.h"

namespace vantel::app::picker {
namespace picker_pairing_test {
namespace {

using namespace std::chrono_literals;
namespace tk = client_auth::testkeys;

class PickPairingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_ = tk::Keygen(dir_.path(), "owner", "ed25519");
    newcomer_ = tk::Keygen(dir_.path(), "newcomer", "ed25519");
    standin_ = tk::StartStandin(R"({"auth":"required","daemon_version":"v0.5.0","login":{"users":{"alice":{"enrolled":[")" +
                                tk::PubLine(owner_) + R"("]}},"unknown_keys":"pending"}})");
    ASSERT_TRUE(standin_);
    route::SelectRoute(route::NewLocal(standin_->socket_path()));
  }
  void TearDown() override { route::SelectRoute(nullptr); }

  client_auth::AuthState Auth(const std::string& key) {
    auto set = client_auth::LoadKeyFileOnly(key);
    EXPECT_TRUE(set.ok());
    return client_auth::AuthState{.user = "alice", .signers = set.ok() ? set->signers : decltype(set->signers){}};
  }

  // Runs the gate with the pass on a queue of keys; `drive` plays the
  // operator, looking at what the pass drew.
  base::Result<bool> RunGate(const std::function<void()>& drive) {
    pairing::ScopedGateSteps steps([this] {
      pairing::GateSteps s = pairing::DefaultGateSteps();
      s.interactive = [] { return true; };
      s.pair_picker = [this](const std::shared_ptr<pairing::PairSession>& session) {
        PairingPickerIO io;
        io.keys = keys_;
        io.pending = &pending_;
        io.out = [this](std::string_view s) {
          std::lock_guard lk(mu_);
          drawn_ += s;
        };
        io.size = [this] { return std::pair<int, int>{rows_.load(), 100}; };
        io.winch = winch_;
        return RunPairingPicker(session, io);
      };
      return s;
    }());
    client_config::Config cfg;
    std::thread op(drive);
    auto r = pairing::Gate("", "local", Auth(newcomer_), cfg);
    op.join();
    return r;
  }

  // Waits, with a generous bound, until what the pass wrote passes `has`.
  bool WaitDrawn(const std::function<bool(const std::string&)>& has) {
    for (int i = 0; i < 6000; ++i) {
      {
        std::lock_guard lk(mu_);
        if (has(drawn_)) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // The screen shows text (colours aside).
  bool Shows(const std::string& text) {
    return WaitDrawn([&](const std::string& d) { return list_frame::StripSGR(d).find(text) != std::string::npos; });
  }
  // The written bytes hold `bytes`.
  bool ShowsRaw(const std::string& bytes) {
    return WaitDrawn([&](const std::string& d) { return d.find(bytes) != std::string::npos; });
  }

  vantel::testing::TempDir dir_;
  vantel::testing::TempDir home_;
  vantel::testing::ScopedEnv env_home_{"HOME", home_.path()};
  std::string owner_, newcomer_;
  std::unique_ptr<standin::DaemonStandin> standin_;
  base::Chan<std::string> keys_{1};
  base::Chan<int> winch_{1};
  std::atomic<int> rows_{24};
  std::string pending_;
  // The pass and the pairing session count seconds on it.
  base::FakeClock clock_;
  base::ScopedDefaultClock scoped_clock_{clock_};
  std::mutex mu_;
  std::string drawn_;
  route::ScopedStreamSteps stream_steps_{[] {
    route::StreamSteps s = route::DefaultStreamSteps();
    s.dialledBoxIdentity = [](std::string_view) { return std::pair<std::string, std::string>{}; };
    s.noteInstanceID = [](std::string_view, std::string_view) {};
    return s;
  }()};
};

TEST_F(PickPairingTest, ApprovedElsewhereThenRecheckedPairs) {
  const std::string fp = tk::KeygenFingerprint(newcomer_);
  const std::string client(build_channel::Names().Client);
  auto r = RunGate([&] {
    ASSERT_TRUE(Shows("waiting for approval ."));
    EXPECT_TRUE(Shows("key       " + fp));
    EXPECT_TRUE(Shows(client + " devices approve " + fp));
    EXPECT_TRUE(Shows("re-check (c) · re-send key (s) · quit (q)"));
    // A second later the dots move on.
    clock_.Advance(1s);
    EXPECT_TRUE(Shows("waiting for approval .. · 1s"));
    // A taller window is painted to its new last row.
    rows_ = 30;
    winch_.Send(1);
    EXPECT_TRUE(ShowsRaw("\x1b[30;1H\x1b[K"));
    protocol::DevicesApproveRequest req;
    req.fp = fp;
    const client_auth::AuthState owner = Auth(owner_);
    EXPECT_FALSE(route::controlCmd("", protocol::kVerbDevicesApprove, req,
                                   route::AuthState{.user = "alice", .signers = owner.signers, .origin = {}}));
    // A letter inside a terminal's report is no key: this q does not quit.
    keys_.Send("\x1b[2 q");
    keys_.Send("c");
  });
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_TRUE(*r);
  std::lock_guard lk(mu_);
  EXPECT_EQ(drawn_.rfind("\x1b[?1049h", 0), 0u);
  EXPECT_EQ(drawn_.substr(drawn_.size() - 14), "\x1b[?25h\x1b[?1049l");
}

TEST_F(PickPairingTest, QuitAndEndOfInputStopQuietly) {
  for (bool quit : {true, false}) {
    {
      std::lock_guard lk(mu_);
      drawn_.clear();
    }
    auto r = RunGate([&] {
      ASSERT_TRUE(Shows("waiting for approval"));
      if (quit) {
        keys_.Send("xq");
      } else {
        keys_.Close();
      }
    });
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_FALSE(*r) << quit;
    keys_ = base::Chan<std::string>(1);
  }
}

TEST_F(PickPairingTest, FrameOfEachState) {
  pairing::PairView v;
  v.gateway = "lab";
  v.gw_fp = "0123456789abcdef";
  v.user = "alice";
  v.state = pairing::PairState::kUnreachable;
  v.reason = "no daemon";
  list_frame::Frame f = PairingFrame(v, true, true);
  EXPECT_EQ(list_frame::StripSGR(f.top_line), "re-check (c) · re-send key (s) · relays (l) · quit (q)");
  ASSERT_EQ(f.panel.panel_lines.size(), 2u);
  EXPECT_EQ(list_frame::StripSGR(f.panel.panel_lines[0]), "gateway   lab (01234567)");
  EXPECT_EQ(list_frame::StripSGR(f.panel.panel_lines[1]), "status    unreachable — no daemon · checking…");
  EXPECT_NE(f.head_rows[0].find("continue"), std::string::npos);
  EXPECT_EQ(f.body_lines.size(), 1u);  // no approval notice
  v.state = pairing::PairState::kChecking;
  v.gateway.clear();
  v.gw_fp.clear();
  f = PairingFrame(v, true, false);
  EXPECT_EQ(list_frame::StripSGR(f.top_line), "quit (q)");
  EXPECT_EQ(list_frame::StripSGR(f.panel.panel_lines[0]), "gateway   unknown gateway");
  EXPECT_EQ(list_frame::StripSGR(f.panel.panel_lines[1]), "status    checking… — alice");
}

}  // namespace
}  // namespace picker_pairing_test
}  // namespace vantel::app::picker
