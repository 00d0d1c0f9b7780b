/*
 * Checks the words after `watch`, then follows notices by topic through a NoticeWatcher or,
 * without a topic, drains the session's queue through a NotifyWatcher. In the drain the stream
 * loop calls Resync after an open and OnEvent for what arrives; both end in Handle, which prints
 * an entry, marks it processed and remembers it. That memory belongs to the watcher and outlasts a
 * reconnect, so an entry that is both listed and announced is printed once.
 */
#include "cli/verbs/notify/notify_watch.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "cli/internal/routes/agent_target/session_watch.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/messages/notify_common/notify_common.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/verbs/notify/notice_watch.h"
#include "cli/verbs/notify/notify_internal.h"
#include "core/notify/notify.h"
#include "core/protocol/notice.h"

namespace vantel::verbs::notify {
namespace {

// Both words are sent with the processed mark, so an entry that cannot be rendered is marked just
// as a printed one is.
constexpr std::string_view kViaAdapter = "adapter";
constexpr std::string_view kViaUnsupported = "unsupported";

// The queue drain of an older daemon on this machine.
int DrainQueue(const reach::ReachEnv& env) {
  const agent_target::Target local = notify_common::LocalNotifyTarget(env.auth, env.cfg);
  // A value here is the exit code of a run that must not drain; the text names what to run
  // instead.
  if (std::optional<int> end = EndUnlessQueued(local, "watch",
                                               base::Sprintf("run `%s notify watch <topic…>` (or `%s mcp` in a harness)",
                                                             verb_kit::ProgramName(), verb_kit::ProgramName()))) {
    return *end;
  }
  std::optional<std::string> own = notify_common::RequireNotifySession("watch");
  if (!own) return 1;
  NotifyWatcher::IO io;
  // The steps hold their own copies of the target and the session id, because they are moved into
  // the watcher and called from its loop.
  io.watch = [local] { return agent_target::WatchAgentSessions(local); };
  io.list = [local, sid = *own]() -> base::Result<std::vector<protocol::NotifyReceivedEntry>> {
    VANTEL_ASSIGN_OR_RETURN(notify_common::NotifyLists lists,
                            notify_common::NotifyListOn(sid, protocol::kNotifyLogReceived, 0, local));
    return std::move(lists.received);
  };
  io.processed = [local, sid = *own](const std::string& id, const std::string& via) {
    return agent_target::AgentControl(protocol::kVerbNotifyProcessed,
                                      protocol::NotifyProcessedRequest{.sid = sid, .id = id, .via = via}, local);
  };
  NotifyWatcher watcher(std::move(io), *own, *env.out, verb_kit::Stderr());
  notify_common::NotifyStopContext stop;
  base::Error err = watcher.Run(stop.ctx());
  stop.Stop();
  return err ? 1 : 0;
}

}  // namespace

std::vector<protocol::NotifyReceivedEntry> QueuedOldestFirst(const std::vector<protocol::NotifyReceivedEntry>& all) {
  std::vector<protocol::NotifyReceivedEntry> queued;
  std::copy_if(all.begin(), all.end(), std::back_inserter(queued),
               [](const protocol::NotifyReceivedEntry& e) { return e.state == "queued"; });
  // As (at, enqueued_at), the entries (10:00, 10:05), (09:00, 10:06), (10:00, 10:01) come out as
  // the second, the third, the first.
  std::stable_sort(queued.begin(), queued.end(), [](const auto& a, const auto& b) {
    return a.at != b.at ? a.at < b.at : a.enqueued_at < b.enqueued_at;
  });
  return queued;
}

void NotifyWatcher::Warn(const std::string& text) {
  (void)warn_.Write(base::Sprintf("%s notify watch: %s\n", build_channel::Names().Client, text));
}

base::Error NotifyWatcher::Run(const base::Context& stop,
                               std::function<bool(const base::Context&, base::Duration)> wait) {
  const NotifyStream stream{.open = io_.watch,
                            .backoff = base::Duration(0),
                            .warn = [this](const std::string& text) { Warn(text); },
                            .down = nullptr,
                            .wait = std::move(wait)};
  return stream.Run(stop, [this] { return Resync(); },
                    [this](const protocol::SessionEvent& ev) { return OnEvent(ev); });
}

// The first entry that fails ends the pass and hands its error to the stream loop. Repeating the
// pass is harmless, since Handle skips what is already marked.
base::Error NotifyWatcher::Resync() {
  VANTEL_ASSIGN_OR_RETURN(std::vector<protocol::NotifyReceivedEntry> listed, io_.list());
  for (const protocol::NotifyReceivedEntry& e : QueuedOldestFirst(listed)) VANTEL_TRY(Handle(e));
  return {};
}

base::Error NotifyWatcher::OnEvent(const protocol::SessionEvent& ev) {
  // Other events return success, because an error here would break off the stream.
  if (ev.event != "notify.queued" || ev.sid != own_ || !ev.notification) return {};
  const protocol::NotifyPush& n = *ev.notification;
  // `state` and `enqueued_at` stay unset; neither Handle nor Print reads them.
  return Handle(protocol::NotifyReceivedEntry{.id = n.id, .code = n.code, .from = n.from, .ref = n.ref, .at = n.at});
}

// An entry goes from unknown to pending_ once Print has given its word, and to done_ once the
// daemon has taken the mark. If the mark fails after printing, pending_ still holds "adapter"; the
// next Resync finds it there, skips Print and sends the same word again.
base::Error NotifyWatcher::Handle(const protocol::NotifyReceivedEntry& e) {
  if (done_.contains(e.id)) return {};
  std::string via;
  if (auto it = pending_.find(e.id); it != pending_.end()) {
    via = it->second;
  } else {
    VANTEL_ASSIGN_OR_RETURN(via, Print(e));
    // Must come before the mark: recorded later, a failed mark would lose the word and the entry
    // would be printed twice.
    pending_[e.id] = via;
  }
  VANTEL_TRY(io_.processed(e.id, via));
  pending_.erase(e.id);
  done_.insert(e.id);
  return {};
}

base::Result<std::string> NotifyWatcher::Print(const protocol::NotifyReceivedEntry& e) {
  base::Result<std::string> line =
      vantel::notify::Line({.id = e.id, .code = e.code, .from = e.from, .ref = e.ref, .at = e.at});
  if (!line.ok()) {
    Warn("dropped an entry that is not a v0 notification: " + line.error().Text());
    // A word and not an error, so that one malformed entry neither stops the drain nor comes up
    // again in this run once it is marked.
    return std::string(kViaUnsupported);
  }
  if (base::Error err = out_.Write(*line + "\n")) {
    ForgetLostOutput(err);
    Warn("stdout: " + err.Text());
    // Wrapping kErrNotifyStopped sets a failed output apart from a lost connection, which would be
    // retried. The entry has not reached pending_, so it is not marked as processed.
    return base::Errorf("%w: %w", kErrNotifyStopped, err);
  }
  return std::string(kViaAdapter);
}

int RunNotifyWatch(const std::vector<std::string>& args, const reach::ReachEnv* env) {
  const verb_kit::CmdNode& node = verb_kit::HelpNode(std::vector<std::string>{"notify", "watch"});
  std::unique_ptr<base::FlagSet> fs = verb_kit::VerbFlagSetOrEmpty(node);
  reach::BoxFlagValues box;
  if (reach::ReachParse p = reach::ParseReachLeaf(node, *fs, &box, args, 0, -1); p.done) return p.code;
  const std::string subject = fs->Lookup("subject")->value->String();
  const bool keep = fs->Lookup("keep")->value->String() == "true";
  const bool json = fs->Lookup("json")->value->String() == "true";
  const std::vector<std::string> topics = fs->Args();
  std::vector<std::string> subjects;
  if (topics.empty()) {
    // The drain takes no options: `notify watch --json` is a usage failure, not a drain with the
    // flag ignored.
    if (!subject.empty() || keep || json || !box.box.empty()) {
      return verb_kit::UsageFail(node, fs.get(), "notify watch: --subject, --keep, --json and --box need a <topic>");
    }
  } else {
    // "s:w1,s:w2" becomes two subjects; without the flag the list stays empty.
    if (!subject.empty()) subjects = base::strings::Split(subject, ",");
    if (base::Error err = protocol::validateNoticeSelection(topics, subjects)) {
      return verb_kit::UsageFail(node, fs.get(), "notify watch: %v", err);
    }
  }
  // Comes after the checks, so that the pass without an environment reports the same usage errors
  // as the real run, before a client is asked for.
  if (env == nullptr) return -1;
  if (topics.empty()) return DrainQueue(*env);
  base::Result<std::shared_ptr<message_client::Client>> client = env->client(box);
  if (!client.ok()) return reach::ReachFail(node, client.error());
  notify_common::NotifyStopContext stop;
  NoticeWatcher w(*client, NoticeWatcher::Options{.topics = topics, .subjects = subjects, .keep = keep, .json = json},
                  *env->out, verb_kit::Stderr());
  base::Error err = w.Run(stop.ctx());
  stop.Stop();
  // A signal ends the loop without an error and so gives 0.
  if (err) return NotifyFail(node, err);
  return 0;
}

}  // namespace vantel::verbs::notify
