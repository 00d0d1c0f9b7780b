#include "cli/verbs/notify/notify_cmd.h"

#include <fcntl.h>

#include <memory>
#include <utility>

#include "base/fd.h"
#include "base/format.h"
#include "cli/internal/routes/agent_target/box_target.h"
#include "cli/internal/routes/box_select/routes.h"
#include "cli/internal/messages/message_client/client.h"
#include "cli/internal/messages/notify_common/notify_common.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_call.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/verbs/notify/notify_follow.h"
#include "cli/verbs/notify/notify_internal.h"
#include "cli/verbs/notify/notify_notices.h"
#include "cli/verbs/notify/notify_push_list.h"
#include "cli/verbs/notify/notify_watch.h"
#include "cli/verbs/reach/reach_target.h"
#include "core/notify/notify.h"
#include "core/program_status/program_status.h"

namespace vantel::verbs::notify {
namespace {

using Words = std::vector<std::string>;

constexpr std::string_view kSubVerbs[] = {"push", "list", "watch", "follow", "latest", "topics", "publish"};

// /dev/tty, written whole, closed once.
class DevTTY final : public TTYWriter {
 public:
  explicit DevTTY(base::Fd fd) : fd_(std::move(fd)) {}
  base::Error Write(std::string_view data) override { return base::WriteFull(fd_.get(), data); }
  base::Error Close() override { return fd_.Close(); }

 private:
  base::Fd fd_;
};

base::Result<std::unique_ptr<TTYWriter>> OpenDevTTY() {
  const int fd = ::open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return base::SyscallError("open /dev/tty", errno);
  return std::unique_ptr<TTYWriter>(std::make_unique<DevTTY>(base::Fd(fd)));
}

Words Rest(const Words& args) { return Words(args.begin() + 1, args.end()); }

}  // namespace

bool IsNotifySubVerb(std::string_view word) {
  for (std::string_view w : kSubVerbs) {
    if (w == word) return true;
  }
  return false;
}

OpenTTYFn& OpenNotifyTTY() {
  static OpenTTYFn fn = OpenDevTTY;
  return fn;
}

NowFn& NotifyNow() {
  static NowFn fn = [] { return base::Time::Now(); };
  return fn;
}

RaiseLine PrecheckNotifyRaise(const Words& args) {
  const verb_kit::CmdNode& node = verb_kit::HelpNode({"notify"});
  std::unique_ptr<base::FlagSet> fs = verb_kit::VerbFlagSetOrEmpty(node);
  RaiseLine out;
  auto fail = [&](int code) {
    out.ended = true;
    out.exit_code = code;
    return out;
  };
  if (verb_kit::ParseOutcome p = verb_kit::ParseVerbFlags(node, *fs, verb_kit::HoistFlags(*fs, args)); p.stop) return fail(p.code);
  const Words& pos = fs->Args();
  if (pos.empty()) return fail(verb_kit::UsageFail(node, fs.get(), "notify: needs a <code>"));
  if (pos.size() > 1) return fail(verb_kit::StrayArgsFail(node, fs.get(), Rest(pos)));
  out.code = pos.front();
  out.ref = fs->Lookup("ref")->value->String();
  if (!vantel::notify::IsKnownCode(out.code)) {
    return fail(verb_kit::UsageFail(node, fs.get(), "notify: unknown code %q", out.code));
  }
  if (out.code == vantel::notify::kCodeAnswered) {
    return fail(verb_kit::UsageFail(node, fs.get(),
                               "notify: answered is posted to another session with `%s notify push`, not raised",
                               verb_kit::ProgramName()));
  }
  if (!out.ref.empty() && !vantel::notify::IsValidRef(out.ref)) {
    return fail(verb_kit::UsageFail(node, fs.get(), "notify: --ref %q is not <date>-<slug>[/<NN>-<slug>]", out.ref));
  }
  return out;
}

NotifyPrecheckResult NotifyPrecheck(const Words& args) {
  auto ended = [](bool done, int code) { return NotifyPrecheckResult{.handled = done, .code = done ? code : 0}; };
  const std::string first = args.empty() ? std::string() : args.front();
  if (first == "list") {
    ListCheck c = PrecheckNotifyList(Rest(args));
    return ended(c.ended, c.code);
  }
  if (first == "push") {
    PushCheck c = PrecheckNotifyPush(Rest(args));
    return ended(c.ended, c.code);
  }
  if (first == "follow") {
    FollowCheck c = PrecheckNotifyFollow(Rest(args));
    return ended(c.ended, c.code);
  }
  int code = -1;
  if (first == "watch") {
    code = RunNotifyWatch(Rest(args), nullptr);
  } else if (first == "latest") {
    code = RunNotifyLatest(Rest(args), nullptr);
  } else if (first == "topics") {
    code = RunNotifyTopics(Rest(args), nullptr);
  } else if (first == "publish") {
    code = RunNotifyPublish(Rest(args), nullptr);
  } else {
    RaiseLine r = PrecheckNotifyRaise(args);
    return ended(r.ended, r.exit_code);
  }
  return ended(code >= 0, code);
}

int RunNotifyRaise(const Words& args, const GetenvFn& getenv, const OpenTTYFn& open_tty, base::Writer& out) {
  RaiseLine line = PrecheckNotifyRaise(args);
  if (line.ended) return line.exit_code;
  if (!verb_kit::IsSessionID(getenv("VANTEL_SID"))) {
    (void)verb_kit::Stderr().Write(base::Sprintf("%s notify: not inside a %s session\n", verb_kit::ProgramName(),
                                            verb_kit::ProgramName()));
    return 1;
  }
  // One write of the whole sequence, nothing after it.
  const std::string seq = program_status::EncodeNotify(line.code, line.ref);
  base::Error err;
  if (base::Result<std::unique_ptr<TTYWriter>> tty = open_tty(); tty.ok()) {
    err = (*tty)->Write(seq);
    base::Error closed = (*tty)->Close();
    if (!err) err = closed;
  } else {
    err = out.Write(seq);
    ForgetLostOutput(err);
  }
  if (!err) return 0;
  (void)verb_kit::Stderr().Write(base::Sprintf("%s notify: %v\n", verb_kit::ProgramName(), err));
  return 1;
}

std::string HarnessNotifyFrom(std::string_view sid, const client_config::Config& cfg) {
  std::string box = box_select::LocalRouteName(cfg);
  if (!IsHostLabel(box)) {
    const std::string head = box.substr(0, box.find('.'));
    box = IsHostLabel(head) ? head : std::string("localhost");
  }
  return agent_target::LocalTenantUser() + "@" + box + "/" + std::string(sid.substr(0, 8));
}

int RunNotifyInHarness(const Words& args, const reach::ReachEnv& env) {
  RaiseLine line = PrecheckNotifyRaise(args);
  if (line.ended) return line.exit_code;
  if (!verb_kit::InsideHarness()) return RunNotifyRaise(args, env.getenv, OpenNotifyTTY(), *env.out);
  const std::string sid = env.getenv("VANTEL_SID");
  const base::Time now = NotifyNow()();
  const std::shared_ptr<const client_config::Config> cfg =
      env.cfg ? env.cfg : std::make_shared<const client_config::Config>();
  protocol::NotifyPush push{.id = vantel::notify::NewID(now),
                            .code = line.code,
                            .from = HarnessNotifyFrom(sid, *cfg),
                            .ref = line.ref,
                            .at = vantel::notify::FormatAt(now),
                            .v = 0};
  base::Error err;
  base::Result<std::shared_ptr<message_client::Client>> client =
      reach::MessageClientFor()(notify_common::LocalNotifyTarget(env.auth, cfg));
  if (!client.ok()) {
    err = client.error();
  } else if (base::Result<protocol::NotifyEnqueueResponse> r = (*client)->Enqueue(sid, push); !r.ok()) {
    err = r.error();  // a duplicate is a success: the daemon has it
  }
  if (!err) return 0;
  (void)verb_kit::Stderr().Write(base::Sprintf("%s notify: %s\n", verb_kit::ProgramName(), reach::ReachErrorText(err)));
  return 1;
}

int RunNotify(const Words& args, const NotifyEnv& env) {
  const std::string first = args.empty() ? std::string() : args.front();
  if (first == "push") return RunNotifyPush(Rest(args), env.sessions);
  if (first == "list") return RunNotifyList(Rest(args), env.sessions);
  if (first == "follow") return RunNotifyFollow(Rest(args), env.sessions);
  if (first == "watch") return RunNotifyWatch(Rest(args), &env.reach);
  if (first == "latest") return RunNotifyLatest(Rest(args), &env.reach);
  if (first == "topics") return RunNotifyTopics(Rest(args), &env.reach);
  if (first == "publish") return RunNotifyPublish(Rest(args), &env.reach);
  return RunNotifyInHarness(args, env.reach);
}

}  // namespace vantel::verbs::notify
