/*
 * Exercises the view's byte-level pieces alone, with no session or terminal behind them. A frame
 * builder feeds the guard, whose output lands in a recording writer, so the tests see both which
 * bytes pass and how they are grouped into writes. The painted rows and the key splitter are
 * compared with exact expected bytes.
 */
#include "cli/app/harness_acp_view/harness_acp_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/io.h"

namespace vantel::app::harness_acp_view {
namespace harness_acp_view_test {
namespace {

// Type byte, then the payload length in four bytes, high byte first: Frame(21, "ping") is 15 00 00
// 00 04 in hex and then the text, nine bytes.
std::string Frame(char type, const std::string& payload) {
  std::string out(1, type);
  const auto n = static_cast<std::uint32_t>(payload.size());
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
  return out + payload;
}

// What reaches the stream through the guard, write by write.
struct GuardCase {
  const char* name;
  std::vector<std::string> writes;
  std::vector<std::string> reached;  // one entry per write to the stream
};

class StreamLog final : public base::Writer {
 public:
  base::Error Write(std::string_view data) override {
    // Copied, because the view may point into a buffer that is gone after the call.
    writes.emplace_back(data);
    return {};
  }
  std::vector<std::string> writes;
};

TEST(GuardWriter, LetsWholeReleasesAndKeepAlivesThroughInOneWriteEach) {
  const std::string keep = Frame(21, "ping");
  const std::string release = Frame(7, "");
  const std::vector<GuardCase> cases = {
      {"a keep-alive in two pieces goes on once whole", {keep.substr(0, 5), keep.substr(5)}, {keep}},
      {"input then a release in one write: the release alone", {Frame(1, "ls\r") + release}, {release}},
      {"input, resize and repaint frames are dropped",
       {Frame(1, "x"), Frame(2, std::string("\x00\x50\x00\x18", 4)), Frame(6, "")},
       {}},
      {"a header split inside its length", {keep.substr(0, 3), keep.substr(3, 4), keep.substr(7)}, {keep}},
  };
  // A fresh guard for each case: bytes held from a partial frame would otherwise run into the next
  // case's first frame.
  for (const GuardCase& c : cases) {
    auto stream = std::make_shared<StreamLog>();
    GuardWriter guard(stream);
    // A dropped frame must report success too, just like a forwarded one.
    for (const std::string& w : c.writes) EXPECT_FALSE(guard.Write(w)) << c.name;
    EXPECT_EQ(stream->writes, c.reached) << c.name;
  }
}

TEST(ACPFrameBytes, MovesToEveryRowErasesItAndRestoresTheCursor) {
  // Row 3 has no line but is still erased, or old text would stay there. The literal is split
  // before 7 and 8 because a hex escape would swallow those digits.
  EXPECT_EQ(ACPFrameBytes({"one", "\x1b[1mtwo\x1b[0m"}, 3),
            "\x1b" "7\x1b[1;1H\x1b[2Kone\x1b[2;1H\x1b[2K\x1b[1mtwo\x1b[0m\x1b[3;1H\x1b[2K\x1b" "8");
  EXPECT_EQ(ACPFrameBytes({}, 1), "\x1b" "7\x1b[1;1H\x1b[2K\x1b" "8");
}

TEST(SplitACPKeys, CutsAChunkIntoTheKeysTheViewAnswers) {
  struct Case {
    const char* name;
    std::string chunk;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"an ESC and Ctrl+O", "\x1b\x0f", {"\x1b", "\x0f"}},
      {"ESC r stays two keys", "\x1br", {"\x1b", "r"}},
      {"Up then Ctrl+O", "\x1b[A\x0f", {"\x1b[A", "\x0f"}},
      {"an ESC before an arrow", "\x1b\x1bOB", {"\x1b", "\x1bOB"}},
      {"digits typed fast", "12", {"1", "2"}},
      {"a wide character and a cut one", "é\xe2\x82", {"é", "\xe2", "\x82"}},
      {"a lone ESC", "\x1b", {"\x1b"}},
      {"a CSI without its final byte goes byte by byte", "\x1b[1", {"\x1b", "[", "1"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (std::string_view k : SplitACPKeys(c.chunk)) got.emplace_back(k);
    EXPECT_EQ(got, c.keys) << c.name;
  }
}

}  // namespace
}  // namespace harness_acp_view_test
}  // namespace vantel::app::harness_acp_view
