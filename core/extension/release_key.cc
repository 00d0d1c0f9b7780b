// The release key, a build setting (VANTEL_EXTENSION_RELEASE_KEY); alone in
// its unit so that the setting recompiles nothing else.
#include "core/extension/trust.h"

#ifndef VANTEL_EXTENSION_RELEASE_KEY
#define VANTEL_EXTENSION_RELEASE_KEY ""
#endif

namespace vantel::extension {

std::string_view CompiledReleaseKey() { return VANTEL_EXTENSION_RELEASE_KEY; }

}  // namespace vantel::extension
