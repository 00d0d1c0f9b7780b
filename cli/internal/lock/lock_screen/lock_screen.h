// The two full screens drawn from one record of facts, the View: the lock
// screen (the start-up gate's and a locked attach's) and the version panel.
// Both are pure functions from a View to the text written to the terminal
// in one write: a cleared screen, a header, the session's two-line row, the
// connection, host and disk lines, the versions block and, on the lock
// screen, its notices and the passphrase prompt. Every text that came from
// outside is cleaned before it is drawn.
#pragma once

#include <cstdint>
#include <string>

#include "core/protocol/pty_frame.h"
#include "core/protocol/session.h"

namespace vantel::lock_screen {

struct View {
  std::string LocalID;  // the attach's local session record; empty when none
  std::string Sid;
  protocol::SessionInfo Pty;  // the daemon's last record of the session
  bool PtyKnown = false;
  std::string OwnFP;  // this device's key fingerprint
  std::string Kind;   // the client-kind override; empty reads as "tui"
  int64_t HistBytes = 0;
  bool HistKnown = false;
  bool Connected = false;  // a stream of the session is attached now
  std::string ClientVersion;
  std::string DaemonVersion;
  std::string LatestClient;  // the update check's newest; empty when unknown
  std::string LatestDaemon;
  std::string Gateway;      // the gateway key
  std::string GatewayName;  // its display name, when it differs from the key
  std::string User;         // the box account
  std::string Relay;        // the relay line's text
  protocol::HostStats Host;
  bool HostKnown = false;
  std::string Notice;    // the back-off notice
  bool Stale = false;    // a full repaint arrived while locked
  bool Dropped = false;  // the stream dropped while locked
  bool Gate = false;     // the start-up gate: there is no session
  std::string Line;      // the passphrase typed so far
  bool Reveal = false;
  int64_t Now = 0;       // Unix seconds
  int64_t LockedAt = 0;  // Unix seconds; 0 or less when unknown
  bool Bare = false;     // the lock has no passphrase
  std::string Clock;
  int Width = 0;  // the terminal's columns; 0 or less when unknown
};

// The lock screen; it ends with the cursor shown after the prompt.
std::string Render(const View& v);
// The version panel.
std::string RenderInfo(const View& v);

}  // namespace vantel::lock_screen
