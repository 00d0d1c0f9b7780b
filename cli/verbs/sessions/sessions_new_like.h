// `sessions new --like <addr>`: a new session on the source session's box,
// user and route, with its vudo choice and size preset, and then the
// source's program started at the new shell's first prompt when the
// configuration's trell_launch names a command for the source's program.
//
// The launcher waits for the prompt by polling the new session's retained
// output: a shell-integration prompt-start mark types the command at once;
// a shell without one gets it once its output has stayed the same for
// quietFor after minWait; after giveUpAfter it is not typed at all. The
// launcher is a seam (PromptLauncherFor) so its reads and sends can be
// replaced whole, and its clock is injectable.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/result.h"
#include "cli/internal/routes/agent_target/agent_target.h"

namespace vantel::verbs::sessions {

struct PromptLauncher {
  // The session's retained output bytes.
  std::function<base::Result<std::string>()> read_output;
  // Types the bytes into the session.
  std::function<base::Error(std::string_view bytes)> send_input;
  base::Duration poll_every = 250 * base::kMillisecond;
  base::Duration min_wait = 5 * base::kSecond;
  base::Duration quiet_for = 500 * base::kMillisecond;
  base::Duration give_up_after = 30 * base::kSecond;
  base::Clock* clock = nullptr;  // null: the default clock

  // Waits for the first prompt, then types the command and a carriage
  // return; the send's error, or "the shell never showed a prompt or went
  // quiet within 30s".
  base::Error Run(const base::Context& ctx, std::string_view command) const;
};

// The launcher of a new session on the target's box: raw reads over a
// terminal stream, each send on a control connection of its own.
using PromptLauncherForFn = std::function<PromptLauncher(const std::string& sid, const agent_target::Target& target)>;
PromptLauncherForFn& PromptLauncherFor();
class ScopedPromptLauncherFor {
 public:
  explicit ScopedPromptLauncherFor(PromptLauncherForFn fn) : saved_(PromptLauncherFor()) {
    PromptLauncherFor() = std::move(fn);
  }
  ~ScopedPromptLauncherFor() { PromptLauncherFor() = std::move(saved_); }
  ScopedPromptLauncherFor(const ScopedPromptLauncherFor&) = delete;
  ScopedPromptLauncherFor& operator=(const ScopedPromptLauncherFor&) = delete;

 private:
  PromptLauncherForFn saved_;
};

// The preset a source of this size gives: "phone" for exactly 80x30, else
// "default".
std::string PresetLike(int cols, int rows);

}  // namespace vantel::verbs::sessions
