// The picker's loop and its whole run against the daemon stand-in's
// harnesses: reads through the pager, ends after a confirmation, the 10 s
// refresh, the end of the keys, and the run inside a live attach (the modal
// screen taken and given back, the pick posted).
#include "cli/app/harness_picker/harness_picker_run.h"
#include "cli/app/harness_picker/harness_picker_testutil.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/io.h"
#include "base/wait_testutil.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/composer_draw.h"
#include "cli/app/testutil/attach_standin_testutil.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "core/protocol/init_line.h"
#include "standin/harness.h"

namespace vantel::app::harness_picker {

namespace harness_picker_standin_test {
namespace {

using vantel::testing::Eventually;

// api needs the person and serves a transcript; web and old are plain records.
constexpr std::string_view kHarnesses =
    R"({"harness":"2025-01-01-demo/api","state":"running","transcript":true,"attention":{"kind":"question"}},)"
    R"({"harness":"2025-01-01-demo/web","state":"running"},)"
    R"({"harness":"2025-01-02-tmp/old","state":"running"})";

class HarnessPickerLoopTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Closing the keys ends the loop, and a pager open in it, so the join returns even when a
    // failed assertion left the test early.
    keys_.Close();
    if (loop_.joinable()) loop_.join();
  }

  // The extra text is pasted right behind the harnesses array inside the reply object, so it has
  // to begin with a comma, as in ,"end_ok":false.
  void Start(const std::string& more = "") {
    auto s = standin::DaemonStandin::Start(
        {.scenario_json = R"({"control":{"harness.*":{"reply":{"harnesses":[)" + std::string(kHarnesses) + "]" +
                          more + "}}}}"});
    ASSERT_TRUE(s.ok()) << s.error().Text();
    standin_ = std::move(*s);
    standin::DaemonStandin* d = standin_.get();
    harness_client::Dialer control = [d]() -> base::Result<harness_client::Dialled> {
      VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, d->Dial());
      // The init line has to be the first thing on a new connection: it names the kind of exchange
      // before the client sends a request.
      VANTEL_TRY(protocol::EncodeInitLine(*conn, protocol::InitLine{.kind = "control"}));
      return harness_client::Dialled{.conn = conn, .hello = {.Version = "v0.5.0"}};
    };
    client_ = std::make_shared<const harness_client::Client>(control, control);
  }

  // Runs the loop on a thread of its own over the fixture's keys and screen.
  void Run() {
    picker_.chrome.name = "gw";
    Relist(picker_, client_, "v0.5.0", clock_);
    io_ = PickerIO{.keys = keys_,
                   .pending = &pending_,
                   .write =
                       [this](std::string_view bytes) {
                         std::lock_guard lk(mu_);
                         out_ += bytes;
                       },
                   .size = [] { return std::pair<int, int>{100, 30}; },
                   .clock = &clock_};
    loop_ = std::thread([this] { result_ = HarnessPickerLoop(picker_, client_, "v0.5.0", io_); });
    // Advancing the fake clock before the ticker has its timer would fire nothing, so Run returns
    // only once the timer is there and the first frame is out.
    ASSERT_TRUE(clock_.WaitForTimers(1)) << "the ticker is armed";
    ASSERT_TRUE(Shown("2025-01-02-tmp"));
  }

  std::string Out() {
    std::lock_guard lk(mu_);
    return out_;
  }
  // The length drawn so far. Taken before a key is sent and passed to Shown, it limits the search
  // to what is written afterwards, so an older frame cannot satisfy it.
  std::size_t Mark() { return Out().size(); }
  bool Shown(std::string_view text, std::size_t from = 0) {
    return Eventually([&] { return Out().find(text, from) != std::string::npos; });
  }
  // The payloads the stand-in read for a verb.
  std::vector<std::string> Sent(const std::string& verb) {
    std::vector<std::string> out;
    auto log = standin_->FrameLog();
    EXPECT_TRUE(log.ok());
    if (!log.ok()) return out;
    for (const standin::FrameLogLine& l : *log) {
      if (l.dir != "in" || l.kind != "control" || l.verb != verb) continue;
      const std::size_t at = l.raw.find(R"("payload":)");
      // The marker is 10 characters long, and one more is dropped at the end for the brace that
      // closes the line: {"payload":{}} has at 1 and size 14, which gives the 2 characters {}.
      // This relies on the payload being the line's last field.
      out.push_back(at == std::string::npos ? "none" : l.raw.substr(at + 10, l.raw.size() - at - 11));
    }
    return out;
  }
  Step Result() {
    // The join makes result_ and picker_ readable without a lock. Call it once per test, since
    // joining a thread twice throws.
    loop_.join();
    return result_;
  }

  std::unique_ptr<standin::DaemonStandin> standin_;
  std::shared_ptr<const harness_client::Client> client_;
  // Time moves only through Advance, so a tick comes when a test asks for one and not while it
  // waits.
  base::FakeClock clock_;
  base::Chan<std::string> keys_{8};
  std::string pending_;
  PickerIO io_;
  HarnessPicker picker_;
  std::mutex mu_;
  std::string out_;
  std::thread loop_;
  Step result_;
};

TEST_F(HarnessPickerLoopTest, AReadPagesTheRawOutputAndATickDuringItRefreshesOnReturn) {
  Start();
  Run();
  std::size_t mark = Mark();
  // The cursor starts on api, the harness with a question, so that is the one read.
  ASSERT_TRUE(keys_.Send("r"));
  ASSERT_TRUE(Shown("harness.read · ↑↓ PgUp/PgDn · q back to the picker", mark));
  ASSERT_TRUE(Shown(R"("kind":"restored")", mark)) << "the transcript's raw bytes are paged";
  EXPECT_TRUE(Shown("running question", mark)) << "the status line";
  EXPECT_EQ(Sent("harness.read"), (std::vector<std::string>{R"({"harness":"2025-01-01-demo/api","lines":10000,"raw":true})"}));

  // A harness starts and the tick falls while the pager is up.
  protocol::HarnessStartRequest start{.harness = "2025-01-03-new/fresh", .transport = "acp"};
  ASSERT_TRUE(client_->Start(start).ok());
  // The tick fires into the ticker's channel, where it stays: the pager waits on the keys alone.
  clock_.Advance(kTickPeriod);
  mark = Mark();
  // Page Down repaints whether or not there is a further page, so the frame awaited next proves
  // that the pager has done a round since the tick.
  ASSERT_TRUE(keys_.Send("\x1b[6~"));  // Page Down redraws the pager
  ASSERT_TRUE(Shown("harness.read", mark));
  EXPECT_EQ(Out().find("2025-01-03-new", mark), std::string::npos) << "no tick is served while reading";
  mark = Mark();
  ASSERT_TRUE(keys_.Send("q"));
  ASSERT_TRUE(Shown("2025-01-03-new", mark)) << "the tick lists again once the pager is left";
  ASSERT_TRUE(keys_.Send("\r"));
  EXPECT_EQ(Result(), (Step{kWatch, "2025-01-01-demo/api"})) << "the cursor stayed on its harness";
}

TEST_F(HarnessPickerLoopTest, EndsOnlyWhenConfirmedAndItsRowGoes) {
  Start();
  Run();
  // k goes from api up to old, e asks about it, and Enter takes the answer selected at first,
  // which keeps it.
  ASSERT_TRUE(keys_.Send("ke\r"));  // old: asked, then kept
  std::size_t mark = Mark();
  ASSERT_TRUE(keys_.Send("e"));
  ASSERT_TRUE(Shown("end 2025-01-02-tmp/old?", mark));
  // The right arrow moves the selection to the ending answer and Enter confirms it.
  ASSERT_TRUE(keys_.Send("\x1b[C\r"));
  // The end request and the list after it run on the loop's own thread, so the Enter sent next
  // stays unread until the new rows are loaded.
  ASSERT_TRUE(Eventually([&] { return !Sent("harness.end").empty(); }));
  // The list comes again after the end; its answer lacks old and the cursor
  // goes by the rule (api needs the person).
  ASSERT_TRUE(keys_.Send("\r"));
  EXPECT_EQ(Result(), (Step{kWatch, "2025-01-01-demo/api"}));
  EXPECT_EQ(Sent("harness.end"), (std::vector<std::string>{R"({"harness":"2025-01-02-tmp/old"})"}));
  // The clock never advances in this test, so no tick adds a third list.
  EXPECT_EQ(Sent("harness.ls").size(), 2u) << "the first list and the one after the end";
  EXPECT_EQ(picker_.rows.size(), 2u);
}

TEST_F(HarnessPickerLoopTest, AFailedEndIsTheFlashAndTheEndOfTheKeysCloses) {
  Start(R"(,"end_ok":false)");
  Run();
  const std::size_t mark = Mark();
  // y answers the question at once, without moving the selection.
  ASSERT_TRUE(keys_.Send("ey"));
  ASSERT_TRUE(Shown("! end: harness.end answered without ok", mark));
  keys_.Close();
  EXPECT_EQ(Result(), (Step{kClose, ""}));
  // A failed end leaves the rows alone: old is still listed beside api and web.
  EXPECT_EQ(picker_.rows.size(), 3u) << "the list as it was";
}

// The whole run inside an attach connected to the stand-in.
class RunHarnessPickerTest : public testutil::AttachedOnStandin {
 protected:
  // The flag lets a typer still waiting for its text give up. It is joined before key_w_ is
  // closed, so it cannot write to a closed descriptor.
  void TearDown() override {
    typer_stop_.store(true);
    if (typer_.joinable()) typer_.join();
    if (key_w_ >= 0) ::close(key_w_);
    AttachedOnStandin::TearDown();
  }

  void AttachWithHarnesses() {
    StartOn(Scenario(R"("pty":{},"control":{"harness.*":{"reply":{"harnesses":[)" + std::string(kHarnesses) + "]}}}"));
    // A fatal assertion in StartOn returns from StartOn alone, so the failure has to be checked
    // here before the session is built.
    if (HasFatalFailure()) return;
    NewSession();
    s_->auth.setAuth(s_->args.auth);
    int keys[2];
    // The pipe takes the place of a keyboard: keys_ reads one end and the typer writes to the
    // other, which stays open until TearDown.
    ASSERT_EQ(::pipe2(keys, O_CLOEXEC), 0);
    (void)keys_.Start(keys[0]);
    ::close(keys[0]);
    key_w_ = keys[1];
    // Set before Connect, so the attach finds its key source in place when it starts.
    s_->args.keys = &keys_;
    Connect();
  }

  HarnessPickerSource Source() {
    // The socket and the authentication are copied into locals, so the dialer carries its own
    // values instead of reaching into s_ when it runs.
    const std::string socket = s_->args.socket;
    const route::AuthState auth{.user = s_->args.auth.user, .signers = s_->args.auth.signers,
                                .origin = s_->args.auth.origin};
    harness_client::Dialer control = [socket, auth]() -> base::Result<harness_client::Dialled> {
      VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, route::openControl(socket, auth));
      return harness_client::Dialled{.conn = conn, .hello = {}};
    };
    return HarnessPickerSource{
        .client = [control]() -> ClientResult { return std::make_shared<const harness_client::Client>(control, control); },
        .shown = "2025-01-01-demo/web",
        .post = [this](const std::string& ref, bool view) { posted_.emplace_back(ref, view); }};
  }

  // Types keys once the picker drew `shown`.
  void TypeWhenShown(const std::string& shown, const std::string& keys) {
    // RunHarnessPicker holds the test's thread until the picker closes, so the keys have to come
    // from another. The search starts at mark_, which must be set before this call.
    typer_ = std::thread([this, shown, keys] {
      if (!Eventually([&] { return typer_stop_.load() || Drawn().find(shown, mark_) != std::string::npos; })) return;
      // The wait above also succeeds when the stop flag is set, and without this check the keys
      // would then be typed during the teardown.
      if (typer_stop_.load()) return;
      (void)base::WriteFull(key_w_, keys);
    });
  }

  terminal_io::KeySource keys_;
  int key_w_ = -1;
  std::size_t mark_ = 0;
  std::thread typer_;
  std::atomic<bool> typer_stop_{false};
  std::vector<std::pair<std::string, bool>> posted_;
};

TEST_F(RunHarnessPickerTest, APickGivesTheScreenBackAndIsPosted) {
  AttachWithHarnesses();
  // Opens the box first, so that the later check for a closed box has something to prove.
  setComposer(*s_, true, "/harness", 8);
  drawComposerLine(*s_, "/harness");
  mark_ = Drawn().size();
  // The shown harness (web) has the cursor: k moves to api above it.
  TypeWhenShown("2025-01-02-tmp", "kv");
  const session::Composed c = RunHarnessPicker(*s_, Source());
  EXPECT_EQ(c, session::Composed{});
  // The true comes from v, which picks for viewing only; Enter would post false.
  EXPECT_EQ(posted_, (std::vector<std::pair<std::string, bool>>{{"2025-01-01-demo/api", true}}));
  EXPECT_FALSE(s_->pager_open.load());
  EXPECT_FALSE(composerState(*s_).open) << "the box is closed";
  const std::string drawn = Drawn().substr(mark_);
  EXPECT_NE(drawn.find("\x1b[?1049h\x1b[?25l"), std::string::npos);
  EXPECT_NE(drawn.find("harnesses · alice@"), std::string::npos);
  EXPECT_NE(drawn.find("  local"), std::string::npos) << "the relay-free route's footer";
  EXPECT_NE(drawn.find("shown"), std::string::npos) << "the shown harness is tagged";
  EXPECT_TRUE(Eventually([&] { return Drawn().find("\x1b[?1049l\x1b[?25h", mark_) != std::string::npos; }));
}

TEST_F(RunHarnessPickerTest, AClientThatCannotBeMadeIsTheNoticeAndEscPostsNothing) {
  AttachWithHarnesses();
  mark_ = Drawn().size();
  // A single Esc with nothing behind it is a bare one and closes the picker. Waiting for the
  // notice first proves that the picker opened without a client.
  TypeWhenShown("! no client here", "\x1b");
  HarnessPickerSource src = Source();
  src.client = [] { return ClientResult(base::Error::New("no client here")); };
  EXPECT_EQ(RunHarnessPicker(*s_, src), session::Composed{});
  EXPECT_TRUE(posted_.empty());
  EXPECT_FALSE(s_->pager_open.load());
}

}  // namespace
}  // namespace harness_picker_standin_test
}  // namespace vantel::app::harness_picker
