// The child lists of the help tree, defined by area in cmd_tree_*.cc and
// linked into the root's verbs in cmd_tree.cc. Constant-initialised: the
// tree costs nothing at start but naming the root and filling the paths.
#pragma once

#include "cli/internal/verb_support/verb_kit/cmd_tree.h"

// Release settings named in the help texts. The catalog's host is the
// catalog base address setting without its scheme, the release host the
// install scripts' (cmake/release_settings.cmake gives both to this library).
#ifndef VANTEL_RELEASE_HOST
#error "VANTEL_RELEASE_HOST comes from the VANTEL_UPDATE_INSTALL_BASE build setting"
#endif
#ifndef VANTEL_CATALOG_HOST
#error "VANTEL_CATALOG_HOST comes from the VANTEL_CATALOG_BASE build setting"
#endif

namespace vantel::verb_kit::tree {

extern CmdNode kSessionsChildren[18];
extern CmdNode kNotifyChildren[7];
extern CmdNode kHarnessChildren[10];
extern CmdNode kMessageChildren[9];
extern CmdNode kGrantChildren[2];
extern CmdNode kPolicyChildren[1];
extern CmdNode kGatewaysChildren[5];
extern CmdNode kDevicesChildren[5];
extern CmdNode kSshChildren[3];
extern CmdNode kRelaysChildren[7];
extern CmdNode kExtensionChildren[5];
extern CmdNode kExtChildren[3];
extern CmdNode kCtlChildren[10];
extern CmdNode kConfigChildren[1];
extern CmdNode kBoxChildren[1];
extern CmdNode kSkillChildren[4];

}  // namespace vantel::verb_kit::tree
