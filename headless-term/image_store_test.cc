/*
 * Tests the store alone first, then through a terminal fed with escape sequences. The first group
 * calls ImageManager directly and checks ids, byte counts, pruning and the bounds of the placement
 * deletes. The second builds kitty commands with base64 pixels, feeds them to a 24 x 80 fixture
 * and reads back cells, slices, placements and the cursor. The expected positions there depend on
 * a cell being 10 x 20 pixels. Each test makes its own manager or terminal, so no ids carry over
 * between tests.
 */
#include "headless-term/image_store.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/base64.h"

#include "headless-term/terminal_testutil.h"

namespace vantel::term {
namespace image_store_test {
namespace {

using testutil::Fixture;

std::string Bytes(std::size_t n, char fill) { return std::string(n, fill); }

// A clock the test steps by hand, so access order never rests on timing.
struct StepClock {
  std::chrono::steady_clock::time_point now{};
  // The function returned holds this clock's address, so the clock must outlive the managers using
  // it. Each reading is a second after the last, so no two images share an access time.
  ImageManager::Clock Fn() {
    return [this] {
      now += std::chrono::seconds(1);
      return now;
    };
  }
};

TEST(ImageStoreTest, EqualBytesAreOneImage) {
  ImageManager m;
  const std::uint32_t a = m.Store(2, 1, Bytes(8, 'x'));
  const std::uint32_t b = m.Store(1, 2, Bytes(8, 'x'));  // size is not compared
  EXPECT_EQ(a, b);
  EXPECT_EQ(m.ImageCount(), 1u);
  EXPECT_EQ(m.UsedMemory(), 8);
}

TEST(ImageStoreTest, StoreWithIDMovesTheCounterPastIt) {
  ImageManager m;
  m.StoreWithID(5, 1, 1, Bytes(4, 'a'));
  // Storing 5 leaves the counter at 6, and the next id tried is one past that.
  EXPECT_EQ(m.Store(1, 1, Bytes(4, 'b')), 7u);
  // Replacing id 5 keeps one count of its bytes.
  m.StoreWithID(5, 1, 1, Bytes(8, 'c'));
  // The 4 bytes of 'b' plus the 8 that replaced the 4 of 'a'.
  EXPECT_EQ(m.UsedMemory(), 12);
  EXPECT_EQ(m.ImageCount(), 2u);
}

TEST(ImageStoreTest, IdsStepPastZeroAndLiveIds) {
  ImageManager m;
  m.StoreWithID(4294967295u, 1, 1, Bytes(4, 'a'));
  m.StoreWithID(1, 1, 1, Bytes(4, 'b'));  // counter now 2
  m.StoreWithID(2, 1, 1, Bytes(4, 'c'));  // counter 3
  m.StoreWithID(4294967295u, 1, 1, Bytes(4, 'd'));  // counter wraps to 0
  const std::uint32_t id = m.Store(1, 1, Bytes(4, 'e'));
  EXPECT_EQ(id, 3u) << "0, 1 and 2 are skipped after the wrap";
  EXPECT_EQ(m.ImageCount(), 4u);
  // 'd' took the place of 'a' under the largest id, so four images of 4 bytes remain.
  EXPECT_EQ(m.UsedMemory(), 16);
  auto img = m.Image(4294967295u);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->Data, Bytes(4, 'd'));
}

TEST(ImageStoreTest, PruneKeepsTheRecentAndThePlaced) {
  StepClock clock;
  ImageManager m(100);
  m.SetClockForTest(clock.Fn());
  const std::uint32_t a = m.Store(10, 1, Bytes(40, 'a'));
  const std::uint32_t b = m.Store(10, 1, Bytes(40, 'b'));
  // The third image makes 120 bytes against a cap of 100. Dropping a, the oldest access, brings it
  // to 80 and pruning stops there.
  const std::uint32_t c = m.Store(10, 1, Bytes(40, 'c'));
  EXPECT_FALSE(m.Image(a));
  EXPECT_TRUE(m.Image(b));
  EXPECT_TRUE(m.Image(c));
  EXPECT_EQ(m.UsedMemory(), 80);

  ImageManager placed(100);
  placed.SetClockForTest(clock.Fn());
  const std::uint32_t p1 = placed.Store(10, 1, Bytes(40, '1'));
  const std::uint32_t p2 = placed.Store(10, 1, Bytes(40, '2'));
  ImagePlacement pl1{.ImageID = p1, .Cols = 1, .Rows = 1}, pl2{.ImageID = p2, .Cols = 1, .Rows = 1};
  placed.Place(pl1);
  placed.Place(pl2);
  const std::uint32_t p3 = placed.Store(10, 1, Bytes(40, '3'));
  EXPECT_TRUE(placed.Image(p1));
  EXPECT_TRUE(placed.Image(p2));
  EXPECT_FALSE(placed.Image(p3)) << "an unplaced image is pruned even just stored";
  // 60 on top of the 80 placed makes 140, and p4 is the only image that may go.
  const std::uint32_t p4 = placed.Store(10, 1, Bytes(60, '4'));
  EXPECT_FALSE(placed.Image(p4));
  EXPECT_EQ(placed.UsedMemory(), 80);
}

TEST(ImageStoreTest, PositionalDeletes) {
  struct Case {
    const char* name;
    std::function<void(ImageManager&)> del;
    std::vector<std::int64_t> kept_rows;  // top rows of the placements kept
  };
  // Placements at rows 0-4, 3-6, 5-5 and 6-7, columns 0-1.
  const std::vector<std::pair<std::int64_t, std::int64_t>> shape = {{0, 5}, {3, 4}, {5, 1}, {6, 2}};
  // "Below" compares the ends, which are 5, 7, 6 and 8: for row 5 only the first placement stays,
  // and for row 7 only the last goes. "Above" compares the top rows 0, 3, 5 and 6, so for row 5
  // only the last stays.
  const std::vector<Case> cases = {
      {"below 5", [](ImageManager& m) { m.DeletePlacementsBelow(5); }, {0}},
      {"below 7", [](ImageManager& m) { m.DeletePlacementsBelow(7); }, {0, 3, 5}},
      {"above 5", [](ImageManager& m) { m.DeletePlacementsAbove(5); }, {6}},
      {"in row 4", [](ImageManager& m) { m.DeletePlacementsInRow(4); }, {5, 6}},
      {"in column 2", [](ImageManager& m) { m.DeletePlacementsInColumn(2); }, {0, 3, 5, 6}},
      {"at 6,1", [](ImageManager& m) { m.DeletePlacementsByPosition(6, 1); }, {0, 5}},
      {"z 3", [](ImageManager& m) { m.DeletePlacementsByZIndex(3); }, {0, 5, 6}},
      {"clear placements", [](ImageManager& m) { m.ClearPlacements(); }, {}},
  };
  for (const Case& tc : cases) {
    ImageManager m;
    const std::uint32_t id = m.Store(1, 1, Bytes(4, 'a'));
    for (auto [row, rows] : shape) {
      ImagePlacement p{.ImageID = id, .Row = row, .Col = 0, .Cols = 2, .Rows = rows, .ZIndex = row == 3 ? 3 : 0};
      m.Place(p);
    }
    tc.del(m);
    std::vector<std::int64_t> kept;
    // Placements sorts by id and ids rise in the order of shape, so the rows kept can be compared
    // as a list.
    for (const ImagePlacement& p : m.Placements()) kept.push_back(p.Row);
    EXPECT_EQ(kept, tc.kept_rows) << tc.name;
    EXPECT_EQ(m.ImageCount(), 1u) << tc.name << ": placement deletes keep images";
  }
  // The two cases the store must tell apart.
  ImageManager m;
  // No image is stored here: Place does not check ImageID. These are placed out of row order, so
  // the result cannot rest on the order of insertion.
  ImagePlacement a{.Row = 3, .Rows = 4}, b{.Row = 0, .Rows = 5}, c{.Row = 6, .Rows = 1};
  m.Place(a);
  m.Place(b);
  m.Place(c);
  m.DeletePlacementsBelow(5);
  EXPECT_FALSE(m.Placement(a.ID));
  EXPECT_TRUE(m.Placement(b.ID)) << "rows 0 to 4 do not reach row 5";
  EXPECT_FALSE(m.Placement(c.ID));
  ImagePlacement d{.Row = 5, .Rows = 1}, e{.Row = 6, .Rows = 1};
  m.Place(d);
  m.Place(e);
  m.DeletePlacementsAbove(5);
  EXPECT_TRUE(m.Placement(e.ID)) << "a placement starting at row 6 stays";
  m.DeletePlacementsAbove(5);
  EXPECT_FALSE(m.Placement(d.ID));
}

TEST(ImageStoreTest, DeleteImageAndClear) {
  ImageManager m;
  const std::uint32_t id = m.Store(1, 1, Bytes(4, 'a'));
  ImagePlacement p{.ImageID = id, .Cols = 1, .Rows = 1};
  m.Place(p);
  m.DeleteImage(id);
  EXPECT_EQ(m.ImageCount(), 0u);
  EXPECT_EQ(m.PlacementCount(), 0u);
  EXPECT_EQ(m.UsedMemory(), 0);
  m.DeleteImage(99);  // unknown: nothing
  // Deleting the image removed its hash as well, so equal bytes are stored anew under the next id
  // and not matched to the old one.
  const std::uint32_t again = m.Store(1, 1, Bytes(4, 'a'));
  EXPECT_GT(again, id) << "ids are not reused";
  m.Clear();
  EXPECT_EQ(m.Store(1, 1, Bytes(4, 'z')), again + 1) << "Clear keeps the counters";
}

TEST(ImageStoreTest, PlacementsAreCappedOldestFirst) {
  ImageManager m;
  const std::uint32_t id = m.Store(1, 1, Bytes(4, 'a'));
  std::uint32_t first = 0, last = 0;
  for (int i = 0; i < 10000; ++i) {
    ImagePlacement p{.ImageID = id, .Row = i, .Cols = 1, .Rows = 1};
    last = m.Place(p);
    if (i == 0) first = last;
  }
  EXPECT_EQ(m.PlacementCount(), ImageManager::kMaxPlacements);
  EXPECT_FALSE(m.Placement(first));
  EXPECT_TRUE(m.Placement(last));
  // Ids run from 1 to 10000, so the oldest one kept is 10000 - 4096 + 1 = 5905. Its row is one
  // less than its id, 5904.
  auto oldest = m.Placement(last - static_cast<std::uint32_t>(ImageManager::kMaxPlacements) + 1);
  ASSERT_TRUE(oldest);
  EXPECT_EQ(oldest->Row, 10000 - static_cast<std::int64_t>(ImageManager::kMaxPlacements));
}

TEST(ImageStoreTest, ImagesAreCappedByCount) {
  ImageManager m;
  for (std::uint32_t i = 0; i < ImageManager::kMaxImages + 40; ++i) {
    std::string px(4, 0);
    // The counter is written into the pixel so that each image has its own bytes; equal ones would
    // be matched by hash and the count would stay at 1.
    std::memcpy(px.data(), &i, 4);
    (void)m.Store(1, 1, px);
  }
  EXPECT_EQ(m.ImageCount(), ImageManager::kMaxImages);
  EXPECT_EQ(m.UsedMemory(), static_cast<std::int64_t>(4 * ImageManager::kMaxImages));
}

// --- the terminal side: cell slices ---------------------------------------------------

TEST(ImageCellsTest, TwoByTwoPlacementSlices) {
  Fixture f(24, 80);
  // The escape counts from 1, so this is row 2, column 4 in the cell calls below.
  f.Feed("\x1b[3;5H");
  // A 20 x 40 pixel RGBA image: 2 x 2 cells at 10 x 20 pixels a cell.
  std::string data = base::base64::Encode(std::string(20 * 40 * 4, '\x7f'));
  f.Feed("\x1b_Ga=T,f=32,s=20,v=40,i=3;" + data + "\x1b\\");
  auto placements = f->Images().Placements();
  ASSERT_EQ(placements.size(), 1u);
  const ImagePlacement& p = placements[0];
  EXPECT_EQ(std::make_pair(p.Row, p.Col), std::make_pair(std::int64_t{2}, std::int64_t{4}));
  EXPECT_EQ(std::make_pair(p.Cols, p.Rows), std::make_pair(std::int64_t{2}, std::int64_t{2}));
  // Indexed by row, then column; the four values are U0, V0, U1 and V1 as fractions of the
  // placement.
  const float want[2][2][4] = {{{0, 0, 0.5f, 0.5f}, {0.5f, 0, 1, 0.5f}}, {{0, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 1, 1}}};
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2; ++c) {
      const Cell* cell = f->Cell(2 + r, 4 + c);
      ASSERT_NE(cell, nullptr);
      EXPECT_EQ(cell->Char, kImageCellChar);
      auto s = f->ImageOf(cell->Image);
      ASSERT_TRUE(s) << r << "," << c;
      EXPECT_EQ(s->PlacementID, p.ID);
      EXPECT_EQ(s->ImageID, 3u);
      EXPECT_EQ((std::array<float, 4>{s->U0, s->V0, s->U1, s->V1}),
                (std::array<float, 4>{want[r][c][0], want[r][c][1], want[r][c][2], want[r][c][3]}));
      EXPECT_EQ(s->ScaleX, 1.0f);
      EXPECT_EQ(s->ScaleY, 1.0f);
    }
  }
  // The placement covers columns 4 and 5, so column 6 is the first one left alone.
  EXPECT_EQ(f->Cell(2, 6)->Image, 0u);
  // Text written over a slice keeps it; an erase drops it.
  f.Feed("\x1b[3;5Hab");
  EXPECT_EQ(f->Cell(2, 4)->Char, U'a');
  EXPECT_NE(f->Cell(2, 4)->Image, 0u);
  f.Feed("\x1b[3;1H\x1b[2K");
  EXPECT_EQ(f->Cell(2, 4)->Image, 0u);
}

TEST(ImageCellsTest, APlacementBelowTheBottomScrollsTheScreen) {
  Fixture f(24, 80);
  f.Feed("top\x1b[24;1H");
  // 10 x 80 pixels: 1 column, 4 rows.
  std::string data = base::base64::Encode(std::string(10 * 80 * 4, '\x01'));
  f.Feed("\x1b_Ga=T,f=32,s=10,v=80,C=1;" + data + "\x1b\\");
  auto placements = f->Images().Placements();
  ASSERT_EQ(placements.size(), 1u);
  // From row 23 the 4 rows would end at 27, 3 past the screen's 24, so the top moves up to 20.
  EXPECT_EQ(placements[0].Row, 20);
  EXPECT_EQ(f.scrollback->Len(), 3) << "three rows scrolled off";
  for (int r = 20; r < 24; ++r) EXPECT_EQ(f->Cell(r, 0)->Char, kImageCellChar) << r;
  EXPECT_EQ(f.Cursor(), std::make_pair(23, 0)) << "C=1 leaves the cursor";
}

TEST(ImageCellsTest, ErasingSwitchingAndResetReachTheStore) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t placements;
    std::size_t images;
  };
  // The counts are those left after the bytes are fed. "1049 off" places the image again on the
  // other screen before leaving it. The reset is written as two literals because the c would
  // otherwise be read as another digit of the hex escape.
  const std::vector<Case> cases = {
      {"ED 2", "\x1b[2J", 0, 1},
      {"ED 3", "\x1b[3J", 0, 1},
      {"ED 0 below the image", "\x1b[10;1H\x1b[J", 1, 1},
      {"ED 0 on its rows", "\x1b[1;1H\x1b[J", 0, 1},
      {"1049 on", "\x1b[?1049h", 0, 1},
      {"1049 off", "\x1b[?1049h\x1b_Ga=p,i=1\x1b\\\x1b[?1049l", 0, 1},
      {"reset", "\x1b" "c", 0, 0},
      {"kitty delete all", "\x1b_Ga=d,d=A\x1b\\", 0, 0},
      {"kitty delete placements", "\x1b_Ga=d,d=a\x1b\\", 0, 1},
  };
  for (const Case& tc : cases) {
    Fixture f(24, 80);
    // 10 x 20 pixels fill exactly one cell, at row 0, column 0, which decides which erases reach
    // it.
    f.Feed("\x1b_Ga=T,f=24,s=10,v=20,i=1;" + base::base64::Encode(std::string(10 * 20 * 3, 'q')) + "\x1b\\");
    ASSERT_EQ(f->Images().PlacementCount(), 1u);
    f.Feed(tc.bytes);
    EXPECT_EQ(f->Images().PlacementCount(), tc.placements) << tc.name;
    EXPECT_EQ(f->Images().ImageCount(), tc.images) << tc.name;
  }
}

TEST(ImageCellsTest, SlicesAreSweptWhenTheTableFills) {
  Fixture f(24, 80);
  // 80 x 24 cells a placement: the table fills after a few hundred and is swept.
  std::string data = base::base64::Encode(std::string(4 * 4 * 4, '\x22'));
  const std::string cmd = "\x1b[H\x1b_Ga=T,f=32,s=4,v=4,c=80,r=24,C=1;" + data + "\x1b\\";
  // Each command adds 80 x 24 = 1920 slices and the table has 262143 usable slots, so it fills
  // during the 137th. The remaining commands run on slots freed by the sweep.
  for (int i = 0; i < 200; ++i) f.Feed(cmd);
  for (int r = 0; r < 24; ++r) {
    for (int c = 0; c < 80; ++c) {
      auto s = f->ImageOf(f->Cell(r, c)->Image);
      ASSERT_TRUE(s) << r << "," << c;
      // A slot reused while a cell still held it would show up here as the U0 of another column.
      EXPECT_FLOAT_EQ(s->U0, static_cast<float>(c) / 80);
    }
  }
}

TEST(ImageCellsTest, HugePlacementVisitsOnlyTheScreen) {
  Fixture f(24, 80);
  std::string data = base::base64::Encode(std::string(4, '\x22'));
  // The largest size a command can give. The scroll is held to the 24 rows of the region, and the
  // top row, 24 - 4294967295, is raised to 0.
  f.Feed("\x1b_Ga=T,f=32,s=1,v=1,c=4294967295,r=4294967295;" + data + "\x1b\\");
  auto placements = f->Images().Placements();
  ASSERT_EQ(placements.size(), 1u);
  EXPECT_EQ(placements[0].Rows, 4294967295ll);
  EXPECT_EQ(placements[0].Row, 0) << "raised to the top of the region";
  EXPECT_EQ(f->Cell(23, 79)->Char, kImageCellChar);
  // The column after the image is past the last one, so the cursor goes to the start of the next
  // row.
  EXPECT_EQ(f.Cursor(), std::make_pair(1, 0));
}

}  // namespace
}  // namespace image_store_test
}  // namespace vantel::term
