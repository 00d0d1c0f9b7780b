// Where the remote divider goes and what it names.
#include "cli/app/attach_ends/attach_divider.h"

#include <gtest/gtest.h>

#include "cli/app/attach/attach_session.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::app::attach_ends {
namespace attach_divider_test {
namespace {

TEST(DividerBlockSeqTest, Bytes) {
  EXPECT_EQ(DividerBlockSeq(3, "row"), "\x1b[3;1H\x1b[2Krow\x1b[4;1H");
}

TEST(ArmRemoteDividerTest, Placement) {
  struct Case {
    int cursor_row;
    std::uint16_t rows;
    int margin;          // 0: no divider
    std::string starts;  // how the bytes begin
  };
  const Case cases[] = {
      {24, 24, 23, "\x1b[24;1H\n\x1b[23;1H\x1b[2K"},  // on the last row: lifted one row
      {30, 24, 23, "\x1b[24;1H\n\n\n\n\n\n\n\x1b[23;1H\x1b[2K"},
      {1, 24, 1, "\x1b[1;1H\x1b[2K"},  // after the picker
      {13, 24, 13, "\x1b[13;1H\x1b[2K"},
      {1, 1, 0, ""},  // a one-row terminal
      {0, 24, 0, ""},  // cursor unknown
  };
  for (const Case& c : cases) {
    attach::AttachSession s;
    s.args.sid = "0123456789";
    s.name_sync.compose_name = "build";
    const std::uint16_t rows = c.rows;
    s.stream.hooks.terminal_size = [rows] { return session::WireSize{80, rows}; };
    const DividerPlacement p = ArmRemoteDivider(s, c.cursor_row, remote_divider::Kind::kOpened);
    const std::string& bytes = p.bytes;
    EXPECT_EQ(p.margin, c.margin) << c.cursor_row << "/" << c.rows;
    EXPECT_TRUE(bytes.starts_with(c.starts)) << c.cursor_row << "/" << c.rows;
    if (c.margin == 0) {
      EXPECT_EQ(bytes, "");
    } else {
      EXPECT_TRUE(bytes.ends_with("\x1b[" + std::to_string(c.margin + 1) + ";1H"));
    }
  }
}

TEST(DividerRowTest, NameAndShortIdAreCleaned) {
  glyph::Use(glyph::For(glyph::ModeText));
  attach::AttachSession s;
  s.args.sid = "1a2b\x1b]0;x\x07" "9999";
  s.name_sync.compose_name = "bu\x1b[2Jild";
  const std::string row = DividerRow(s, remote_divider::Kind::kOpened, 60);
  glyph::Use(glyph::For(glyph::ModeEmoji));
  EXPECT_EQ(row.find('\x1b'), std::string::npos) << row;
  EXPECT_NE(row.find("bu?[2Jild"), std::string::npos) << row;
  EXPECT_NE(row.find("1a2b?]0;"), std::string::npos) << row;
  EXPECT_EQ(text_width::String(row), 60);
}

}  // namespace
}  // namespace attach_divider_test
}  // namespace vantel::app::attach_ends
