/*
 * Drives widenState in the order note, optional drop, claim, then scrollbackPlan, and compares the
 * plan with bytes assembled separately. The other tests follow one mark through claim and release,
 * and look for the widths and hints in the notice row.
 */
#include "cli/app/view_core/widen.h"

#include <gtest/gtest.h>

#include <string>

#include "cli/internal/screen_text/mode_band/mode_band.h"

namespace vantel::app::view_core {
// googletest finds this by argument-dependent lookup, so it must stay in WipePlan's own namespace,
// outside the test namespaces.
void PrintTo(const WipePlan& p, std::ostream* os) { *os << "{erase " << p.erase << ", wipe " << ::testing::PrintToString(p.wipe) << "}"; }

namespace widen_test {
namespace {

std::string Wipe(int from, int to, int rows) {
  // The band is rendered at the new width, since the terminal already has that many columns.
  return "\x1b[H\x1b[2J\x1b[3J" + mode_band::WipeBand(from, to).Render(to) + "\x1b[" + std::to_string(rows) + ";1H\n";
}

TEST(Widen, WipePlan) {
  struct Case {
    std::string name;
    int from;
    int to;
    bool carried;
    bool erase_said;
    bool spare;
    bool remote_alt;
    bool demoted;
    WipePlan want;
  };
  const Case cases[] = {
      {"40 to 80 wipes once before the repaint", 40, 80, true, true, false, false, false, {false, Wipe(40, 80, 24)}},
      {"a wider writer leaves nothing pending", 100, 80, true, true, false, false, false, {true, ""}},
      {"no known pty size", 0, 80, true, false, false, false, false, {false, ""}},
      {"an ask without the mark follows the erase rule", 40, 80, false, true, false, false, false, {true, ""}},
      {"a divider to spare keeps the scrollback", 40, 80, false, true, true, false, false, {false, ""}},
      {"demoted before the answer", 40, 80, true, true, false, false, true, {true, ""}},
      {"alternate screen leaves and comes back", 40, 80, true, false, false, true, false,
       {false, "\x1b[?1049l" + Wipe(40, 80, 24) + "\x1b[?1049h"}},
  };
  for (const Case& c : cases) {
    widenState w;
    w.noteWidening(c.from, c.to);
    if (c.demoted) w.dropWiden();
    // Claimed after the drop, so a demoted case gets no mark, just as a take from 100 to 80
    // columns gets none.
    const bool mark = w.claimWidenAsk();
    EXPECT_EQ(scrollbackPlan(w, c.carried && mark, c.erase_said, c.spare, 24, c.remote_alt), c.want) << c.name;
    // Once is all: the next answer draws without a wipe.
    if (!c.want.wipe.empty()) {
      // With carried true and erase_said false, only a second wipe could make this plan differ
      // from the default.
      EXPECT_EQ(scrollbackPlan(w, true, false, false, 24, false), (WipePlan{})) << c.name;
    }
  }
}

TEST(Widen, OneRequestCarriesTheMark) {
  widenState w;
  w.noteWidening(40, 80);
  const bool first = w.claimWidenAsk();
  const bool second = w.claimWidenAsk();
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  w.releaseWidenAsk(second);  // not a claim: nothing changes
  // The first claim still stands, as releasing a false claim returns early.
  EXPECT_FALSE(w.claimWidenAsk());
  w.releaseWidenAsk(first);  // its send failed: the mark returns
  EXPECT_TRUE(w.claimWidenAsk());
  // Claiming and releasing leave pending_ alone, so the wipe is still owed.
  EXPECT_TRUE(w.widenPending());
}

TEST(Widen, NoticeNamesBothWidths) {
  const std::string row = wideningNotice(120, 40, 80);
  EXPECT_NE(row.find("width 40 → 80"), std::string::npos);
  EXPECT_NE(row.find("older phone-width output cleared"), std::string::npos);
  EXPECT_NE(row.find("/history reprints it"), std::string::npos);
}

}  // namespace
}  // namespace widen_test
}  // namespace vantel::app::view_core
