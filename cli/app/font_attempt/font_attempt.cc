/*
 * Runs one background attempt per FontAttempt object and hands its result to the interface thread.
 * Start launches a detached thread that calls the replaceable RunFontAttempt step, stores the
 * result under mu_, then closes done_. Stop cancels through the shared context and waits on done_,
 * while TakeFontNotice empties the stored result and turns it into a line of text. The default
 * steps share one set of dependencies, built on first use.
 */
#include "cli/app/font_attempt/font_attempt.h"

#include <unistd.h>

#include <cstdlib>

#include "base/files.h"
#include "base/process.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/font_pin/font_pin.h"
#include "cli/internal/terminal/term_session/term_session.h"

namespace vantel::app::font_attempt {

void FontAttempt::Start() {
  std::call_once(once_, [this] {
    auto [ctx, cancel] = base::WithCancel(base::Background());
    {
      std::lock_guard lk(mu_);
      cancel_ = cancel;
    }
    // The detached thread keeps using this, so the object must outlive it.
    std::thread([this, ctx = ctx, cancel = cancel] {
      font_install::Result r = RunFontAttempt()(ctx);
      {
        std::lock_guard lk(mu_);
        result_ = std::move(r);
      }
      cancel();
      // Closing comes after the result is stored, so whoever wakes on done_ finds it in place.
      done_.Close();
    }).detach();
  });
}

void FontAttempt::Stop(base::Duration d) {
  base::CancelFunc cancel;
  {
    std::lock_guard lk(mu_);
    // Copied out so that the wait below runs without mu_, which the worker needs to store its
    // result before it can close done_.
    cancel = cancel_;
  }
  if (!cancel) return;
  cancel();
  (void)done_.RecvFor(d);
}

bool FontAttempt::HasNotice() {
  std::lock_guard lk(mu_);
  return result_ && !result_->notice.empty();
}

std::optional<font_install::Result> FontAttempt::TakeResult() {
  std::lock_guard lk(mu_);
  std::optional<font_install::Result> out = std::move(result_);
  // A moved-from optional still holds a value; without the reset a second call would return a
  // hollow result instead of nothing.
  result_.reset();
  return out;
}

FontAttempt& PinnedFontAttempt() {
  static FontAttempt* a = new FontAttempt;  // its thread may outlive main's return
  return *a;
}

font_install::Deps ProductionFontDeps() {
  font_install::Deps d;
#ifdef __APPLE__
  d.os = "darwin";
#else
  d.os = "linux";
#endif
  d.euid = static_cast<int>(::geteuid());
  d.home = base::HomeDir().value_or("");
  d.getenv = [](const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v == nullptr ? std::string() : std::string(v);
  };
  client_config::Config cfg;
  (void)client_config::Load(cfg);
  d.font_install = cfg.FontInstallEnabled();
  d.client = font_install::NewHTTPSClient();
  if (const base::Result<font_pin::Pin>& pin = font_pin::Pinned(); pin.ok()) d.pin = *pin;
  d.now = [] { return base::Time::Now(); };
  d.look_path = [](const std::string& name) { return base::LookPath(name); };
  d.run = font_install::RunCommand;
  d.marker_path = build_channel::StateFile("font_install.json");
  return d;
}

namespace {

const font_install::Deps& FontDeps() {
  // Built once, so a configuration change made later in the process is not seen here.
  static const font_install::Deps d = ProductionFontDeps();
  return d;
}

}  // namespace

std::function<font_install::Result(const base::Context&)>& RunFontAttempt() {
  static std::function<font_install::Result(const base::Context&)> run = [](const base::Context& ctx) {
    // A test build reaches only the test hosts it was given.
    if (!font_pin::FontHostGiven()) return font_install::Result{};
    if (const base::Result<font_pin::Pin>& pin = font_pin::Pinned(); !pin.ok()) {
      return font_install::Result{.err = pin.error()};
    }
    std::optional<font_install::Result> r = font_install::Start(ctx, FontDeps()).Recv();
    return r.value_or(font_install::Result{});
  };
  return run;
}

std::function<base::Error(const font_install::Result&)>& MarkFontShown() {
  static std::function<base::Error(const font_install::Result&)> mark = [](const font_install::Result& r) {
    return font_install::MarkShown(r, FontDeps());
  };
  return mark;
}

std::function<void()>& StartFontAttempt() {
  static std::function<void()> start = [] {
    // Registered before the thread starts, so no attempt begun here runs without the stop hook.
    term_session::SetBeforeNestOff([] { PinnedFontAttempt().Stop(kStopBound); });
    PinnedFontAttempt().Start();
  };
  return start;
}

std::optional<std::string> TakeFontNotice(FontAttempt& a) {
  std::optional<font_install::Result> r = a.TakeResult();
  if (!r || r->notice.empty()) return std::nullopt;
  // A result that already carries an error is not marked as shown; its own error fills the suffix.
  // Notice "A" with error "B" gives "A (not saved: B)".
  base::Error err = r->err ? r->err : MarkFontShown()(*r);
  if (err) return r->notice + " (not saved: " + err.Text() + ")";
  return r->notice;
}

}  // namespace vantel::app::font_attempt
