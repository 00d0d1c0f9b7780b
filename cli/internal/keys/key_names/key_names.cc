/*
 * Turns a key name into the bytes a terminal sends for it. KeyBytes takes off an "opt-" prefix and
 * gives the rest to PlainKeyBytes, which tries the fixed table and then the "ctrl-" names. The
 * prefix comes back as an ESC in front of the result.
 */
#include "cli/internal/keys/key_names/key_names.h"

#include <utility>

namespace vantel::key_names {
namespace {

std::optional<std::string> NamedKey(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> kNamed[] = {
      {"enter", "\r"},      {"tab", "\t"},        {"esc", "\x1b"},      {"up", "\x1b[A"},
      {"down", "\x1b[B"},   {"right", "\x1b[C"},  {"left", "\x1b[D"},   {"backspace", "\x7f"},
  };
  for (const auto& [n, b] : kNamed) {
    if (n == name) return std::string(b);
  }
  return std::nullopt;
}

std::optional<std::string> CtrlKey(std::string_view after) {
  // 'a' is 97, so ctrl-a gives 1 and ctrl-z gives 26.
  if (after.size() == 1 && after[0] >= 'a' && after[0] <= 'z') return std::string(1, char(after[0] - 96));
  static const std::pair<std::string_view, char> kCtrl[] = {
      {"space", 0x00}, {"@", 0x00}, {"[", 0x1b}, {"\\", 0x1c}, {"]", 0x1d}, {"^", 0x1e}, {"_", 0x1f},
  };
  for (const auto& [n, b] : kCtrl) {
    // The count form of the constructor keeps the zero byte of ctrl-space as a string of length 1.
    if (n == after) return std::string(1, b);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> PlainKeyBytes(std::string_view name) {
  if (std::optional<std::string> b = NamedKey(name)) return b;
  if (name.size() >= 5 && name.substr(0, 5) == "ctrl-") return CtrlKey(name.substr(5));
  return std::nullopt;
}

std::optional<std::string> KeyBytes(std::string_view name) {
  const bool opt = name.size() >= 4 && name.substr(0, 4) == "opt-";
  std::string_view rest = opt ? name.substr(4) : name;
  std::optional<std::string> found = PlainKeyBytes(rest);
  // Single characters count only behind "opt-": "opt-b" gives ESC b, while a bare "b" stays no
  // key.
  if (!found && opt) {
    if (rest == "space") {
      found = " ";
    } else if (rest == "comma") {
      found = ",";
    } else if (rest.size() == 1 && rest[0] >= 0x21 && rest[0] <= 0x7e && rest[0] != ',') {
      found = std::string(rest);
    }
  }
  if (!found) return std::nullopt;
  return opt ? "\x1b" + *found : *found;
}

}  // namespace vantel::key_names
