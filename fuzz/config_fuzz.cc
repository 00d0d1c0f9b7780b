// Fuzzes the client configuration reader: any file either fails to load with
// an error or loads (hand-edited entries held back with a warning, the
// migrations and repairs run), answers lookups, and writes out a text that
// loads again. The reader only reads from a path, so each input is handed to
// it as the path of an in-memory file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/client_config/save.h"

namespace {

namespace cc = vantel::client_config;

// The one in-memory file the inputs go through, and its path.
struct MemFile {
  int fd = ::memfd_create("config_fuzz", MFD_CLOEXEC);
  std::string path = "/proc/self/fd/" + std::to_string(fd);
};

void Fill(int fd, std::string_view text) {
  if (::ftruncate(fd, 0) != 0) std::abort();
  std::size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = ::pwrite(fd, text.data() + at, text.size() - at, static_cast<off_t>(at));
    if (n <= 0) std::abort();
    at += static_cast<std::size_t>(n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Warnings about held-back entries are not the fuzzer's output.
  cc::ScopedRefusalReporter quiet([](std::string_view) {});
  static const MemFile file;
  if (file.fd < 0) std::abort();
  Fill(file.fd, text);
  cc::Config cfg;
  if (cc::LoadFromWithEnv(file.path, "fuzzer", cfg)) return 0;
  for (const cc::BoxPref* box : cfg.Boxes()) {
    (void)cfg.BoxFor(box->ID);
    (void)box->DisplayName();
  }
  (void)cfg.BoxFor("local");
  for (const auto& [key, entry] : cfg.Gateways) (void)cfg.BoxFor(key);
  // What a save would write reads back.
  auto encoded = cfg.MarshalJSON();
  if (!encoded.ok()) std::abort();
  Fill(file.fd, *encoded);
  cc::Config again;
  if (cc::LoadFromWithEnv(file.path, "fuzzer", again)) std::abort();
  return 0;
}
