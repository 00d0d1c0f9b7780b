// The download location setting (VANTEL_FONT_BASE); alone in its file so
// that only this file is compiled again when it changes.
#include <cstdlib>

#include "cli/internal/config/font_pin/font_pin.h"

#ifndef VANTEL_FONT_BASE
#define VANTEL_FONT_BASE ""
#endif

namespace vantel::font_pin {

std::string FontBase() {
#ifdef VANTEL_TEST_ADDRESSES
  if (const char* v = std::getenv("VANTEL_TEST_FONT_BASE"); v != nullptr && *v != '\0') return v;
#endif
  return VANTEL_FONT_BASE;
}

bool FontHostGiven() {
#ifdef VANTEL_TEST_ADDRESSES
  for (const char* name : {"VANTEL_TEST_FONT_BASE", "VANTEL_TEST_FONT_PIN"}) {
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') return true;
  }
  return false;
#else
  return true;
#endif
}

}  // namespace vantel::font_pin
