#include "cli/app/picker/picker_pins.h"

#include <algorithm>

#include "base/files.h"
#include "base/json.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::app::picker {
namespace {

// A pins file is a few hundred bytes; anything past this is not ours.
constexpr std::size_t kMaxPinFile = 4 << 20;

struct PinsRecord {
  std::vector<std::string> local;
  std::vector<std::string> sids;
};
VANTEL_JSON(PinsRecord, (local, "local", base::json::omitempty), (sids, "sids", base::json::omitempty));

struct PinFile {
  std::map<std::string, PinsRecord> pins;
};
VANTEL_JSON(PinFile, (pins, "pins"));

bool Contains(const std::vector<std::string>& v, std::string_view s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

void Erase(std::vector<std::string>& v, std::string_view s) {
  v.erase(std::remove(v.begin(), v.end(), s), v.end());
}

SessionPinMap FromFile(const PinFile& f) {
  SessionPinMap out;
  for (const auto& [key, rec] : f.pins) out[key] = SessionPins{rec.local, rec.sids};
  return out;
}

// The file as it decodes: its pins, and the decode error of a file that is
// there but is not a pins file. A missing or unreadable file is no pins and
// no error.
SessionPinMap ReadPins(base::Error* decode_err) {
  base::Result<std::string> text = base::ReadRegularFile(SessionPinsPath()(), kMaxPinFile);
  if (!text.ok()) return {};
  PinFile f;
  base::Error err = base::json::Unmarshal(*text, f);
  if (err && decode_err != nullptr) *decode_err = err;
  return FromFile(f);
}

}  // namespace

bool SessionPins::Has(const vantel::picker::Entry& e) const {
  if (!e.local_id.empty() && Contains(local, e.local_id)) return true;
  return !e.pty.sid.empty() && Contains(sids, e.pty.sid);
}

std::function<std::string()>& SessionPinsPath() {
  static std::function<std::string()> path = [] { return build_channel::StateFile("session_pins.json"); };
  return path;
}

std::string sessionPinKey(std::string_view store_key, std::string_view user) {
  return std::string(store_key) + "/" + std::string(user);
}

SessionPinMap readSessionPinFile() { return ReadPins(nullptr); }

base::Error writeSessionPinFile(const SessionPinMap& pins) {
  PinFile f;
  for (const auto& [key, p] : pins) {
    if (!p.Empty()) f.pins[key] = PinsRecord{p.local, p.sids};
  }
  VANTEL_ASSIGN_OR_RETURN(std::string text, base::json::MarshalIndent(f, "", "  "));
  const std::string path = SessionPinsPath()();
  VANTEL_TRY(base::MkdirAll(base::filepath::Dir(path), 0700));
  // The temporary name keeps the stable channel's prefix on every channel.
  return base::WriteFileAtomic(path, text, {.mode = 0600, .temp_pattern = "session_pins.json.tmp*"});
}

base::Result<SessionPins> toggleSessionPin(std::string_view store_key, std::string_view user,
                                           const vantel::picker::Entry& e) {
  base::Error decode_err;
  SessionPinMap all = ReadPins(&decode_err);
  if (decode_err) return decode_err;
  const std::string key = sessionPinKey(store_key, user);
  SessionPins pins;
  if (auto it = all.find(key); it != all.end()) pins = it->second;
  if (pins.Has(e)) {
    if (!e.local_id.empty()) Erase(pins.local, e.local_id);
    Erase(pins.sids, e.pty.sid);
  } else if (!e.local_id.empty()) {
    pins.local.push_back(e.local_id);
  } else {
    pins.sids.push_back(e.pty.sid);
  }
  if (pins.Empty()) {
    all.erase(key);
  } else {
    all[key] = pins;
  }
  VANTEL_TRY(writeSessionPinFile(all));
  return pins;
}

}  // namespace vantel::app::picker
