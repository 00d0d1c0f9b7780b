// What the message family's files share: the parse of a leaf's words, the
// client step, the wait step of send, reply and wait, the stream pump's stop,
// and the printers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/chan.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/flag.h"
#include "base/io.h"
#include "base/result.h"
#include "cli/internal/messages/message_client/client.h"
#include "cli/internal/messages/notify_common/notify_common.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/verbs/reach/reach_verb.h"
#include "core/protocol/grant.h"
#include "core/protocol/message.h"

namespace vantel::verbs::message {

using Words = std::vector<std::string>;

// A leaf's words after the parse of its node's flags.
struct Leaf {
  const verb_kit::CmdNode* node = nullptr;
  std::unique_ptr<base::FlagSet> fs;
  reach::BoxFlagValues box;
  bool done = false;  // help or a usage failure: the run ends with code
  int code = 0;

  std::string Text(std::string_view flag) const;
  bool Bool(std::string_view flag) const;
  int Int(std::string_view flag) const;
  base::Duration Period(std::string_view flag) const;
  const Words& Args() const { return fs->Args(); }
  std::string Path() const { return verb_kit::RelativePath(*node); }
  // A failure after the words passed, on one line of standard error (a
  // failed write of standard output as its own text); its exit code.
  int Fail(const base::Error& err) const;
  // A usage failure of this leaf: its message and page on standard error, 2.
  template <class... A>
  int Usage(std::string_view format, const A&... args) const;
};

// The node of the words ({"message", "send"}), its flags parsed from args
// with least to most positional words (most < 0: any number).
Leaf ParseLeaf(const Words& path, const Words& args, int least, int most);

// The leaf's client on the box its flags name; a failure goes to ReachFail
// and is the exit code.
struct Opened {
  std::shared_ptr<message_client::Client> client;
  int code = -1;  // >= 0: the run ends with it
};
Opened OpenClient(const Leaf& leaf, const reach::ReachEnv& env);

// OpenClient, then work; an error of either goes to ReachFail, whose code
// is returned; else 0.
int WithClient(const Leaf& leaf, const reach::ReachEnv& env,
               const std::function<base::Error(message_client::Client&)>& work);

// The leaf's --endpoint as the chosen box reads it (Endpoint); empty when
// not given.
base::Result<std::string> EndpointFlag(const Leaf& leaf, const reach::ReachEnv& env, message_client::Client& client);

// An address of the command line as the chosen box reads it: the
// environment's endpoint step (a device label or fingerprint prefix
// expanded, text that is no address unchanged).
base::Result<std::string> Endpoint(const Leaf& leaf, const reach::ReachEnv& env, message_client::Client& client,
                                   std::string_view address);

// --- send, reply, wait ------------------------------------------------------

// No error for delivered, read and acked; else `state "x" is not delivered,
// read or acked`.
base::Error CheckWaitState(std::string_view state);
// The rank of a message state: queued 1 … acked 4; any other state 0.
int StateRank(std::string_view state);
// Waits (on the signals' stop context) until the message reaches until or
// the timeout passes, prints the answer, and gives 0 when it was reached.
int WaitAndReport(const Leaf& leaf, message_client::Client& client, std::string_view id, std::string_view until,
                  base::Duration timeout, bool json, const reach::ReachEnv& env);
// "<state> <id>", then " via <via>" of the last receipt that names one.
std::string WaitLine(std::string_view id, std::string_view state,
                     const std::vector<protocol::MessageReceipt>& receipts);
// Why a wait was not met: timed out, or a state that never becomes one.
base::Error WaitMissed(std::string_view state, base::Duration timeout);

// --- streams -----------------------------------------------------------------

// For a pump: a stop context the three signals end, and a thread that closes
// the stream when it ends, so that the pump's blocked read returns. The
// destructor stops both.
class StreamStop {
 public:
  explicit StreamStop(message_client::Stream& stream);
  ~StreamStop();
  StreamStop(const StreamStop&) = delete;
  StreamStop& operator=(const StreamStop&) = delete;
  // Whether the stop context has ended (a signal came).
  bool Stopped() const { return static_cast<bool>(stop_.ctx().Err()); }

 private:
  notify_common::NotifyStopContext stop_;
  base::Chan<int> done_{0};
  std::thread closer_;
};

// Whether a stream's read error is its plain end: the end of the stream, or
// any error once the stop came.
bool StreamEnded(const base::Error& err, const StreamStop& stop);

// Writes a stream's events, read by next, until it ends: no error for its
// plain end or a signal; a refusal on the stream, a stray frame, a cut
// inside a frame or a failed write is the error.
template <class Event>
base::Error PumpStream(message_client::Stream& stream, base::Result<Event> (message_client::Stream::*next)(),
                       const std::function<base::Error(const Event&)>& write) {
  StreamStop stop(stream);
  for (;;) {
    base::Result<Event> ev = (stream.*next)();
    if (!ev.ok()) return StreamEnded(ev.error(), stop) ? base::Error() : ev.error();
    VANTEL_TRY(write(*ev));
  }
}

// --- printers (message_print) ------------------------------------------------

inline constexpr std::string_view kEmDash = "\xE2\x80\x94";
// The text cleaned, an em dash for an empty one.
std::string OrDash(std::string_view text);
// The text up to its first line feed, cleaned.
std::string FirstLine(std::string_view text);
std::string ReceiptLine(const protocol::MessageReceipt& r);
base::Error WriteStatus(base::Writer& out, std::string_view id, std::string_view state,
                        const std::vector<protocol::MessageReceipt>& receipts);
base::Error WriteInbox(base::Writer& out, const std::vector<protocol::MessageEntry>& entries);
base::Error WriteWatchEvent(base::Writer& out, const protocol::MessageWatchEvent& ev);
base::Error WriteHistory(base::Writer& out, const std::vector<protocol::HistoryEntry>& entries);
std::string HistoryDetail(const protocol::HistoryEntry& e);
std::string GrantLine(const protocol::Grant& g);
std::string LinkLine(const protocol::Link& l);
std::string DecisionLine(const protocol::PolicyCheckResponse& r);
// Rows of cells in aligned columns: every cell but a row's last padded to
// its column's widest plus two (a column of empty cells takes two).
base::Error WriteColumns(base::Writer& out, const std::vector<std::vector<std::string>>& rows);
// Text lines, one write each: the first failed write is the result.
base::Error WriteLines(base::Writer& out, const std::vector<std::string>& lines);

// --- the leaves ----------------------------------------------------------------

int RunMessageSend(const Words& args, const reach::ReachEnv* env);
int RunMessageReply(const Words& args, const reach::ReachEnv* env);
int RunMessageInbox(const Words& args, const reach::ReachEnv* env);
int RunMessageAck(const Words& args, const reach::ReachEnv* env);
int RunMessageStatus(const Words& args, const reach::ReachEnv* env);
int RunMessageClaim(const Words& args, const reach::ReachEnv* env);
int RunMessageWait(const Words& args, const reach::ReachEnv* env);
int RunMessageHistory(const Words& args, const reach::ReachEnv* env);
int RunMessageWatch(const Words& args, const reach::ReachEnv* env);
int RunGrant(const Words& args, const reach::ReachEnv* env);
int RunGrantList(const Words& args, const reach::ReachEnv* env);
int RunGrantRevoke(const Words& args, const reach::ReachEnv* env);
int RunPolicyCheck(const Words& args, const reach::ReachEnv* env);
int RunLinks(const Words& args, const reach::ReachEnv* env);

template <class... A>
int Leaf::Usage(std::string_view format, const A&... args) const {
  return verb_kit::UsageFail(*node, fs.get(), format, args...);
}

}  // namespace vantel::verbs::message
