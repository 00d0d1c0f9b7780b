// The attach's side of talking to a shown ACP harness: composer lines sent
// as messages to h:<ref> and kept as sent prompts; permission requests for
// the shown harness taken out of the message feed (and pulled from the
// desk) into a held store, offered as live cards, answered by a reply
// message, and given back to the desk when the view closes while still
// open; the harness.turn notices followed; and the tick that keeps running
// clocks and deadlines fresh.
//
// No two of the view's lock, the held store's lock and the desk's lock are
// ever held together.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "cli/app/harness_acp/harness_acp_permission.h"
#include "cli/app/harness_acp_view/harness_acp_view.h"
#include "core/protocol/harness_permission.h"
#include "core/protocol/message.h"

namespace vantel::message_client {
class Stream;
}

namespace vantel::app::harness_acp_view {

// The pauses of the view's threads: the tick, and the wait before a notice
// subscription that ended is opened again. A test build's environment may
// quicken the tick (VANTEL_TEST_ACP_TICK_MS, milliseconds).
struct PromptSteps {
  base::Duration tick = std::chrono::seconds(1);
  base::Duration resubscribe = std::chrono::seconds(3);
};
PromptSteps& ActivePromptSteps();
class ScopedPromptSteps {
 public:
  explicit ScopedPromptSteps(PromptSteps steps);
  ~ScopedPromptSteps();
  ScopedPromptSteps(const ScopedPromptSteps&) = delete;
  ScopedPromptSteps& operator=(const ScopedPromptSteps&) = delete;

 private:
  PromptSteps saved_;
};

// The request messages this attach holds, by harness ref.
class HeldRequests {
 public:
  void Hold(const std::string& ref, const protocol::Message& m);
  // Removes every message held for ref; returns those that parse as
  // requests and that keep accepts. The ids of the others, when dropped is
  // set, are appended to it.
  std::vector<protocol::Message> Take(const std::string& ref,
                                      const std::function<bool(const protocol::PermissionRequest&)>& keep,
                                      std::vector<std::string>* dropped = nullptr);

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<protocol::Message>> by_ref_;
};
// The attach's store, made on first use.
HeldRequests& HeldOf(AttachSession& s);

// A request message the view may take: its body a valid request for ref,
// sent by h:<ref> itself. Any other sender could make an answerable card
// with options of its choosing.
bool IsHarnessRequest(const protocol::Message& m, std::string_view ref, protocol::PermissionRequest* out = nullptr);

// The composer's line to the shown ACP harness: empty on success, else the
// failure line (the text is given back to the composer).
std::string MessageACPHarness(AttachSession& s, const std::shared_ptr<View>& view, const std::string& text);

// A text or notify message for this session: true when it was taken as a
// permission request of the shown ACP harness (it then never reaches the
// desk).
bool ACPTakesMessage(AttachSession& s, const protocol::Message& m);

// The view of h ends: its threads stop; the requests still live and pending
// go back to the desk, the others are dropped.
void CloseACPView(AttachSession& s, const ShownHarness& h);

// Sends the reply of a live card and marks the card; a failure is shown.
void SendPermissionReply(AttachSession& s, const std::shared_ptr<View>& view, const harness_acp::Reply& reply);

// The desk's and the store's requests for the view's harness offered as
// live cards (lapsed ones dropped); before the view's threads start.
void ReofferHeld(AttachSession& s, const std::shared_ptr<View>& view);
// The desk's requests for ref moved into the store.
void PullDeskRequests(AttachSession& s, const std::string& ref);

// The view's two threads: the harness.turn notices of h:<ref>, resubscribed
// after each end; the tick. Both end when the view stops or the attach ends.
void FollowACPTurns(const std::shared_ptr<AttachSession>& s, const std::shared_ptr<View>& view);
void ReadACPNotices(const std::shared_ptr<AttachSession>& s, const std::shared_ptr<View>& view,
                    const std::shared_ptr<message_client::Stream>& stream);
void TickACP(const std::shared_ptr<AttachSession>& s, const std::shared_ptr<View>& view);

}  // namespace vantel::app::harness_acp_view
