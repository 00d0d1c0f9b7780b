// The stand-alone viewer's loop on an injected clock: its streams are queues
// the test feeds, its keys a queue the test types into, its frames read back
// as written.
#include "cli/app/viewer/viewer_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/format.h"
#include "base/testing.h"
#include "cli/internal/history/history_cache/history_cache.h"
#include "cli/internal/keys/key_source/key_source.h"
#include "cli/internal/sessions/viewer_io/viewer_io.h"

namespace vantel::app::viewer {
namespace viewer_run_test {
namespace {

using namespace std::chrono_literals;

// Keys typed by the test, one byte at a time; closing ends the input.
class QueuedKeys final : public key_source::KeySource {
 public:
  void drainEscTail() override {}
  bool escIsBare() override { return true; }
  void flush() override {}
  std::optional<unsigned char> next() override { return q.Recv(); }
  base::Chan<unsigned char> q{64};
};

// The viewer's streams as queues, and what it wrote.
class ViewerRig {
 public:
  explicit ViewerRig(std::string banner = "") : banner_(std::move(banner)) {}
  // A failed ASSERT returns from the test at once, and destroying a std::thread that is still
  // joinable ends the process, so the viewer's thread is joined here, before the members it uses
  // go away.
  ~ViewerRig() { Stop(); }

  void Start() {
    viewer_io::ViewerIO io;
    io.sync = [this](protocol::SessionSyncRequest) -> base::Result<viewer_io::Stream<protocol::SessionSyncChunk>> {
      base::Chan<protocol::SessionSyncChunk> q(16);
      std::lock_guard lk(mu_);
      // Kept in the order opened: index 0 is the first live screen, index 1 the one opened after a
      // gap. The kept handle and the one in the stream share a queue, which is how Seed and
      // RingGap reach the viewer.
      syncs_.push_back(q);
      return viewer_io::Stream<protocol::SessionSyncChunk>{q, [q] { q.Close(); }};
    };
    io.screen = [this](const std::string&) -> base::Result<viewer_io::Stream<protocol::SessionScreenChunk>> {
      base::Chan<protocol::SessionScreenChunk> q(4);
      std::lock_guard lk(mu_);
      // Just the count is used: no snapshot is ever sent on this queue.
      ++screens_;
      return viewer_io::Stream<protocol::SessionScreenChunk>{q, [q] { q.Close(); }};
    };
    io.follow = [](int64_t) -> base::Result<viewer_io::Stream<protocol::SessionFollowChunk>> {
      base::Chan<protocol::SessionFollowChunk> q(16);
      return viewer_io::Stream<protocol::SessionFollowChunk>{q, [q] { q.Close(); }};
    };
    // As a daemon lists it: the live screen is counted once its seed went out.
    io.info = [this]() -> base::Result<protocol::SessionInfo> {
      protocol::SessionInfo info;
      info.sid = "s1";
      std::lock_guard lk(mu_);
      // Zero before the first Seed and one after it, which is what the viewer count test waits to
      // see drawn.
      info.viewers = seeds_;
      return info;
    };
    // Copied into io at this point, so a test that wants a cache sets it before Start.
    io.cache = cache;
    ViewerOptions opts;
    opts.sid = "s1";
    opts.name = "alpha";
    opts.banner = banner_;
    runner_ = std::thread([this, opts = std::move(opts), io = std::move(io)]() mutable {
      base::Result<bool> took = runViewer(
          keys_,
          [this](std::string_view frame) {
            std::lock_guard lk(mu_);
            // Frames pile up and are never dropped, so Wrote also matches text drawn long ago;
            // WroteAfter is for text that must be new.
            out_.append(frame);
          },
          std::move(io), std::move(opts), clock);
      std::lock_guard lk(mu_);
      ended_ = true;
      took_ = took.ok() && *took;
    });
  }

  // May be called twice: after the join the thread is no longer joinable, so the later call from
  // the destructor returns at once.
  void Stop() {
    if (!runner_.joinable()) return;
    (void)keys_.q.Send('q');
    // The q typed above may close no more than an open history page; the closed queue then ends
    // the keys, and with them the viewer.
    keys_.q.Close();
    runner_.join();
  }

  // Waits (generously) for a state of the rig.
  bool Until(const std::function<bool()>& ready) {
    // Up to 6000 waits of 10 ms, about 60 s of real time, whatever the fake clock says.
    for (int i = 0; i < 6000; ++i) {
      {
        std::lock_guard lk(mu_);
        // Runs with mu_ held, and a std::mutex must not be locked twice by one thread, so ready
        // reads the fields directly and must not call Out, Syncs or Screens.
        if (ready()) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  bool Wrote(std::string_view text) {
    return Until([&] { return out_.find(text) != std::string::npos; });
  }
  bool WroteAfter(std::size_t from, std::string_view text) {
    return Until([&] { return out_.find(text, from) != std::string::npos; });
  }
  bool SyncsOpened(std::size_t n) {
    return Until([&] { return syncs_.size() == n; });
  }
  // The at call throws when stream i is not open yet, so tests wait on SyncsOpened(i + 1) first.
  base::Chan<protocol::SessionSyncChunk> Sync(std::size_t i) {
    std::lock_guard lk(mu_);
    return syncs_.at(i);
  }
  void Seed(std::size_t i, const std::string& text) {
    protocol::SessionSyncChunk c;
    c.kind = "seed";
    c.cols = 20;
    c.rows = 3;
    c.payload = text;
    {
      // Counted before the chunk is sent, so a listing read on its arrival already includes it.
      // The lock ends with this block because Sync locks mu_ again.
      std::lock_guard lk(mu_);
      ++seeds_;
    }
    ASSERT_TRUE(Sync(i).Send(std::move(c)));
  }
  void RingGap(std::size_t i) {
    protocol::SessionSyncChunk c;
    c.kind = "error";
    c.error = "ring gap";
    c.ring_gap = true;
    ASSERT_TRUE(Sync(i).Send(std::move(c)));
  }
  std::string Out() {
    std::lock_guard lk(mu_);
    return out_;
  }
  int Screens() {
    std::lock_guard lk(mu_);
    return screens_;
  }
  std::size_t Syncs() {
    std::lock_guard lk(mu_);
    return syncs_.size();
  }

  void Type(std::string_view text) {
    for (char c : text) ASSERT_TRUE(keys_.q.Send(static_cast<unsigned char>(c)));
  }

  base::FakeClock clock;
  std::shared_ptr<viewer_io::ViewerHistoryCache> cache;

 private:
  std::string banner_;
  QueuedKeys keys_;
  std::mutex mu_;
  std::vector<base::Chan<protocol::SessionSyncChunk>> syncs_;
  int screens_ = 0;
  int seeds_ = 0;
  std::string out_;
  bool ended_ = false;
  bool took_ = false;
  std::thread runner_;
};

// The listing read at the start comes before the daemon counts this viewer;
// the one read once the first seed is in counts it.
TEST(ViewerRun, TheViewerCountsItselfOnceItsLiveScreenIsSeeded) {
  ViewerRig rig;
  rig.Start();
  ASSERT_TRUE(rig.SyncsOpened(1));
  ASSERT_TRUE(rig.Wrote("0 viewers")) << rig.Out();
  // Taken before the seed goes out, so the match below has to come from a later write.
  const std::size_t before = rig.Out().size();
  rig.Seed(0, "SEED-ONE");
  ASSERT_TRUE(rig.WroteAfter(before, "1 viewers")) << rig.Out();
  rig.Stop();
}

constexpr std::string_view kFellBehind = "the live screen fell behind twice — following snapshots";

TEST(ViewerRun, TwoRingGapsWithinTenSecondsFollowSnapshots) {
  struct Case {
    const char* name;
    base::Duration between;
    bool snapshots;
  };
  // The limit is probed at 9.999 s on the near side and 11 s on the far side; exactly 10 s is not
  // covered.
  const Case cases[] = {
      {"five seconds apart", 5s, true},
      {"just under ten seconds", 10s - 1ms, true},
      {"eleven seconds apart", 11s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewerRig rig;
    rig.Start();
    ASSERT_TRUE(rig.SyncsOpened(1));
    rig.Seed(0, "SEED-ONE");
    ASSERT_TRUE(rig.Wrote("SEED-ONE"));
    // The first gap opens the live screen again.
    rig.RingGap(0);
    ASSERT_TRUE(rig.SyncsOpened(2));
    rig.Seed(1, "SEED-TWO");
    // Seeing the second seed shows that the first gap was handled before the clock moves, so the
    // two gaps lie c.between apart on the viewer's clock.
    ASSERT_TRUE(rig.Wrote("SEED-TWO"));
    rig.clock.Advance(c.between);
    rig.RingGap(1);
    if (c.snapshots) {
      ASSERT_TRUE(rig.Wrote(kFellBehind)) << rig.Out();
      // The second gap opened the snapshot stream in place of a third sync.
      EXPECT_EQ(rig.Screens(), 1);
      EXPECT_EQ(rig.Syncs(), 2u);
    } else {
      ASSERT_TRUE(rig.SyncsOpened(3));
      rig.Seed(2, "SEED-THREE");
      ASSERT_TRUE(rig.Wrote("SEED-THREE"));
      EXPECT_EQ(rig.Out().find(kFellBehind), std::string::npos);
      EXPECT_EQ(rig.Screens(), 0);
    }
    rig.Stop();
  }
}

TEST(ViewerRun, TheOpeningBannerIsCleanedLikeOtherDaemonText) {
  // A taker's device name that tries to write the clipboard.
  ViewerRig rig("pho\x1b]52;c;QUJD\x07ne (tui) took write — viewing");
  rig.Start();
  ASSERT_TRUE(rig.SyncsOpened(1));
  ASSERT_TRUE(rig.Wrote("took write — viewing")) << rig.Out();
  // An absence proves something only after the wait above has shown that the banner was drawn; on
  // empty output this check would pass.
  EXPECT_EQ(rig.Out().find("\x1b]52"), std::string::npos) << base::Quote(rig.Out());
  rig.Stop();
}

// `/history` pages what an attach cached of the session, from the newest
// line, its lines cleaned, and q gives the viewer's screen back.
TEST(ViewerRun, HistoryPagesTheSessionsCache) {
  vantel::testing::TempDir home;
  // Declared before the rig and so destroyed after it: HOME is put back once the viewer's thread
  // has ended, even when an ASSERT leaves early.
  vantel::testing::ScopedEnv env_home("HOME", home.path());
  std::shared_ptr<session_cache::Cache> disk = history_cache::OpenHistoryCache("gw", "s1");
  ASSERT_NE(disk, nullptr);
  ASSERT_FALSE(disk->Append({{.first_line = 5, .lines = {"cached one", "cached \x1b]0;title\x07two"}}}));
  ViewerRig rig;
  rig.cache = viewer_io::OpenViewerCache("gw", "s1");
  ASSERT_NE(rig.cache, nullptr);
  rig.Start();
  ASSERT_TRUE(rig.SyncsOpened(1));
  rig.Type("/history\r");
  ASSERT_TRUE(rig.Wrote("cached two")) << base::Quote(rig.Out());
  EXPECT_NE(rig.Out().find("5 older lines of this session are not cached"), std::string::npos) << base::Quote(rig.Out());
  EXPECT_EQ(rig.Out().find("title"), std::string::npos) << "the title sequence is taken out";
  // The name may already stand in earlier frames, so only output from here on can show that the
  // viewer drew its screen again.
  const std::size_t before = rig.Out().size();
  rig.Type("q");
  ASSERT_TRUE(rig.WroteAfter(before, "alpha")) << base::Quote(rig.Out().substr(before));
  rig.Stop();
}

TEST(ViewerRun, ASessionNeverCachedHasNoCache) {
  vantel::testing::TempDir home;
  vantel::testing::ScopedEnv env_home("HOME", home.path());
  EXPECT_EQ(viewer_io::OpenViewerCache("gw", "s1"), nullptr);
}

}  // namespace
}  // namespace viewer_run_test
}  // namespace vantel::app::viewer
