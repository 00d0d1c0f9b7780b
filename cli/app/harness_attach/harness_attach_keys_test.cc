// The detach key's names and the scanner's cuts of typed chunks.
#include "cli/app/harness_attach/harness_attach_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantel::app::harness_attach {
namespace harness_attach_keys_test {
namespace {

using namespace std::string_literals;

// Checks the accepted bytes and the whole text of each refusal, since that text is what the person
// sees.
TEST(HarnessDetachKey, NamesGiveOneCtrlLetterByteOrSayWhyNot) {
  struct Case {
    std::string name;
    int byte;           // -1: refused
    std::string error;  // the refusal
  };
  // The refusals are of three kinds: one byte outside 1 to 26 (ctrl-space, esc, backspace),
  // several bytes (opt-a and up), and an unknown name. Case counts in names: ctrl-q is one and
  // ctrl-Q is not.
  const Case cases[] = {
      {"ctrl-a", 1, ""},
      {"ctrl-q", 17, ""},
      {"ctrl-z", 26, ""},
      {"enter", 13, ""},
      {"tab", 9, ""},
      {"ctrl-space", -1,
       "--detach-key \"ctrl-space\" has no ctrl-letter chord; the detach key is one of ctrl-a..ctrl-z"},
      {"esc", -1, "--detach-key \"esc\" has no ctrl-letter chord; the detach key is one of ctrl-a..ctrl-z"},
      {"backspace", -1,
       "--detach-key \"backspace\" has no ctrl-letter chord; the detach key is one of ctrl-a..ctrl-z"},
      {"opt-a", -1, "--detach-key \"opt-a\" is 2 bytes; the detach key is one byte"},
      {"up", -1, "--detach-key \"up\" is 3 bytes; the detach key is one byte"},
      {"ctrl-Q", -1,
       "--detach-key \"ctrl-Q\" is not a key name (enter tab esc up down left right backspace, ctrl-a..ctrl-z "
       "ctrl-space ctrl-@ ctrl-[ ctrl-\\ ctrl-] ctrl-^ ctrl-_, opt-<key or char> (Esc prefix; opt-space, "
       "opt-comma))"},
  };
  for (const Case& c : cases) {
    base::Result<unsigned char> got = HarnessDetachKey(c.name);
    if (c.byte >= 0) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
      EXPECT_EQ(*got, c.byte) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().Text(), c.error);
    }
  }
}

TEST(AttachKeys, ScansChunksForTheDetachKeyAndTheTakeChord) {
  // The two lengths lie on either side of kMaxHeldSequence: 2 + 31 is 33, over the limit of 32,
  // and passes; 2 + 30 is 32 and is still held.
  const std::string csi33 = "\x1b[" + std::string(31, '0');  // 33 bytes, no final byte
  const std::string csi32 = "\x1b[" + std::string(30, '0');  // 32 bytes, no final byte
  struct Case {
    std::string what;
    unsigned char detach;
    std::vector<std::string> chunks;  // scanned in order; the last one's result is checked
    std::string pass;
    bool detached;
    bool take;
    std::string held;
  };
  // In the escape forms 113 is "q" and 116 is "t", and the modifier number is 1 plus its bits:
  // Ctrl is 4, giving 5, and Shift adds 1, giving 6. In the broken sequence the scan passes the
  // three bytes before the detach byte, then detaches on it and drops the "z". The literal before
  // "cd" is split because a hex escape would otherwise take those letters as digits.
  const Case cases[] = {
      {"plain bytes", 17, {"ls\r"}, "ls\r", false, false, ""},
      {"the detach key alone", 17, {"\x11"}, "", true, false, ""},
      {"mid-chunk: the bytes before go, those after are dropped", 17, {"ab\x11" "cd"}, "ab", true, false, ""},
      {"an arrow passes unchanged", 17, {"\x1b[A"}, "\x1b[A", false, false, ""},
      {"a sequence split over two chunks passes whole with the second", 17, {"x\x1b[1;", "5A"}, "\x1b[1;5A", false,
       false, ""},
      {"the first half waits", 17, {"x\x1b[1;"}, "x", false, false, "\x1b[1;"},
      {"a lone escape at the end passes at once", 17, {"\x1b"}, "\x1b", false, false, ""},
      {"33 bytes without a final byte pass at once", 17, {csi33}, csi33, false, false, ""},
      {"32 bytes without a final byte wait", 17, {csi32}, "", false, false, csi32},
      {"a control byte breaks a sequence off, and a detach byte there detaches", 17, {"\x1b[1\x11z"}, "\x1b[1", true,
       false, ""},
      {"kitty Ctrl+Q detaches", 17, {"a\x1b[113;5u"}, "a", true, false, ""},
      {"kitty Ctrl+Shift+q detaches", 17, {"\x1b[113;6u"}, "", true, false, ""},
      {"modifyOtherKeys Ctrl+Q detaches", 17, {"\x1b[27;5;113~"}, "", true, false, ""},
      {"kitty q without Ctrl is plain", 17, {"\x1b[113u"}, "\x1b[113u", false, false, ""},
      {"Ctrl+T as a byte is take", 17, {"\x14"}, "\x14", false, true, ""},
      {"kitty Ctrl+T is take", 17, {"\x1b[116;5u"}, "\x1b[116;5u", false, true, ""},
      {"modifyOtherKeys Ctrl+T is take", 17, {"\x1b[27;5;116~"}, "\x1b[27;5;116~", false, true, ""},
      {"ctrl-t as the detach key: the byte detaches", 20, {"\x14"}, "", true, false, ""},
      {"ctrl-t as the detach key: the chord detaches", 20, {"\x1b[116;5u"}, "", true, false, ""},
      {"ctrl-a as the detach key leaves Ctrl+Q plain", 1, {"\x11"}, "\x11", false, false, ""},
  };
  for (const Case& c : cases) {
    // A new scanner for each case, so that held bytes cannot leak from one case into the next.
    AttachKeys keys(c.detach);
    AttachKeys::Scan got;
    // Only the last result is kept. In the split case the "x" went out with the first chunk, so
    // the expected bytes hold the arrow sequence alone.
    for (const std::string& chunk : c.chunks) got = keys.ScanChunk(chunk);
    EXPECT_EQ(got.pass, c.pass) << c.what;
    EXPECT_EQ(got.detach, c.detached) << c.what;
    EXPECT_EQ(got.take, c.take) << c.what;
    // After a detach nothing may be held, even though bytes after the key were dropped.
    EXPECT_EQ(keys.held(), c.held) << c.what;
  }
}

}  // namespace
}  // namespace harness_attach_keys_test
}  // namespace vantel::app::harness_attach
