// The extensions view's rows and their text, from a box's adverts and the
// marks the installed extensions declare.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/app/box_picker/box_picker.h"
#include "cli/app/box_picker/box_picker_fixture_test.h"
#include "cli/internal/routes/box_select/routes.h"

namespace vantel::app::box_picker {
namespace box_ext_view_test {
namespace {

using box_tree::AdvertState;
using box_tree::BoxAdvert;

// Checks the extensions view's rows, texts and keys without a terminal. The first two tests call
// the row and text functions directly on hand-built boxes and adverts; the third types keys into
// OpenExtView and looks at the box, the number of saves and the drawn output. Ext and Head build
// the installed extensions and heading rows that the cases are put together from.
extension::Installed Ext(const std::string& name, std::vector<extension::Mark> marks) {
  extension::Installed in;
  in.name = name;
  in.manifest.marks = std::move(marks);
  return in;
}

// Mark, label and glyph stay empty, as ExtViewRows leaves them for a heading, so whole rows can be
// compared.
ExtViewRow Head(const std::string& ext) { return ExtViewRow{.Ext = ext, .Note = "advertised", .Header = true}; }

TEST(ExtViewRows, ByAdvertsMarksAndState) {
  // demo offers "target" under its own name and "peer" under other; tool
  // offers one under an advert nobody makes.
  const std::vector<extension::Installed> installed = {
      Ext("demo", {{.id = "target", .label = "Demo target"}, {.id = "peer", .label = "Peer", .advert = "other"}}),
      Ext("tool", {{.id = "x", .label = "Tool x", .advert = "absent"}})};
  BoxPref plain;
  plain.Users = {{.Name = "alice"}, {.Name = "bob"}};
  plain.LastUser = "alice";
  BoxPref marked = plain;
  // No installed extension is called gone, so its mark tests a saved key without a label. It also
  // has no user recorded below and falls back to alice, the last user.
  marked.Marks = {"demo/target", "gone/old"};
  marked.MarkUsers = {{"demo/target", "bob"}};
  const BoxAdvert both{AdvertState::kKnown, {"demo", "other"}};
  const ExtViewRow target{.Ext = "demo", .Mark = "demo/target", .Label = "Demo target", .Glyph = "○"};
  // Ext holds the advertised name and Mark the extension that offers the mark, so here the two
  // differ.
  const ExtViewRow peer{.Ext = "other", .Mark = "demo/peer", .Label = "Peer", .Glyph = "○"};
  const ExtViewRow target_set{
      .Ext = "demo", .Mark = "demo/target", .Label = "Demo target", .User = "bob", .Glyph = "●"};
  auto gone = [](std::string glyph, std::string note) {
    return ExtViewRow{.Ext = "gone", .Mark = "gone/old", .User = "alice", .Note = note, .Glyph = glyph};
  };
  struct Case {
    const char* name;
    // A reference, so plain and marked have to outlive the table; both are locals declared before
    // it.
    const BoxPref& box;
    BoxAdvert ad;
    std::vector<ExtViewRow> want;
  } cases[] = {
      {"each advertised name, then the marks about it", plain, both, {Head("demo"), target, Head("other"), peer}},
      {"a name without marks is a heading alone", plain, {AdvertState::kKnown, {"other"}}, {Head("other"), peer}},
      {"a set mark with its recorded user; a saved one not advertised", marked, both,
       {Head("demo"), target_set, Head("other"), peer, gone("!", "marked, not advertised")}},
      {"before an answer only the saved marks", marked, {AdvertState::kFetching, {}},
       {{.Ext = "demo", .Mark = "demo/target", .Label = "Demo target", .User = "bob", .Note = "… checking",
         .Glyph = "●"},
        gone("●", "… checking")}},
      {"a failed hello checks nothing", marked, {AdvertState::kFailed, {}},
       {{.Ext = "demo", .Mark = "demo/target", .Label = "Demo target", .User = "bob", .Note = "? not checked",
         .Glyph = "●"},
        gone("●", "? not checked")}},
      {"nothing known, nothing saved", plain, {AdvertState::kUnknown, {}}, {}},
      {"a daemon advertising none", plain, {AdvertState::kKnown, {}}, {}},
  };
  // EXPECT lets the remaining cases run after a mismatch. The mark of tool is wanted in none of
  // them, because no advert names "absent".
  for (const Case& c : cases) EXPECT_EQ(ExtViewRows(c.box, c.ad, installed), c.want) << c.name;
}

TEST(ExtViewRows, TextsOfTheView) {
  const std::vector<extension::Installed> installed = {Ext("demo", {{.id = "target", .label = "Demo target"}})};
  EXPECT_EQ(MarkLabel("demo/target", installed), "Demo target");
  // An unknown id and a key without a slash both give an empty label and no error.
  EXPECT_EQ(MarkLabel("demo/none", installed), "");
  EXPECT_EQ(MarkLabel("demo", installed), "");
  // The name is padded to 14 and one blank follows, so the four letters of "demo" have 11 blanks
  // after them.
  EXPECT_EQ(ExtRowText(Head("demo")), " demo           advertised");
  EXPECT_EQ(ExtRowText({.Ext = "demo", .Mark = "demo/target", .Label = "Demo target", .Glyph = "○"}),
            "    ○ demo/target        Demo target              user —");
  // Widths count code points, and a longer text stays whole.
  EXPECT_EQ(ExtRowText({.Mark = "é/a", .Label = "an extraordinarily long label", .User = "bob", .Note = "n",
                        .Glyph = "●"}),
            "    ● é/a                an extraordinarily long label user bob      n");
  struct HeadCase {
    BoxAdvert ad;
    std::string status;
  } heads[] = {{{AdvertState::kFailed, {}}, "? unknown"},
               {{AdvertState::kUnknown, {}}, "… checking"},
               {{AdvertState::kFetching, {}}, "… checking"},
               {{AdvertState::kKnown, {}}, "none installed"},
               {{AdvertState::kKnown, {"a", "b"}}, "2 installed"}};
  // An advert that was never asked for and one still being fetched read the same; an empty answer
  // has its own text.
  for (const HeadCase& h : heads) {
    EXPECT_EQ(ExtViewHead("devbox", h.ad), std::make_pair(std::string("devbox · extensions"), h.status));
  }
  // With no rows the cursor plays no part, and one dim line stands in for the list.
  EXPECT_EQ(ExtViewBody({}, -1), std::vector<std::string>{"  \x1b[2mno extension on this box advertises a mark\x1b[0m"});
  // Cursor 1 highlights the second line only. The closing code follows the dash directly, because
  // the trailing blanks were cut before the colour was added.
  EXPECT_EQ(ExtViewBody({::vantel::app::box_picker::ExtViewRow{.Ext = "a", .Header = true},
                         {.Mark = "a/b", .Glyph = "○"}},
                        1),
            (std::vector<std::string>{" a", "\x1b[48;2;59;65;80m    ○ a/b                                         user —\x1b[0m"}));
  BoxPref box;
  box.Users = {{.Name = "alice"}};
  EXPECT_EQ(ExtPickEntries(box), (std::vector<std::string>{"alice", "last used (—)"}));
  box.LastUser = "alice";
  // With one user, index 1 is the last-used entry, so the marker stands there and alice gets
  // blanks of the same width.
  EXPECT_EQ(ExtPickBox(box, "demo/target", 1).panel_lines, (std::vector<std::string>{"  alice", "▸ last used (alice)"}));
}

// The view's keys on gw-one (users alice and bob, bob used last), which
// advertises demo and other; demo offers target under its own name and peer
// under other. Each case types its keys into a fresh view until the input
// ends.
TEST(ExtViewKeys, MarksAndTheirUsers) {
  // A guard that refuses nothing is put in for the whole test, so that each change goes through
  // and the results do not depend on the real check.
  box_select::ScopedStep<box_select::GuardCheckFn> guard(box_select::GuardCheckStep(),
                                                         [](const std::string&) { return base::Error(); });
  struct Case {
    const char* name;
    // The rows are demo, demo/target, other, demo/peer, with the cursor starting at 1. For "jjkk "
    // it goes to 3, stays at 3, returns to 1 and stays at 1, so the space marks demo/target.
    std::string keys;
    std::vector<std::string> marks;
    // The recorded users, not the ones shown: a mark without an entry here follows the last user.
    // In "uj\rujj\r" the first pick records bob; the second starts again at 0 and reaches 2, past
    // both users, which takes the record away.
    std::map<std::string, std::string> users;
    std::string message;
    // Each change that passes the guard saves once, so two spaces count 2 although the marks end
    // as they began. Moving the cursor or the pick saves nothing.
    int saves;
  } cases[] = {
      {"space marks the row under the cursor", " ", {"demo/target"}, {}, "marked demo/target", 1},
      {"twice leaves the marks as they were", "  ", {}, {}, "unmarked demo/target", 2},
      {"j skips the heading to the next mark row", "j ", {"demo/peer"}, {}, "marked demo/peer", 1},
      {"j on the last row and k on the first stay", "jjkk ", {"demo/target"}, {}, "marked demo/target", 1},
      {"u and Enter records the picked user", "uj\r", {}, {{"demo/target", "bob"}}, "user for demo/target: bob", 1},
      {"the last-used entry removes it again", "uj\rujj\r", {}, {}, "user for demo/target: —", 2},
      {"k above the first entry stays on it", "ukk\r", {}, {{"demo/target", "alice"}},
       "user for demo/target: alice", 1},
      {"q ends the view before the key after it", "q ", {}, {}, "", 0},
  };
  for (const Case& c : cases) {
    PickerFixture f;
    // The last argument runs the fetch in place, so the answer does not race with the typed keys.
    f.ui.adverts = std::make_shared<advert_cache::AdvertCache>(
        [](const base::Context&, const BoxPref&) {
          return base::Result<std::vector<std::string>>(std::vector<std::string>{"demo", "other"});
        },
        kAdvertTimeout, [](std::function<void()> task) { task(); });
    f.ui.installed = [] {
      return std::vector<extension::Installed>{
          Ext("demo", {{.id = "target", .label = "Demo target"}, {.id = "peer", .label = "Peer", .advert = "other"}})};
    };
    f.FocusOn("gw-one");
    f.chunks.Send(c.keys);
    // The keys and the end of the input have to be queued before OpenExtView, which returns only
    // when its loop ends. Apart from the q case, it is the closed input that ends it.
    f.chunks.Close();
    f.ui.OpenExtView();
    const BoxPref* box = f.ui.BoxByID("0000000b");
    // ASSERT and not EXPECT, since the checks below dereference the box.
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->Marks, c.marks) << c.name;
    EXPECT_EQ(box->MarkUsers, c.users) << c.name;
    EXPECT_EQ(f.saves, c.saves) << c.name;
    // Searching for an empty text would succeed at position 0 whatever was drawn, so that case is
    // left out.
    if (!c.message.empty()) {
      // The view paints before it reads the next key, so the message of the last key is drawn
      // before the closed input ends the loop.
      EXPECT_NE(f.drawn.find(c.message), std::string::npos) << c.name;
    }
  }
}

}  // namespace
}  // namespace box_ext_view_test
}  // namespace vantel::app::box_picker
