// Fuzzes the reader of the program's ssh configuration file: any file either
// fails to read with an error or gives its stanzas, each of which can be
// shown. The reader only reads from a path, so each input is handed to it as
// the path of an in-memory file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/internal/config/ssh_config/ssh_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = ::memfd_create("ssh_config_fuzz", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ::ftruncate(fd, 0) != 0) std::abort();
  std::size_t at = 0;
  while (at < size) {
    const ssize_t n = ::pwrite(fd, data + at, size - at, static_cast<off_t>(at));
    if (n <= 0) std::abort();
    at += static_cast<std::size_t>(n);
  }
  auto stanzas = vantel::ssh_config::Load(path);
  if (!stanzas.ok()) return 0;
  for (const vantel::ssh_config::Stanza& s : *stanzas) {
    (void)vantel::ssh_config::Display(s);
    if (!s.Wildcard && s.Alias.empty()) std::abort();  // a plain stanza has its one name
  }
  return 0;
}
