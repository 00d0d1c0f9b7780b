/*
 * Takes the view name out of a socket path by looking at the text alone, and answers every
 * mismatch with an empty string.
 */
#include "cli/internal/trell/trell_client/hop_view.h"

#include <algorithm>

namespace vantel::trell_client {

std::string HopView(std::string_view server) {
  if (server.empty() || server.ends_with('/')) return {};
  const std::size_t slash = server.rfind('/');
  if (slash == std::string_view::npos) return {};
  const std::string_view file = server.substr(slash + 1);
  std::string_view parent = server.substr(0, slash);
  const std::size_t pslash = parent.rfind('/');
  // Without another slash the parent is already the bare folder name, as in "trell-views/a.sock".
  if (pslash != std::string_view::npos) parent = parent.substr(pslash + 1);
  if (parent != "trell-views" || !file.ends_with(".sock")) return {};
  // Drops the five characters of ".sock"; a file named just that leaves an empty name.
  const std::string_view name = file.substr(0, file.size() - 5);
  if (name.empty() || name.size() > 64) return {};
  const bool ok = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
  return ok ? std::string(name) : std::string();
}

}  // namespace vantel::trell_client
