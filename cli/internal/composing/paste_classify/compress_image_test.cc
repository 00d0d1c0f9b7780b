/*
 * Pins both outcomes of CompressImage: images it must re-encode, and inputs it must hand back byte
 * for byte. Each test walks a table of cases whose inputs are built in memory by testutil, so no
 * image files are needed. Formats and sizes are read from the output bytes with Measure, not taken
 * from the returned ext alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/internal/composing/paste_classify/compress_image_testutil.h"
#include "cli/internal/composing/paste_classify/paste_classify.h"

namespace vantel::paste_classify {
namespace compress_image_test {
namespace {

using testutil::Measure;

TEST(CompressImage, ImagesShrinkToTheEdgeAndOpaquePNGsBecomeJPEG) {
  struct Case {
    std::string name;
    std::string in_ext;  // "png" or "jpeg"
    int w, h;
    bool holes;
    std::string ext;
    int out_w, out_h;
  };
  // The longer side lands on 1600 and the other keeps the ratio: 2000x1500 scales by 0.8 to
  // 1600x1200, and 1700x3400, twice as high as wide, becomes 800x1600.
  const std::vector<Case> cases = {
      {"large png with alpha stays png at the edge", "png", 2000, 1500, true, "png", 1600, 1200},
      {"large opaque png becomes jpeg", "png", 2000, 1500, false, "jpg", 1600, 1200},
      {"small opaque png becomes jpeg at its size", "png", 1000, 800, false, "jpg", 1000, 800},
      {"large jpeg shrinks on the longer side", "jpeg", 1700, 3400, false, "jpg", 800, 1600},
  };
  for (const Case& c : cases) {
    const std::vector<unsigned char> px = testutil::Gradient(c.w, c.h, c.holes);
    const std::string in = c.in_ext == "png" ? testutil::EncodePNG(c.w, c.h, px) : testutil::EncodeJPEG(c.w, c.h, px);
    const Image out = CompressImage(in, c.in_ext);
    EXPECT_EQ(out.ext, c.ext) << c.name;
    const testutil::Size s = Measure(out.bytes);
    EXPECT_EQ(s.kind, c.ext) << c.name;
    EXPECT_EQ(s.w, c.out_w) << c.name;
    EXPECT_EQ(s.h, c.out_h) << c.name;
  }
}

TEST(CompressImage, UnchangedCases) {
  const std::string smallJpeg = testutil::EncodeJPEG(1000, 800, testutil::Gradient(1000, 800, false));
  const std::string smallAlpha = testutil::EncodePNG(300, 200, testutil::Gradient(300, 200, true));
  const std::string huge = testutil::PNGHeaderOnly(8000, 8000);
  // Without this guard, a header that fails to parse would let the huge case pass as just another
  // undecodable input.
  ASSERT_EQ(Measure(huge).w, 8000) << "the fixture's header must read";
  struct Case {
    std::string name, bytes, ext;
  };
  // The ext must come back as given too: "jpeg" is not turned into "jpg", nor "PNG" into "png".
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
    // A plain == keeps gtest from printing whole binary images on a mismatch.
    EXPECT_TRUE(out.bytes == c.bytes) << c.name;
  }
}

}  // namespace
}  // namespace compress_image_test
}  // namespace vantel::paste_classify
