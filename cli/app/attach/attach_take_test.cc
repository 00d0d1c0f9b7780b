// The take operations of an attach on the daemon stand-in: fresh ones dial
// with the attach's socket and credentials and name its session; a set put
// in the record is used whole.
#include "cli/app/attach/attach_take.h"

#include <gtest/gtest.h>

#include <string>

#include "cli/app/testutil/attach_standin_testutil.h"
#include "cli/app/attach/composer_status.h"

namespace vantel::app::attach {
namespace attach_take_test {
namespace {

class AttachTakeTest : public testutil::AttachedOnStandin {
 protected:
  void TearDown() override {
    if (s_) clearStatusOnce(*s_);
    AttachedOnStandin::TearDown();
  }
};

TEST_F(AttachTakeTest, FreshOperationsNameTheAttachedSession) {
  Attach("v0.5.0");
  s_->auth.setAuth(s_->args.auth);
  // This daemon knows no take verbs: the refusal comes back unchanged, after
  // the request reached it over a login of its own.
  const base::Error err = AttachTakeIO(*s_).cancel();
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("unknown verb"), std::string::npos) << err.Text();
  std::vector<std::string> sent;
  for (const auto& l : Logged("control", "in")) {
    if (l.verb == "session.take.cancel") sent.push_back(l.raw);
  }
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(R"({"sid":"s1"})"), std::string::npos) << sent[0];
}

TEST_F(AttachTakeTest, ASetInTheRecordIsUsedWhole) {
  Attach("v0.5.0");
  int cancels = 0;
  take_io::TakeIO set;
  set.cancel = [&] {
    ++cancels;
    return base::Error();
  };
  s_->tio = set;
  EXPECT_FALSE(AttachTakeIO(*s_).cancel());
  EXPECT_EQ(cancels, 1);
  for (const auto& l : Logged("control", "in")) EXPECT_NE(l.verb, "session.take.cancel");
}

}  // namespace
}  // namespace attach_take_test
}  // namespace vantel::app::attach
