// Whether this client may type into the attached session or only watch it,
// and every short text and question that names the client holding write.
// A session has at most one writer; the others view. The gate only keeps the
// state and the last known writer: view mode and take-over move it, and the
// panels are plain records a painter draws.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/protocol/session.h"
#include "core/protocol/session_output.h"

namespace vantel::write_gate {

enum class State : int {
  kWriting = 0,      // this client's input goes to the session
  kViewing = 1,      // another client writes; this one watches
  kAsking = 2,       // a viewer typed or asked to take; the question is open
  kTakePending = 3,  // a take request is on its way to the daemon
};

// One client as the daemon describes it. Nothing here is cleaned; the
// texts below clean what they show.
struct Writer {
  std::string device;
  std::string kind;  // "tui", "app", "agent", "cli", "mcp"…
  std::string name;  // the label of the writer's device
  std::string fp;
  std::string version;
  std::string via;
  std::string client_ip;
  std::string relay_id;
  std::string relay_face;
  std::string origin_sid;
  std::string origin_name;
  std::string origin_gateway;
  std::string origin_gateway_fp;

  bool operator==(const Writer&) const = default;

  // The name shown for the writer: its label, else its device, else
  // "another device".
  std::string DeviceName() const;
  // DeviceName, then " (kind)" when the kind is known.
  std::string Label() const;
  // Label, or with more known: "lap (tui, via ssh) from build".
  std::string Source() const;
  std::string KindText() const;
  std::string Relay() const;
  std::string Route() const;
  std::string Origin() const;
  std::string OriginDetail() const;
  std::string NameText() const;
  std::string DeviceText() const;
  std::string ViaText() const;
  std::string ClientIPText() const;
  // Whether anything beyond device, kind, fingerprint and route is known.
  bool HasSource() const;
};

// The gate of one attached pane; starts Writing with no writer. Every call
// takes the gate's own mutex and nothing else.
class Gate {
 public:
  State state() const;
  Writer writer() const;
  // Records w in every state; moves Writing to Viewing (true only then).
  bool Demote(Writer w);
  // Any state to Writing; true when it was not Writing already.
  bool Grant();
  // For one chunk of typed input: (pass, asked). A viewer's first chunk
  // opens the question (false, true); while asking or pending (false, false).
  std::pair<bool, bool> Admit();
  // The user answered no: Asking back to Viewing.
  void Decline();
  // A take request went out: Viewing or Asking to TakePending.
  bool Pend();
  // A take failed or was cancelled: Asking or TakePending back to Viewing.
  void Settle();

 private:
  mutable std::mutex mu_;
  State state_ = State::kWriting;
  Writer writer_;
};

Writer FromSessionWriter(const std::optional<protocol::SessionWriter>& record);
Writer FromSessionTake(const protocol::SessionTake& take);
// A copy with every text cleaned and the mode left out.
protocol::SessionWriter CleanSource(const protocol::SessionWriter& record);

struct Resolved {
  Writer writer;
  bool other = false;  // someone other than this client writes
  bool ok = false;     // the listing names a writer
};
// Who writes the session, and whether that is another client than this one
// (same fingerprint and same kind among "app", "tui", "agent").
Resolved Resolve(std::string_view self_fp, std::string_view self_kind, const protocol::SessionInfo& info);
// The writer to name in a pane: the other writer when there is one, else
// "another pane". With skip set, an empty writer and false.
std::pair<Writer, bool> ResolvePane(std::string_view self_fp, std::string_view self_kind, bool skip,
                                    const protocol::SessionInfo& info);

// A question or notice drawn by the prompt panel painter.
struct Panel {
  std::string title;
  std::string body;
  std::string right;
  std::string short_right;
  std::string hint;
  std::string short_hint;
  std::vector<std::pair<std::string, std::string>> options;  // (key, label)
  int selected = 0;

  bool operator==(const Panel&) const = default;
};

std::string TakeEntryText(const protocol::SessionTakeLogEntry& entry);
// idle_at and now are Unix seconds.
std::string WaitingLine(std::int64_t idle_at, std::int64_t now, const Writer& w);
std::string ConfirmPrompt(const Writer& w);
std::string ReadOnlyNotice(const Writer& w);
Panel TakePanel(const Writer& w);
Panel TakeRequestPanel(std::string_view name, int seconds);
Panel JoinRequestPanel(std::string_view name, int seconds);
Panel GiveUpPanel(std::string_view device, std::string_view kind);
Panel WaitingPanel(std::int64_t idle_at, std::int64_t now, const Writer& w);

}  // namespace vantel::write_gate
