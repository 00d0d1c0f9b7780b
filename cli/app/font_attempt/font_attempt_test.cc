#include "cli/app/font_attempt/font_attempt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <utility>

#include "base/select.h"

namespace vantel::app::font_attempt {
namespace font_attempt_test {
namespace {

// Puts a process-wide step back when the test ends.
template <class Fn>
class Scoped {
 public:
  Scoped(Fn& slot, Fn with) : slot_(slot), old_(std::exchange(slot, std::move(with))) {}
  ~Scoped() { slot_ = std::move(old_); }

 private:
  Fn& slot_;
  Fn old_;
};

using RunFn = std::function<font_install::Result(const base::Context&)>;
using MarkFn = std::function<base::Error(const font_install::Result&)>;

// An attempt that never started: Stop returns at once and nothing is done.
TEST(FontAttempt, StopBeforeStartDoesNothing) {
  FontAttempt a;
  a.Stop(base::kHour);
  EXPECT_FALSE(a.Done().Closed());
  EXPECT_FALSE(a.TakeResult().has_value());
}

// Started twice, run once; Stop cancels the running attempt and waits for
// its end; its result is taken once.
TEST(FontAttempt, OneRunStoppedAndTakenOnce) {
  std::atomic<int> runs{0};
  Scoped<RunFn> run(RunFontAttempt(), [&](const base::Context& ctx) {
    ++runs;
    base::Select sel;
    sel.OnRecv(ctx.Done());
    sel.Wait();
    return font_install::Result{.outcome = font_install::Outcome::kFailed, .err = ctx.Err(), .reason = "cancelled"};
  });
  FontAttempt a;
  a.Start();
  a.Start();
  a.Stop(base::kHour);
  EXPECT_TRUE(a.Done().Closed());
  EXPECT_EQ(runs.load(), 1);
  EXPECT_FALSE(a.HasNotice());
  std::optional<font_install::Result> r = a.TakeResult();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->reason, "cancelled");
  EXPECT_FALSE(a.TakeResult().has_value());
}

// The notice line: marked shown, or with the reason it could not be saved
// (the attempt's own save error first).
TEST(FontAttempt, TheNoticeLine) {
  struct Case {
    const char* name;
    base::Error attempt_err;
    base::Error mark_err;
    std::string want;
    int marks;
  };
  const std::string notice = font_install::kInstalledNotice;
  const std::vector<Case> cases = {
      {"saved", {}, {}, notice, 1},
      {"the mark not saved", {}, base::MakeError("disk full"), notice + " (not saved: disk full)", 1},
      {"the attempt's save failed", base::MakeError("read-only"), {}, notice + " (not saved: read-only)", 0},
  };
  for (const Case& c : cases) {
    int marks = 0;
    Scoped<RunFn> run(RunFontAttempt(), [&](const base::Context&) {
      return font_install::Result{.outcome = font_install::Outcome::kInstalled, .notice = notice, .err = c.attempt_err};
    });
    Scoped<MarkFn> mark(MarkFontShown(), [&](const font_install::Result&) {
      ++marks;
      return c.mark_err;
    });
    FontAttempt a;
    a.Start();
    (void)a.Done().Recv();
    EXPECT_TRUE(a.HasNotice()) << c.name;
    EXPECT_EQ(TakeFontNotice(a), c.want) << c.name;
    EXPECT_EQ(marks, c.marks) << c.name;
    EXPECT_FALSE(TakeFontNotice(a).has_value()) << c.name;  // shown once
  }
}

}  // namespace
}  // namespace font_attempt_test
}  // namespace vantel::app::font_attempt
