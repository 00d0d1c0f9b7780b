/*
 * Works out from the environment and the session list which terminal the process runs in, and
 * which messages belong to it. ResolveTerminal sets the tag and name that Address prints and that
 * Owns and IsMine compare with parsed addresses. Unpushed builds on IsMine and also drops the ids
 * in the seen-file.
 */
#include "cli/verbs/mcp/mcp_terminal.h"

#include <set>

#include "base/format.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/messages/mcp_push/seen.h"
#include "cli/verbs/reach/reach_verb.h"
#include "core/protocol/address.h"
#include "core/protocol/harness_ref.h"

namespace vantel::verbs::mcp {
namespace {

bool IsSessionID(std::string_view sid) {
  if (sid.size() != 32) return false;
  for (char c : sid) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string NotInsideText() {
  return base::Sprintf("not inside a %s session or harness (VANTEL_SID names none on this account's %s)",
                       build_channel::Names().Client, build_channel::Names().Daemon);
}

std::string Terminal::Address() const { return protocol::Address{.tag = tag, .name = name}.String(); }

bool Terminal::Owns(std::string_view address) const {
  base::Result<protocol::Address> a = protocol::ParseAddress(address);
  return a.ok() && a->tag == tag && a->name == name;
}

// A loop's message passes whatever the loop's name, so two terminals can both count it as theirs.
// An address that doesn't parse is nobody's.
bool Terminal::IsMine(const protocol::Message& m) const {
  base::Result<protocol::Address> to = protocol::ParseAddress(m.to.address);
  if (!to.ok()) return false;
  return (to->tag == tag && to->name == name) || to->tag == protocol::kTagLoop;
}

std::vector<protocol::Message> Terminal::Unpushed(const std::vector<protocol::MessageEntry>& entries) const {
  std::set<std::string> seen;
  // Loaded anew on each call, so ids recorded since the last one are left out too.
  if (!push_dir.empty()) seen = mcp_push::Seen(push_dir).Load();  // a reading error keeps the ids read
  std::vector<protocol::Message> out;
  for (const protocol::MessageEntry& e : entries) {
    if (IsMine(e.message) && !seen.contains(e.message.id)) out.push_back(e.message);
  }
  return out;
}

base::Result<Terminal> ResolveTerminal(const std::function<std::string(const std::string&)>& getenv,
                                       const ListSessionsFn& list, std::string_view app) {
  const std::string sid = getenv("VANTEL_SID");
  if (!IsSessionID(sid)) return reach::NewLocalRefusal(NotInsideText());
  VANTEL_ASSIGN_OR_RETURN(std::vector<protocol::SessionInfo> sessions, list());
  Terminal t;
  // A failure here isn't fatal: push_dir stays empty, and Unpushed then filters by address alone.
  if (base::Result<std::string> dir = mcp_push::SeenDir(getenv, app, sid); dir.ok()) t.push_dir = *dir;
  for (const protocol::SessionInfo& s : sessions) {
    if (s.sid != sid) continue;
    t.tag = std::string(protocol::kTagSession);
    t.name = sid;
    t.agent = s.opened_kind == "agent";
    return t;
  }
  // Reached only when no listed session has the sid, so a session wins over a harness.
  // VANTEL_HARNESS alone isn't enough, since a malformed VANTEL_SID was refused above.
  const std::string harness = getenv("VANTEL_HARNESS");
  if (protocol::ParseHarnessRef(harness).ok()) {
    t.tag = std::string(protocol::kTagHarness);
    t.name = harness;
    t.agent = true;
    return t;
  }
  return reach::NewLocalRefusal(NotInsideText());
}

}  // namespace vantel::verbs::mcp
