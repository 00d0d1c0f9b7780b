// The bytes of every key name, and the names that are none.
#include "cli/internal/keys/key_names/key_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantel::key_names {
namespace key_names_test {
namespace {

TEST(SendKeys, NamesDecode) {
  struct Case {
    std::string name;
    std::optional<std::string> bytes;
  };
  const std::vector<Case> cases = {
      {"enter", "\r"},          {"tab", "\t"},           {"esc", "\x1b"},           {"up", "\x1b[A"},
      {"down", "\x1b[B"},       {"right", "\x1b[C"},     {"left", "\x1b[D"},        {"backspace", "\x7f"},
      {"ctrl-a", "\x01"},       {"ctrl-z", "\x1a"},      {"ctrl-space", std::string(1, '\0')},
      {"ctrl-@", std::string(1, '\0')},                  {"ctrl-[", "\x1b"},        {"ctrl-\\", "\x1c"},
      {"ctrl-]", "\x1d"},       {"ctrl-^", "\x1e"},      {"ctrl-_", "\x1f"},        {"opt-up", "\x1b\x1b[A"},
      {"opt-ctrl-a", "\x1b\x01"}, {"opt-B", "\x1b" "B"}, {"opt-b", "\x1b" "b"},     {"opt-space", "\x1b "},
      {"opt-comma", "\x1b,"},   {"opt-~", "\x1b~"},
      // Not key names: case is kept, space and comma only behind opt-.
      {"ctrl-A", std::nullopt}, {"Enter", std::nullopt}, {"space", std::nullopt},  {"comma", std::nullopt},
      {"opt-", std::nullopt},   {"opt-,", std::nullopt}, {"ctrl-", std::nullopt},  {"ctrl-ab", std::nullopt},
      {"", std::nullopt},       {"opt-é", std::nullopt}, {"x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyBytes(c.name), c.bytes) << c.name;
}

}  // namespace
}  // namespace key_names_test
}  // namespace vantel::key_names
