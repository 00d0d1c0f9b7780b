// A harness of the box shown in place of the attached session: the one
// stream of the attach closed and a stream of kind "harness" attached in its
// place, through the same frame pipeline, write gate, repaints and
// reconnects. This header holds what the shown harness is and knows (its
// init line, status, name, writer, end line), the harness client of the
// attach, and the admission of a fresh harness stream; the swaps are in
// harness_view_swap.h, the composer's commands in harness_command.h.
//
// The record's share is session::HarnessViewFields (harness_view_fields.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/conn.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/result.h"
#include "cli/app/session/harness_view_fields.h"
#include "cli/internal/sessions/write_gate/write_gate.h"
#include "core/protocol/harness.h"
#include "core/protocol/init_line.h"

namespace vantel::harness_client {
class Client;
}

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::harness_view {

using attach::AttachSession;
using session::ShownHarness;

// How long the dial of a harness stream may take, its login included.
inline constexpr base::Duration kHarnessDialLimit = std::chrono::seconds(5);
// How long a harness stream may take to send its first frame after its init
// line: a stream that sends nothing is refused rather than shown blank.
inline constexpr base::Duration kFirstFrameWait = std::chrono::seconds(5);

// The daemon refused a harness stream with a closed frame as its first: the
// error's text is the cleaned reason alone.
struct HarnessRefusal {
  std::string text;
};
base::Error NewHarnessRefusal(std::string_view reason);

// A harness stream let in: the connection and its first frame, re-encoded,
// which the attach's reader gets first (attach::StorePrimedHead).
struct PrimedConn {
  std::shared_ptr<base::Conn> conn;
  std::string head;
};

// Reads the first terminal frame within wait and clears the deadlines. A
// read error or time-out closes the connection and fails with it; a closed
// frame (18) closes it and fails with a HarnessRefusal of its reason; any
// other frame is accepted and handed back as the head.
base::Result<PrimedConn> admitHarnessStream(std::shared_ptr<base::Conn> conn, base::Duration wait = kFirstFrameWait);

// The attach's harness client: both dialers log in afresh over the attach's
// relay transport socket with its current credentials; the daemon version
// it reports is the one the attach learnt last (empty before any).
std::shared_ptr<const harness_client::Client> harnessClient(AttachSession& s);

// The same client for work that may outlive the record (a background list
// the switch picker stops waiting for): the socket, the credentials and the
// daemon version are taken now, so no call reaches back into the record.
std::shared_ptr<const harness_client::Client> detachedHarnessClient(AttachSession& s);

// A fresh record for ref over client, saving nothing of the session yet.
std::shared_ptr<ShownHarness> newShownHarness(std::string ref, std::shared_ptr<const harness_client::Client> client,
                                              bool view);

// The harness init line: kind "harness", the ref, the size and the offset;
// view when shown view-only.
protocol::InitLine initLine(const ShownHarness& h, std::uint16_t cols, std::uint16_t rows, std::int64_t offset);
// Asks harness.status and keeps the answer as info; a failure keeps what was
// there.
void refreshInfo(ShownHarness& h);
// The status as known, or a record holding only the ref.
protocol::HarnessInfo infoOrRef(const ShownHarness& h);
// The name part of the ref when it parses, else the whole ref; cleaned.
std::string name(std::string_view ref);
// The writer the info names, else none.
write_gate::Writer writer(const ShownHarness& h);

// The shown ref, cleaned; empty while the session is shown.
std::string shownRef(AttachSession& s);
// The messages the attach's desk holds (read under the desk's lock).
int unreadMessages(AttachSession& s);

// Whether asking to show ref (view-only or not) changes nothing: it is the
// current harness, not gone, in the same mode, and either view-only or the
// gate writes now.
bool alreadyShowing(const ShownHarness& current, std::string_view ref, bool view, bool writing_now);

// The line of a harness whose stream the daemon closed: "harness <end line
// of the stand-alone attach> — /back" for a harness that exited or was
// interrupted, else "harness <ref> closed (<reason>) — /back".
std::string harnessGoneLine(std::string_view ref, std::string_view reason, const protocol::HarnessInfo& info);
// "✗ harness <ref>: <error>", both cleaned.
std::string harnessEntryFeedback(std::string_view ref, const base::Error& err);

}  // namespace vantel::app::harness_view
