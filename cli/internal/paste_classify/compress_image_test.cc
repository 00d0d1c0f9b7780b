#include <gtest/gtest.h>

#include "cli/internal/paste_classify/compress_image_testutil.h"
#include "cli/internal/paste_classify/paste_classify.h"

namespace vantel::paste_classify {
namespace {

using testutil::Measure;

TEST(CompressImage, LargePNGWithAlphaStaysPNGAtTheEdge) {
  const std::string in = testutil::EncodePNG(4000, 3000, testutil::Gradient(4000, 3000, /*holes=*/true));
  const Image out = CompressImage(in, "png");
  EXPECT_EQ(out.ext, "png");
  const testutil::Size s = Measure(out.bytes);
  EXPECT_EQ(s.kind, "png");
  EXPECT_EQ(s.w, 1600);
  EXPECT_EQ(s.h, 1200);
}

TEST(CompressImage, LargeOpaquePNGBecomesJPEG) {
  const std::string in = testutil::EncodePNG(4000, 3000, testutil::Gradient(4000, 3000, /*holes=*/false));
  const Image out = CompressImage(in, "png");
  EXPECT_EQ(out.ext, "jpg");
  const testutil::Size s = Measure(out.bytes);
  EXPECT_EQ(s.kind, "jpg");
  EXPECT_EQ(s.w, 1600);
  EXPECT_EQ(s.h, 1200);
}

TEST(CompressImage, SmallOpaquePNGBecomesJPEGAtItsSize) {
  const Image out = CompressImage(testutil::EncodePNG(1000, 800, testutil::Gradient(1000, 800, false)), "png");
  EXPECT_EQ(out.ext, "jpg");
  const testutil::Size s = Measure(out.bytes);
  EXPECT_EQ(s.kind, "jpg");
  EXPECT_EQ(s.w, 1000);
  EXPECT_EQ(s.h, 800);
}

TEST(CompressImage, UnchangedCases) {
  const std::string smallJpeg = testutil::EncodeJPEG(1000, 800, testutil::Gradient(1000, 800, false));
  const std::string smallAlpha = testutil::EncodePNG(300, 200, testutil::Gradient(300, 200, true));
  const std::string huge = testutil::PNGHeaderOnly(8000, 8000);
  ASSERT_EQ(Measure(huge).w, 8000) << "the fixture's header must read";
  struct Case {
    std::string name, bytes, ext;
  };
  const std::vector<Case> cases = {
      {"small jpeg", smallJpeg, "jpg"},
      {"small jpeg as jpeg", smallJpeg, "jpeg"},
      {"small png with alpha", smallAlpha, "png"},
      {"64 million pixels", huge, "png"},
      {"upper-case extension", smallAlpha, "PNG"},
      {"other extension", smallAlpha, "gif"},
      {"undecodable", "not an image", "png"},
      {"truncated png", testutil::EncodePNG(2000, 100, testutil::Gradient(2000, 100, true)).substr(0, 200), "png"},
      {"png bytes named jpg", smallAlpha, "jpg"},
  };
  for (const Case& c : cases) {
    const Image out = CompressImage(c.bytes, c.ext);
    EXPECT_EQ(out.ext, c.ext) << c.name;
    EXPECT_TRUE(out.bytes == c.bytes) << c.name;
  }
}

TEST(CompressImage, LargeJPEGShrinksOnTheLongerSide) {
  const Image out = CompressImage(testutil::EncodeJPEG(1700, 3400, testutil::Gradient(1700, 3400, false)), "jpeg");
  EXPECT_EQ(out.ext, "jpg");
  const testutil::Size s = Measure(out.bytes);
  EXPECT_EQ(s.w, 800);
  EXPECT_EQ(s.h, 1600);
}

}  // namespace
}  // namespace vantel::paste_classify
