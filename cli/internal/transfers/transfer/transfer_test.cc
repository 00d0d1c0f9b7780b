// The transfer layer: retries on a fake clock, idle deadlines over a real
// socketpair, the upload sequence against the daemon stand-in, the resume
// records on disk, destinations and size words.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "base/testing.h"
#include "base/unix_socket.h"
#include "cli/internal/transfers/transfer/idle_conn.h"
#include "cli/internal/transfers/transfer/size_words.h"
#include "cli/internal/transfers/transfer/transfer_errors.h"
#include "cli/internal/transfers/transfer/transfer_home.h"
#include "cli/internal/transfers/transfer/upload_dest.h"
#include "cli/internal/transfers/transfer/upload_parts.h"
#include "cli/internal/transfers/transfer/upload_stream.h"
#include "core/protocol/init_line.h"
#include "standin/harness.h"

namespace vantel::transfer {
namespace transfer_test {
namespace {

using namespace std::chrono_literals;

// --- Retry -------------------------------------------------------------------

// Runs Do on a thread of its own over a fake clock; the test advances the
// clock by each wait Do arms and notes what it waited.
struct RetryRun {
  base::FakeClock clock;
  std::vector<base::Duration> waits;
  std::vector<int> retried;  // OnRetry's attempt numbers
  int attempts = 0;
  base::Error result;

  void Go(Retry r, const std::function<base::Error(int)>& attempt, int advance_waits) {
    r.Clock = &clock;
    r.OnRetry = [&](int n, const base::Error&, base::Duration d) {
      retried.push_back(n);
      waits.push_back(d);
    };
    std::atomic<bool> done{false};
    std::thread t([&] {
      result = r.Do([&](int n) {
        ++attempts;
        return attempt(n);
      });
      done = true;
    });
    for (int i = 0; i < advance_waits; ++i) {
      ASSERT_TRUE(clock.WaitForTimers(1));
      // Exactly the wait being waited for (OnRetry noted it before the timer
      // was armed): a longer step would also fire the next wait whenever the
      // retry arms it before the step is over.
      clock.Advance(waits.back());
    }
    t.join();
    EXPECT_TRUE(done.load());
  }
};

TEST(Retry, WaitsTwoFourEightFifteenThenGivesTheLastError) {
  RetryRun run;
  run.Go(Retry{.Attempts = 5}, [](int n) { return IdleTimeout("upload", "no data from the daemon", n * 1s); }, 4);
  EXPECT_EQ(run.attempts, 5);
  EXPECT_EQ(run.waits, (std::vector<base::Duration>{2s, 4s, 8s, 15s}));
  EXPECT_EQ(run.retried, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(run.result.Text(), "upload timed out: no data from the daemon for 5s");

  RetryRun third;
  third.Go(Retry{.Attempts = 5}, [](int n) { return n < 3 ? Broken(base::MakeError("reset")) : base::Error(); }, 2);
  EXPECT_FALSE(third.result);
  EXPECT_EQ(third.waits, (std::vector<base::Duration>{2s, 4s}));
  EXPECT_EQ(third.retried, (std::vector<int>{1, 2}));
}

TEST(Retry, ErrorsNoRetryMendsEndAtOnce) {
  const base::Error decode = base::MakeError("json: cannot unmarshal");
  const base::Error cases[] = {Final(Broken(base::MakeError("dial"))), Rejected("upload", "quota exceeded"), decode,
                               base::Errorf("wrapped: %w", Final(base::MakeError("x")))};
  for (const base::Error& err : cases) {
    RetryRun run;
    run.Go(Retry{.Attempts = 5}, [&](int) { return err; }, 0);
    EXPECT_EQ(run.attempts, 1) << err.Text();
    EXPECT_TRUE(run.result.SameAs(err));
  }
  // A busy daemon, an early end and a wrapped time-out are tried again.
  for (const base::Error& err : {Rejected("upload", "upload busy"), base::kEOF, base::kUnexpectedEOF,
                                 base::Errorf("try: %w", IdleTimeout("upload", "x", 1s))}) {
    EXPECT_TRUE(Retryable(err)) << err.Text();
  }
  EXPECT_EQ(Rejected("upload", "upload busy").Text(), "upload rejected: upload busy");
}

TEST(Retry, ACancelInTheWaitEndsItAtOnce) {
  for (bool with_cancelled : {true, false}) {
    Cancel cancel(0);
    base::FakeClock clock;
    const base::Error last = Broken(base::MakeError("reset"));
    Retry r{.Attempts = 5,
            .CancelSignal = cancel,
            .Cancelled = with_cancelled ? kErrCancelled : base::Error(),
            .Clock = &clock};
    int attempts = 0;
    base::Error result;
    std::thread t([&] { result = r.Do([&](int) { return ++attempts, last; }); });
    ASSERT_TRUE(clock.WaitForTimers(1));
    cancel.Close();
    t.join();
    EXPECT_EQ(attempts, 1);
    EXPECT_TRUE(result.SameAs(with_cancelled ? kErrCancelled : last)) << result.Text();
  }
  // With no attempts set exactly one runs.
  int once = 0;
  EXPECT_TRUE(Retry{}.Do([&](int) { return ++once, Broken(base::MakeError("x")); }));
  EXPECT_EQ(once, 1);
}

TEST(Retry, BackoffTable) {
  const std::pair<int, base::Duration> cases[] = {{1, 2s}, {2, 4s}, {3, 8s}, {4, 15s}, {5, 15s}, {100, 15s}};
  for (const auto& [n, want] : cases) EXPECT_EQ(Backoff(n), want) << n;
}

// --- IdleConn ------------------------------------------------------------------

TEST(IdleConn, SilenceIsATypedTimeOutAndTheEndStaysClean) {
  auto pair = base::SocketPair();
  ASSERT_TRUE(pair.ok());
  auto [mine, peer] = *pair;
  IdleConn c(mine, "upload", 80ms, 40ms);
  char b[4];
  base::Result<std::size_t> r = c.Read(b, sizeof b);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "upload timed out: no data from the daemon for 80ms");
  EXPECT_TRUE(Retryable(r.error()));
  const IdleTimeoutError* t = base::As<IdleTimeoutError>(r.error());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->bound, 80ms);
  c.AwaitAck();
  r = c.Read(b, sizeof b);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "upload timed out: no data from the daemon for 40ms");
  // A peer that stops reading: the write's own bound.
  base::Error w;
  const std::string big(1 << 20, 'x');
  for (int i = 0; i < 64 && !w; ++i) w = c.Write(big);
  EXPECT_EQ(w.Text(), "upload timed out: the daemon accepted no data for 80ms");
  // The end of stream comes back as itself.
  auto quiet = base::SocketPair();
  ASSERT_TRUE(quiet.ok());
  ASSERT_FALSE(quiet->second->Close());
  IdleConn ended(quiet->first, "download", 1s);
  r = ended.Read(b, sizeof b);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().SameAs(base::kEOF)) << r.error().Text();
  // Any other failure is a broken stream.
  (void)quiet->first->Close();
  r = ended.Read(b, sizeof b);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(base::As<BrokenError>(r.error()), nullptr) << r.error().Text();
}

TEST(IdleConn, TheDeadlineOperationSetsEachWait) {
  auto pair = base::SocketPair();
  ASSERT_TRUE(pair.ok());
  std::vector<base::Duration> asked;
  IdleConn c(pair->first, "upload", 60s, 30s, [&](base::Duration d) {
    asked.push_back(d);
    return std::chrono::steady_clock::now();  // already passed
  });
  char b[1];
  EXPECT_EQ(c.Read(b, 1).error().Text(), "upload timed out: no data from the daemon for 1m0s");
  c.AwaitAck();
  EXPECT_EQ(c.Read(b, 1).error().Text(), "upload timed out: no data from the daemon for 30s");
  EXPECT_EQ(asked, (std::vector<base::Duration>{60s, 30s}));
}

// --- the upload sequence ----------------------------------------------------------

struct Upload {
  std::unique_ptr<standin::DaemonStandin> daemon;
  std::shared_ptr<base::Conn> conn;
};

Upload OpenUpload(const std::string& scenario) {
  standin::Options opts;
  opts.scenario_json = scenario;
  auto d = standin::DaemonStandin::Start(opts);
  EXPECT_TRUE(d.ok());
  if (!d.ok()) return {};
  auto c = (*d)->Dial();
  EXPECT_TRUE(c.ok());
  protocol::InitLine line;
  line.kind = "upload";
  EXPECT_FALSE(protocol::EncodeInitLine(**c, line));
  return Upload{std::move(*d), *c};
}

TEST(StreamUploadSpec, OffsetsZeroSizeAndPastTheSize) {
  vantel::testing::TempDir t;
  const std::string file = t.Join("f");
  ASSERT_FALSE(base::WriteFile(file, std::string(3 << 20, 'q')));
  const std::int64_t size = 3 << 20;
  struct Case {
    std::int64_t offset;
    bool resume;
    std::string want;
  } cases[] = {
      {0, true, ""},
      {size, true, ""},
      {size + 1, true, "upload: daemon reported resume offset 3145729 past the size 3145728"},
      {5, false, "upload: daemon reported resume offset 5, only 0 is supported"},
  };
  for (const Case& c : cases) {
    Upload u = OpenUpload(R"({"upload":{"resume_offset":)" + std::to_string(c.offset) + "}}");
    ASSERT_TRUE(u.conn);
    base::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    FileSource src(fd.get());
    IdleConn io(u.conn, "upload", 60s, 30s);
    std::vector<std::int64_t> progress;
    uploadPlan plan{.uploadID = uploadID("d", size), .dest = "d", .size = size, .resume = c.resume,
                    .progress = [&](std::int64_t done, std::int64_t) { progress.push_back(done); }};
    base::Error err = streamUploadPlan(io, io, src, plan);
    EXPECT_EQ(err.Text(), c.want) << c.offset;
    if (c.want.empty()) {
      EXPECT_EQ(progress.back(), size);
      EXPECT_EQ(progress.front(), c.offset == 0 ? 1 << 20 : size);
    }
  }
}

TEST(StreamUploadSpec, GrowingAndShrinkingSourcesAndRefusals) {
  vantel::testing::TempDir t;
  const std::string file = t.Join("f");
  ASSERT_FALSE(base::WriteFile(file, std::string(1000, 'q')));
  struct Case {
    std::string scenario;
    std::int64_t claimed;  // the size the upload's plan names
    std::string want;
    bool rejected;
  } cases[] = {
      {"{}", 1200, "upload: sent 1000 bytes, expected 1200 (source truncated?)", false},
      {"{}", 800, "upload: sent 1000 bytes, expected 800 (source truncated?)", false},
      {R"({"upload":{"refuse":"upload busy"}})", 1000, "upload rejected: upload busy", true},
      {R"({"upload":{"reject":"disk full"}})", 1000, "upload rejected: disk full", true},
  };
  for (const Case& c : cases) {
    Upload u = OpenUpload(c.scenario);
    ASSERT_TRUE(u.conn);
    base::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    FileSource src(fd.get());
    uploadPlan plan{.uploadID = "u", .dest = "d", .size = c.claimed, .resume = true};
    base::Error err = streamUploadPlan(*u.conn, *u.conn, src, plan);
    EXPECT_EQ(err.Text(), c.want);
    EXPECT_EQ(base::As<RejectedError>(err) != nullptr, c.rejected);
  }
  // A section of the file is sent at its size however the file grew.
  Upload u = OpenUpload("{}");
  base::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  FileSource section(fd.get(), 600);
  EXPECT_FALSE(streamUploadPlan(*u.conn, *u.conn, section, uploadPlan{.uploadID = "u", .dest = "d", .size = 600}));
  // A gate that says stop ends it cancelled before any data frame.
  Upload g = OpenUpload("{}");
  base::Fd fd2(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  FileSource src(fd2.get());
  base::Error err = streamUploadPlan(*g.conn, *g.conn, src,
                                     uploadPlan{.uploadID = "u", .dest = "d", .size = 1000, .gate = [] { return true; }});
  EXPECT_TRUE(err.SameAs(kErrCancelled)) << err.Text();
}

TEST(UploadID, IsTheDigestOfDestinationNulAndSize) {
  EXPECT_EQ(uploadID("a", 1), "05a9c569a185ac60f5511f9760bc3f1a");
  EXPECT_EQ(base::filepath::Base(UploadSidecarPath("/h", "/home/u/a.txt")), "7f5d5e2be93fbb3727950301642c0561.json");
  EXPECT_EQ(UploadSidecarPath("/h/.vantel", "/x"),
            "/h/.vantel/.tmp/uploads/.parts/" + base::filepath::Base(UploadSidecarPath("/h", "/x")));
}

// --- resume records ---------------------------------------------------------------

TEST(UploadParts, ARecordOfTheUnchangedSourceGivesItsDestinationBack) {
  vantel::testing::TempDir t;
  const std::string home = t.Join("home");
  const std::string file = t.Join("big.iso");
  ASSERT_FALSE(base::WriteFile(file, "0123456789"));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  const std::int64_t mtime = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  const std::string key = uploadSourceKey(file);
  const uploadParts parts{home};
  const std::string first = "uploads/2025-03-04/09-05-big.iso";
  parts.record(key, 10, mtime, uploadPlan{.uploadID = uploadID(first, 10), .dest = first});
  const std::string path = UploadSidecarPath(home, key);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  base::Result<std::string> raw = base::ReadFile(path);
  ASSERT_TRUE(raw.ok());
  EXPECT_TRUE(raw->starts_with(R"({"path":")" + key + R"(","size":10,"mtime":)" + std::to_string(mtime) +
                               R"(,"dest":")" + first + R"(","upload_id":")" + uploadID(first, 10) +
                               R"(","updated_at":)"))
      << *raw;
  EXPECT_FALSE(raw->ends_with("\n"));

  struct Case {
    std::string proposed, want;
  } cases[] = {
      {"uploads/2025-03-05/11-40-big.iso", first},                  // the same route: resumed
      {".tmp/scratch/2025-03-05/paste-1-ab.iso", ".tmp/scratch/2025-03-05/paste-1-ab.iso"},  // elsewhere
  };
  for (const Case& c : cases) EXPECT_EQ(parts.dest(key, c.proposed), c.want);
  EXPECT_EQ(uploadParts{}.dest(key, "uploads/x"), "uploads/x");
  // Archives keep no record; a changed file no longer matches.
  parts.record(t.Join("other"), 1, 1, uploadPlan{.dest = "uploads/d/", .archive = true});
  EXPECT_FALSE(ReadUploadSidecar(home, t.Join("other")).ok());
  EXPECT_FALSE(PriorUpload(home, key, 10, mtime + 1));
  EXPECT_TRUE(PriorUpload(home, key, 10, mtime));
  EXPECT_FALSE(ClearUploadSidecar(home, key));
  EXPECT_FALSE(ClearUploadSidecar(home, key));  // already gone
  EXPECT_EQ(parts.dest(key, "uploads/2025-03-05/11-40-big.iso"), "uploads/2025-03-05/11-40-big.iso");
}

TEST(UploadParts, RoutesAndNames) {
  const std::pair<std::string, std::string> routes[] = {
      {"uploads/2025-03-04/09-05-a.txt", "uploads"},
      {"uploads/2025-03-05/11-40-a.txt", "uploads"},
      {".tmp/2025-03-04/paste-1-ab.png", ".tmp"},
      {".tmp/scratch/2025-03-04/paste-1-ab.png", ".tmp/scratch"},
      {"uploads/2025-02-30/x", "uploads/2025-02-30"},  // not a date: the parent
      {"a.txt", "."},
      {"uploads/proj/", "uploads/proj"},
  };
  for (const auto& [dest, want] : routes) EXPECT_EQ(uploadRouteOf(dest), want) << dest;
  const std::pair<std::string, std::string> names[] = {
      {"uploads/2025-03-04/09-05-a.txt", "a.txt"}, {"uploads/2025-03-04/09-05-proj/", "proj"},
      {"", "."}, {"//", "/"}, {"9-05-x", "9-05-x"}};
  for (const auto& [dest, want] : names) EXPECT_EQ(uploadNameOf(dest), want) << dest;
}

// --- destinations -------------------------------------------------------------------

TEST(UploadDest, SanitisedBasesDatedFoldersAndDisplayPaths) {
  const std::pair<std::string, std::string> bases[] = {
      {"my file (1).txt", "my_file_1_.txt"}, {"ünï.txt", "_n_.txt"}, {".env", "_env"}, {"", "_"},
      {".", "_"}, {"a\xff\xfe" "b", "a_b"}, {std::string(300, 'n'), std::string(230, 'n')}};
  for (const auto& [in, want] : bases) EXPECT_EQ(sanitizeUploadBase(in), want) << in;

  vantel::testing::ScopedEnv tz("TZ", "UTC");
  const base::Time at = base::Time::FromUnix(1741079100);  // 2025-03-04 09:05 UTC
  struct Case {
    std::string base;
    bool folder;
    std::string version, want;
  } cases[] = {
      {"a b.txt", false, "v0.1.30", "uploads/2025-03-04/09-05-a_b.txt"},
      {"a b.txt", false, "dev", "uploads/2025-03-04/09-05-a_b.txt"},
      {"proj", true, "v0.1.30", "uploads/2025-03-04/09-05-proj/"},
      {"a b.txt", false, "v0.1.29", "a b.txt"},
      {"proj", true, "v0.1.29", "uploads/proj/"},
      {"a b.txt", false, "garbage", "a b.txt"},
      {"a b.txt", false, "v0.2.0-rc1", "a b.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(uploadDestAt(at, c.base, c.folder, c.version), c.want) << c.version;

  EXPECT_EQ(remoteUploadDisplayPath("/home/u/.vantel/", "a.txt"), "/home/u/.vantel/uploads/a.txt");
  EXPECT_EQ(remoteUploadDisplayPath("", "a.txt"), "~/.vantel/uploads/a.txt");
  EXPECT_EQ(remoteUploadDisplayPath("/r", ".tmp/2025-03-04/paste-1-a.png"), "/r/.tmp/2025-03-04/paste-1-a.png");
  EXPECT_EQ(remoteUploadDisplayPath("/r//", "uploads/x/"), "/r/uploads/x/");
}

TEST(UploadDest, IntoKeepsTheExtensionOnlyWithin255Bytes) {
  const base::Time at = base::Time::FromUnix(1741079100);
  EXPECT_EQ(intoUploadDest(at, "scratch", "notes.TXT", "0a1b2c3d"),
            ".tmp/scratch/2025-03-04/paste-1741079100-0a1b2c3d.txt");
  EXPECT_EQ(intoUploadDest(at, "s", "Makefile", "0a1b2c3d"), ".tmp/s/2025-03-04/paste-1741079100-0a1b2c3d");
  // "paste-1741079100-0a1b2c3d" is 25 bytes: an extension of 229 fits, 230 does not.
  const std::string fits = "a." + std::string(229, 'e'), over = "a." + std::string(230, 'e');
  EXPECT_EQ(base::filepath::Base(intoUploadDest(at, "s", fits, "0a1b2c3d")).size(), 255u);
  EXPECT_EQ(base::filepath::Base(intoUploadDest(at, "s", over, "0a1b2c3d")), "paste-1741079100-0a1b2c3d");
}

TEST(CappedWriter, AcceptsUpToTheCapAndNothingPastIt) {
  base::StringWriter out;
  Cancel cancel(0);
  cappedWriter w(out, 10, cancel);
  EXPECT_FALSE(w.Write("12345"));
  EXPECT_FALSE(w.Write("67890"));  // exactly the cap
  EXPECT_TRUE(w.Write("x").SameAs(kErrUploadPackExceedsMax));
  EXPECT_EQ(out.data(), "1234567890");
  EXPECT_EQ(w.written(), 10);
  cancel.Close();
  EXPECT_TRUE(w.Write("").SameAs(kErrCancelled));
  base::StringWriter free_out;
  cappedWriter uncapped(free_out, 0);
  EXPECT_FALSE(uncapped.Write(std::string(1000, 'x')));
}

// --- size words -------------------------------------------------------------------------

TEST(SizeWords, ParseFormatAndTwoDecimals) {
  struct Parse {
    std::string in;
    std::int64_t want;
    std::string err;
  } parses[] = {
      {"100m", 104857600, ""}, {"100M", 104857600, ""}, {"1T", 1099511627776, ""}, {"0", 0, ""}, {"0K", 0, ""},
      {"+5", 5, ""}, {"8388607T", 8388607LL * 1099511627776, ""}, {"8388608T", 0, "size too large"},
      {"", 0, "parseSize: empty string"}, {"5KB", 0, "parseSize: unknown suffix \"B\" in \"5KB\""},
      {"-1K", 0, "parseSize: negative value -1"},
  };
  for (const Parse& p : parses) {
    base::Result<std::int64_t> r = parseSize(p.in);
    EXPECT_EQ(r.ok() ? std::string() : r.error().Text(), p.err) << p.in;
    if (r.ok()) {
      EXPECT_EQ(*r, p.want) << p.in;
    }
  }
  for (std::string bad : {"K", "1.5M", " 5", "5 K"}) {
    base::Result<std::int64_t> r = parseSize(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(r.error().Text().starts_with("parseSize: ")) << r.error().Text();
  }
  const std::pair<std::int64_t, std::string> words[] = {
      {0, "0B"}, {512, "512B"}, {-5, "-5B"}, {1023, "1023B"}, {1024, "1K"}, {1536, "1.5K"},
      {1048575, "1024.0K"}, {1048576, "1M"}, {1310720, "1.2M"}, {1835008, "1.8M"}, {104857600, "100M"},
      {1073741824, "1.0G"}, {8589934592, "8.0G"}, {1099511627776, "1.0T"}, {2748779069440, "2.5T"}};
  for (const auto& [n, want] : words) EXPECT_EQ(formatSize(n), want) << n;
  const std::pair<std::int64_t, std::string> upload[] = {
      {512, "512.00B"}, {0, "0.00B"}, {1536, "1.50KB"}, {1152, "1.12KB"}, {1572864, "1.50MB"},
      {104857600, "100.00MB"}, {1073741824, "1.00GB"}, {1099511627776, "1.00TB"}};
  for (const auto& [n, want] : upload) EXPECT_EQ(formatUploadSize(n), want) << n;
}

TEST(TransferHome, ArchivePathsLiveInADatedPrivateFolder) {
  vantel::testing::TempDir t;
  {
    vantel::testing::ScopedEnv home("HOME", t.path());
    const std::string p = clientTmpArchivePath("proj");
    ASSERT_FALSE(p.empty());
    const std::string dir = base::filepath::Dir(p);
    EXPECT_EQ(base::filepath::Dir(dir), clientTmpRoot());
    EXPECT_EQ(base::filepath::Base(dir), base::Time::Now().UTC().FormatDate());
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(base::filepath::Base(p).starts_with("proj-"));
    EXPECT_TRUE(p.ends_with(".tar.gz"));
    EXPECT_EQ(randHex16().size(), 16u);
  }
  vantel::testing::ScopedEnv none("HOME", std::nullopt);
  EXPECT_FALSE(vantelHome().ok());
  EXPECT_EQ(clientTmpArchivePath("proj"), "");
}

}  // namespace
}  // namespace transfer_test
}  // namespace vantel::transfer
