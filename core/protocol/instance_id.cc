#include "core/protocol/instance_id.h"

#include "base/files.h"

namespace vantel::protocol::instance_id {

bool Valid(std::string_view id) {
  if (id.empty() || id.size() > kMaxLen || id == "." || id == ".." || id.front() == '.') return false;
  for (char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return base::filepath::Base(id) == id;
}

}  // namespace vantel::protocol::instance_id
