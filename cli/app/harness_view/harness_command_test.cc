// The composer's harness commands, table by table: the steps through a
// project's refs, the refusal texts of a failed lookup, the message id as
// shown, whether the composer stays open, the composer's model while a
// harness is shown, the first look at a command, and the steps of /harness
// next and prev against the daemon stand-in's listing.
#include "cli/app/harness_view/harness_command.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/app/attach/attach_features.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/harness_view/harness_view.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/harnesses/harness_client/harness_client.h"
#include "cli/internal/harnesses/harness_text/harness_text.h"
#include "core/protocol/init_line.h"
#include "standin/harness.h"

namespace vantel::app::harness_view {
namespace harness_command_test {
namespace {

constexpr char kApi[] = "2025-01-01-demo/api";
// The default ref of the fixture's Show. Its last part, "web", is the name the expected hints and
// feedback lines contain.
constexpr char kWeb[] = "2025-01-01-demo/web";

// Fills only the ref and the state; a test that needs a start time sets it on the result.
protocol::HarnessInfo Info(const std::string& ref) {
  protocol::HarnessInfo info;
  info.harness = ref;
  info.state = "running";
  return info;
}

TEST(ProjectHarnessRefs, ThoseOfTheProjectSortedByBytes) {
  // The list mixes the cases that must drop out: refs that do not parse, another project, and
  // "2025-01-01-demox", which merely begins with the wanted project's name. The valid ones are
  // given out of order, so the sort is tested too.
  const std::vector<protocol::HarnessInfo> list = {
      Info("2025-01-01-demo/web"), Info("2025-01-02-tmp/old"), Info("2025-01-01-demo/Zed"),  // no ref: names are lower case
      Info("2025-01-01-demo/api"), Info("not a ref"),          Info("2025-01-01-demox/api"),
      Info("2025-01-01-demo/app"),
  };
  // "api" comes before "app" because they first differ in the third byte, where i is below p.
  EXPECT_EQ(projectHarnessRefs(list, "2025-01-01-demo"),
            (std::vector<std::string>{"2025-01-01-demo/api", "2025-01-01-demo/app", "2025-01-01-demo/web"}));
  EXPECT_EQ(projectHarnessRefs(list, "2025-01-02-tmp"), (std::vector<std::string>{"2025-01-02-tmp/old"}));
  // A project without harnesses gives an empty list, not an error; stepHarness turns that into its
  // own feedback.
  EXPECT_TRUE(projectHarnessRefs(list, "2025-01-03-none").empty());
}

TEST(StepHarnessRef, NextAndPrevWrapAndAnAbsentCurrentStartsAtAnEnd) {
  const std::vector<std::string> three = {"p/a", "p/b", "p/c"};
  const std::vector<std::string> one = {"p/a"};
  struct Case {
    const char* what;
    // A reference, so the vectors above must outlive the table.
    const std::vector<std::string>& sorted;
    std::string current;
    bool next;
    std::string want;
  };
  // "p/bb" would sort between "p/b" and "p/c". Stepping on from that place would give "p/c" for
  // next and "p/b" for prev, so these rows prove that an absent ref starts at an end instead.
  const Case cases[] = {
      {"next of the first", three, "p/a", true, "p/b"},
      {"next of the last wraps", three, "p/c", true, "p/a"},
      {"prev of the last", three, "p/c", false, "p/b"},
      {"prev of the first wraps", three, "p/a", false, "p/c"},
      {"next with nothing shown", three, "", true, "p/a"},
      {"prev with nothing shown", three, "", false, "p/c"},
      {"next of a harness that left the list", three, "p/bb", true, "p/a"},
      {"prev of a harness that left the list", three, "p/bb", false, "p/c"},
      {"the only harness, next", one, "p/a", true, "p/a"},
      {"the only harness, prev", one, "p/a", false, "p/a"},
  };
  for (const Case& c : cases) EXPECT_EQ(stepHarnessRef(c.sorted, c.current, c.next), c.want) << c.what;
}

TEST(HarnessCommandRefusal, AmbiguousTooOldNoSuchAndTheRest) {
  // The daemon's name comes from the build channel, so the expected texts are put together from it
  // rather than written out.
  const std::string daemon(build_channel::Names().Daemon);
  struct Case {
    const char* what;
    base::Error err;
    std::string want;
  };
  // The escape literals are split because a hex escape takes in every hex digit that follows, and
  // the "eb" of "web" would become part of it. The "p/x/y" row shows that only the part up to the
  // first slash is cut off.
  const Case cases[] = {
      {"two matches", harness_client::NewAmbiguousError("w", {"2025-01-01-demo/web", "2025-01-01-demo/wiki"}),
       "! 2 harnesses match: web, wiki"},
      {"names cleaned", harness_client::NewAmbiguousError("w", {"2025-01-01-demo/w\x1b" "eb", "p/x/y"}),
       "! 2 harnesses match: w?eb, x/y"},
      {"too old, the sentinel", harness_client::kErrTooOld, "! this " + daemon + " predates harness verbs"},
      {"too old, typed", harness_client::NewTooOldError("v0.3.0", "unknown verb: harness.ls"),
       "! this " + daemon + " predates harness verbs"},
      {"no such harness", base::Error::Wrap("harness \"2025-01-01-demo/x\": no such harness",
                                            {harness_client::kErrNoSuchHarness}),
       "! no harness 2025-01-01-demo/x on this gateway"},
      {"anything else", base::MakeError("dial: connection refused\x07"), "! dial: connection refused?"},
  };
  // Each row gets the same query, but only the no-such-harness text quotes it.
  for (const Case& c : cases) EXPECT_EQ(harnessCommandRefusal("2025-01-01-demo/x", c.err), c.want) << c.what;
}

TEST(ShownMessageID, SixCharactersAndAnEllipsisWhenLonger) {
  EXPECT_EQ(shownMessageID("01HZX4ABCDEFGHJKMNPQRSTVWX"), "01HZX4…");
  EXPECT_EQ(std::string("01HZX4ABCDEFGHJKMNPQRSTVWX").size(), 26u);
  // Seven characters are one over the limit, so the last gives way to the ellipsis; the next line
  // is exactly at the limit and stays whole.
  EXPECT_EQ(shownMessageID("01HZX4A"), "01HZX4…");
  EXPECT_EQ(shownMessageID("01HZX4"), "01HZX4");
  EXPECT_EQ(shownMessageID("m1"), "m1");
  EXPECT_EQ(shownMessageID(""), "");
  // Each letter takes two bytes, so a cut at six bytes would leave only three of them.
  EXPECT_EQ(shownMessageID("éèêëēėę"), "éèêëēė…");
  // The escape byte becomes one "?", which makes five characters and so no cut.
  EXPECT_EQ(shownMessageID("ab\x1b" "cd"), "ab?cd");
}

// A bare session with no daemon behind it; its harness has no client, so these tests keep to paths
// that make no request. GoogleTest builds a new fixture for each test, so nothing shown or staged
// carries over.
class ShownSession : public ::testing::Test {
 protected:
  // Stores the record directly, with no posted swap and no control loop to run it.
  void Show(const std::string& ref = kWeb, bool view = false) { s_->harness.shown.store(newShownHarness(ref, nullptr, view)); }
  std::shared_ptr<attach::AttachSession> s_ = std::make_shared<attach::AttachSession>();
};

TEST_F(ShownSession, KeepsComposerOpenNow) {
  struct Case {
    std::string line;
    bool session;  // with the session shown
    bool harness;  // with a harness shown
  };
  // The rows where the two columns differ are plain text, unknown words and refused commands: with
  // a harness shown these leave the composer open, as a message or a refusal.
  const Case cases[] = {
      {"hi", false, true},
      {"/restart", false, true},
      {"/cls", false, true},
      {"/take", false, true},
      {"/activity", false, true},
      {"/nosuchword", false, true},
      {"/name box", true, true},       // keeps the composer open itself
      {"/version", true, true},        // so does this
      {"/history", false, false},
      {"/back", false, false},
      {"/harness 2025-01-01-demo/api", false, false},
      {"/release", false, false},
      {"/inbox", false, false},
      {"/switch", false, false},
      {"/detach", false, false},
  };
  for (const Case& c : cases) {
    // The pass before left a harness shown, so it is cleared before the session column is checked.
    s_->harness.shown.store(nullptr);
    EXPECT_EQ(keepsComposerOpenNow(*s_, c.line), c.session) << c.line << " (session)";
    Show();
    EXPECT_EQ(keepsComposerOpenNow(*s_, c.line), c.harness) << c.line << " (harness)";
  }
}

TEST_F(ShownSession, WithShownTargetNamesTheHarnessAndDropsTheSessionsFacts) {
  compose_box::Model m;
  m.Name = "shell";
  m.ShortID = "s1";
  m.History = "12k";
  m.HistoryLevel = 1;
  m.Uptime = "3h";
  // Unchanged while the session is shown.
  compose_box::Model same = withShownTarget(*s_, m);
  EXPECT_EQ(same.Name, "shell");
  EXPECT_EQ(same.ShortID, "s1");
  EXPECT_EQ(same.Uptime, "3h");
  // An empty target ref is how the model says that the session itself is the target.
  EXPECT_TRUE(same.Target.Ref.empty());
  EXPECT_TRUE(same.DockHint.empty());

  Show();
  protocol::HarnessInfo info = Info("2025-01-01-demo/web");
  info.started_at = 1735689600;
  // There is no client to fetch the info, so the test puts it on the shown record itself.
  s_->harness.shown.load()->info.store(std::make_shared<const protocol::HarnessInfo>(info));
  // Only a gate in the writing state makes Target.View false.
  s_->wgate.Grant();
  compose_box::Model got = withShownTarget(*s_, m);
  EXPECT_EQ(got.Target.Ref, "2025-01-01-demo/web");
  EXPECT_FALSE(got.Target.View);
  EXPECT_EQ(got.Target.Unread, 0);
  EXPECT_EQ(got.Target.State, harness_text::HarnessStateText(info));
  EXPECT_EQ(got.Name, "");
  EXPECT_EQ(got.ShortID, "");
  EXPECT_EQ(got.History, "");
  EXPECT_EQ(got.HistoryLevel, 0);
  EXPECT_EQ(got.Uptime, attach::ActiveAttachFeatures().UptimeTag(info.started_at, s_->stream.clock->Now()));
  EXPECT_EQ(got.DockHint, "enter sends a message to web · ctrl+] → harness");

  // Watching, and a hint of the dock's own is kept.
  (void)s_->wgate.Demote(write_gate::Writer{});
  // The hint is set on the input model, since withShownTarget fills in its own only when it finds
  // none.
  m.DockHint = "dock hint";
  got = withShownTarget(*s_, m);
  EXPECT_TRUE(got.Target.View);
  EXPECT_EQ(got.DockHint, "dock hint");
}

TEST_F(ShownSession, DraftGrantedTextStagesTheDraftForTheHarness) {
  EXPECT_EQ(draftGrantedText(*s_, "ls"), "write mode — your draft is in the box, ⏎ sends it");
  // With the session shown there is no harness record to hold a draft, so nothing was staged.
  EXPECT_FALSE(takesStagedKeys(*s_, "ls"));
  Show();
  EXPECT_EQ(draftGrantedText(*s_, "ls"),
            "✦ you are writing web — your draft is in the box, enter types it into the harness");
  // Taken once, whatever the answer.
  EXPECT_FALSE(takesStagedKeys(*s_, "ls -l"));
  // The right line comes too late: the mismatch just above has already cleared the draft.
  EXPECT_FALSE(takesStagedKeys(*s_, "ls"));
  (void)draftGrantedText(*s_, "ls");
  // The draft was staged again, so the exact line matches here, and the repeat below finds nothing
  // left.
  EXPECT_TRUE(takesStagedKeys(*s_, "ls"));
  EXPECT_FALSE(takesStagedKeys(*s_, "ls"));
}

TEST_F(ShownSession, TheFirstLookAtACommand) {
  // /back with the session shown posts nothing.
  std::optional<Composed> back = composedView(*s_, session::kActionBack, "");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->feedback, "already on this session");
  EXPECT_EQ(back->action, session::kActionNone);
  // Session commands and /release go on to the composer's own table.
  EXPECT_FALSE(composedView(*s_, session::kActionRestart, "").has_value());
  EXPECT_FALSE(composedView(*s_, session::kActionRelease, "").has_value());
  // /harness NEXT is no step but a jump, and no ref.
  EXPECT_EQ(composedHarness(*s_, "NEXT").feedback, "! no harness NEXT on this gateway");
  // A bare name has no project part and fails the parse, so this needs no client.
  EXPECT_EQ(composedHarness(*s_, "web").feedback, "! no harness web on this gateway");
  // Bare /harness runs the record's picker.
  s_->harness.hooks.run_picker = [](attach::AttachSession&) { return std::string("picked"); };
  EXPECT_EQ(composedHarness(*s_, "").feedback, "picked");

  Show();
  // These are the same ten actions that refusedWhileShown lists; a change to that switch needs the
  // same change here.
  for (int action : {session::kActionRestart, session::kActionRename, session::kActionClear,
                     session::kActionUpload, session::kActionDownload, session::kActionChat, session::kActionTake,
                     session::kActionWriter, session::kActionCommands, session::kActionActivity}) {
    std::optional<Composed> got = composedView(*s_, action, "");
    ASSERT_TRUE(got.has_value()) << action;
    EXPECT_EQ(got->feedback, kNotWhileShown) << action;
  }
  // These pass through even with a harness shown, so the composer's own table still runs them.
  for (int action : {session::kActionHistory, session::kActionSwitch, session::kActionInbox,
                     session::kActionDetach, session::kActionQuit, session::kActionVersion}) {
    EXPECT_FALSE(composedView(*s_, action, "").has_value()) << action;
  }
  // With no harness ref /switch is refused; bare, it is the picker's.
  s_->view.is_active.store(true);  // the draft box shows the feedback itself
  // "web" has no slash and gets the usage text at once; the next argument has one, so it reaches
  // the jump and is refused there as a ref without a name.
  EXPECT_EQ(composedSwitch(*s_, "web").feedback, kSwitchTakesHarness);
  EXPECT_EQ(composedSwitch(*s_, "2025-01-01-demo/").feedback, "! no harness 2025-01-01-demo/ on this gateway");
}

// /harness next and prev against the stand-in's listing.
class StepHarness : public ShownSession {
 protected:
  void Start(const std::string& harnesses) {
    auto d = standin::DaemonStandin::Start(
        {.scenario_json = R"({"control":{"harness.*":{"reply":{"harnesses":[)" + harnesses + "]}}}}"});
    ASSERT_TRUE(d.ok()) << d.error().Text();
    daemon_ = std::move(*d);
    // The lambda captures the fixture and reads daemon_ on each dial, so the client may dial only
    // while the fixture is alive.
    harness_client::Dialer control = [this]() -> base::Result<harness_client::Dialled> {
      VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, daemon_->Dial());
      // The init line goes out before the connection is handed over, so the client starts on one
      // already marked as control.
      VANTEL_TRY(protocol::EncodeInitLine(*conn, protocol::InitLine{.kind = "control"}));
      return harness_client::Dialled{.conn = conn, .hello = harness_client::Hello{.Version = "v0.5.0"}};
    };
    client_ = std::make_shared<const harness_client::Client>(control, control);
  }
  void ShowWith(const std::string& ref) { s_->harness.shown.store(newShownHarness(ref, client_, false)); }
  // Splits the ref at its first slash into project and name. The parts go into the JSON unescaped,
  // so a ref with quotes or backslashes would break the scenario.
  static std::string Record(const std::string& ref) {
    const std::string project = ref.substr(0, ref.find('/'));
    return R"({"harness":")" + ref + R"(","project":")" + project + R"(","name":")" + ref.substr(ref.find('/') + 1) +
           R"(","state":"running"})";
  }

  std::unique_ptr<standin::DaemonStandin> daemon_;
  std::shared_ptr<const harness_client::Client> client_;
};

TEST_F(StepHarness, NoneShownYetTheOnlyHarnessAndAStep) {
  Start(Record(kWeb) + "," + Record("2025-01-02-tmp/old"));
  // Neither a shown nor a last shown harness exists yet, so the answer comes before any listing is
  // asked for.
  EXPECT_EQ(stepHarness(*s_, true), "no harness shown yet — /harness");
  ShowWith(kWeb);
  // The listing has two harnesses, but the other belongs to a different project; one ref is left
  // and the step wraps back onto it.
  EXPECT_EQ(stepHarness(*s_, true), "web is the only harness in 2025-01-01-demo");
  EXPECT_EQ(stepHarness(*s_, false), "web is the only harness in 2025-01-01-demo");
  // A step posts its swap (nothing here runs it) and answers nothing.
  ShowWith("2025-01-02-tmp/gone");
  // The shown ref is missing from the listing, so the step picks "old", the project's one
  // remaining harness. That differs from the current ref and is posted.
  EXPECT_EQ(stepHarness(*s_, true), "");
  ShowWith("2025-01-03-none/x");
  // Here the project itself has no entry in the listing, which gives a refusal rather than a step.
  EXPECT_EQ(stepHarness(*s_, true), "! no harnesses in 2025-01-03-none on this gateway");
}

}  // namespace
}  // namespace harness_command_test
}  // namespace vantel::app::harness_view
