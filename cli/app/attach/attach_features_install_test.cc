// The tests of this binary build attach records without the attach's
// wiring: the features the core calls are filled before any test runs, the
// way the program fills them before its first attach.
#include "cli/cmd/vantel/attach_wiring.h"

namespace vantel::cmd {
namespace {

const bool kFeaturesInstalled = (InstallAttachFeatures(), true);

}  // namespace
}  // namespace vantel::cmd
