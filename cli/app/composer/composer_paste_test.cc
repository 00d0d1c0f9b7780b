#include "cli/app/composer/composer_paste.h"

#include <gtest/gtest.h>

#include "cli/app/composer/upload_ctl.h"

namespace vantel::app::composer {
namespace composer_paste_test {
namespace {

TEST(CutPlaceholder, Table) {
  EXPECT_EQ(cutPlaceholder("abcdefgh", 5, 10), "abcde");
  EXPECT_EQ(cutPlaceholder("abcdefgh", 9, 3), "abcdefgh");
  EXPECT_EQ(cutPlaceholder("abcdefgh", -2, 3), "abcdefgh") << "a start before the line cuts nothing";
  EXPECT_EQ(cutPlaceholder("abcdefgh", 2, 3), "abfgh");
}

TEST(UploadCtl, GenerationsAndCancel) {
  session::UploadCtl c;
  EXPECT_EQ(c.State(), 0);
  auto [g1, s1] = c.begin();
  auto [g2, s2] = c.begin();
  EXPECT_EQ(g1, 1u);
  EXPECT_EQ(g2, 2u);
  EXPECT_FALSE(c.cancelGeneration(1));
  EXPECT_FALSE(session::UploadCtl::gate(s2));
  EXPECT_TRUE(c.cancel());
  EXPECT_TRUE(session::UploadCtl::gate(s2));
  EXPECT_FALSE(session::UploadCtl::gate(s1)) << "an older signal is never closed";
  EXPECT_FALSE(c.cancel());
  auto [g3, s3] = c.begin();
  c.finish();
  EXPECT_FALSE(c.cancel());
  EXPECT_FALSE(session::UploadCtl::gate(s3));
  EXPECT_EQ(c.generation(), g3);
}

}  // namespace
}  // namespace composer_paste_test
}  // namespace vantel::app::composer
