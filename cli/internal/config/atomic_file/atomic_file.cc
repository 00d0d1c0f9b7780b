#include "cli/internal/config/atomic_file/atomic_file.h"

#include "base/files.h"

namespace vantel::atomic_file {

base::Error write(const std::string& path, std::string_view bytes, bool durable) {
  base::AtomicWriteOptions opts;
  opts.mode = 0600;
  opts.sync = durable;
  opts.temp_pattern = ".tmp-*";
  return base::WriteFileAtomic(path, bytes, opts);
}

}  // namespace vantel::atomic_file
