// Files dropped from trell, on the key loop's side: which chunks of keys a
// drop takes, the keys written around it when it cannot be uploaded, and what
// a dropped file sends in band.
#include "cli/app/session_transfer/attach_trell_drop.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/testing.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/testutil/attach_testutil.h"
#include "cli/internal/composing/paste_classify/compress_image_testutil.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::session_transfer {
namespace attach_trell_drop_test {
namespace {

constexpr std::string_view kStart = "\x1b[200~";
constexpr std::string_view kEnd = "\x1b[201~";

std::string Bracket(std::string_view text) { return std::string(kStart) + std::string(text) + std::string(kEnd); }

// An attach record with no stream, in trell mode, whose keys for the remote
// are kept; trell's upload folder under a private configuration folder.
class DropKeys : public ::testing::Test {
 protected:
  DropKeys() : home_("HOME", dir_.path()), cfg_("XDG_CONFIG_HOME", dir_.Join("cfg")) {
    (void)testutil::PrivateStateDir();
    EXPECT_FALSE(base::MkdirAll(Uploads() + "/sub", 0700));
    EXPECT_FALSE(base::WriteFile(Shot(), "png bytes"));
    EXPECT_FALSE(base::WriteFile(dir_.Join("outside.png"), "png bytes"));
    s = std::make_shared<attach::AttachSession>();
    s->dispatch.self = s;
    EXPECT_EQ(::pipe2(out_, O_CLOEXEC | O_NONBLOCK), 0);
    s->out.out_fd = out_[1];
    s->trell_mode = true;
    s->keys.wire.writePTY = [this](std::uint8_t type, std::string_view payload) {
      if (type == protocol::pty::kInput) sent_ += payload;
      return base::Error();
    };
  }
  ~DropKeys() override {
    s->dispatch.self.reset();
    ::close(out_[0]);
    ::close(out_[1]);
  }
  std::string Uploads() const { return dir_.Join("cfg") + "/trell/uploads"; }
  std::string Shot() const { return Uploads() + "/shot.png"; }

  vantel::testing::TempDir dir_;
  vantel::testing::ScopedEnv home_, cfg_;
  std::shared_ptr<attach::AttachSession> s;
  std::string sent_;
  int out_[2] = {-1, -1};
};

TEST_F(DropKeys, OnlyAWholeDropOfAFileInTheUploadFolderIsTaken) {
  struct Case {
    const char* name;
    bool trell_mode;
    std::string keys;
  };
  const std::vector<Case> cases = {
      {"plain keys", true, "ls\r"},
      {"outside trell mode", false, Bracket(Shot())},
      {"the end marker in a later chunk", true, std::string(kStart) + Shot()},
      {"a file outside the upload folder", true, Bracket(dir_.Join("outside.png"))},
      {"a folder in it", true, Bracket(Uploads() + "/sub")},
      {"a missing file in it", true, Bracket(Uploads() + "/gone.png")},
      {"the upload folder itself", true, Bracket(Uploads())},
      {"two lines", true, Bracket(Shot() + "\n" + Shot())},
  };
  for (const Case& c : cases) {
    s->trell_mode = c.trell_mode;
    EXPECT_FALSE(trellUploadKey(*s, c.keys)) << c.name;
    EXPECT_EQ(sent_, "") << c.name;
    EXPECT_FALSE(s->upload.trell_up.busy()) << c.name;
  }
}

// A drop that cannot be uploaded types the local path as dropped, between
// the keys of its chunk, and says why.
TEST_F(DropKeys, ADropThatCannotBeSentTypesTheLocalPathInOrder) {
  struct Case {
    const char* name;
    bool busy;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"no stream", false, "not connected"},
      {"a transfer running", true, "upload already in progress — pasted as text"},
  };
  for (const Case& c : cases) {
    sent_.clear();
    if (c.busy) (void)s->upload.ctl.begin();
    ASSERT_TRUE(trellUploadKey(*s, "ab" + Bracket("'" + Shot() + "'") + "cd")) << c.name;
    EXPECT_EQ(sent_, "ab'" + Shot() + "'cd") << c.name;
    EXPECT_EQ(s->status.once.now(), "! trell upload not sent to the box (" + c.why + "): typed the local path")
        << c.name;
    // Nothing is held once the drop has ended.
    EXPECT_FALSE(trellUploadKey(*s, "ef")) << c.name;
    EXPECT_EQ(s->upload.ctl.State(), c.busy ? 1 : 0) << c.name;
    s->upload.ctl.finish();
  }
}

TEST_F(DropKeys, KeysTypedWhileADropIsSentAreHeldForAfterIt) {
  s->upload.trell_up.hold("x");
  EXPECT_TRUE(trellUploadKey(*s, "ls"));
  EXPECT_TRUE(trellUploadKey(*s, Bracket(Shot())));  // a drop meanwhile waits its turn as keys
  EXPECT_EQ(sent_, "");
  EXPECT_EQ(s->upload.trell_up.take(), "xls" + Bracket(Shot()));
}

// A noisy opaque RGBA picture, so that its PNG stays about as big as its
// pixels.
std::string NoisePNG(int w, int h) {
  std::vector<unsigned char> px(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  std::uint32_t x = 2463534242u;
  for (std::size_t i = 0; i < px.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    px[i] = (i % 4 == 3) ? 255 : static_cast<unsigned char>(x);
  }
  // Written fast: noise does not compress anyway.
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(w);
  img.height = static_cast<png_uint_32>(h);
  img.format = PNG_FORMAT_RGBA;
  img.flags = PNG_IMAGE_FLAG_FAST;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, nullptr);
  out.resize(size);
  return out;
}

TEST(TrellInlinePayload, SmallFilesAndShrinkableImagesGoInBandTheRestStreamsUnread) {
  vantel::testing::TempDir dir;
  const std::string small = dir.Join("note.TXT");
  ASSERT_FALSE(base::WriteFile(small, std::string(1024, 'n')));
  const std::string big_png = dir.Join("big.png");
  const std::string png = NoisePNG(2800, 2250);
  ASSERT_GT(png.size(), 20u * 1024 * 1024);
  ASSERT_FALSE(base::WriteFile(big_png, png));
  // Not a picture at all: it cannot shrink, so it streams.
  const std::string junk_png = dir.Join("junk.png");
  ASSERT_FALSE(base::WriteFile(junk_png, std::string(11 * 1024 * 1024, 'j')));
  const std::string at_limit = dir.Join("limit.bin");
  ASSERT_FALSE(base::WriteFile(at_limit, std::string(kDropInlineMax, 'l')));

  struct Case {
    const char* name;
    std::string path;
    std::int64_t size;
    bool inband;
    std::string ext;
  };
  // The files that stream are never read: the missing ones would fail.
  const std::vector<Case> cases = {
      {"a small file", small, 1024, true, "txt"},
      {"exactly 10 MiB", at_limit, kDropInlineMax, true, "bin"},
      {"a 20 MiB PNG shrinks", big_png, static_cast<std::int64_t>(png.size()), true, "jpg"},
      {"an 11 MiB PNG that does not shrink", junk_png, 11 * 1024 * 1024, false, "png"},
      {"a 20 MiB PDF", dir.Join("missing.pdf"), 20 * 1024 * 1024, false, "pdf"},
      {"an 80 MiB PNG", dir.Join("missing.png"), 80 * 1024 * 1024, false, "png"},
      {"a 64 MiB and one byte JPEG", dir.Join("missing.jpeg"), kDropShrinkMax + 1, false, "jpeg"},
  };
  for (const Case& c : cases) {
    base::Result<InlinePayload> p = trellInlinePayload(c.path, c.size);
    ASSERT_TRUE(p.ok()) << c.name << ": " << p.error().Text();
    EXPECT_EQ(p->inband, c.inband) << c.name;
    EXPECT_EQ(p->ext, c.ext) << c.name;
    if (!c.inband) {
      EXPECT_EQ(p->bytes, "") << c.name;
    }
  }
  EXPECT_EQ(trellInlinePayload(small, 1024)->bytes, std::string(1024, 'n'));
  const InlinePayload shrunk = *trellInlinePayload(big_png, static_cast<std::int64_t>(png.size()));
  EXPECT_LE(shrunk.bytes.size(), static_cast<std::size_t>(kDropInlineMax));
  const paste_classify::testutil::Size m = paste_classify::testutil::Measure(shrunk.bytes);
  EXPECT_EQ(m.kind, "jpg");
  EXPECT_EQ(m.w, 1600);

  // A file to be read that cannot be: the error comes back.
  EXPECT_FALSE(trellInlinePayload(dir.Join("missing.png"), 1024).ok());
  EXPECT_FALSE(trellInlinePayload(dir.path(), 1024).ok());
}

}  // namespace
}  // namespace attach_trell_drop_test
}  // namespace vantel::app::session_transfer
