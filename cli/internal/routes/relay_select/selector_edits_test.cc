// Changes of the relay choice, by reference and by list row: what they
// resolve, what they change, and which of them save.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/relay_select/selector.h"

namespace vantel::relay_select {
namespace selector_edits_test {
namespace {

using quillane_matrix::Face;

const base::Time kEditAt = base::Time::Date(2026, 12, 15, 22, 0, 0);

class Edits : public ::testing::Test {
 protected:
  // A selector over relays in this order, with their URLs and faces and the
  // saved preferences; its saves are counted, not written.
  std::shared_ptr<Selector> Build(std::vector<std::string> ids, relay_pref::State state = {},
                                  std::string chosen = "", quillane_matrix::RelaySet set = {}) {
    set.ids = std::move(ids);
    return std::make_shared<Selector>(Selector::Init{
        .dir = "/nonexistent-edits",
        .gateway = "gw",
        .state = std::move(state),
        .chosen = std::move(chosen),
        .set = std::move(set),
        .seams = {.now = [] { return kEditAt; },
                  .writeFile = [this](const std::string&, std::string_view) {
                    ++saves_;
                    return base::Error();
                  }},
    });
  }
  static std::vector<std::string> Order(const Selector& s) {
    std::vector<std::string> ids;
    for (const Relay& r : s.relays()) ids.push_back(r.id);
    return ids;
  }

  int saves_ = 0;
};

TEST_F(Edits, ReferencesResolveByIdOrUniquePrefix) {
  auto sel = Build({"a1", "a2", "b"});
  EXPECT_EQ(sel->skipRelay("a").Text(), R"(ambiguous relay prefix "a" — matches a1, a2)");
  EXPECT_EQ(sel->skipRelay("z").Text(), R"(no relay matches "z")");
  EXPECT_EQ(sel->skipRelay("").Text(), R"(ambiguous relay prefix "" — matches a1, a2, b)");
  EXPECT_EQ(saves_, 0);
  ASSERT_FALSE(sel->skipRelay("b"));
  ASSERT_FALSE(sel->skipRelay("a2"));
  EXPECT_EQ(saves_, 2);
  EXPECT_TRUE(base::Is(sel->skipRelay("a1"), relay_pref::ErrLastEnabled));
  EXPECT_EQ(sel->skipRelay("a1").Text(), "at least one relay must stay enabled");
  EXPECT_EQ(saves_, 2);

  auto exact = Build({"abc", "ab"});
  ASSERT_FALSE(exact->skipRelay("ab"));
  EXPECT_TRUE(exact->cliSnapshot().rows[1].skip);
  EXPECT_FALSE(exact->cliSnapshot().rows[0].skip);
}

TEST_F(Edits, SetOrderPutsTheNamedFirst) {
  auto sel = Build({"a", "b", "c"}, {.relays = {{.id = "a"}, {.id = "b", .skip = true}, {.id = "c", .pick = "p"}}});
  ASSERT_FALSE(sel->setOrder({"c", "a"}));
  EXPECT_EQ(Order(*sel), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(sel->relays()[0].pick, "p");  // each keeps its own fields
  EXPECT_TRUE(sel->cliSnapshot().rows[2].skip);
  EXPECT_EQ(saves_, 1);
  ASSERT_FALSE(sel->setOrder({"c"}));  // already so
  EXPECT_EQ(saves_, 1);
  EXPECT_EQ(sel->setOrder({"a", "b", "a"}).Text(), "relay a listed twice");
  EXPECT_EQ(sel->setOrder({"b", "q"}).Text(), R"(no relay matches "q")");
  EXPECT_EQ(Order(*sel), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(saves_, 1);
}

TEST_F(Edits, SkippingTheChosenRelayMakesTheChoiceAutomatic) {
  auto sel = Build({"a", "b"}, {.relays = {{.id = "a", .pick = "wss://x@a1"}}}, "a");
  ASSERT_FALSE(sel->skipRelay("a"));
  CLISnapshot snap = sel->cliSnapshot();
  EXPECT_EQ(snap.chosen, "");
  EXPECT_EQ(snap.rows[0].pick, "");
  EXPECT_EQ(saves_, 1);
  ASSERT_FALSE(sel->skipRelay("a"));  // already skipped: nothing saved
  EXPECT_EQ(saves_, 1);
}

TEST_F(Edits, PinningARelayOrOneOfItsFaces) {
  quillane_matrix::RelaySet set{
      .url = {{"a", "wss://a.test"}, {"b", "wss://b.test"}},
      .faces = {{"b", {Face{.Address = "wss://10.0.0.2", .Kind = "lan", .Pick = "wss://10.0.0.2@bs", .Dialable = true},
                       Face{.Address = "wss://10.0.0.3", .Kind = "lan", .Pick = "wss://10.0.0.3@bx"}}}}};
  auto sel = Build({"a", "b"},
                   {.relays = {{.id = "a"}, {.id = "b", .skip = true, .cooldown_until = kEditAt.Add(base::kHour)}}}, "",
                   set);
  ASSERT_FALSE(sel->pinRelay("wss://10.0.0.2@bs"));
  CLISnapshot snap = sel->cliSnapshot();
  EXPECT_EQ(snap.chosen, "b");
  EXPECT_EQ(snap.rows[1].pick, "wss://10.0.0.2@bs");
  EXPECT_FALSE(snap.rows[1].skip);
  EXPECT_EQ(snap.rows[1].cooldown_left, base::Duration::zero());
  EXPECT_EQ(saves_, 1);
  ASSERT_FALSE(sel->pinRelay("wss://10.0.0.2@bs"));  // nothing new
  EXPECT_EQ(saves_, 1);
  ASSERT_FALSE(sel->pinRelay("b"));  // the relay itself: its face pick goes
  EXPECT_EQ(sel->cliSnapshot().rows[1].pick, "");
  EXPECT_EQ(saves_, 2);

  const std::string client(build_channel::Names().Client);
  EXPECT_EQ(sel->pinRelay("wss://10.0.0.3@bx").Text(),
            "wss://10.0.0.3@bx is listed but not dialable — quillane will not dial that address");
  EXPECT_EQ(sel->pinRelay("wss://10.9.9.9@zz").Text(),
            "no relay on this gateway offers wss://10.9.9.9@zz (`" + client + " relays list` prints the tokens it does)");
  EXPECT_EQ(sel->pinRelay("wss://127.0.0.1:7443@").Text(),
            R"(relay face "wss://127.0.0.1:7443@" names no relay after the "@" — the form is `<address>@<short-id>`)");
  EXPECT_EQ(saves_, 2);

  sel->clearPin();
  EXPECT_EQ(sel->cliSnapshot().chosen, "");
  EXPECT_EQ(saves_, 3);
  sel->clearPin();  // nothing pinned
  EXPECT_EQ(saves_, 3);
}

TEST_F(Edits, RowEdits) {
  quillane_matrix::RelaySet set{
      .faces = {{"b", {Face{.Address = "wss://10.0.0.2", .Kind = "lan", .Pick = "wss://10.0.0.2@bs", .Dialable = true},
                       Face{.Address = "wss://10.0.0.3", .Kind = "lan", .Pick = "wss://10.0.0.3@bx"}}}}};
  // Rows: 0 a, 1 b, 2 b's face bs, 3 b's face bx, 4 c.
  auto sel = Build({"a", "b", "c"}, {}, "", set);
  EXPECT_EQ(sel->uiPin(3), (DialTarget{"b", ""}));  // not dialable: the relay's own address
  EXPECT_EQ(sel->uiPin(2), (DialTarget{"b", "wss://10.0.0.2@bs"}));
  EXPECT_EQ(sel->uiPin(9), DialTarget{});
  EXPECT_EQ(saves_, 2);

  EXPECT_EQ(sel->moveRow(0, true), 0);
  EXPECT_EQ(sel->moveRow(4, false), 4);
  EXPECT_EQ(sel->moveRow(7, false), 7);
  EXPECT_EQ(saves_, 2);
  EXPECT_EQ(sel->moveRow(3, true), 0);  // a face row moves its relay
  EXPECT_EQ(Order(*sel), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(sel->moveRow(0, false), 1);  // b below a, whose one row comes first
  EXPECT_EQ(Order(*sel), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(saves_, 4);

  // Skip by row: the chosen relay's choice goes; unskipping always works.
  ASSERT_FALSE(sel->uiToggleSkipRow(2));
  EXPECT_EQ(sel->cliSnapshot().chosen, "");
  EXPECT_TRUE(sel->cliSnapshot().rows[1].skip);
  ASSERT_FALSE(sel->uiToggleSkipRow(0));
  EXPECT_EQ(sel->uiToggleSkipRow(4).Text(), "at least one relay must stay enabled");
  ASSERT_FALSE(sel->uiToggleSkipRow(1));
  EXPECT_FALSE(sel->cliSnapshot().rows[1].skip);
  EXPECT_FALSE(sel->uiToggleSkipRow(8));
}

TEST_F(Edits, ARelayForThisRunByIdOrAddress) {
  auto sel = Build({"a", "b"}, {.relays = {{.id = "b", .cooldown_until = kEditAt.Add(base::kHour)}}}, "",
                   {.url = {{"a", "wss://a.test"}, {"b", "wss://b.test"}}});
  EXPECT_TRUE(sel->useRelayForRun("wss://b.test"));
  CLISnapshot snap = sel->cliSnapshot();
  EXPECT_EQ(snap.chosen, "b");
  EXPECT_EQ(snap.head, "b");
  EXPECT_EQ(snap.rows[0].cooldown_left, base::Duration::zero());
  EXPECT_TRUE(sel->useRelayForRun("a"));
  EXPECT_FALSE(sel->useRelayForRun("wss://c.test"));
  EXPECT_EQ(sel->cliSnapshot().chosen, "a");
  EXPECT_EQ(saves_, 0);
  EXPECT_FALSE(std::make_shared<Selector>("gw", std::vector<Relay>{})->useRelayForRun("a"));
}

}  // namespace
}  // namespace selector_edits_test
}  // namespace vantel::relay_select
