# The release's settings, kept together: the extension release key, the
# developer team Mach-O payloads must be signed by, and the catalog base
# address (which the help pages print without its scheme). A release build
# sets them; the defaults are a test build's.
#
# VANTEL_TEST_ADDRESSES (scripts/test sets it) builds a test program, in which
# the environment may replace an address (VANTEL_TEST_CATALOG_BASE) or quicken
# the ACP view's tick (VANTEL_TEST_ACP_TICK_MS) or shorten the lost-write band
# (VANTEL_TEST_LOST_BAND_MS); in no build does the environment change the
# trusted key or skip a check.
set(VANTEL_EXTENSION_RELEASE_KEY "" CACHE STRING
  "The extension release key: a minisign public key text; empty: a test pair made at configure time")
set(VANTEL_CODESIGN_TEAM "0000000000" CACHE STRING "The developer team id Mach-O payloads must be signed by")
set(VANTEL_CATALOG_BASE "https://get.vantel.dev" CACHE STRING
  "The catalog base address: serves /extensions/<channel>.json and the packages the lists name")
option(VANTEL_TEST_ADDRESSES "A test build: the environment may replace the catalog base address" OFF)
if(NOT VANTEL_CATALOG_BASE MATCHES "^https://[^/?#]+(/[^?#]*)?$")
  message(FATAL_ERROR "VANTEL_CATALOG_BASE must be an https:// address: ${VANTEL_CATALOG_BASE}")
endif()
string(REGEX REPLACE "^https://" "" VANTEL_CATALOG_HOST "${VANTEL_CATALOG_BASE}")

# The pinned font's download location: each font file is fetched from this
# address, the release tag and the font's path (cli/internal/config/font_pin). In a
# test build VANTEL_TEST_FONT_BASE may replace it, and VANTEL_TEST_FONT_PIN
# may name a file whose text replaces the whole pin.
set(VANTEL_FONT_BASE "https://get.vantel.dev/fonts/" CACHE STRING
  "The pinned font files' download location, ending in /")
if(NOT VANTEL_FONT_BASE MATCHES "^https://[^/?#]+(/[^?# ]*)?/$")
  message(FATAL_ERROR "VANTEL_FONT_BASE must be an https:// address ending in /: ${VANTEL_FONT_BASE}")
endif()

# The self-update's addresses: the release channel (its manifests), the
# release index used when the channel is down (its API base and
# owner/repository) and the install scripts' base, whose host the help names
# (VANTEL_RELEASE_HOST). A test build may replace each from the environment
# (VANTEL_TEST_UPDATE_CHANNEL_BASE, VANTEL_TEST_UPDATE_INDEX_BASE,
# VANTEL_TEST_UPDATE_INDEX_REPO, VANTEL_TEST_UPDATE_INSTALL_BASE).
set(VANTEL_UPDATE_CHANNEL_BASE "https://get.vantel.dev" CACHE STRING
  "The release channel base: serves <component>/latest.json and <component>/beta/latest.json")
set(VANTEL_UPDATE_INDEX_BASE "https://api.github.com" CACHE STRING "The release index's API base address")
set(VANTEL_UPDATE_INDEX_REPO "vantel-dev/vantel" CACHE STRING "The release index's owner/repository")
set(VANTEL_UPDATE_INSTALL_BASE "https://get.vantel.dev" CACHE STRING
  "The install scripts' base: serves <component>/install.sh, install.beta.sh and their .minisig")
foreach(setting VANTEL_UPDATE_CHANNEL_BASE VANTEL_UPDATE_INDEX_BASE VANTEL_UPDATE_INSTALL_BASE)
  if(NOT ${setting} MATCHES "^https://[^/?#]+(/[^?#]*[^/?#])?$")
    message(FATAL_ERROR "${setting} must be an https:// address without a trailing slash: ${${setting}}")
  endif()
endforeach()
if(NOT VANTEL_UPDATE_INDEX_REPO MATCHES "^[A-Za-z0-9._-]+/[A-Za-z0-9._-]+$")
  message(FATAL_ERROR "VANTEL_UPDATE_INDEX_REPO must be owner/repository: ${VANTEL_UPDATE_INDEX_REPO}")
endif()
string(REGEX REPLACE "^https://([^/?#]+).*$" "\\1" VANTEL_RELEASE_HOST "${VANTEL_UPDATE_INSTALL_BASE}")
