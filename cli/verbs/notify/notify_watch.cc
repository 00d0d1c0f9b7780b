#include "cli/verbs/notify/notify_watch.h"

#include <memory>

#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/build_channel/build_channel.h"
#include "cli/internal/notify_common/notify_common.h"
#include "cli/internal/verb_kit/cmd_io.h"
#include "cli/internal/verb_kit/cmd_tree.h"
#include "cli/internal/verb_kit/cmd_verb_flags.h"
#include "cli/verbs/notify/notice_watch.h"
#include "core/protocol/notice.h"

namespace vantel::verbs::notify {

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
    if (!subject.empty() || keep || json || !box.box.empty()) {
      return verb_kit::UsageFail(node, fs.get(), "notify watch: --subject, --keep, --json and --box need a <topic>");
    }
  } else {
    if (!subject.empty()) subjects = base::strings::Split(subject, ",");
    if (base::Error err = protocol::validateNoticeSelection(topics, subjects)) {
      return verb_kit::UsageFail(node, fs.get(), "notify watch: %v", err);
    }
  }
  if (env == nullptr) return -1;
  if (topics.empty()) {
    // The queue drain of an older daemon.
    (void)verb_kit::Stderr().Write(base::Sprintf("%s: notify: not available in this build\n", verb_kit::ProgramName()));
    return 1;
  }
  base::Result<std::shared_ptr<message_client::Client>> client = env->client(box);
  if (!client.ok()) return reach::ReachFail(node, client.error());
  notify_common::NotifyStopContext stop;
  NoticeWatcher w(*client, NoticeWatcher::Options{.topics = topics, .subjects = subjects, .keep = keep, .json = json},
                  *env->out, verb_kit::Stderr());
  base::Error err = w.Run(stop.ctx());
  stop.Stop();
  if (err) return reach::ReachFail(node, err);
  return 0;
}

}  // namespace vantel::verbs::notify
