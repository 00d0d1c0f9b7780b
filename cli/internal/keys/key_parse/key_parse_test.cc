/*
 * Checks the sequence parsers, the character a key types, and the ArrowReader state machine. The
 * parser tests are tables of a sequence and its expected result, with nullopt for a refusal. The
 * reader tests feed bytes through FeedAll and compare one result for each byte, so they also pin
 * down at which byte a key is reported. The last tests cover the helpers that measure a sequence
 * after its ESC.
 */
#include "cli/internal/keys/key_parse/key_parse.h"

#include <gtest/gtest.h>

#include "cli/internal/keys/key_parse/arrow_reader.h"

namespace vantel::key_parse {
namespace key_parse_test {
namespace {

// Shows which fields are forgiving: a bad shifted part or an empty modifier falls back to its
// default, while a bad code, modifier or text part refuses the whole sequence.
TEST(ParseKittyCSIu, Cases) {
  struct Case {
    std::string_view seq;
    std::optional<ModKey> want;
  } cases[] = {
      {"\x1b[97u", ModKey{97, 1, 0}},
      {"\x1b[97;5u", ModKey{97, 5, 0}},
      {"\x1b[97:65;2u", ModKey{97, 2, 65}},
      {"\x1b[97;5:3u", ModKey{97, 5, 0}},     // the release event is ignored
      {"\x1b[97;;99u", ModKey{97, 1, 0}},     // empty modifier keeps 1, text 99 valid
      {"\x1b[97:xu", ModKey{97, 1, 0}},       // a bad shifted part does not fail
      {"\x1b[97;0u", ModKey{97, 0, 0}},
      {"\x1b[;5u", std::nullopt},
      {"\x1b[97;xu", std::nullopt},
      {"\x1b[97;1;97;1u", std::nullopt},      // four fields
      {"\x1b[97;1;97:u", std::nullopt},       // empty text part
      {"\x1b[u", std::nullopt},
      {"\x1b[97~", std::nullopt},
      {"\x1b[99999999999999999999u", std::nullopt},  // past int64
  };
  for (const Case& c : cases) EXPECT_EQ(ParseKittyCSIu(c.seq), c.want) << c.seq;
}

TEST(ParseXtermModKey, Cases) {
  EXPECT_EQ(ParseXtermModKey("\x1b[27;5;13~"), (ModKey{13, 5, 0}));
  EXPECT_EQ(ParseXtermModKey("\x1b[27;5~"), std::nullopt);
  // Both fields are required, so an empty modifier is refused here, though the kitty form accepts
  // one.
  EXPECT_EQ(ParseXtermModKey("\x1b[27;;13~"), std::nullopt);
  EXPECT_EQ(ParseXtermModKey("\x1b[27;5;13;1~"), std::nullopt);
  EXPECT_EQ(ParseXtermModKey("\x1b[28;5;13~"), std::nullopt);
}

// The modifier may be 0, "x" or empty and reads as 1 each time; the number before it has no such
// fallback, so ESC [ ~ is refused.
TEST(ParseXtermFnKeyMod, Cases) {
  struct Case {
    std::string_view seq;
    std::optional<FnKey> want;
  } cases[] = {
      {"\x1b[15~", FnKey{15, 1}},   {"\x1b[15;2~", FnKey{15, 2}},   {"\x1b[15;0~", FnKey{15, 1}},
      {"\x1b[3;x~", FnKey{3, 1}},   {"\x1b[3;~", FnKey{3, 1}},      {"\x1b[27;5;13~", std::nullopt},
      {"\x1b[1;2;3~", std::nullopt}, {"\x1b[~", std::nullopt},        {"\x1b[15u", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseXtermFnKeyMod(c.seq), c.want) << c.seq;
}

TEST(CSICursorMod, Cases) {
  EXPECT_EQ(CSICursorMod("\x1b[A"), 1);
  EXPECT_EQ(CSICursorMod("\x1b[1;5A"), 5);
  // A lone 5 is a parameter of the cursor key, not its modifier.
  EXPECT_EQ(CSICursorMod("\x1b[5A"), 1);
  // The semicolon announces a modifier, so an empty one is a failure and not the default 1.
  EXPECT_EQ(CSICursorMod("\x1b[1;A"), std::nullopt);
  // The final byte must be a capital letter, which '~' is not.
  EXPECT_EQ(CSICursorMod("\x1b[200~"), std::nullopt);
}

// Modifier values are 1 plus the bits: 5 is ctrl and 3 is alt, which type nothing, while 9 is
// super alone and still types 'a'. 0x110000 is the first value past Unicode.
TEST(ModKeyText, Cases) {
  struct Case {
    ModKey k;
    std::optional<char32_t> want;
  } cases[] = {
      {{'a', 1, 0}, U'a'},       {{'a', 2, 0}, U'A'},           {{'1', 2, 0}, U'!'},
      {{'a', 2, 196}, U'\u00c4'}, {{'a', 5, 0}, std::nullopt},   {{'a', 9, 0}, U'a'},
      {{0xE000, 1, 0}, std::nullopt}, {{0xF8FF, 1, 0}, std::nullopt}, {{'a', 3, 0}, std::nullopt},
      {{13, 1, 0}, std::nullopt}, {{127, 1, 0}, std::nullopt},   {{'`', 2, 0}, U'~'},
      {{U'é', 2, 0}, U'é'},       {{0x110000, 1, 0}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.k.Text(), c.want) << c.k.Code << "," << c.k.Mods;
}

// Takes the reader by reference, so a sequence can be split over several calls.
std::vector<int> FeedAll(ArrowReader& r, std::string_view bytes) {
  std::vector<int> out;
  for (unsigned char b : bytes) out.push_back(r.Feed(b));
  return out;
}

// Each list holds one result per byte, with 0 for a swallowed byte and 5 for an ordinary key. In
// the paste row the arrow inside the paste reports nothing and the x behind it is the first key.
// In the ESC [ M row the next three bytes, two of them ESC, are mouse data, so x is again an
// ordinary key.
TEST(ArrowReader, Results) {
  struct Case {
    std::string_view bytes;
    bool pageKeys;
    std::vector<int> want;
  } cases[] = {
      {"\x1b[A", false, {0, 0, 1}},
      {"\x1bOB", false, {0, 0, 2}},
      {"\x1b[C\x1b[D", false, {0, 0, 4, 0, 0, 3}},
      {"\x1b[5~", true, {0, 0, 0, 6}},
      {"\x1b[6~", true, {0, 0, 0, 7}},
      {"\x1b[5~", false, {0, 0, 0, 0}},
      {"\x1b[200~hi\x1b[A\x1b[201~x", false, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}},
      {"\x1b[M\x1b\x1b!x", false, {0, 0, 0, 0, 0, 0, 5}},
      {"\x1b]0;t\x07q", false, {0, 0, 0, 0, 0, 0, 5}},
      {"\x1b]0;t\x1b\\q", false, {0, 0, 0, 0, 0, 0, 0, 5}},
      {"\x1bx", false, {0, 5}},
      {"\x1b[1;5A", false, {0, 0, 0, 0, 0, 0}},  // modified arrows are swallowed
      {"ab", false, {5, 5}},
  };
  for (const Case& c : cases) {
    // A new reader for each row, so no state leaks from one into the next.
    ArrowReader r;
    r.HasPageKeys = c.pageKeys;
    EXPECT_EQ(FeedAll(r, c.bytes), c.want) << c.bytes;
    // Every row ends in ground state, even where nothing was reported.
    EXPECT_FALSE(r.InSequence()) << c.bytes;
  }
}

TEST(ArrowReader, Queries) {
  ArrowReader r;
  r.Feed(0x1B);
  EXPECT_TRUE(r.InSequence());
  r.Feed('[');
  r.Feed('M');
  EXPECT_TRUE(r.InSequence());
  // The three data bytes of the mouse report; the sequence ends with the last of them.
  for (int i = 0; i < 3; ++i) r.Feed('!');
  EXPECT_FALSE(r.InSequence());
  FeedAll(r, "\x1b[200~");
  EXPECT_TRUE(r.Pasting());
  EXPECT_TRUE(r.InPasteText());
  // An ESC inside a paste may begin the end marker, so the reader is still pasting but no longer
  // in its text.
  r.Feed(0x1B);
  EXPECT_FALSE(r.InPasteText());
  // Completes the marker that the ESC above began.
  FeedAll(r, "[201~");
  EXPECT_FALSE(r.Pasting());
}

TEST(ArrowReader, LongParametersAreTruncated) {
  ArrowReader r;
  r.HasPageKeys = true;
  // 40 digits against a buffer of 16: the surplus is dropped, and '~' still ends the sequence.
  std::string seq = "\x1b[" + std::string(40, '1') + "~";
  std::vector<int> got = FeedAll(r, seq);
  EXPECT_EQ(got.back(), 0);
  EXPECT_FALSE(r.InSequence());
  // The parameter length starts again at each '[', so the long sequence does not spoil the next.
  EXPECT_EQ(FeedAll(r, "\x1b[5~").back(), 6);
}

}  // namespace
}  // namespace key_parse_test
}  // namespace vantel::key_parse

namespace vantel::key_parse {
namespace key_parse_test {
namespace {

TEST(SequenceIntroducers, OnlyTheBytesThatOpenASequence) {
  for (unsigned char b : std::string_view("[OPX]^_")) EXPECT_TRUE(IsSequenceIntroducer(b)) << b;
  // Another ESC is no introducer either, so of two in a row the first is a key by itself.
  for (unsigned char b : std::string_view("aA1 \x1b\r~")) EXPECT_FALSE(IsSequenceIntroducer(b)) << b;
}

// Lengths count from the '[' and leave out the ESC: "[1;5Ax" gives 5, without the x. 0 stands both
// for an unfinished sequence and for text that is no CSI.
TEST(SequenceIntroducers, CSIAndSS3Lengths) {
  EXPECT_EQ(ScanCSILen("[A"), 2u);
  EXPECT_EQ(ScanCSILen("[1;5Ax"), 5u);
  EXPECT_EQ(ScanCSILen("[200~rest"), 5u);
  EXPECT_EQ(ScanCSILen("[12"), 0u);
  EXPECT_EQ(ScanCSILen("A"), 0u);
  EXPECT_EQ(ScanCSILen(""), 0u);
  EXPECT_TRUE(IsSS3Sequence("OP"));
  EXPECT_TRUE(IsSS3Sequence("OAx"));
  EXPECT_FALSE(IsSS3Sequence("O"));
  EXPECT_FALSE(IsSS3Sequence("O1"));
  EXPECT_FALSE(IsSS3Sequence("[A"));
}

}  // namespace
}  // namespace key_parse_test
}  // namespace vantel::key_parse
