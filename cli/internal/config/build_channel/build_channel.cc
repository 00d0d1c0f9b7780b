#include "cli/internal/config/build_channel/build_channel.h"

#include <cstdlib>

#include "base/files.h"

#ifndef VANTEL_BUILD_CHANNEL
#define VANTEL_BUILD_CHANNEL "production"
#endif

namespace vantel::build_channel {
namespace {

std::string_view Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

}  // namespace

std::string_view Text() { return VANTEL_BUILD_CHANNEL; }

const channel::Names& Names() { return channel::NamesFor(Text()); }

std::string UserDirFor(const channel::Names& names) {
  std::string_view home = Env("HOME");
  if (!home.empty()) return base::filepath::Join(home, names.UserDir);
  std::string_view tmp = Env("TMPDIR");
  if (tmp.empty()) tmp = "/tmp";
  std::string_view dir = names.UserDir;
  if (!dir.empty() && dir.front() == '.') dir.remove_prefix(1);
  return base::filepath::Join(tmp, dir);
}

std::string UserDir() { return UserDirFor(Names()); }

std::string StateNameFor(std::string_view channel_text, std::string_view name) {
  if (channel_text != channel::kBetaText) return std::string(name);
  // The extension starts at the last dot of the last path element; a name
  // that is all extension (".tmp") has none.
  std::size_t slash = name.rfind('/');
  std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < start || dot == 0) {
    return std::string(name) + ".beta";
  }
  std::string out(name.substr(0, dot));
  out += ".beta";
  out += name.substr(dot);
  return out;
}

std::string StateName(std::string_view name) { return StateNameFor(Text(), name); }

std::string StateFile(std::string_view name) { return base::filepath::Join(UserDir(), StateName(name)); }

}  // namespace vantel::build_channel
