// A temporary HOME with the configuration and state folders inside it, for
// the tests of what pastes write under the client's folders.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/files.h"
#include "base/testing.h"

namespace vantel::paste_rules::testing {

class PasteHome : public ::testing::Test {
 protected:
  PasteHome()
      : home_("HOME", dir_.path()),
        cfg_("XDG_CONFIG_HOME", dir_.Join("cfg")),
        state_("XDG_STATE_HOME", dir_.Join("state")) {}
  std::string Home() const { return dir_.path(); }
  // A one-byte file at path, its folders made.
  static void File(const std::string& path) {
    ASSERT_FALSE(base::MkdirAll(base::filepath::Dir(path)));
    ASSERT_FALSE(base::WriteFile(path, "x"));
  }

  vantel::testing::TempDir dir_;
  vantel::testing::ScopedEnv home_, cfg_, state_;
};

}  // namespace vantel::paste_rules::testing
