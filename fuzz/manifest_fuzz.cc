// Fuzzes the extension manifest parser: any bytes give either a manifest
// or exactly one manifest error whose text is its field and code; a manifest
// that parses names only safe payload paths, each once, and its commands keep
// the parser's promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "core/extension/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace ext = vantel::extension;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vantel::base::Result<ext::Manifest> m = ext::Parse(text);
  if (!m.ok()) {
    const ext::ManifestError* e = vantel::base::As<ext::ManifestError>(m.error());
    // The field may be empty: a top-level member named "" is reported by its name.
    if (e == nullptr || e->code.empty()) std::abort();
    if (m.error().Text() != e->field + ": " + e->code || !m.error().Causes().empty()) std::abort();
    return 0;
  }
  std::set<std::string> seen;
  for (const std::string& p : m->Payload()) {
    if (!ext::IsSafePath(p) || !seen.insert(p).second) std::abort();
  }
  if (m->api != 0 && m->api != 1) std::abort();
  for (const ext::Command& c : m->commands) {
    if (c.path.empty() || c.path.size() > 3 || c.run.empty() || c.summary.empty()) std::abort();
    for (const ext::Flag& f : c.flags) {
      if (f.name == "h" || f.name == "help") std::abort();
    }
  }
  return 0;
}
