// Session pins: the picker's pinned entries, kept per box and user in one
// small JSON file in the per-user folder (session_pins.json) so they survive
// restarts and are shared by every process of the user:
//
//   {"pins": {"<store key>/<user>": {"local": [ids…], "sids": [sids…]}}}
//
// written two-space indented, keys sorted, no final newline, mode 0600,
// through a temporary file renamed over the path. There is no lock across
// processes: the later rename wins. A file that exists but does not decode
// is never rewritten (one bad byte must not wipe every box's pins): the
// toggle refuses with the decode error, while reading still shows what
// decoded.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "cli/internal/sessions/picker/picker.h"

namespace vantel::app::picker {

struct SessionPins {
  std::vector<std::string> local;  // local record ids
  std::vector<std::string> sids;   // sids of sessions without a local record
  bool Has(const vantel::picker::Entry& e) const;
  bool Empty() const { return local.empty() && sids.empty(); }
};

using SessionPinMap = std::map<std::string, SessionPins>;

// The pins file's path; by default build_channel::StateFile("session_pins.json").
std::function<std::string()>& SessionPinsPath();

// "<store key>/<user>".
std::string sessionPinKey(std::string_view store_key, std::string_view user);

// Every pin; empty when the file is missing or unreadable, whatever decoded
// when it is malformed.
SessionPinMap readSessionPinFile();

// Writes the whole map atomically (folder 0700, file 0600).
base::Error writeSessionPinFile(const SessionPinMap& pins);

// Toggles the entry's pin under the key and writes the file back; the key's
// new lists. A file that does not decode fails with its decode error and is
// left as it is.
base::Result<SessionPins> toggleSessionPin(std::string_view store_key, std::string_view user,
                                           const vantel::picker::Entry& e);

}  // namespace vantel::app::picker
