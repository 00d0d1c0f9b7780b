// The self-update's addresses, build settings (cmake/release_settings.cmake);
// alone in their file so that only it is compiled again when they change.
#include <cstdlib>

#include "base/https.h"
#include "core/update/update.h"

#ifndef VANTEL_UPDATE_CHANNEL_BASE
// Only the channel base is tested, so a build that defines it has to define the other three as
// well; the functions below use all four.
#define VANTEL_UPDATE_CHANNEL_BASE ""
#define VANTEL_UPDATE_INDEX_BASE ""
#define VANTEL_UPDATE_INDEX_REPO ""
#define VANTEL_UPDATE_INSTALL_BASE ""
#endif

namespace vantel::update {
namespace {

// The environment can replace an address only in a build with VANTEL_TEST_ADDRESSES; there an
// unset or empty variable leaves the built-in value in force.
std::string Setting(const char* test_name, std::string_view built) {
#ifdef VANTEL_TEST_ADDRESSES
  if (const char* v = std::getenv(test_name); v != nullptr && *v != '\0') return v;
#else
  (void)test_name;
#endif
  return std::string(built);
}

}  // namespace

std::string ChannelBase() { return Setting("VANTEL_TEST_UPDATE_CHANNEL_BASE", VANTEL_UPDATE_CHANNEL_BASE); }
std::string IndexBase() { return Setting("VANTEL_TEST_UPDATE_INDEX_BASE", VANTEL_UPDATE_INDEX_BASE); }
std::string IndexRepo() { return Setting("VANTEL_TEST_UPDATE_INDEX_REPO", VANTEL_UPDATE_INDEX_REPO); }
std::string InstallBase() { return Setting("VANTEL_TEST_UPDATE_INSTALL_BASE", VANTEL_UPDATE_INSTALL_BASE); }

// A test build allows background checks only while its channel address is replaced, which keeps
// them off the built-in one.
bool BackgroundChecksAllowed() {
#ifdef VANTEL_TEST_ADDRESSES
  const char* v = std::getenv("VANTEL_TEST_UPDATE_CHANNEL_BASE");
  return v != nullptr && *v != '\0';
#else
  return true;
#endif
}

// An address that cannot be split comes back whole instead of as an error.
std::string InstallHost() {
  base::Result<base::https::URLParts> u = base::https::SplitURL(InstallBase());
  return u.ok() ? u->Authority() : InstallBase();
}

}  // namespace vantel::update
