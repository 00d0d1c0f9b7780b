// The interactive client's font attempt: the pinned font's install
// (cli/internal/config/font_install) tried once per process in the background,
// started once the session picker's first screen shows the list's first
// answer or an attach draws its first output, its notice shown on the picker's notice line, and the terminal's
// restore held (at most 2 s) until a running attempt has stopped.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "base/chan.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "cli/internal/config/font_install/font_install.h"

namespace vantel::app::font_attempt {

// How long the restore waits for a running attempt to stop.
inline constexpr base::Duration kStopBound = 2 * base::kSecond;

class FontAttempt {
 public:
  // Starts the attempt on a thread of its own, once; later calls do nothing.
  void Start();
  // Cancels a started attempt and waits for its end at most d; at once when
  // it never started.
  void Stop(base::Duration d);
  // Whether the stored result carries a notice.
  bool HasNotice();
  // The stored result, emptied.
  std::optional<font_install::Result> TakeResult();
  // Closed once the attempt has ended.
  base::Chan<std::monostate> Done() const { return done_; }

 private:
  std::once_flag once_;
  base::Chan<std::monostate> done_{0};
  std::mutex mu_;
  base::CancelFunc cancel_;
  std::optional<font_install::Result> result_;
};

// The process's attempt.
FontAttempt& PinnedFontAttempt();

// The process's Deps: the configuration read afresh, the program's pin,
// the user's font_install.json.
font_install::Deps ProductionFontDeps();

// Replaceable steps (each a process-wide operation with this default):
// runs one attempt under ctx (font_install::Start with the process's Deps,
// waited for); a test build not pointed at a font host skips it.
std::function<font_install::Result(const base::Context&)>& RunFontAttempt();
// Records that a result's notice was shown (font_install::MarkShown).
std::function<base::Error(const font_install::Result&)>& MarkFontShown();
// What the attach calls after its first output: the pinned attempt's Start,
// with the restore set to stop it first.
std::function<void()>& StartFontAttempt();

// On the picker's thread: takes the attempt's result and gives the notice
// line to show, marked as shown (with " (not saved: <error>)" when the
// marker could not record it); nothing when there is no notice.
std::optional<std::string> TakeFontNotice(FontAttempt& a);

}  // namespace vantel::app::font_attempt
