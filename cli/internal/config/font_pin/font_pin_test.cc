/*
 * Checks Parse on pin texts built in memory, and PinText by parsing what it gives for the build's
 * own download location. Good() is the valid text that most refusal cases alter in one spot, so
 * the expected reason points at that spot alone. The refusal table compares the complete error
 * text, which makes the wording and the line numbers part of what is tested. The last test ties
 * names, digests and URLs to fixed values, so a change of the pinned font has to be made there
 * too.
 */
#include "cli/internal/config/font_pin/font_pin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/strings.h"

namespace vantel::font_pin {
namespace font_pin_test {
namespace {

// Has the length and letter case that Parse accepts; it is made-up text and not the digest of any
// content.
const std::string kDigest(64, 'a');

// The LF belongs to the record, since a text whose last line lacks it is refused.
std::string FileLine(const std::string& name) { return "file " + name + " " + kDigest + " https://h/" + name + "\n"; }

// A valid pin of five files a.ttf … e.ttf.
std::string Good() {
  std::string t = "version v1\n";
  for (const char* n : {"a.ttf", "b.ttf", "c.ttf", "d.ttf", "e.ttf"}) t += FileLine(n);
  return t;
}

// The good pin with its second line (the first file record) replaced.
std::string WithFirstFile(const std::string& line) {
  std::string t = Good();
  // In Good() the first LF is at offset 10, so a is 11, the start of the a.ttf record, and b is
  // the start of the b.ttf record. The replacement must bring its own LF, or it would run into the
  // b.ttf record.
  const std::size_t a = t.find('\n') + 1;
  const std::size_t b = t.find('\n', a) + 1;
  return t.substr(0, a) + line + t.substr(b);
}

TEST(FontPin, MalformedPinsAreRefusedWithTheirReason) {
  struct Case {
    const char* name;
    std::string text;
    std::string why;  // after "font_pin: malformed pin: "
  };
  std::string crlf = Good();
  // Inserting at the index of the LF puts the CR in front of it. One such line is enough for a
  // refusal, though the other lines end in a bare LF.
  crlf.insert(crlf.find('\n'), "\r");
  std::string no_lf = Good();
  no_lf.pop_back();
  std::string blank = Good();
  blank.insert(blank.find('\n') + 1, "\n");
  // Several texts break more than one rule and so fix the order of the checks: "x\r" also lacks a
  // final LF, and "sum x\n" also has no version record, yet the CR and the bad line are reported.
  // With the name left out, the two spaces enclose an empty name, so the name rule answers and not
  // the record's form.
  const std::vector<Case> cases = {
      {"CR anywhere, before any other look", "x\r", "CR line ends, want LF"},
      {"CRLF line ends", crlf, "CR line ends, want LF"},
      {"the last record without its LF", no_lf, "the last line has no LF"},
      {"empty text", "", "the last line has no LF"},
      {"a blank line", blank, "line 2: not a version or file record"},
      {"another record kind", "sum x\n", "line 1: not a version or file record"},
      {"a version without its tag", "version \n", "line 1: a version record is 'version <tag>'"},
      {"a version with two tags", "version a b\n", "line 1: a version record is 'version <tag>'"},
      {"two spaces before the digest", WithFirstFile("file a.ttf  " + kDigest + " https://h/a\n"),
       "line 2: a file record is 'file <name> <sha256> <url>'"},
      {"the name left out", WithFirstFile("file  " + kDigest + " https://h/a\n"),
       "line 2: the file name is not a plain file name"},
      {"a name with a leading dot", WithFirstFile("file .a " + kDigest + " https://h/a\n"),
       "line 2: the file name is not a plain file name"},
      {"a name with a slash", WithFirstFile("file a/b " + kDigest + " https://h/a\n"),
       "line 2: the file name is not a plain file name"},
      {"an upper-case digest", WithFirstFile("file a.ttf " + std::string(64, 'A') + " https://h/a\n"),
       "line 2: the sha256 is not 64 lowercase hex"},
      {"a short digest", WithFirstFile("file a.ttf " + std::string(63, 'a') + " https://h/a\n"),
       "line 2: the sha256 is not 64 lowercase hex"},
      {"a plain http URL", WithFirstFile("file a.ttf " + kDigest + " http://h/a\n"),
       "line 2: the URL is not https://"},
      {"https:// with nothing after it", WithFirstFile("file a.ttf " + kDigest + " https://\n"),
       "line 2: the URL is not https://"},
      {"two version records, counted after every line", "version a\n" + Good(), "2 version records, want exactly 1"},
      {"no version record", Good().substr(Good().find('\n') + 1), "0 version records, want exactly 1"},
      {"four file records", Good().substr(0, Good().rfind("file ")), "4 file records, want exactly 5"},
  };
  for (const Case& c : cases) {
    base::Result<Pin> p = Parse(c.text);
    // Stops the test here on an accepted pin, as the next lines read an error that would not
    // exist.
    ASSERT_FALSE(p.ok()) << c.name;
    // The sentinel and the text are checked apart: callers can match the kind of error without
    // comparing its wording.
    EXPECT_TRUE(base::Is(p.error(), kMalformedPin)) << c.name;
    EXPECT_EQ(p.error().Text(), "font_pin: malformed pin: " + c.why) << c.name;
  }
}

TEST(FontPin, RecordsComeInAnyOrderAndFilesKeepTheirs) {
  std::string t = Good();
  const std::string version = "version v1\n";
  t = t.substr(version.size());
  // After the version line is taken off, the first LF ends the a.ttf record, so the version lands
  // ahead of b.ttf.
  t.insert(t.find('\n') + 1, version);  // between the first two files
  base::Result<Pin> p = Parse(t);
  ASSERT_TRUE(p.ok()) << p.error().Text();
  EXPECT_EQ(p->version, "v1");
  // Fatal on a wrong count, because the lines below index up to 4.
  ASSERT_EQ(p->files.size(), 5u);
  EXPECT_EQ(p->files[0].name, "a.ttf");
  EXPECT_EQ(p->files[4].name, "e.ttf");
  EXPECT_EQ(p->files[1].url, "https://h/b.ttf");
  EXPECT_EQ(p->files[1].sha256, kDigest);
}

// The compiled-in pin: v3.5.1 and the five files, in order, with their
// digests, below the download location.
TEST(FontPin, TheCompiledInPinIsTheFont) {
  // The pin text and the expected URLs both start from FontBase(), so they move together when the
  // location is set differently.
  base::Result<Pin> p = Parse(PinText(FontBase()));
  ASSERT_TRUE(p.ok()) << p.error().Text();
  EXPECT_EQ(p->version, "v3.5.1");
  const std::vector<std::pair<std::string, std::string>> want = {
      {"JetBrainsMonoNerdFontMono-Regular.ttf", "f2a5ea6cfab397445ffab00c0370927b66d61e560a05db5db271b42006381c1a"},
      {"JetBrainsMonoNerdFontMono-Bold.ttf", "bfcf9a917276ffc058867d87cbc8a5b2f1ab0f4b710e9170dc02763ccb80bd4b"},
      {"JetBrainsMonoNerdFontMono-Italic.ttf", "31efd6ead98746f5b0afa1ee6dba60267ad48db36428360bee327bec10621f97"},
      {"JetBrainsMonoNerdFontMono-BoldItalic.ttf", "9dba502e00e35209f6ed2a151c7376c051657b067cdebbc6e52d06cb9002cf31"},
      {"JetBrainsMonoNerdFont-OFL.txt", "30f0c136e3c88e422d0791acd97238870f9054a9729bc34cf2ff0d4ed8cac4ad"},
  };
  ASSERT_EQ(p->files.size(), want.size());
  // No slash is added after the location, so FontBase() has to end with its own.
  const std::string dir = FontBase() + "v3.5.1/patched-fonts/JetBrainsMono/Ligatures/";
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(p->files[i].name, want[i].first);
    EXPECT_EQ(p->files[i].sha256, want[i].second);
    // The licence, last in the list, is the one file whose local name differs from its name in the
    // URL, so this index depends on the order of want.
    EXPECT_EQ(p->files[i].url, dir + (i == 4 ? std::string("OFL.txt") : want[i].first));
  }
  // The LF that ends the sixth record leaves an empty seventh piece.
  EXPECT_EQ(base::strings::Split(PinText("https://h/"), "\n").size(), 7u);  // six lines and the end
}

}  // namespace
}  // namespace font_pin_test
}  // namespace vantel::font_pin
