#include "cli/internal/harnesses/skill/skill_harness.h"

#include <array>
#include <cstdlib>

#include "base/files.h"

namespace vantel::skill {
namespace {

constexpr std::array<Harness, 5> kHarnesses = {{
    {"claude", "CLAUDE_CONFIG_DIR", ".claude"},
    {"codex", "CODEX_HOME", ".codex"},
    {"grok", "GROK_HOME", ".grok"},
    {"cursor", "", ".cursor"},
    {"opencode", "OPENCODE_CONFIG_DIR", ".config/opencode"},
}};

std::string Getenv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v != nullptr ? std::string(v) : std::string();
}

}  // namespace

std::string Harness::Dir() const {
  if (!env.empty()) {
    std::string v = Getenv(env);
    if (!v.empty()) return v;
  }
  const std::string home_dir = Getenv("HOME");
  if (home_dir.empty()) return {};
  return base::filepath::Join(home_dir, home);
}

bool Harness::Usable() const {
  const std::string d = Dir();
  return !d.empty() && d.front() == '/';
}

bool Harness::Exists() const {
  if (!Usable()) return false;
  base::Result<base::FileInfo> st = base::Stat(Dir());
  return st.ok() && st->exists && st->is_dir;
}

std::span<const Harness> Harnesses() { return kHarnesses; }

const Harness* FindHarness(std::string_view id) {
  for (const Harness& h : kHarnesses) {
    if (h.id == id) return &h;
  }
  return nullptr;
}

std::string HarnessIDs() {
  std::string out;
  for (const Harness& h : kHarnesses) {
    if (!out.empty()) out += ", ";
    out += h.id;
  }
  return out;
}

}  // namespace vantel::skill
