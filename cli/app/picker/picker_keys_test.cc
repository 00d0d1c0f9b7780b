#include "cli/app/picker/picker_keys.h"

#include <gtest/gtest.h>

#include <string>

namespace vantel::app::picker {
namespace picker_keys_test {
namespace {

// An Esc is bare when nothing already received starts a sequence after it.
TEST(PickerKeys, BareEscape) {
  struct Case {
    std::string before;   // fed to the reader first
    std::string pending;  // received after the Esc
    bool bare;
  };
  const Case cases[] = {
      {"", "", true},        {"", "q", true},       {"", "[A", false},   {"", "O", false},
      {"", "P", false},      {"", "X", false},      {"", "]", false},    {"", "^", false},
      {"", "_", false},      {"\x1b", "", false},   {"\x1b[", "", false},
      // Inside a bracketed paste an Esc is the paste's.
      {"\x1b[200~", "", false},
  };
  for (const Case& c : cases) {
    key_parse::ArrowReader r;
    for (unsigned char b : c.before) r.Feed(b);
    EXPECT_EQ(IsBareEsc(r, c.pending), c.bare) << "before " << c.before.size() << " bytes, pending " << c.pending;
  }
}

TEST(PickerKeys, PinNoticeShowsEightCharactersOfTheSid) {
  vantel::picker::Entry with_sid{.local_id = "0a0a"};
  with_sid.pty.sid = "abcdefghijk";
  EXPECT_EQ(PinNotice(true, with_sid), "pinned abcdefgh");
  EXPECT_EQ(PinNotice(false, with_sid), "unpinned abcdefgh");
  const vantel::picker::Entry record_only{.local_id = "0a0a"};
  EXPECT_EQ(PinNotice(true, record_only), "pinned 0a0a");
}

}  // namespace
}  // namespace picker_keys_test
}  // namespace vantel::app::picker
