// Linked into the test binaries of the attach's features: their tests build
// attach records without the attach's wiring, so the features the core calls
// are filled before any test runs, the way the program fills them before its
// first attach.
#include "cli/app/attach_wiring/attach_wiring.h"

namespace vantel::app::attach_wiring {
namespace {

const bool kFeaturesInstalled = (InstallAttachFeatures(), true);

}  // namespace
}  // namespace vantel::app::attach_wiring
