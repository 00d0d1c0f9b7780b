/*
 * Runs the session cache against a temporary root and checks both what its calls return and the
 * bytes they leave on disk. An append goes into a transcript of newline-ended records and a
 * watermark that says which session lines and how many bytes of it count; most tests append pages,
 * then compare Lines, Watermark and the raw files. The others cover refused names, damaged or
 * half-written files, trimming, eviction, removal, file modes and two processes writing at once.
 * Table tests reuse one root, so a case either deletes it or overwrites the files it depends on.
 */
#include "cli/internal/history/session_cache/session_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fd_testutil.h"
#include "base/files.h"
#include "base/testing.h"

namespace vantel::session_cache {
namespace session_cache_test {
namespace {

using namespace std::string_literals;

// 1 MiB a session and 1 GiB in all, far above what these tests write, so nothing is trimmed or
// evicted unless a test passes its own limits.
constexpr Limits kRoomy{.per_session = 1 << 20, .store = 1 << 30};
// The marker starts with a NUL byte, so its length of 34 is given; built from the bare literal the
// string would end at that NUL and be empty.
const std::string kMarker("\0vantel-transcript-discontinuity: ", 34);

std::vector<std::string> Numbered(std::int64_t from, std::int64_t n) {
  std::vector<std::string> out;
  for (std::int64_t i = from; i < from + n; ++i) out.push_back("line " + std::to_string(i));
  return out;
}

class SessionCacheTest : public ::testing::Test {
 protected:
  // Uses EXPECT because gtest's ASSERT macros can't be used in a function that returns a value; a
  // failed open is recorded and gives a null pointer.
  std::shared_ptr<Cache> OpenCache(std::string_view key = "store", std::string_view sid = "s1",
                                   Limits limits = kRoomy) {
    auto c = Cache::Open(root_, key, sid, limits);
    EXPECT_TRUE(c.ok()) << c.error().Text();
    return c.ok() ? *c : nullptr;
  }
  std::string File(const std::shared_ptr<Cache>& c, const std::string& name) {
    return base::ReadFile(c->dir() + "/" + name).value_or("<none>");
  }
  // An error is recorded as a test failure and then read as no lines, so tests that expect an
  // error call Lines on the cache directly.
  std::vector<std::string> LinesOf(const std::shared_ptr<Cache>& c) {
    auto lines = c->Lines();
    EXPECT_TRUE(lines.ok()) << lines.error().Text();
    return lines.value_or(std::vector<std::string>{});
  }
  Watermark WatermarkOf(const std::shared_ptr<Cache>& c) {
    auto wm = c->Watermark();
    EXPECT_TRUE(wm.ok()) << wm.error().Text();
    return wm.value_or(Watermark{});
  }
  // The cache holding lines 0 to 99.
  std::shared_ptr<Cache> Hundred() {
    auto c = OpenCache();
    // Append returns an error that tests true on failure, so a false result is the success check
    // here and in the tests below.
    EXPECT_FALSE(c->Append({{0, Numbered(0, 100)}}));
    return c;
  }

  testing::TempDir tmp_;
  // Must stay declared after tmp_, whose Join it calls while the fixture is being built. The
  // folder itself isn't created here.
  const std::string root_ = tmp_.Join("session-cache");
};

TEST_F(SessionCacheTest, NamesThatAreNotOnePathElementAreRefused) {
  // The s suffix keeps the byte after the NUL in "a\0b"; as a plain literal it would shrink to
  // "a", which is a good name.
  for (const std::string& bad : {""s, "."s, ".."s, "a/b"s, "a\\b"s, "a\0b"s}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(base::Is(Cache::Open(root_, bad, "s1", kRoomy).error(), kErrNotPathElement));
    EXPECT_TRUE(base::Is(Cache::Open(root_, "store", bad, kRoomy).error(), kErrNotPathElement));
    EXPECT_TRUE(base::Is(Remove(root_, bad, "s1"), kErrNotPathElement));
    EXPECT_TRUE(base::Is(Remove(root_, "store", bad), kErrNotPathElement));
    EXPECT_TRUE(base::Is(RemoveFromEveryStore(root_, bad), kErrNotPathElement));
  }
  EXPECT_EQ(Cache::Open(root_, ".", "s1", kRoomy).error().Text(), "session_cache: not a single path element");
  // Names with dots inside, or leading, are single elements.
  EXPECT_TRUE(Cache::Open(root_, ".store", "a..b", kRoomy).ok());
  // Opening touches nothing.
  EXPECT_FALSE(base::Stat(root_)->exists);
}

// next_line is one past the last line held. Three records of nine characters and a newline make 30
// bytes, so the watermark is {5000, 5003, 30}; the lines before 5000 leave no gap record, since an
// empty cache has no end to measure from.
TEST_F(SessionCacheTest, AFirstPageStartsTheCacheWhereItBegins) {
  auto c = OpenCache();
  ASSERT_FALSE(c->Append({{5000, Numbered(5000, 3)}}));
  EXPECT_EQ(LinesOf(c), Numbered(5000, 3));
  const std::int64_t bytes = static_cast<std::int64_t>(File(c, "transcript").size());
  EXPECT_EQ(WatermarkOf(c), (Watermark{5000, 5003, bytes}));
  EXPECT_EQ(File(c, "watermark"), R"({"first_line":5000,"next_line":5003,"bytes":)" + std::to_string(bytes) + "}");
  EXPECT_EQ(File(c, "transcript"), "line 5000\nline 5001\nline 5002\n");
}

TEST_F(SessionCacheTest, PagesAllBeforeTheEndWriteNothing) {
  auto c = Hundred();
  const Watermark before = WatermarkOf(c);
  // Old times on both files show whether either is written again.
  const struct timespec old[2] = {{1'000'000, 0}, {1'000'000, 0}};
  for (const char* f : {"transcript", "watermark"}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, (c->dir() + "/" + f).c_str(), old, 0), 0);
  }
  ASSERT_FALSE(c->Append({{10, Numbered(10, 20)}, {99, Numbered(99, 1)}, {120, {}}}));
  EXPECT_EQ(WatermarkOf(c), before);
  for (const char* f : {"transcript", "watermark"}) {
    EXPECT_EQ(base::Stat(c->dir() + "/" + f)->mtime_ns, 1'000'000LL * 1'000'000'000) << f;
  }
}

TEST_F(SessionCacheTest, OverlapsAreDroppedAndGapsRecorded) {
  const struct {
    const char* name;
    Page page;
    std::vector<std::string> tail;  // the records after line 99
    std::int64_t next;
  } cases[] = {
      {"overlap", {90, Numbered(90, 20)}, Numbered(100, 10), 110},
      {"gap", {150, Numbered(150, 10)}, [] {
         std::vector<std::string> t{kMarker + "50 lines of this session were not cached"};
         for (const std::string& l : Numbered(150, 10)) t.push_back(l);
         return t;
       }(), 160},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Both cases start from the same hundred lines, so what the case before left must go first.
    ASSERT_FALSE(base::RemoveAll(root_));
    auto c = Hundred();
    ASSERT_FALSE(c->Append({tc.page}));
    std::vector<std::string> want = Numbered(0, 100);
    want.insert(want.end(), tc.tail.begin(), tc.tail.end());
    EXPECT_EQ(LinesOf(c), want);
    EXPECT_EQ(WatermarkOf(c).first_line, 0);
    EXPECT_EQ(WatermarkOf(c).next_line, tc.next);
  }
  EXPECT_EQ(GapRecord(50), kMarker + "50 lines of this session were not cached");
}

TEST_F(SessionCacheTest, DamagedFilesReadAsEmptyAndTheNextAppendStartsAgain) {
  const struct {
    const char* name;
    std::string transcript;
    std::string watermark;
  } cases[] = {
      {"count past the transcript", "a\nb\n", R"({"first_line":0,"next_line":2,"bytes":9})"},
      {"negative count", "a\nb\n", R"({"first_line":0,"next_line":2,"bytes":-1})"},
      {"valid part cut inside a record", "a\nb\n", R"({"first_line":0,"next_line":2,"bytes":3})"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto c = OpenCache();
    // Opening creates no folder, so the test makes it before planting the files.
    ASSERT_FALSE(base::MkdirAll(c->dir()));
    ASSERT_FALSE(base::WriteFile(c->dir() + "/transcript", tc.transcript));
    ASSERT_FALSE(base::WriteFile(c->dir() + "/watermark", tc.watermark));
    EXPECT_EQ(LinesOf(c), std::vector<std::string>{});
    EXPECT_EQ(WatermarkOf(c), Watermark{});
    ASSERT_FALSE(c->Append({{7, {"x"}}}));
    EXPECT_EQ(File(c, "transcript"), "x\n");
    EXPECT_EQ(WatermarkOf(c), (Watermark{7, 8, 2}));
  }
  // A watermark that is not JSON is an error, not an empty cache.
  auto c = OpenCache();
  ASSERT_FALSE(base::WriteFile(c->dir() + "/watermark", "{first"));
  EXPECT_FALSE(c->Lines().ok());
  EXPECT_FALSE(c->Watermark().ok());
  // The append fails as well: it doesn't start the cache again over a watermark it can't parse,
  // unlike in the cases above.
  EXPECT_TRUE(c->Append({{0, {"x"}}}));
}

// The watermark counts 8 bytes, "one\ntwo\n", and the 10 stray bytes after them make the file 18
// long. Appending "three\n" has to end at 14, so the old tail must be cut off and not just partly
// overwritten; comparing the whole file shows that.
TEST_F(SessionCacheTest, BytesPastTheCountAreUnseenAndOverwritten) {
  auto c = OpenCache();
  ASSERT_FALSE(c->Append({{0, {"one", "two"}}}));
  {
    auto f = base::AppendFile::Open(c->dir() + "/transcript");
    ASSERT_TRUE(f.ok());
    ASSERT_FALSE(f->Write("half a rec"));  // an append cut short before its watermark
  }
  EXPECT_EQ(LinesOf(c), (std::vector<std::string>{"one", "two"}));
  ASSERT_FALSE(c->Append({{2, {"three"}}}));
  EXPECT_EQ(File(c, "transcript"), "one\ntwo\nthree\n");
  EXPECT_EQ(WatermarkOf(c), (Watermark{0, 3, 14}));
}

// A newline ends a record in the transcript, so a line holding one would read back as two. The
// good first page isn't stored either: the transcript doesn't even exist afterwards, so a refused
// append leaves no part of itself behind.
TEST_F(SessionCacheTest, ALineWithANewlineRefusesTheWholeAppend) {
  auto c = OpenCache();
  const base::Error err = c->Append({{0, {"fine"}}, {1, {"not\nfine"}}});
  EXPECT_TRUE(base::Is(err, kErrNewlineInRecord));
  EXPECT_EQ(err.Text(), "session_cache: a transcript record holds a newline");
  EXPECT_EQ(File(c, "transcript"), "<none>");
  EXPECT_EQ(WatermarkOf(c), Watermark{});
}

TEST_F(SessionCacheTest, TrimmingAdvancesTheFirstLineByEachRecordsSpan) {
  const std::string y(10, 'y');
  const struct {
    const char* name;
    std::vector<Page> pages;
    std::int64_t per_session;
    std::int64_t first;
    std::vector<std::string> kept;
  } cases[] = {
      // "x" and the gap record of the 50 lines after it go: 1 + 50.
      {"gap record", {{0, {"x"}}, {51, {y, y, y}}}, 33, 51, {y, y, y}},
      // Records that only look like gap records stand for one line each.
      {"look-alikes",
       {{0,
         {kMarker + "+50 lines of this session were not cached", kMarker + "050 lines of this session were not cached",
          kMarker + "50 lines of this session were not kept", "z"}}},
       2, 3, {"z"}},
      // A record larger than the limit: everything goes.
      {"one big record", {{7, {"0123456789"}}}, 5, 8, {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ASSERT_FALSE(base::RemoveAll(root_));
    auto c = OpenCache("store", "s1", Limits{.per_session = tc.per_session, .store = 1 << 30});
    ASSERT_FALSE(c->Append(tc.pages));
    EXPECT_EQ(LinesOf(c), tc.kept);
    const Watermark wm = WatermarkOf(c);
    EXPECT_EQ(wm.first_line, tc.first);
    // Trimming takes records from the front only, so next_line still follows from the last page:
    // 51 + 3 = 54 in the first case. When everything goes, first_line and next_line meet, at 8 in
    // the last case, and the cache keeps its place in the session.
    EXPECT_EQ(wm.next_line, tc.pages.back().first_line + static_cast<std::int64_t>(tc.pages.back().lines.size()));
    EXPECT_EQ(wm.bytes, static_cast<std::int64_t>(File(c, "transcript").size()));
  }
}

TEST_F(SessionCacheTest, EvictionDropsTheLeastRecentlyWrittenButNeverTheAppender) {
  const struct {
    const char* name;
    std::int64_t store;           // the root's limit, in session folders of this test's size
    std::vector<std::string> kept;  // the folders left after the append to a/s1
  } cases[] = {
      {"under the limit", 4, {"a/s1", "a/s2", "b/s3"}},
      {"the older other goes", 2, {"a/s1", "b/s3"}},
      {"all others go, the appender stays", 0, {"a/s1"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ASSERT_FALSE(base::RemoveAll(root_));
    auto own = OpenCache("a", "s1");
    ASSERT_FALSE(own->Append({{0, {"0123456789"}}}));
    ASSERT_FALSE(OpenCache("a", "s2")->Append({{0, {"0123456789"}}}));
    ASSERT_FALSE(OpenCache("b", "s3")->Append({{0, {"0123456789"}}}));
    // s2 then s3, both written after the appender's coming append.
    const std::int64_t now = ::time(nullptr);
    // The future times make the appender the least recently written of the three, so going by age
    // alone would evict it first; it stays because it is left out of the choice. Only the
    // watermark files are given new times.
    for (const auto& [dir, at] : {std::pair{"a/s2", now + 3600}, std::pair{"b/s3", now + 7200}}) {
      const struct timespec t[2] = {{at, 0}, {at, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (root_ + "/" + dir + "/watermark").c_str(), t, 0), 0);
    }
    // A folder's size here is its 11-byte transcript, "0123456789" and a newline, plus its
    // watermark, whose length is the same in all three. After the append the total is 3 * one + 2:
    // under 4 * one + 10, but over 2 * one + 10 until a/s2 is gone.
    const std::int64_t one = 11 + static_cast<std::int64_t>(File(own, "watermark").size());
    // The appender grows by two bytes: the margin keeps "2" at two folders.
    auto appender = OpenCache("a", "s1", Limits{.per_session = 1 << 20, .store = tc.store * one + 10});
    ASSERT_FALSE(appender->Append({{1, {"x"}}}));
    std::vector<std::string> left;
    for (const char* dir : {"a/s1", "a/s2", "b/s3"}) {
      if (base::Stat(root_ + "/" + dir)->exists) left.push_back(dir);
    }
    EXPECT_EQ(left, tc.kept);
    // A store left without sessions goes with its last one.
    EXPECT_EQ(base::Stat(root_ + "/b")->exists, std::find(left.begin(), left.end(), "b/s3") != left.end());
  }
}

// Store a keeps its folder while s1 is still in it. Removing s1 from every store then empties both
// a and b, and both go, but the root stays. A missing session or a missing root counts as success.
TEST_F(SessionCacheTest, RemoveTakesTheStoreWithItsLastSession) {
  ASSERT_FALSE(OpenCache("a", "s1")->Append({{0, {"x"}}}));
  ASSERT_FALSE(OpenCache("a", "s2")->Append({{0, {"x"}}}));
  ASSERT_FALSE(OpenCache("b", "s1")->Append({{0, {"x"}}}));
  ASSERT_FALSE(Remove(root_, "a", "s2"));
  EXPECT_FALSE(base::Stat(root_ + "/a/s2")->exists);
  EXPECT_TRUE(base::Stat(root_ + "/a")->exists);
  EXPECT_FALSE(Remove(root_, "a", "gone"));  // nothing there: no error
  ASSERT_FALSE(RemoveFromEveryStore(root_, "s1"));
  EXPECT_FALSE(base::Stat(root_ + "/a")->exists);
  EXPECT_FALSE(base::Stat(root_ + "/b")->exists);
  EXPECT_TRUE(base::Stat(root_)->exists);
  EXPECT_FALSE(RemoveFromEveryStore(tmp_.Join("no-root"), "s1"));
}

TEST_F(SessionCacheTest, FoldersArePrivateAndFilesTooWhateverTheUmask) {
  // With a umask of 0 the system takes no permission bits away, so the modes seen are the ones the
  // cache asked for.
  base::testutil::ScopedUmask mask(0);
  auto c = OpenCache();
  ASSERT_FALSE(c->Append({{0, {"x"}}}));
  for (const std::string& dir : {root_, root_ + "/store", c->dir()}) {
    EXPECT_EQ(base::Stat(dir)->mode, 0700u) << dir;
  }
  for (const char* f : {"transcript", "watermark", "lock"}) {
    EXPECT_EQ(base::Stat(c->dir() + "/" + f)->mode, 0600u) << f;
  }
  // A trim rewrites the transcript: still private.
  auto small = OpenCache("store", "s1", Limits{.per_session = 4, .store = 1 << 30});
  // The records "x", "yy" and "zz" come to 2 + 3 + 3 = 8 bytes. With a limit of 4, "x" and then
  // "yy" must go, which leaves the 3 bytes of "zz".
  ASSERT_FALSE(small->Append({{1, {"yy", "zz"}}}));
  EXPECT_EQ(base::Stat(c->dir() + "/transcript")->mode, 0600u);
  EXPECT_EQ(LinesOf(small), std::vector<std::string>{"zz"});
}

// Two processes append overlapping pages of one session at the same time,
// each from where its own last page left off; the lock and the overlap rule
// keep every line once and in order.
TEST_F(SessionCacheTest, TwoProcessesAppendingAtOnceKeepEveryLineOnce) {
  constexpr int kPages = 150;
  // Page k covers 20 lines from 10 * k + shift, so it overlaps the same process's previous page by
  // ten and can't open a gap, however the two interleave. The shift of -5 puts the second
  // process's page edges inside the first one's pages.
  const auto child = [&](std::int64_t shift) {
    auto c = Cache::Open(root_, "store", "s1", kRoomy);
    // A child leaves by _exit on every path: returning would carry on the test run in a second
    // process, and a normal exit would run cleanup meant for the parent. The codes 2 and 3 tell a
    // failed open from a failed append.
    if (!c.ok()) ::_exit(2);
    for (int k = 0; k < kPages; ++k) {
      const std::int64_t first = std::max<std::int64_t>(0, 10 * k + shift);
      if ((*c)->Append({{first, Numbered(first, 20)}})) ::_exit(3);
    }
    ::_exit(0);
  };
  pid_t pids[2];
  for (int i = 0; i < 2; ++i) {
    pids[i] = ::fork();
    ASSERT_GE(pids[i], 0);
    if (pids[i] == 0) child(i == 0 ? 0 : -5);
  }
  for (pid_t p : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(p, &status, 0), p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  auto c = OpenCache();
  // The unshifted process reaches furthest: its last page starts at 1490 and ends before 1510. The
  // other stops at 1505.
  const std::int64_t end = 10 * (kPages - 1) + 20;
  EXPECT_EQ(LinesOf(c), Numbered(0, end));
  EXPECT_EQ(WatermarkOf(c).next_line, end);
}

}  // namespace
}  // namespace session_cache_test
}  // namespace vantel::session_cache
