// The catalog base address, a build setting (VANTEL_CATALOG_BASE); alone in
// its file so that only this file is compiled again when it changes.
#include <cstdlib>

#include "core/extension/catalog.h"

#ifndef VANTEL_CATALOG_BASE
#define VANTEL_CATALOG_BASE ""
#endif

namespace vantel::extension {

const std::string_view kCatalogBaseSetting = VANTEL_CATALOG_BASE;

std::string CatalogBase() {
#ifdef VANTEL_TEST_ADDRESSES
  if (const char* v = std::getenv("VANTEL_TEST_CATALOG_BASE"); v != nullptr && *v != '\0') return v;
#endif
  return std::string(kCatalogBaseSetting);
}

}  // namespace vantel::extension
