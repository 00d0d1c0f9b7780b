// Owed rows: characters a wider reflow moved back onto the screen before the
// sink had them. On the tee over a real memory scrollback, and through the
// hooks of real models fed real escape sequences.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/screen/tee_scrollback.h"
#include "core/screen/tee_testutil.h"
#include "headless-term/scrollback.h"

namespace vantel::screen {
namespace tee_owed_rows_test {
namespace {

constexpr int kOwedWidth = 8;

term::Line OwedTestRow(const std::string& text) {
  term::Line row(kOwedWidth);
  for (std::size_t i = 0; i < text.size() && i < row.size(); ++i) row[i].Char = static_cast<char32_t>(text[i]);
  return row;
}

std::string OwedRowName(int i) {
  std::string s = "row" + std::to_string(i);
  s.resize(kOwedWidth, '-');
  return s;
}

std::string CellsText(std::span<const term::Cell> cells) {
  std::string s;
  for (const term::Cell& c : cells) s.push_back(static_cast<char>(c.Char));
  return s;
}

// A tee owing rows 0 to n-1 of a 10-row screen: one logical line of n full
// rows was held in the run when a reflow moved all of it back onto the
// screen.
struct OwedTee {
  std::vector<std::string> lines;
  std::shared_ptr<term::MemoryScrollback> memory = std::make_shared<term::MemoryScrollback>(2000);
  TeeScrollback tee{memory, [this](std::span<const term::Cell> c) { lines.push_back(CellsText(c)); }};

  explicit OwedTee(int n) {
    for (int i = 0; i < n; ++i) tee.PushWrapped(OwedTestRow(OwedRowName(i)), true);
    tee.FlushDurable();
    tee.ReplaceWrapped({}, {});
    tee.settleOwed(10, true, [n](int j) {
      if (j < n) return std::make_pair(OwedTestRow(OwedRowName(j)), true);
      return std::make_pair(OwedTestRow(""), false);
    });
  }

  std::vector<int> Rows() const {
    std::vector<int> out;
    for (const owedRow& o : tee.OwedRows()) out.push_back(o.Row);
    return out;
  }
};

std::string Joined(std::vector<int> rows) {
  std::string s;
  for (int r : rows) s += OwedRowName(r);
  return s;
}

TEST(TeeOwedRowsTest, ListChangesRecordWhatTheyDestroy) {
  struct Case {
    const char* name;
    std::function<void(TeeScrollback&)> op;
    std::vector<int> rows;           // owed afterwards
    std::vector<std::string> sunk;   // what the change recorded
  };
  const std::vector<Case> cases = {
      {"insert 3 at row 2 of rows 0-9", [](TeeScrollback& t) { t.insertOwedLines(2, 3, 10); },
       {0, 1, 5, 6, 7, 8, 9}, {Joined({7, 8, 9})}},
      {"delete 2 at row 3", [](TeeScrollback& t) { t.deleteOwedLines(3, 2, 10); },
       {0, 1, 2, 3, 4, 5, 6, 7}, {Joined({3, 4})}},
      {"delete more than the region holds", [](TeeScrollback& t) { t.deleteOwedLines(8, 5, 10); },
       {0, 1, 2, 3, 4, 5, 6, 7}, {Joined({8, 9})}},
      {"a region from row 5", [](TeeScrollback& t) { t.setRegion(5, 10, true); },
       {0, 1, 2, 3, 4}, {Joined({5, 6, 7, 8, 9})}},
      {"a region from row 0", [](TeeScrollback& t) { t.setRegion(0, 10, true); },
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}},
      {"a region on the alternate screen", [](TeeScrollback& t) { t.setRegion(5, 10, false); },
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}},
      {"one row", [](TeeScrollback& t) { t.dropOwedRow(4); }, {0, 1, 2, 3, 5, 6, 7, 8, 9}, {Joined({4})}},
      {"rows through 2", [](TeeScrollback& t) { t.dropOwedThrough(2); }, {3, 4, 5, 6, 7, 8, 9},
       {Joined({0, 1, 2})}},
      {"every row", [](TeeScrollback& t) { t.dropAllOwed(); }, {}, {Joined({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwedTee o(10);
    ASSERT_EQ(o.Rows(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    ASSERT_TRUE(o.lines.empty());
    c.op(o.tee);
    EXPECT_EQ(o.Rows(), c.rows);
    EXPECT_EQ(o.lines, c.sunk);
    // What is left reaches the sink at the flush; nothing twice.
    o.tee.Flush();
    std::string all;
    for (const std::string& l : o.lines) all += l;
    EXPECT_EQ(all.size(), static_cast<std::size_t>(10 * kOwedWidth));
  }
}

TEST(TeeOwedRowsTest, LeadingRowsCountUpToTheFirstGap) {
  OwedTee o(10);
  EXPECT_EQ(o.tee.leadingOwedRows(), 10);
  o.tee.dropOwedRow(4);
  EXPECT_EQ(o.tee.leadingOwedRows(), 4);
  o.tee.dropOwedRow(0);
  EXPECT_EQ(o.tee.leadingOwedRows(), 0);
}

TEST(TeeOwedRowsTest, ARowScrollingOffSendsOnlyWhatWasNotRecorded) {
  std::vector<std::string> lines;
  auto memory = std::make_shared<term::MemoryScrollback>(2000);
  TeeScrollback tee(memory, [&](std::span<const term::Cell> c) { lines.push_back(CellsText(c)); });
  // "abc" went out whole; "wwww", the start of a longer line, was held.
  tee.PushWrapped(OwedTestRow("abc"), false);
  tee.FlushDurable();
  term::Line w = OwedTestRow("wwwwwwww");
  tee.PushWrapped(w, true);
  tee.FlushDurable();
  ASSERT_EQ(lines, (std::vector<std::string>{"abc     "}));
  // A reflow wide enough puts both back on the first row.
  tee.ReplaceWrapped({}, {});
  term::Line wide(20);
  const std::string shown = "abcwwwwwwww";
  for (std::size_t i = 0; i < shown.size(); ++i) wide[i].Char = static_cast<char32_t>(shown[i]);
  tee.settleOwed(5, true, [&](int j) { return std::make_pair(j == 0 ? wide : term::Line(20), false); });
  ASSERT_EQ(tee.OwedRows().size(), 1u);
  const owedRow& o = tee.OwedRows()[0];
  EXPECT_EQ(o.Rec, (std::vector<bool>{true, true, true, false, false, false, false, false, false, false, false}));
  // The row scrolls off: only the held characters go out.
  tee.PushWrapped(wide, false);
  tee.Flush();
  EXPECT_EQ(lines, (std::vector<std::string>{"abc     ", "wwwwwwww"}));
  EXPECT_TRUE(tee.OwedRows().empty());
}

TEST(TeeOwedRowsTest, ARowThatDiffersFromTheOwedOneHasItsCharactersRecordedFirst) {
  OwedTee o(2);
  o.tee.PushWrapped(OwedTestRow("other"), false);
  EXPECT_EQ(o.lines, (std::vector<std::string>{OwedRowName(0)}));
  EXPECT_EQ(o.Rows(), (std::vector<int>{0}));
}

// A model 10 wide and 3 tall fed one 100-character line: seven of its rows
// are in the scrollback, held in the run, when the screen widens to 50 and
// the whole line comes back as owed rows 0 (50 held characters) and 1 (20
// held, then 30 that never left).
struct OwedModel {
  std::vector<std::string> lines;
  std::unique_ptr<Model> m;
  TranscriptModel* tm = nullptr;
  const std::string line = teetest::NumberedLine(5, 100);

  OwedModel() {
    m = NewVTWithTranscript(10, 3, [this](const std::vector<Cell>& l) { lines.push_back(teetest::RowText(l)); });
    tm = &dynamic_cast<TranscriptModel&>(*m);
    m->Feed(line);
    tm->FlushTranscriptDurable();
    m->Resize(50, 3);
  }
  std::vector<int> Rows() const {
    std::vector<int> out;
    for (const owedRow& o : tm->OwedRows()) out.push_back(o.Row);
    return out;
  }
};

TEST(TeeOwedRowsTest, HooksRecordOwedCharactersBeforeTheScreenLosesThem) {
  struct Piece {
    int from, to;
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<int> rows;      // owed after the bytes
    std::vector<Piece> sunk;    // the line's pieces in the sink after a flush
  };
  const std::vector<Case> cases = {
      {"erase in line on row 0", "\x1b[1;1H\x1b[2K", {1}, {{0, 50}, {50, 70}}},
      {"full reset", "\x1b" "c", {}, {{0, 70}}},
      {"both rows scroll off", "\r\n\r\n\r\n", {}, {{0, 100}}},
      {"delete a line at row 1", "\x1b[2;1H\x1b[M", {0}, {{50, 70}, {0, 50}}},
      {"delete a line at row 0: the hook leaves the list", "\x1b[1;1H\x1b[M", {0}, {{0, 50}, {50, 70}}},
      {"delete three lines at row 0", "\x1b[1;1H\x1b[3M", {}, {{0, 100}}},
      {"a region from row 1", "\x1b[2;3r", {0}, {{50, 70}, {0, 50}}},
      {"a region from row 0", "\x1b[1;2r", {0, 1}, {{0, 70}}},
      {"insert a line at row 0", "\x1b[1;1H\x1b[L", {1, 2}, {{0, 70}}},
      {"reverse index at the top", "\x1b[1;1H\x1bM", {1, 2}, {{0, 70}}},
      {"scroll down", "\x1b[T", {1, 2}, {{0, 70}}},
      {"erase the screen", "\x1b[2J", {}, {{0, 70}}},
      {"erase below row 1", "\x1b[2;1H\x1b[J", {0}, {{50, 70}, {0, 50}}},
      {"erase above row 0", "\x1b[1;1H\x1b[1J", {1}, {{0, 50}, {50, 70}}},
      {"erase characters on row 1", "\x1b[2;1H\x1b[X", {0}, {{50, 70}, {0, 50}}},
      {"delete characters on row 1", "\x1b[2;1H\x1b[P", {0}, {{50, 70}, {0, 50}}},
      {"the alternate screen is not owed anything", "\x1b[?1049h\x1b[2J\x1b[5;6r\x1b[?1049l", {0, 1}, {{0, 70}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwedModel o;
    ASSERT_EQ(o.Rows(), (std::vector<int>{0, 1}));
    ASSERT_TRUE(o.lines.empty());
    o.m->Feed(c.bytes);
    EXPECT_EQ(o.Rows(), c.rows);
    o.tm->FlushTranscript();
    std::vector<std::string> want;
    for (const Piece& p : c.sunk) want.push_back(o.line.substr(static_cast<std::size_t>(p.from), static_cast<std::size_t>(p.to - p.from)));
    std::vector<std::string> got;
    for (const std::string& l : o.lines) {
      if (!l.empty()) got.push_back(l);
    }
    EXPECT_EQ(got, want);
  }
}

TEST(TeeOwedRowsTest, ResetFlushesTheTeeFirst) {
  OwedModel o;
  // Row 0 scrolls off; row 1 still owes its 20 held characters.
  o.m->Feed("\r\nmore\r\n");
  o.m->Reset();
  const std::vector<std::string> before = {o.line.substr(0, 50), o.line.substr(50, 20)};
  EXPECT_EQ(o.lines, before);
  EXPECT_TRUE(o.tm->OwedRows().empty());
  // The new tee sends what leaves the fresh screen.
  o.m->Feed("a\r\nb\r\nc\r\nd\r\n");
  o.tm->FlushTranscript();
  EXPECT_EQ(o.lines, (std::vector<std::string>{before[0], before[1], "a", "b"}));
}

}  // namespace
}  // namespace tee_owed_rows_test
}  // namespace vantel::screen
