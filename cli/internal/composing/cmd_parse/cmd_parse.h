// The slash commands of the composer: Parse turns a submitted line into the
// command it names (or none), and the table answers the questions the submit
// path asks before it dispatches (does the line keep the composer open, does
// the box stay up for the screen that follows, does it arm the verdict box,
// does it carry a passphrase). Words match exactly and case-sensitively; an
// unknown word is no error: the line is text for the remote program.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace vantel::cmd_parse {

// The command a line names; KindNone is plain text. The numbers are fixed
// (3 is unused) so the values can be logged and compared across versions.
enum Kind : int {
  KindNone = 0,
  KindRestart = 1,
  KindName = 2,
  KindLock = 4,
  KindUpload = 5,
  KindDownload = 6,
  KindQuit = 7,  // /q, /quit
  KindDetach = 8,
  KindSwitch = 9,
  KindHistory = 10,
  KindCommands = 11,  // /cmds, /commands
  KindActivity = 12,
  KindRelays = 13,
  KindTransport = 14,
  KindVersion = 15,
  KindSettings = 16,
  KindReconnect = 17,
  KindRefresh = 18,  // /redraw, /refresh
  KindClear = 19,    // /cls, /clear
  KindChat = 20,
  KindRelease = 21,
  KindTake = 22,
  KindWriter = 23,
  KindInbox = 24,
  KindMessage = 25,
  KindBack = 26,
  KindHarness = 27,  // /h, /harness
};

struct Parsed {
  Kind kind = KindNone;
  // Trimmed text after the first blank for commands that take one (empty for
  // those that drop it); the whole trimmed line for an unknown word.
  std::string arg;
};

// Fails with "cmd_parse: not a command: %q" when the trimmed line is empty or
// does not start with "/". Only a space separates the word from its
// argument: "/name\tx" is an unknown word.
base::Result<Parsed> Parse(std::string_view line);

// The attach's action number for a command (its verdict queue carries the
// same numbers: 3 ends the attach with a detach, 18 with a quit); 0 for
// KindNone and unknown values.
int ActionOf(Kind kind);

// The action numbers the verdict queue knows by name.
inline constexpr int kActionDetach = 3;
inline constexpr int kActionQuit = 18;

// Each of these parses the line; a parse error counts as no command.

// The line is /lock with a non-empty argument (a passphrase that must reach
// no frame, history or draft).
bool CarriesPassphrase(std::string_view line);

// The box is not closed before dispatch: the screen that follows replaces it
// (/quit, /detach, and bare /switch or /harness).
bool DefersBoxClose(std::string_view line);

// The verdict box the submit shows at once: (18, true) for /quit, (3, true)
// for /detach, (0, false) otherwise.
struct VerdictArm {
  int action = 0;
  bool arm = false;
};
VerdictArm ArmsVerdictBoxAtSubmit(std::string_view line);

// The composer stays open after the command (its feedback shows there).
bool KeepsComposerOpen(std::string_view line);

}  // namespace vantel::cmd_parse
