// The start-up pieces shared with the host terminal application: refusals
// of contradictory route flags, the quick "is this ssh box on the local
// network" probe, and the name a box's sessions are grouped under.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "cli/internal/verb_support/verb_kit/cmd_global_flags.h"

namespace vantel::client_config {
class Config;
struct BoxPref;
}

namespace vantel::verb_kit {

// The refusal of route flags that contradict each other or the box word, as
// the whole line to print (without its newline); empty when none:
// --quillane with --ssh, --ssh without a box word, and UiRefusal.
std::string AttachFlagsRefusal(const AttachFlags& flags, std::string_view selector);

// The refusal of --ui=trell outside a trell block: the line naming why the
// detection found none, an empty line and the usage; empty when -ui is not
// "trell" or the process runs in a block.
std::string UiRefusal(std::string_view ui_mode);

// How long ProbeLANHost waits for the connection.
inline constexpr std::chrono::milliseconds kLANProbeLimit{400};

// Whether a TCP connection to the alias's host name and port in the
// program's ssh configuration file opens within the limit; the connection is
// closed at once. Of the alias's stanzas, in file order, each one naming a
// host sets the host and, when it gives one, the port; without one the
// alias itself and port 22.
bool ProbeLANHost(std::string_view alias, std::chrono::milliseconds limit = kLANProbeLimit);

// The box's name for the host terminal application's groups: its label made
// safe to draw ("local" without one), with " (<box id>)" added when another
// box carries the same label ignoring case.
std::string TrellBoxGroupName(const client_config::BoxPref& box, const client_config::Config& cfg);

}  // namespace vantel::verb_kit
