/*
 * Carries the steps that the family's verbs share, from the typed words to the exit code.
 * ParseLeaf turns the words into a Leaf, which holds the help node, the flags and the chosen box,
 * and says whether the run is already over. OpenClient and WithClient then take the run's
 * environment to reach that box, and errors end in Leaf::Fail, which prints them and yields the
 * exit code.
 */
#include "cli/verbs/message/message_verbs.h"

#include <utility>

#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/verbs/message/message_internal.h"

namespace vantel::verbs::message {

// An unknown flag reads as empty text, the same as a flag left empty, and the typed readers below
// build on that: false, 0 or a zero period.
std::string Leaf::Text(std::string_view flag) const {
  const base::Flag* f = fs->Lookup(flag);
  return f != nullptr ? f->value->String() : std::string();
}

bool Leaf::Bool(std::string_view flag) const { return Text(flag) == "true"; }

int Leaf::Int(std::string_view flag) const {
  const std::string text = Text(flag);
  // std::stoi throws on text that is not a number, so this reader is only for flags whose value is
  // an integer.
  return text.empty() ? 0 : std::stoi(text);
}

base::Duration Leaf::Period(std::string_view flag) const {
  base::Result<base::Duration> d = base::ParseDuration(Text(flag));
  return d.ok() ? *d : base::Duration(0);
}

int Leaf::Fail(const base::Error& err) const {
  // Output that did not arrive is told once, here, as what it is: the run's
  // kept output failure would tell it again, and the connection remedy would
  // blame a daemon that answered.
  if (base::Error lost = verb_kit::StdoutFailure(); lost && base::Is(err, lost)) {
    verb_kit::ResetStdoutFailure();
    return reach::ReachFail(*node, reach::NewLocalRefusal(lost.Text()));
  }
  return reach::ReachFail(*node, err);
}

Leaf ParseLeaf(const Words& path, const Words& args, int least, int most) {
  Leaf l;
  l.node = &verb_kit::HelpNode(path);
  l.fs = verb_kit::VerbFlagSetOrEmpty(*l.node);
  // The parse fills the flag set and the box through these arguments, so both must exist before
  // it. least and most bound the words left after the flags: 0, 0 takes none, 3, 3 exactly three.
  reach::ReachParse p = reach::ParseReachLeaf(*l.node, *l.fs, &l.box, args, least, most);
  l.done = p.done;
  l.code = p.code;
  return l;
}

Opened OpenClient(const Leaf& leaf, const reach::ReachEnv& env) {
  base::Result<std::shared_ptr<message_client::Client>> client = env.client(leaf.box);
  // The failure is told here already; a caller only returns the code and must not print again. The
  // -1 below marks a usable client.
  if (!client.ok()) return {nullptr, leaf.Fail(client.error())};
  return {std::move(*client), -1};
}

int WithClient(const Leaf& leaf, const reach::ReachEnv& env,
               const std::function<base::Error(message_client::Client&)>& work) {
  Opened o = OpenClient(leaf, env);
  if (o.code >= 0) return o.code;
  if (base::Error err = work(*o.client)) return leaf.Fail(err);
  return 0;
}

base::Result<std::string> Endpoint(const Leaf& leaf, const reach::ReachEnv& env, message_client::Client& client,
                                   std::string_view address) {
  return env.endpoint(client, leaf.box, address);
}

base::Result<std::string> EndpointFlag(const Leaf& leaf, const reach::ReachEnv& env, message_client::Client& client) {
  const std::string given = leaf.Text("endpoint");
  // No flag means no lookup: the empty text goes on to the request as it is.
  if (given.empty()) return given;
  return Endpoint(leaf, env, client, given);
}

PromptInboxFn& RunPromptInbox() {
  // Built on first use, so it can be filled at start whatever the order of static initialisation.
  // Until then it is empty, and calling it would throw.
  static PromptInboxFn fn;
  return fn;
}

void InstallMessageVerbs() {
  // The second argument is the handler of the bare group word: message and policy have none, grant
  // and links run one.
  reach::FillReachGroup("message", {},
                      {{"send", RunMessageSend},
                       {"reply", RunMessageReply},
                       {"inbox", RunMessageInbox},
                       {"ack", RunMessageAck},
                       {"status", RunMessageStatus},
                       {"wait", RunMessageWait},
                       {"watch", RunMessageWatch},
                       {"history", RunMessageHistory},
                       {"claim", RunMessageClaim}});
  reach::FillReachGroup("grant", RunGrant, {{"ls", RunGrantList}, {"revoke", RunGrantRevoke}});
  reach::FillReachGroup("policy", {}, {{"check", RunPolicyCheck}});
  reach::FillReachGroup("links", RunLinks, {});
}

}  // namespace vantel::verbs::message
