// The box page's edits, merges, transport switch and ssh hosts page on the
// fixture's tree (vm the local box with alice; gw-one with alice and bob;
// gw-two; the ssh box h1), with the prompts answered through the picker's
// key source and the ssh configuration a real file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/app/box_picker/box_picker_fixture_test.h"
#include "cli/internal/routes/box_select/routes.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "headless-term/screen_text_testutil.h"

namespace vantel::app::box_picker {
namespace box_picker_edit_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Lets every change through, as an operator at a terminal would.
struct Allowed {
  box_select::ScopedStep<box_select::GuardCheckFn> guard{box_select::GuardCheckStep(),
                                                         [](const std::string&) { return base::Error(); }};
};

// The fixture with an ssh configuration of its own holding h1's stanza.
struct EditFixture : PickerFixture {
  explicit EditFixture(std::string_view cfg_json = kBoxes) : PickerFixture(cfg_json) {
    EXPECT_FALSE(base::WriteFile(ssh_path, "Host h1\n  HostName 10.0.0.1\n", 0600));
    ui.sshPath = ssh_path;
    ui.ReloadSSH();
    ui.RebuildBoxes();
  }
  // Keys the next prompt reads.
  void Type(const std::string& keys) { chunks.Send(keys); }
  std::string Title() const { return ui.result; }
  std::vector<std::string> UsersOf(const std::string& id) const {
    std::vector<std::string> out;
    for (const auto& u : ui.cfg->BoxSet.at(id).Users) out.push_back(u.Name);
    return out;
  }
  const client_config::BoxPref* Named(std::string_view name) const {
    for (const auto& [id, b] : ui.cfg->BoxSet) {
      if (b.Name == name) return &b;
    }
    return nullptr;
  }
  void FocusOnUser(std::string_view box, std::string_view user) {
    for (size_t i = static_cast<size_t>(RowOf(box)); i < ui.brows.size(); ++i) {
      if (ui.brows[i].User == user) {
        ui.focus = {static_cast<int64_t>(i), kColUser};
        return;
      }
    }
    ADD_FAILURE() << "no user " << user << " on " << box;
  }

  vantel::testing::TempDir dir;
  std::string ssh_path = dir.Join("ssh_config");
};

TEST(Edits, AddRenameAndDeleteUsersAndBoxes) {
  Allowed allowed;
  EditFixture f;
  f.FocusOn("vm");
  f.Type("carol\r");
  EXPECT_FALSE(f.ui.BoxKey('a'));
  EXPECT_EQ(f.ui.message, "");
  EXPECT_THAT(f.Title(), HasSubstr(" added carol to vm"));
  EXPECT_EQ(f.UsersOf("0000000a"), (std::vector<std::string>{"alice", "carol"}));
  EXPECT_GT(f.saves, 0);
  EXPECT_EQ(f.ui.brows[static_cast<size_t>(f.ui.focus.Row)].User, "carol");
  // The outcome stays in the title through repaints until the next key.
  f.ui.Render();
  EXPECT_THAT(f.Screen(), HasSubstr("added carol to vm"));
  key_parse::ArrowReader reader;
  (void)f.ui.LoopKey(reader, 'z');
  f.ui.Render();
  EXPECT_THAT(f.Screen(), ::testing::Not(HasSubstr("added carol to vm")));

  f.Type("bad name\r");
  f.ui.BoxKey('a');
  EXPECT_THAT(f.ui.message, StartsWith("client_config: invalid username \"bad name\": must match "));
  EXPECT_THAT(f.Title(), HasSubstr(" client_config\x1b[0m"));
  EXPECT_THAT(f.Title(), StartsWith("\x1b[0m\x1b[38;2;242;139;130m"));

  // Rename, then an empty answer takes the name away and the host shows again.
  f.FocusOn("h1", kColBox);
  f.Type("\x7f\x7f" "build\r");
  f.ui.BoxKey('r');
  EXPECT_THAT(f.Title(), HasSubstr(" renamed h1 to build"));
  EXPECT_EQ(f.ui.cfg->BoxSet.at("0000000c").Name, "build");
  EXPECT_EQ(f.ui.cfg->BoxSet.at("0000000c").NameFrom, "operator");
  f.FocusOn("build", kColBox);
  f.Type("\x7f\x7f\x7f\x7f\x7f\r");
  f.ui.BoxKey('r');
  EXPECT_EQ(f.ui.cfg->BoxSet.at("0000000c").Name, "");
  EXPECT_GE(f.RowOf("h1"), 0);
  // The same name again changes nothing and says nothing.
  f.ui.result.clear();
  const int saves = f.saves;
  f.FocusOn("h1", kColBox);
  f.Type("\r");
  f.ui.BoxKey('r');
  EXPECT_EQ(f.Title(), "");
  EXPECT_EQ(f.saves, saves);

  // Deleting a user asks first; only y deletes.
  f.FocusOnUser("vm", "carol");
  f.Type("n");
  f.ui.BoxKey('d');
  EXPECT_EQ(f.UsersOf("0000000a"), (std::vector<std::string>{"alice", "carol"}));
  f.FocusOnUser("vm", "carol");
  f.Type("y");
  f.ui.BoxKey('d');
  EXPECT_THAT(f.Title(), HasSubstr(" deleted carol from local"));
  EXPECT_THAT(f.outcome_at_save, Not(HasSubstr("deleted carol")));
  EXPECT_EQ(f.UsersOf("0000000a"), (std::vector<std::string>{"alice"}));

  struct Refusal {
    const char* box;
    int col;
    std::string message;
  } refusals[] = {
      {"vm", kColBox, "local is this machine — it cannot be deleted, only its users"},
      {"gw-two", kColUser, "no user to delete here — ↓ to a user, or ← to the box name to delete the box"},
  };
  for (const Refusal& r : refusals) {
    f.FocusOn(r.box, r.col);
    f.ui.BoxKey('d');
    EXPECT_EQ(f.ui.message, r.message) << r.box;
  }
  f.ui.focus = {0, kColUser};  // the Local heading
  f.ui.BoxKey('a');
  EXPECT_EQ(f.ui.message, "nothing on this row — ↑↓ to a box or a user");
}

// A whole box goes with its stanzas, its gateway entries and its merge
// dismissals; a ⏎ right after is ignored.
TEST(Edits, DeletingABoxRemovesItsStanzasAndDismissals) {
  Allowed allowed;
  EditFixture f(R"({"gateways": {"local": {"kind": "local"}, "h1": {"kind": "ssh"}, "h2": {"kind": "ssh"}},
    "merge_dismissals": [{"gateway_fp": "gw2", "box_id": "0000000c"}, {"gateway_fp": "gw1", "box_id": "0000000a"}],
    "boxes": {
      "0000000a": {"id": "0000000a", "local": true, "users": [{"name": "alice"}]},
      "0000000b": {"id": "0000000b", "gateway_fp": "gw1"},
      "0000000c": {"id": "0000000c", "name": "two-hosts", "ssh_hosts": ["h1", "h2"]}}})");
  ASSERT_FALSE(base::WriteFile(f.ssh_path, "Host h1\n  HostName 10.0.0.1\nHost h2\n  HostName 10.0.0.2\n", 0600));
  f.ui.ReloadSSH();
  f.ui.RebuildBoxes();
  f.FocusOn("two-hosts", kColBox);
  f.Type("y");
  f.ui.BoxKey('d');
  EXPECT_THAT(f.Title(), HasSubstr(" deleted box two-hosts"));
  EXPECT_THAT(f.outcome_at_save, Not(HasSubstr("deleted box")));
  EXPECT_EQ(f.ui.cfg->BoxSet.count("0000000c"), 0u);
  EXPECT_EQ(f.ui.cfg->Gateways.count("h1") + f.ui.cfg->Gateways.count("h2"), 0u);
  ASSERT_EQ(f.ui.cfg->MergeDismissals.size(), 1u);
  EXPECT_EQ(f.ui.cfg->MergeDismissals[0].GatewayFP, "gw1");
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(f.ssh_path).find("Host h"), std::string::npos);
  key_parse::ArrowReader reader;
  EXPECT_FALSE(f.ui.LoopKey(reader, '\r'));
  EXPECT_FALSE(f.ui.chosen);
  EXPECT_EQ(f.ui.message, "⏎ ignored — move the cursor first");
}

// Every change of access asks the real guard, which a loop-bound run refuses
// before any prompt opens; nothing is saved.
TEST(Edits, ALoopBoundRunChangesNothing) {
  vantel::testing::ScopedEnv loop("LOOP_BOUND_PROJECT", "1");
  EditFixture f;
  const std::string refused = " refused: LOOP_BOUND_PROJECT is set — a loop-bound session never changes access";
  struct Case {
    const char* box;
    unsigned char key;
    std::string change;
  } cases[] = {
      {"vm", 'a', "add a user to local"},  {"gw-one", 'i', "pin box gw-one"},
      {"gw-one", 't', "switch the transport of gw-one"}, {"gw-one", 'm', "merge box gw-one"},
      {"h1", 'r', "rename box h1"},        {"h1", 'd', "delete box h1"},
  };
  for (const Case& c : cases) {
    f.ui.result.clear();
    f.FocusOn(c.box, c.key == 'd' ? kColBox : kColUser);
    f.ui.BoxKey(c.key);
    EXPECT_EQ(f.ui.message, c.change + refused) << c.key;
    EXPECT_THAT(f.Title(), HasSubstr(" " + c.change + " refused\x1b[0m")) << c.key;
  }
  // The hosts page's changes are refused the same way, in its own line.
  f.FocusOn("h1");
  HostViewState st;
  st.boxID = "0000000c";
  const std::vector<HostRow> rows = f.ui.HostRowsFor(*f.ui.BoxByID("0000000c"));
  for (unsigned char key : {'a', 'x', 'J', 'i', 'm'}) {
    st.message.clear();
    EXPECT_FALSE(f.ui.HostViewAct(st, rows, key)) << key;
    EXPECT_THAT(st.message, HasSubstr(refused)) << key;
  }
  EXPECT_EQ(f.saves, 0);
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(f.ssh_path), "Host h1\n  HostName 10.0.0.1\n");
}

TEST(Hosts, AddPinMoveAndTheBoxTheMoveMade) {
  Allowed allowed;
  EditFixture f;
  f.FocusOn("h1");
  // Add, move down to it, pin it, then move it to a new box; q is never
  // read, as the move that empties nothing keeps the page: it closes on q.
  f.Type("a");
  f.Type("bob@127.0.0.1:2222\r");
  f.Type("ji");
  f.Type("m");
  f.Type("spare\r");
  f.Type("q");
  EXPECT_FALSE(f.ui.BoxKey('h'));
  const std::string stanzas = vantel::testing::ReadFileOrEmpty(f.ssh_path);
  EXPECT_THAT(stanzas, HasSubstr("Host 127.0.0.1\n"));
  EXPECT_THAT(stanzas, HasSubstr("Port 2222"));
  EXPECT_THAT(f.drawn, HasSubstr("added 127.0.0.1"));
  EXPECT_THAT(f.drawn, HasSubstr("pinned 127.0.0.1"));
  EXPECT_THAT(f.drawn, HasSubstr("moved 127.0.0.1 to spare"));
  const client_config::BoxPref* spare = f.Named("spare");
  ASSERT_NE(spare, nullptr);
  EXPECT_EQ(spare->SSHHosts, (std::vector<std::string>{"127.0.0.1"}));
  EXPECT_EQ(f.ui.cfg->BoxSet.at("0000000c").SSHHosts, (std::vector<std::string>{"h1"}));
  EXPECT_EQ(f.UsersOf("0000000c"), (std::vector<std::string>{"bob"}));
  EXPECT_FALSE(f.ui.chosen);
}

TEST(Hosts, ReorderRemoveAndPick) {
  Allowed allowed;
  EditFixture f(R"({"gateways": {"local": {"kind": "local"}},
    "boxes": {"0000000a": {"id": "0000000a", "local": true},
              "0000000c": {"id": "0000000c", "name": "web", "ssh_hosts": ["h1", "h2", "h3"]}}})");
  ASSERT_FALSE(base::WriteFile(f.ssh_path, "Host h1\nHost h3\n", 0600));
  f.ui.ReloadSSH();
  f.ui.RebuildBoxes();
  HostViewState st;
  st.boxID = "0000000c";
  auto rows = [&] { return f.ui.HostRowsFor(*f.ui.BoxByID("0000000c")); };
  auto hosts = [&] { return f.ui.cfg->BoxSet.at("0000000c").SSHHosts; };
  // K on the first and J on the last change nothing and save nothing.
  EXPECT_FALSE(f.ui.HostViewAct(st, rows(), 'K'));
  st.cursor = 2;
  EXPECT_FALSE(f.ui.HostViewAct(st, rows(), 'J'));
  EXPECT_EQ(f.saves, 0);
  EXPECT_FALSE(f.ui.HostViewAct(st, rows(), 'K'));
  EXPECT_EQ(hosts(), (std::vector<std::string>{"h1", "h3", "h2"}));
  EXPECT_EQ(st.cursor, 1);
  // h2 has no stanza: it still leaves its box, with a note saying so.
  st.cursor = 2;
  f.Type("y");
  EXPECT_FALSE(f.ui.HostViewAct(st, rows(), 'x'));
  EXPECT_EQ(st.message, "removed h2; no ssh_config stanza for h2 — removed it from its boxes");
  EXPECT_EQ(hosts(), (std::vector<std::string>{"h1", "h3"}));
  EXPECT_TRUE(f.ui.enterGuardTripped);
  st.cursor = 1;
  EXPECT_TRUE(f.ui.HostViewAct(st, rows(), '\r'));
  EXPECT_TRUE(f.ui.chosen);
  EXPECT_EQ(f.ui.pickVia, kSSH);
  EXPECT_EQ(f.ui.cfg->BoxSet.at("0000000c").PinnedHost, "h3");
}

TEST(Hosts, TheOnlyHostOfAnSSHBoxStays) {
  Allowed allowed;
  EditFixture f(R"({"boxes": {"0000000c": {"id": "0000000c", "name": "web", "ssh_hosts": ["h1"],
                                           "transport": "ssh"}}})");
  HostViewState st;
  st.boxID = "0000000c";
  f.Type("y");
  EXPECT_FALSE(f.ui.HostViewAct(st, f.ui.HostRowsFor(*f.ui.BoxByID("0000000c")), 'x'));
  EXPECT_THAT(st.message, HasSubstr("h1"));
  EXPECT_THAT(vantel::testing::ReadFileOrEmpty(f.ssh_path), HasSubstr("Host h1"));
  EXPECT_EQ(f.ui.cfg->BoxSet.at("0000000c").SSHHosts, (std::vector<std::string>{"h1"}));
}

std::string HostPage(const std::vector<HostRow>& rows, int cursor, std::string_view pinned) {
  std::string out;
  list_frame::Viewport view;
  RenderHostList([&](std::string_view s) { out += s; }, {100, 30}, &view, rows, cursor, pinned,
                 HostViewBox("web", static_cast<int>(rows.size()), ""));
  return term::testutil::ScreenText(out, 30, 100, false);
}

// The text glyphs for one case, the set before it afterwards.
struct TextGlyphs {
  glyph::Set saved = glyph::Now();
  TextGlyphs() { glyph::Use(glyph::For(glyph::ModeText)); }
  ~TextGlyphs() { glyph::Use(saved); }
};

TEST(Hosts, TheListItsCellsAndThePinMark) {
  TextGlyphs text;
  const std::string alias25 = "abcdefghijklmnopqrstuvwxy";
  const std::vector<HostRow> rows = {{.Alias = alias25},
                                     {.Alias = "h2", .Display = "bob@10.0.0.2:2222", .Socket = "/run/r.sock"},
                                     {.Alias = "h3"}};
  const std::string screen = HostPage(rows, 1, "");
  EXPECT_THAT(screen, HasSubstr("web · 3 ssh hosts"));
  EXPECT_THAT(screen, HasSubstr("row 1 is the host used · SOCKET is discovered, not typed"));
  EXPECT_THAT(screen, HasSubstr("   # HOST                 STATUS      LAT     SOCKET"));
  EXPECT_THAT(screen, HasSubstr("   1 abcdefghijklmnopqrs… —           —       —                      "));
  EXPECT_THAT(screen, HasSubstr(">  2 bob@10.0.0.2:2222    —"));
  EXPECT_THAT(screen, HasSubstr("/run/r.sock"));
  // No pin: the first row carries the mark; a pin moves it.
  auto marked = [](const std::string& s, const std::string& host) {
    for (const std::string& line : base::strings::Split(s, "\n")) {
      if (line.find(host) != std::string::npos) return line.find("pinned") != std::string::npos;
    }
    return false;
  };
  EXPECT_TRUE(marked(screen, "abcdefghijklmnopqrs"));
  EXPECT_FALSE(marked(screen, "h3"));
  const std::string pinned = HostPage(rows, 0, "h3");
  EXPECT_FALSE(marked(pinned, "abcdefghijklmnopqrs"));
  EXPECT_TRUE(marked(pinned, "h3"));
  EXPECT_THAT(HostPage({}, 0, ""), HasSubstr("  no ssh hosts on this box — press a to add one"));
  EXPECT_EQ(HostViewBox("web", 1, "").title_text, "web · 1 ssh host");
  EXPECT_EQ(HostSocketCell({.Socket = "/s\x1b[2J"}), "/s?[2J");
}

// gw1's daemon and this machine's report the same instance.
constexpr std::string_view kSameMachine = R"({
  "gateways": {"local": {"kind": "local", "instance_id": "box-1"}, "gw1": {"instance_id": "box-1"},
               "gw2": {"instance_id": "box-2"}, "h1": {"kind": "ssh", "instance_id": "box-2"}},
  "boxes": {
    "0000000a": {"id": "0000000a", "name": "vm", "name_from": "host", "local": true, "users": [{"name": "alice"}]},
    "0000000b": {"id": "0000000b", "name": "gw-one", "name_from": "quillane", "gateway_fp": "gw1",
                 "users": [{"name": "bob"}]},
    "0000000c": {"id": "0000000c", "name": "h1", "ssh_hosts": ["h1"]},
    "0000000d": {"id": "0000000d", "gateway_fp": "gw2"}}})";

TEST(Merge, TheRuleFindsSameMachinePairsNotDeclined) {
  struct Case {
    const char* name;
    std::string extra;  // members added to kSameMachine's top level
    MergeSuggestion want;
  } cases[] = {
      {"the local box first", "", {"gw1", "0000000b", "0000000a", true}},
      {"a declined pair gives way to the next",
       R"("merge_dismissals": [{"gateway_fp": "gw1", "box_id": "0000000a"}],)",
       {"gw2", "0000000d", "0000000c", true}},
      {"all declined",
       R"("merge_dismissals": [{"gateway_fp": "gw1", "box_id": "0000000a"}, {"gateway_fp": "gw2", "box_id": "0000000c"}],)",
       {}},
  };
  for (const Case& c : cases) {
    std::string json(kSameMachine);
    json.insert(1, c.extra);
    EXPECT_EQ(SuggestMerge(ConfigOf(json)), c.want) << c.name;
  }
  // No instance recorded for the gateway; two gateway boxes are never paired.
  EXPECT_FALSE(SuggestMerge(ConfigOf(R"({"gateways": {"local": {"instance_id": "box-1"}},
    "boxes": {"1": {"id": "1", "local": true}, "2": {"id": "2", "gateway_fp": "gw1"}}})")).found);
  EXPECT_FALSE(SuggestMerge(ConfigOf(R"({"gateways": {"gw1": {"instance_id": "box-1"}, "gw2": {"instance_id": "box-1"}},
    "boxes": {"1": {"id": "1", "gateway_fp": "gw1"}, "2": {"id": "2", "gateway_fp": "gw2"}}})")).found);
}

TEST(Merge, TheAnswers) {
  Allowed allowed;
  struct Case {
    std::string answer;
    std::string message;
    bool merged, dismissed;
  } cases[] = {
      {"n", "not merged — gw-one and vm stay apart", false, true},
      {"K", "merged into vm", true, false},
      {"g", "merged into gw1", true, false},  // the matrix name cleared, a fingerprint shows
      {"keep", "merge unchanged — k, g or n", false, false},
      {"x", "merge unchanged — k, g or n", false, false},
  };
  for (const Case& c : cases) {
    EditFixture f(kSameMachine);
    EXPECT_EQ(f.ui.mergeOffer, "gw-one and vm are the same machine — m to merge them");
    f.FocusOn("vm");
    f.Type(c.answer + "\r");
    f.ui.BoxKey('m');
    EXPECT_EQ(f.ui.message, c.message) << c.answer;
    const client_config::BoxPref& local = f.ui.cfg->BoxSet.at("0000000a");
    EXPECT_EQ(local.GatewayFP == "gw1", c.merged) << c.answer;
    EXPECT_EQ(f.ui.cfg->MergeIsDismissed("gw1", "0000000a"), c.dismissed) << c.answer;
    if (c.merged) {
      EXPECT_EQ(f.ui.cfg->BoxSet.count("0000000b"), 0u);
      EXPECT_EQ(f.UsersOf("0000000a"), (std::vector<std::string>{"alice", "bob"}));
      // Keeping keeps the name; the gateway's name came from the matrix, so
      // using it clears the target's and the rows name it from the matrix.
      EXPECT_EQ(local.Name, c.answer == "g" ? "" : "vm") << c.answer;
    }
    if (c.dismissed) {
      EXPECT_EQ(f.ui.mergeOffer, "gw-two and h1 are the same machine — m to merge them") << f.ui.mergeOffer;
    }
    if (!c.merged && !c.dismissed) {
      EXPECT_EQ(f.ui.cfg->BoxSet.count("0000000b"), 1u) << c.answer;
    }
  }
}

TEST(Merge, ByNameKeepsTheTargetsNameAndRefusesWithoutAGateway) {
  Allowed allowed;
  EditFixture f(kSameMachine);
  // gw-two is not in the offer (gw-one and vm are; gw-one, being this
  // machine, is listed as vm only): m asks for a box by name, in any case.
  f.FocusOn("gw-two");
  f.Type("H1\r");
  f.ui.BoxKey('m');
  EXPECT_EQ(f.ui.message, "merged into h1");
  EXPECT_EQ(f.ui.cfg->BoxSet.at("0000000c").GatewayFP, "gw2");
  EXPECT_EQ(f.ui.cfg->BoxSet.at("0000000c").Name, "h1");
  EXPECT_EQ(f.ui.cfg->BoxSet.count("0000000d"), 0u);
  f.FocusOn("vm");
  f.Type("n\r");
  f.ui.BoxKey('m');
  EXPECT_EQ(f.ui.mergeOffer, "");
  struct Case {
    const char* box;
    std::string answer, message;
  } cases[] = {
      {"h1", "nowhere", "no such box: nowhere"},
      {"h1", "H1", "that is the box the gateway is already on"},
      {"vm", "", "no quillane gateway on this box to merge"},
  };
  for (const Case& c : cases) {
    f.FocusOn(c.box);
    if (!c.answer.empty()) f.Type(c.answer + "\r");
    f.ui.BoxKey('m');
    EXPECT_EQ(f.ui.message, c.message) << c.answer;
  }
}

TEST(Transport, SwitchingAndTheRemedy) {
  Allowed allowed;
  EditFixture f;
  f.FocusOn("gw-one", kColTransport);
  f.ui.BoxKey('t');
  EXPECT_EQ(f.ui.message, "gw-one has no ssh host — h to add one");
  f.ui.cfg->BoxSet.at("0000000b").SSHHosts = {"h9"};
  f.ui.RebuildBoxes();
  f.FocusOn("gw-one", kColTransport);
  EXPECT_FALSE(f.ui.BoxEnter());
  EXPECT_EQ(f.ui.message, "gw-one → ssh · ⏎ on a user connects over ssh");
  EXPECT_EQ(f.ui.cfg->BoxSet.at("0000000b").Transport, "ssh");
  EXPECT_EQ(f.ui.focus.Col, kColTransport);
  EXPECT_EQ(f.ui.brows[static_cast<size_t>(f.RowOf("gw-one"))].Transport, "ssh");
  f.FocusOn("gw-one", kColUser);
  f.ui.BoxKey('t');
  EXPECT_EQ(f.ui.message, "gw-one → quillane · ⏎ connects alice over quillane");
  // gw-two has no relays: no switch to the relay, and the remedy.
  f.ui.cfg->BoxSet.at("0000000d").SSHHosts = {"h8"};
  f.ui.cfg->BoxSet.at("0000000d").Transport = "ssh";
  f.ui.RebuildBoxes();
  f.FocusOn("gw-two");
  f.ui.BoxKey('t');
  EXPECT_EQ(f.ui.message, "gw-two has no quillane gateway — pair one, then g to reload");
  EXPECT_EQ(TransportSwitchedTip("b", "ssh", "amy"), "b → ssh · ⏎ connects amy over ssh");
}

TEST(Transport, TheRemedyNamesAGatewayTheMergeRulePairs) {
  EditFixture f(kSameMachine);
  EXPECT_EQ(f.ui.QuillaneRemedy(f.ui.cfg->BoxSet.at("0000000a")), "m to merge it with gw-one");
  EXPECT_EQ(f.ui.QuillaneRemedy(f.ui.cfg->BoxSet.at("0000000c")), "pair one, then g to reload");
}

}  // namespace
}  // namespace box_picker_edit_test
}  // namespace vantel::app::box_picker
