// The agent guide that every stub points to: how an agent drives the system
// from a shell. It is written with the production channel's names; on the
// beta channel the commands inside its fenced blocks name the beta programs.
#pragma once

#include <string>
#include <string_view>

#include "core/channel/channel.h"

namespace vantel::skill {

// The guide for the running channel.
std::string RenderSkillGuide();
// The guide for a channel text ("beta" rewrites, anything else does not).
std::string SkillGuideFor(std::string_view channel_text);
// Each line inside a fenced block through RewriteCommandWords; every other
// line as it is.
std::string RewriteGuideCommands(std::string_view text, const channel::Names& from, const channel::Names& to);
// The words of a line (split at single spaces) that are exactly from's
// client or daemon name become to's.
std::string RewriteCommandWords(std::string_view line, const channel::Names& from, const channel::Names& to);

}  // namespace vantel::skill
