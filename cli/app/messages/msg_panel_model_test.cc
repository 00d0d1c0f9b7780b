/*
 * Checks the panel from desk and chat state through to the text on a terminal. Each test fills a
 * Desk and a ChatSplit, has PanelModel build the model, and then inspects it directly or draws it
 * with Screen. PanelModel locks both objects itself, so the Locked operations are called here with
 * neither lock held. Some screens are compared whole with golden files, and the find checks name
 * the pieces that matter in them.
 */
#include "cli/app/messages/msg_panel_model.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/files.h"
#include "base/testing.h"
#include "headless-term/screen_text_testutil.h"

namespace vantel::app::messages {
namespace msg_panel_model_test {
namespace {

constexpr const char* kModelSid = "sess1";

// Fixed two seconds after Hello was sent, so its age reads "now" and a draft expiring at 12:10:00
// has 9m 58s left.
base::Time Now() { return *base::ParseRFC3339("2026-05-01T12:00:02Z"); }

protocol::Message Hello() {
  protocol::Message m;
  m.id = "01HZX4ABCDEFGHJKMNPQRSTVWX";
  m.kind = "text";
  m.from.address = "s:w2";
  m.to.address = "s:sess1";
  m.body = "hello there";
  m.at = "2026-05-01T12:00:00Z";
  return m;
}

// Lays the model out and plays the rows into a terminal screen, so the tests see visible text and
// not styling bytes. Each row is placed by a cursor move, and terminal rows count from 1, hence i
// + 1.
std::string Screen(const msg_panel::Model& m, int width, int height) {
  const msg_panel::Frame f = msg_panel::Layout(width, height, m);
  std::string bytes;
  for (size_t i = 0; i < f.rows.size(); ++i) bytes += "\x1b[" + std::to_string(i + 1) + ";1H" + f.rows[i];
  return term::testutil::ScreenText(bytes, height, width, false);
}

// With the variable set to 1 the golden is rewritten and nothing is compared, so such a run proves
// nothing about the screen. A failed write ends this helper but not the test that called it.
void ExpectGolden(const std::string& name, const std::string& got) {
  const std::string path = testing::SourceDir() + "/cli/app/messages/testdata/" + name;
  const char* update = std::getenv("VANTEL_UPDATE_GOLDENS");
  if (update != nullptr && std::string(update) == "1") {
    ASSERT_TRUE(base::WriteFile(path, got, 0644).ok()) << path;
    return;
  }
  EXPECT_EQ(testing::ReadFileOrEmpty(path), got) << "golden " << path << " (rewrite with VANTEL_UPDATE_GOLDENS=1)";
}

TEST(PanelModel, EmptyInboxLegend) {
  Desk desk;
  ChatSplit chat;
  // The empty braces stand for the default view: the inbox tab, with focus, on a device that may
  // write.
  const std::string screen = Screen(PanelModel(desk, chat, {}, Now()), 80, 24);
  EXPECT_NE(screen.find("no messages to this session"), std::string::npos) << screen;
  EXPECT_NE(screen.find("tab chat · ctrl+] compose · q/esc close ──\n"), std::string::npos) << screen;
}

TEST(PanelModel, InboxAfterAPushAndAnAck) {
  Desk desk;
  ChatSplit chat;
  desk.AddLocked(Hello());
  std::string screen = Screen(PanelModel(desk, chat, {}, Now()), 80, 24);
  ExpectGolden("inbox_unread.screen", screen);
  EXPECT_NE(screen.find("UNREAD · 1"), std::string::npos);
  EXPECT_NE(screen.find("● w2  now · thread 01HZX4ABCDEFGHJKMNPQRSTVWX"), std::string::npos) << screen;
  EXPECT_NE(screen.find("── ↑↓ select · a ack · h hide ─"), std::string::npos) << screen;
  // The ack moves the message to the read group and keeps it selectable, so the legend is still
  // drawn, now without its ack key.
  desk.RetireLocked(Hello().id, true);
  // Stored under the empty key, the inbox line, which shows because the selected card has no
  // status of its own.
  desk.status[""] = "✓ acked";
  screen = Screen(PanelModel(desk, chat, {}, Now()), 80, 24);
  EXPECT_NE(screen.find("READ · 1"), std::string::npos);
  EXPECT_NE(screen.find("✓ acked"), std::string::npos);
  EXPECT_EQ(screen.find(" a ack"), std::string::npos) << "an acked card has no ack key\n" << screen;
}

TEST(PanelModel, DraftsAndTheReplyLine) {
  Desk desk;
  ChatSplit chat;
  protocol::MessageDraft d;
  d.id = "01HZX4DRAFT";
  d.from.address = "s:sess1";
  d.to.address = "s:w2";
  d.body = "on it";
  d.expires_at = "2026-05-01T12:10:00Z";
  desk.SyncDraftsLocked(kModelSid, {d});
  desk.AddLocked(Hello());
  std::string screen = Screen(PanelModel(desk, chat, {}, Now()), 80, 24);
  EXPECT_NE(screen.find("DRAFTS · 1 open"), std::string::npos);
  EXPECT_NE(screen.find("✎ draft → s:w2  as you · harness wants to send · 9m 58s left"), std::string::npos) << screen;
  EXPECT_NE(screen.find("y send as me · g send as agent"), std::string::npos) << screen;
  // The draft holds index 0, so the message to reply to is at 1. The selection and edit_id name
  // the same card.
  desk.sel = 1;
  desk.editing = true;
  desk.edit_id = Hello().id;
  desk.input = U"thanks";
  // Behind the last of the six characters of "thanks", where typing would have left the cursor.
  desk.cur = 6;
  screen = Screen(PanelModel(desk, chat, {}, Now()), 80, 24);
  ExpectGolden("inbox_reply.screen", screen);
  EXPECT_NE(screen.find("── reply to w2  as you ─"), std::string::npos) << screen;
  EXPECT_NE(screen.find("── ⏎ send · esc cancel ─"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("q/esc close"), std::string::npos) << "no pane keys under an input line";
}

TEST(PanelModel, ChatTabAndHarnessKey) {
  // Chat times are shown in the local zone, so the golden depends on this being set before the
  // model is built.
  setenv("TZ", "UTC", 1);
  Desk desk;
  ChatSplit chat;
  // The stamps are seconds, one minute apart from 12:00:00 UTC on the day of Now. The paste flag
  // on the first line is what adds the [paste] suffix.
  chat.LoadedLocked({{1, 1777636800, "phone", "ls -la", true}, {2, 1777636860, "laptop", "hi", false}}, "");
  chat.ArrivedLocked({3, 1777636920, "phone", "third", false}, false);
  PanelView view;
  view.tab = kChatTab;
  const std::string screen = Screen(PanelModel(desk, chat, view, Now()), 80, 24);
  ExpectGolden("chat.screen", screen);
  EXPECT_NE(screen.find("12:00  phone"), std::string::npos) << screen;
  EXPECT_NE(screen.find("ls -la [paste]"), std::string::npos) << screen;
  EXPECT_NE(screen.find("tab inbox"), std::string::npos) << screen;
  EXPECT_EQ(MessageKeys(false, false, true).back().key, "k");
  desk.harness = true;
  desk.AddLocked(Hello());
  view.tab = kInboxTab;
  EXPECT_EQ(PanelModel(desk, chat, view, Now()).keys.back().action, "ask harness");
  // The harness is still live, but with it already on screen the ask key goes and copy becomes the
  // last one.
  view.harness_shown = true;
  EXPECT_EQ(PanelModel(desk, chat, view, Now()).keys.back().action, "copy");
  // Without focus the card keys vanish, and the two pane keys left describe how to get into the
  // list or close it.
  view.focus = false;
  const msg_panel::Model m = PanelModel(desk, chat, view, Now());
  EXPECT_TRUE(m.keys.empty());
  ASSERT_EQ(m.pane_keys.size(), 2u);
  EXPECT_EQ(m.pane_keys[0].action, "inbox (empty line)");
}

}  // namespace
}  // namespace msg_panel_model_test
}  // namespace vantel::app::messages
