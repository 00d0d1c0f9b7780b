// The expected developer team, a build setting (VANTEL_CODESIGN_TEAM); alone
// in its unit so that the setting recompiles nothing else.
#include "cli/internal/extensions/extension_macho/extension_macho.h"

#ifndef VANTEL_CODESIGN_TEAM
#define VANTEL_CODESIGN_TEAM ""
#endif

namespace vantel::extension_macho {

std::string BuildTeam() { return VANTEL_CODESIGN_TEAM; }

}  // namespace vantel::extension_macho
