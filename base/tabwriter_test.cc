/*
 * Runs one table of inputs through TabWriter twice, in one piece into a std::string and byte by
 * byte into a StringWriter, and expects the same text both times. Other tests check when held text
 * is let out, how an error of the output comes back, and how FormatColumns lays out rows. Each
 * table case gets a new writer, so no column widths carry over, and ends with Flush, since text of
 * a column still open is held until then.
 */
#include "base/tabwriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantel::base {
namespace tabwriter_test {
namespace {

// Filled by position in the table and passed on in the same order to the TabWriter constructor, so
// swapping two of the ints would still compile.
struct Config {
  int minwidth, tabwidth, padding;
  char padchar;
  unsigned flags;
};

// The program's own settings.
constexpr Config kProgram{0, 8, 2, ' ', 0};

struct Case {
  const char* name;
  Config cfg;
  std::string in;
  std::string want;
};

// In "two columns" the widest cell, NAME, has 4 characters and the padding is 2, so column 0 is 6
// wide and "web" gets 3 blanks. In "tab padding" 9 + 1 is rounded up to a multiple of 8, 16, which
// "a" reaches with two tabs. A hex escape swallows hex digits that follow it, so "\xff a" needs
// its blank, which is part of the expected text.
const Case kCases[] = {
    {"two columns", kProgram, "NAME\tSTATE\nweb\trunning\n", "NAME  STATE\nweb   running\n"},
    {"empty input", kProgram, "", ""},
    {"no newline at end", kProgram, "a\tb", "a  b"},
    // The middle line has no cell in column 1, which ends that column's
    // block: the third line's column 1 is sized on its own.
    {"short line ends block", kProgram, "a\tbbbb\tc\nxxxx\tyy\n1\t2\t3\n",
     "a     bbbb  c\n"
     "xxxx  yy\n"
     "1     2  3\n"},
    {"empty cell", kProgram, "a\t\tc\nbb\tx\tz\n", "a      c\nbb  x  z\n"},
    {"runes not bytes", kProgram, "\xe2\x80\x94\tx\nab\ty\n\xc3\xa9t\xc3\xa9\tz\n",
     "\xe2\x80\x94    x\nab   y\n\xc3\xa9t\xc3\xa9  z\n"},
    {"line without tabs splits", kProgram, "aaaa\tb\nplain\nc\td\n", "aaaa  b\nplain\nc  d\n"},
    {"last cell is not padded", kProgram, "a\tb\nccc\tdddddd\n", "a    b\nccc  dddddd\n"},
    {"tab-terminated last cell is", kProgram, "a\tb\t\nccc\td\t\n", "a    b  \nccc  d  \n"},
    {"three blocks", kProgram, "a\tb\n\nlong-cell\tx\ny\tz\n", "a  b\n\nlong-cell  x\ny          z\n"},
    {"minwidth", {5, 0, 1, '.', 0}, "a\tb\nabcdef\tc\n", "a......b\nabcdef.c\n"},
    {"align right", {0, 0, 1, ' ', TabWriter::kAlignRight}, "a\tbbb\t\nccc\td\t\n", "   a bbb\n ccc   d\n"},
    {"debug bars", {0, 8, 1, ' ', TabWriter::kDebug}, "a\tb\tc\nddd\t\tf\n", "a   |b |c\nddd |  |f\n"},
    {"tab padding", {0, 8, 1, '\t', 0}, "a\tb\naaaaaaaaa\tc\n", "a\t\tb\naaaaaaaaa\tc\n"},
    {"tab padding without width", {0, 0, 1, '\t', 0}, "a\tb\n", "ab\n"},
    {"empty soft column kept", {0, 0, 1, ' ', 0}, "a\v\vb\nc\v\vd\n", "a  b\nc  d\n"},
    {"empty soft column discarded", {0, 0, 1, ' ', TabWriter::kDiscardEmptyColumns}, "a\v\vb\nc\v\vd\n",
     "a b\nc d\n"},
    {"empty hard column kept", {0, 0, 1, ' ', TabWriter::kDiscardEmptyColumns}, "a\t\tb\nc\t\td\n",
     "a  b\nc  d\n"},
    {"indent with blanks", {0, 8, 1, ' ', 0}, "\tx\n\t\ty\n", " x\n  y\n"},
    {"indent with tabs", {0, 8, 1, ' ', TabWriter::kTabIndent}, "\tx\n\t\ty\n", "\tx\n\t\ty\n"},
    {"escaped text", {0, 8, 1, ' ', 0}, "\xff a\tb\xff\tc\nd\te\n", "\xff a\tb\xff c\nd    e\n"},
    {"escaped text stripped", {0, 8, 1, ' ', TabWriter::kStripEscape}, "\xff a\tb\xff\tc\nd\te\n",
     " a\tb c\nd    e\n"},
    {"unfinished escape", {0, 8, 1, ' ', 0}, "x\ty\n\xff\tab", "x y\n\xff\tab"},
    {"html filtered", {0, 8, 1, ' ', TabWriter::kFilterHTML}, "<b>x</b>\ty\n&amp;\tz\nlong\tw\n",
     "<b>x</b>    y\n&amp;    z\nlong w\n"},
    {"form feed flushes", {0, 8, 1, ' ', TabWriter::kDebug}, "a\tb\fcc\td\n", "a |b\n---\ncc |d\n"},
};

TEST(TabWriter, Table) {
  for (const Case& c : kCases) {
    std::string out;
    TabWriter w(&out, c.cfg.minwidth, c.cfg.tabwidth, c.cfg.padding, c.cfg.padchar, c.cfg.flags);
    // A failed ASSERT leaves the whole test, so later cases do not run; the EXPECT on the text
    // lets them go on.
    ASSERT_TRUE(w.Write(c.in).ok()) << c.name;
    ASSERT_TRUE(w.Flush().ok()) << c.name;
    EXPECT_EQ(out, c.want) << c.name;
  }
}

// Cells may arrive in any pieces: the result is the same byte by byte.
TEST(TabWriter, TableBytewiseIntoWriter) {
  for (const Case& c : kCases) {
    StringWriter sink;
    TabWriter w(&sink, c.cfg.minwidth, c.cfg.tabwidth, c.cfg.padding, c.cfg.padchar, c.cfg.flags);
    // The view points at the loop's own ch, so text held past the call has to be copied.
    // Multi-byte characters, escapes and HTML tags arrive split here.
    for (char ch : c.in) ASSERT_TRUE(w.Write(std::string_view(&ch, 1)).ok()) << c.name;
    ASSERT_TRUE(w.Flush().ok()) << c.name;
    EXPECT_EQ(sink.data(), c.want) << c.name;
  }
}

TEST(TabWriter, HoldsTextUntilItCanNoLongerChange) {
  std::string out;
  TabWriter w(&out, 0, 8, 2, ' ', 0);
  ASSERT_TRUE(w.Write("a\tb\n").ok());
  EXPECT_EQ(out, "");  // a later line may widen column 0
  ASSERT_TRUE(w.Write("plain\n").ok());
  EXPECT_EQ(out, "a  b\nplain\n");  // a one-cell line closes every block
  ASSERT_TRUE(w.Write("cc\td\n").ok());
  ASSERT_TRUE(w.Flush().ok());
  EXPECT_EQ(out, "a  b\nplain\ncc  d\n");
  // A second Flush finds nothing held and must not repeat the last block.
  ASSERT_TRUE(w.Flush().ok());
  EXPECT_EQ(out, "a  b\nplain\ncc  d\n");
}

class FailingWriter : public Writer {
 public:
  Error Write(std::string_view) override { return kShortWrite; }
};

TEST(TabWriter, OutputErrorsAreReturned) {
  FailingWriter sink;
  TabWriter w(&sink, 0, 8, 2, ' ', 0);
  // Succeeds although the sink fails: column 0 is still open, so the text is held and the sink is
  // not reached before Flush.
  EXPECT_TRUE(w.Write("a\tb\n").ok());
  EXPECT_TRUE(Is(w.Flush(), kShortWrite));
  // A one-cell line lets its text out at once, so here Write itself returns the error.
  EXPECT_TRUE(Is(w.Write("line\n"), kShortWrite));
  EXPECT_TRUE(w.Flush().ok());  // nothing left to write
}

TEST(TabWriter, FormatColumns) {
  // The dash is three bytes but one character, so it gets 5 blanks to fill the 6 of "NAME" plus 2.
  // The one-cell row "db" ends the block, and "web" is sized alone: 3 + 2.
  EXPECT_EQ(FormatColumns({{"NAME", "STATE", "AGE"}, {"\xe2\x80\x94", "running", "3m"}, {"db"}, {"web", "x"}}),
            "NAME  STATE    AGE\n"
            "\xe2\x80\x94     running  3m\n"
            "db\n"
            "web  x\n");
  EXPECT_EQ(FormatColumns({{"a", "b"}, {"ccc", "d"}}, 1), "a   b\nccc d\n");
  EXPECT_EQ(FormatColumns({}), "");
  // A row without cells is a bare newline. The empty middle cell still takes its padding, so 2 + 2
  // blanks part a from b.
  EXPECT_EQ(FormatColumns({{}, {"a", "", "b"}}), "\na    b\n");
}

}  // namespace
}  // namespace tabwriter_test
}  // namespace vantel::base
