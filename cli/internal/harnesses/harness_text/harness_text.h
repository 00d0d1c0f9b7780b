// The texts in which every harness screen and verb shows one harness: its
// state, its attention, its writer and the one-line status of both. Every
// text from the daemon is cleaned; pure, safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "core/protocol/harness.h"

namespace vantel::harness_text {

// Whether the harness speaks the agent-client protocol.
bool IsACPHarness(const protocol::HarnessInfo& info);
// 400000 is "400k", 1000000 "1m"; a count of no whole thousands in full.
std::string ContextWindowText(int64_t tokens);
// "<state>[ <code>][ · acp <agent>][ · context <window>][ · vudo]".
std::string HarnessStateText(const protocol::HarnessInfo& info);
// The attention's kind, or "—" when there is none or it is "none".
std::string HarnessAttentionText(const protocol::HarnessInfo& info);
// The writer's label, else its device, else "—".
std::string HarnessWriterText(const protocol::HarnessInfo& info);
// "<state text> <kind>[ <progress>%] <since|-> [<text>]" for an attention,
// else "<state text> none".
std::string HarnessStatusLine(const protocol::HarnessInfo& info);

}  // namespace vantel::harness_text
