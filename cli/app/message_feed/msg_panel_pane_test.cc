// The side panel inside one attach record, with the program's wiring: the
// copy's OSC 52 fallback, a one-shot status while the pane is up, and a
// change of the write role closing the pane, both from the write role
// itself and through the pane's own key reading.
#include "cli/app/message_feed/msg_panel_pane.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "base/base64.h"
#include "base/testing.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/composer_status.h"
#include "cli/app/attach_wiring/attach_wiring.h"
#include "cli/app/composer/write_role.h"
#include "cli/app/messages/msg_panel_model.h"
#include "cli/app/testutil/attach_testutil.h"
#include "cli/internal/keys/terminal_io/stdin_reader.h"

namespace vantel::app::message_feed {
namespace msg_panel_pane_test {
namespace {

using testing::Eventually;
namespace mm = messages;

// An attach record wired as the program wires it, drawing into a pipe, its
// keys read from another pipe.
class PaneRig {
 public:
  PaneRig()
      : steps_({.term_size = [](AttachSession&) { return std::pair{80, 24}; },
                .repaint = [this](AttachSession&) { repaints.fetch_add(1); },
                .load_chat = [](AttachSession&) -> base::Result<std::vector<protocol::ChatMessage>> {
                  return std::vector<protocol::ChatMessage>{};
                },
                .send_chat = [](AttachSession&, std::string_view) { return std::string("chat sent"); }}) {
    EXPECT_EQ(::pipe2(out_, O_CLOEXEC | O_NONBLOCK), 0);
    ::fcntl(out_[0], F_SETPIPE_SZ, 1 << 20);
    EXPECT_EQ(::pipe2(in_, O_CLOEXEC), 0);
    (void)keys.Start(in_[0]);
    s = std::make_shared<AttachSession>();
    s->args.sid = "s1";
    s->args.keys = &keys;
    s->out.out_fd = out_[1];
    attach_wiring::WireAttach(s);
  }
  ~PaneRig() {
    if (in_[1] >= 0) ::close(in_[1]);
    if (pane_.joinable()) pane_.join();
    ::close(in_[0]);
    ::close(out_[0]);
    ::close(out_[1]);
  }

  // The pane as an inbox command opens it, its key reading on a thread.
  void OpenPane(int tab) {
    pane_ = std::thread([this, tab] {
      TogglePanelTab(*s, tab);
      pane_done.store(true);
    });
    ASSERT_TRUE(Eventually([&] { return Drawn().find("\x1b[?1049h") != std::string::npos; }));
  }
  void Type(std::string_view keys_typed) { ASSERT_TRUE(base::WriteFull(in_[1], keys_typed).ok()); }
  bool Open() {
    std::lock_guard lock(s->messages.mpanel.mu);
    return s->messages.mpanel.open;
  }
  std::string Drawn() {
    all_ += testutil::ReadAvailable(out_[0]);
    return all_;
  }

  terminal_io::KeySource keys;
  std::shared_ptr<AttachSession> s;
  std::atomic<int> repaints{0};
  std::atomic<bool> pane_done{false};

 private:
  ScopedPaneSteps steps_;
  int out_[2] = {-1, -1};
  int in_[2] = {-1, -1};
  std::thread pane_;
  std::string all_;
};

TEST(PanelPane, AFailedOSC52CopySaysWhy) {
  PaneRig r;
  // The terminal takes the sequence.
  EXPECT_EQ(CopyText(*r.s, "hello there"), "✓ copied (OSC 52)");
  EXPECT_NE(r.Drawn().find("\x1b]52;c;" + base::base64::Encode("hello there") + "\a"), std::string::npos);
  // A terminal that cannot be written: the error, never "copied".
  const int ro = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(ro, 0);
  const int saved = r.s->out.out_fd;
  r.s->out.out_fd = ro;
  const std::string failed = CopyText(*r.s, "hello there");
  r.s->out.out_fd = saved;
  ::close(ro);
  EXPECT_TRUE(failed.starts_with("✗ copy: ")) << failed;
  EXPECT_GT(failed.size(), std::string("✗ copy: ").size()) << failed;
}

TEST(PanelPane, AOneShotStatusWhileThePaneIsUpIsItsStatusLine) {
  PaneRig r;
  r.OpenPane(mm::kInboxTab);
  attach::showStatusOnce(*r.s, "screen: \x1b[2Jreloading…");
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(r.s->messages.mdesk.mu);
    return r.s->messages.mdesk.StatusLocked("") == "screen: ?[2Jreloading…";
  }));
  // The pane was painted again with it.
  ASSERT_TRUE(Eventually([&] { return r.Drawn().find("screen: ?[2Jreloading…") != std::string::npos; }))
      << r.Drawn();
  r.Type("q");
  ASSERT_TRUE(Eventually([&] { return r.pane_done.load(); }));
  // Closed, the pane takes no status.
  attach::showStatusOnce(*r.s, "after");
  std::lock_guard lock(r.s->messages.mdesk.mu);
  EXPECT_EQ(r.s->messages.mdesk.StatusLocked(""), "");
}

TEST(PanelPane, ARoleSyncReachesThePaneAndAChangeOfRoleClosesIt) {
  struct Case {
    const char* name;
    bool start_viewing;  // another device writes when the pane opens
    bool read_only;      // the sync says another device writes
  } cases[] = {
      {"this device loses write", false, true},
      {"this device becomes the writer", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaneRig r;
    write_gate::Writer phone{.device = "phone", .kind = "tui"};
    if (c.start_viewing) {
      ASSERT_TRUE(r.s->wgate.Demote(phone));
    }
    r.OpenPane(mm::kInboxTab);
    ASSERT_TRUE(r.s->pager_open.load());
    composer::roomEvent ev;
    ev.kind = composer::kRoomRoleSync;
    ev.readOnly = c.read_only;
    ev.writer = phone;
    ev.roleEpoch = r.s->take.role->roleEpoch();
    ASSERT_TRUE(r.s->take.role->postRoom(ev));
    // The pane's own key reading applied it, and the pane closed.
    ASSERT_TRUE(Eventually([&] { return r.pane_done.load(); })) << r.Drawn();
    EXPECT_FALSE(r.Open());
    EXPECT_FALSE(r.s->pager_open.load());
    EXPECT_NE(r.Drawn().find("\x1b[?1049l"), std::string::npos);
    EXPECT_EQ(r.s->wgate.state() == write_gate::State::kWriting, !c.read_only);
  }
}

// Keys that come in one read after the compose line gives the focus back
// reach the list: here an arrow and the q that closes the pane.
TEST(PanelPane, KeysReadTogetherWithATabOrALineEndReachWhatHasTheFocusNext) {
  struct Case {
    const char* name;
    const char* typed;
    bool closes;
  } cases[] = {
      {"a line sent, a tab, an arrow and q", "\x1dhi\r\t\x1b[Aq", true},
      {"an empty line's tab and q", "\x1d\tq", true},
      {"a line sent, then more typing", "\x1dhi\rq", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaneRig r;
    r.OpenPane(mm::kChatTab);
    r.Type(c.typed);
    if (c.closes) {
      ASSERT_TRUE(Eventually([&] { return r.pane_done.load(); })) << r.Drawn();
      EXPECT_FALSE(r.Open());
    } else {
      auto line_is = [&](const char* want) {
        return Eventually([&] {
          std::lock_guard lock(r.s->messages.mpanel.mu);
          return r.s->messages.mpanel.line == want;
        });
      };
      ASSERT_TRUE(line_is("q"));
      EXPECT_TRUE(r.Open());
      r.Type("\x1b");  // clears the line; the next one closes the pane
      ASSERT_TRUE(line_is(""));
      r.Type("\x1b");
      ASSERT_TRUE(Eventually([&] { return r.pane_done.load(); })) << r.Drawn();
    }
  }
}

TEST(PanelPane, OtherRoomEventsWaitForThePaneAndComeBackInOrder) {
  PaneRig r;
  r.OpenPane(mm::kInboxTab);
  composer::roomEvent waiting;
  waiting.kind = composer::kRoomWaitingTick;
  ASSERT_TRUE(r.s->take.role->postRoom(waiting));
  composer::roomEvent reload;
  reload.kind = composer::kRoomReload;
  ASSERT_TRUE(r.s->take.role->postRoom(reload));
  // Held by the pane: the queue is empty while it is up.
  ASSERT_TRUE(Eventually([&] { return r.s->take.role->events().Len() == 0; }));
  EXPECT_TRUE(r.Open());
  r.Type("q");
  ASSERT_TRUE(Eventually([&] { return r.pane_done.load(); }));
  std::optional<composer::roomEvent> first = r.s->take.role->events().TryRecv();
  std::optional<composer::roomEvent> second = r.s->take.role->events().TryRecv();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->kind, composer::kRoomWaitingTick);
  EXPECT_EQ(second->kind, composer::kRoomReload);
}

}  // namespace
}  // namespace msg_panel_pane_test
}  // namespace vantel::app::message_feed
