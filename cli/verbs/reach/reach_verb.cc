#include "cli/verbs/reach/reach_verb.h"

#include <algorithm>
#include <cstdlib>

#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/routes/client_auth/guard.h"
#include "cli/internal/verb_support/verb_kit/cmd_help.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/internal/routes/addr/addr.h"
#include "cli/internal/routes/route/stream.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/messages/message_client/errors.h"
#include "core/protocol/grant.h"
#include "core/protocol/message.h"
#include "core/protocol/notice.h"

namespace vantel::verbs::reach {
using verb_kit::CmdNode;

namespace {

std::string_view ReachProg() { return build_channel::Names().Client; }

}  // namespace

namespace {

// A group of the table; its family fills its handlers at start.
ReachGroup PendingGroup(std::string verb, std::vector<std::string> leafs, bool bare) {
  ReachGroup g;
  g.verb = verb;
  g.node = [verb]() -> const CmdNode& { return verb_kit::HelpNode(std::vector<std::string>{verb}); };
  g.takes_bare = bare;
  for (std::string& leaf : leafs) g.leafs.emplace_back(leaf, ReachLeaf());
  return g;
}

// Each line made safe to draw: the candidates of an ambiguous name stand one
// a line, and the cleaner would join them.
std::string CleanLines(std::string_view text) {
  std::string out;
  for (;;) {
    const std::size_t nl = text.find('\n');
    out += display_text::Clean(text.substr(0, nl));
    if (nl == std::string_view::npos) return out;
    out += '\n';
    text.remove_prefix(nl + 1);
  }
}

std::vector<ReachGroup>& Groups() {
  static std::vector<ReachGroup> groups = {
      PendingGroup("harness", {"ls", "start", "agents", "quota", "read", "status", "wait", "end", "stream", "attach"},
                   false),
      PendingGroup("message", {"send", "reply", "inbox", "ack", "status", "wait", "watch", "history", "claim"}, false),
      PendingGroup("grant", {"ls", "revoke"}, true),
      PendingGroup("policy", {"check"}, false),
      PendingGroup("links", {}, true),
      PendingGroup("mcp", {}, true),
  };
  return groups;
}

}  // namespace

const std::vector<ReachGroup>& ReachGroups() { return Groups(); }

void FillReachGroup(std::string_view verb, ReachLeaf bare, std::vector<std::pair<std::string, ReachLeaf>> leafs) {
  for (ReachGroup& g : Groups()) {
    if (g.verb != verb) continue;
    if (bare && g.takes_bare) g.bare = std::move(bare);
    for (auto& [word, leaf] : leafs) {
      auto at = std::find_if(g.leafs.begin(), g.leafs.end(), [&](const auto& l) { return l.first == word; });
      if (at == g.leafs.end()) std::abort();
      at->second = std::move(leaf);
    }
    return;
  }
  std::abort();
}

std::vector<std::string> UnfilledReachLeaves() {
  std::vector<std::string> out;
  for (const ReachGroup& g : ReachGroups()) {
    if (g.takes_bare && !g.bare) out.push_back(g.verb);
    for (const auto& [word, leaf] : g.leafs) {
      if (!leaf) out.push_back(g.verb + " " + word);
    }
  }
  return out;
}

const ReachGroup* FindReachGroup(std::string_view verb) {
  for (const ReachGroup& g : ReachGroups()) {
    if (g.verb == verb) return &g;
  }
  return nullptr;
}

int RunReachGroup(const ReachGroup& group, const std::vector<std::string>& args, const ReachEnv* env) {
  const CmdNode& node = group.node();
  if (args.empty() && !group.leafs.empty()) {
    std::unique_ptr<base::FlagSet> fs = NewVerbFlagSet(node);
    PrintVerbHelp(env != nullptr && env->out != nullptr ? *env->out : verb_kit::Stdout(), node, fs.get());
    return 0;
  }
  if (!args.empty()) {
    for (const auto& [word, leaf] : group.leafs) {
      if (word == args.front()) return leaf(std::vector<std::string>(args.begin() + 1, args.end()), env);
    }
  }
  if (group.bare) return group.bare(args, env);
  std::unique_ptr<base::FlagSet> fs = NewVerbFlagSet(node);
  return UsageFail(node, fs.get(), "%s: unknown subcommand %q", RelativePath(node), args.front());
}

ReachPrecheckResult ReachPrecheck(const ReachGroup& group, const std::vector<std::string>& args, base::Writer& out) {
  if (!args.empty() || group.leafs.empty()) {
    const int code = RunReachGroup(group, args, nullptr);
    if (code == -1) return {};
    return {true, code};
  }
  ReachEnv only_output;
  only_output.out = &out;
  return {true, RunReachGroup(group, args, &only_output)};
}

ReachParse ParseReachLeaf(const CmdNode& node, base::FlagSet& fs, BoxFlagValues* box,
                          const std::vector<std::string>& args, int least, int most) {
  verb_kit::ParseOutcome parsed = ParseVerbFlags(node, fs, verb_kit::HoistFlags(fs, args));
  if (parsed.stop) return {true, parsed.code};
  BoxFlagValues v;
  if (const base::Flag* f = fs.Lookup("box")) v.box = f->value->String();
  if (const base::Flag* f = fs.Lookup("ssh")) v.ssh = f->value->String();
  if (const base::Flag* f = fs.Lookup("quillane")) v.quillane = f->value->String() == "true";
  const std::string path = RelativePath(node);
  if (!v.ssh.empty() && v.quillane) {
    return {true, UsageFail(node, &fs, "%s: --ssh and --quillane are mutually exclusive", path)};
  }
  const int n = fs.NArg();
  if (n < least || (most >= 0 && n > most)) {
    const std::vector<std::string> words = fs.Args();
    if (const std::string* flag = verb_kit::FirstUnknownFlag(&fs, words)) {
      return {true, verb_kit::UnknownFlagFail(node, &fs, *flag)};
    }
    // A leaf without an argument synopsis takes none: say so, not "takes ".
    if (node.args.empty()) {
      return {true, UsageFail(node, &fs, "%s: takes no arguments (got %s)", path, base::strings::Join(words, " "))};
    }
    return {true, UsageFail(node, &fs, "%s: takes %s", path, node.args)};
  }
  if (box != nullptr) *box = std::move(v);
  return {};
}

std::string ReachErrorText(const base::Error& err) {
  if (base::Error refusal = base::NodeWith<message_client::RefusalError>(err)) {
    return client_auth::WithDeviceAgentHint(CleanLines(refusal.Text()));
  }
  for (base::Error own : {base::NodeWith<message_client::TooOldError>(err), base::NodeWith<message_client::RetiredError>(err),
                          base::NodeWith<message_client::DeviceError>(err), base::NodeWith<addr::ResolveError>(err),
                          base::NodeWith<LocalRefusal>(err)}) {
    if (own) return CleanLines(own.Text());
  }
  // A daemon out of step answered, or a request failed its own check before
  // anything was dialled: no connection failed, so no remedy for one.
  for (const base::Error* own : {&message_client::kErrOutOfStep, &protocol::kErrInvalidMessage,
                                 &protocol::kErrInvalidGrant, &protocol::kErrInvalidNotice}) {
    if (base::Is(err, *own)) return CleanLines(err.Text());
  }
  return CleanLines(verb_kit::ClassifyChainError(err));
}

int ReachFail(const CmdNode& node, const base::Error& err) {
  const bool unresolved = base::As<addr::ResolveError>(err) != nullptr || base::As<route::ChoiceRefused>(err) != nullptr ||
                          base::Is(err, message_client::kErrAmbiguousDevice) ||
                          base::Is(err, message_client::kErrNoSuchDevice) ||
                          base::Is(err, message_client::kErrDeviceOnAnotherBox);
  (void)verb_kit::Stderr().Write(
      base::Sprintf("%s %s: %s\n", ReachProg(), verb_kit::RelativePath(node), ReachErrorText(err)));
  return unresolved ? 2 : 1;
}

base::Error NewLocalRefusal(std::string text) {
  std::string copy = text;
  return base::Error::Make(LocalRefusal{std::move(text)}, std::move(copy));
}

base::Result<std::pair<std::string, std::string>> SelectorUser(std::string_view selector, std::string_view user_flag) {
  base::Result<addr::Parsed> p = addr::ParsePrefix(selector);
  if (!p.ok() || p->User.empty() || !p->Relay.empty()) {
    return std::pair<std::string, std::string>(std::string(selector), std::string(user_flag));
  }
  if (!user_flag.empty() && user_flag != p->User) {
    return base::Errorf("%s: %q names user %s but --user names %s \xE2\x80\x94 give one", ReachProg(), selector,
                        p->User, user_flag);
  }
  return std::pair<std::string, std::string>(p->Gateway, p->User);
}

}  // namespace vantel::verbs::reach
