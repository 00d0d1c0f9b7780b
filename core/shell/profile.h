// The built-in table of known shells and what each does at a given version,
// and the decision of how a composer line is handed to a session.
#pragma once

#include <string>

#include "core/shell/identity.h"

namespace vantel::shell {

// The session's latest bracketed-paste announcement (CSI ?2004h / ?2004l).
enum class Announcement : int { kNone = 0, kOn = 1, kOff = 2 };

struct Capabilities {
  // 0: markers reach the command line as typed text; 1: understood, never
  // announced; 2: understood and announced at every prompt.
  int paste = 0;
  // 0: unknown; 1: no terminal queries; 2: at start-up only; 3: before every prompt.
  int queries = 0;
  bool prompt_title = false;
  bool kitty_keys = false;
  // The Enter that submits a line goes out as a write of its own.
  bool enter_apart = true;
  friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

struct Profile {
  std::string name;  // table name; empty for the default
  Version since;     // version the trait row applies from; zero without rows
  int dialect = 0;
  Capabilities caps;
  bool posix = true;
  bool fallback = false;  // set only in the default profile
  std::string note;
};

// The profile for an identity; anything it cannot place gets the default.
Profile Lookup(const Identity& id);

struct Submission {
  bool wrap = false;          // wrap the line in ESC [200~ ... ESC [201~
  bool enter = false;         // send a carriage return after it
  bool enter_apart = false;   // as a separate write
  friend bool operator==(const Submission&, const Submission&) = default;
};

// How a finished composer line is sent to a session running `id`. Without a
// kind the announcement alone decides: no paste markers unless the program
// switched bracketed paste on.
Submission Submit(const Identity& id, Announcement announced);

}  // namespace vantel::shell
