# The release's settings, kept together: the extension release key, the
# developer team Mach-O payloads must be signed by, and the catalog base
# address (which the help pages print without its scheme). A release build
# sets them; the defaults are a test build's.
#
# VANTEL_TEST_ADDRESSES (scripts/test sets it) builds a test program, in which
# the environment may replace an address (VANTEL_TEST_CATALOG_BASE) or quicken
# the ACP view's tick (VANTEL_TEST_ACP_TICK_MS); in no build does the
# environment change the trusted key or skip a check.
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
# address, the release tag and the font's path (cli/internal/font_pin). In a
# test build VANTEL_TEST_FONT_BASE may replace it, and VANTEL_TEST_FONT_PIN
# may name a file whose text replaces the whole pin.
set(VANTEL_FONT_BASE "https://get.vantel.dev/fonts/" CACHE STRING
  "The pinned font files' download location, ending in /")
if(NOT VANTEL_FONT_BASE MATCHES "^https://[^/?#]+(/[^?# ]*)?/$")
  message(FATAL_ERROR "VANTEL_FONT_BASE must be an https:// address ending in /: ${VANTEL_FONT_BASE}")
endif()
