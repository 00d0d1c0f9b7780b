#include "cli/app/session/upload_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantel::app::session {
namespace upload_state_test {
namespace {

// The queue of keys held behind a drop, step by step: what each step
// answers and whether the queue is busy after it.
TEST(TrellUploadQueue, HoldsKeysFromTheDropUntilAnEmptyTake) {
  enum Op { kEnqueue, kHold, kTake };
  struct Step {
    Op op;
    std::string keys;     // of enqueue and hold
    bool taken = false;   // enqueue's answer
    std::string got;      // take's answer
    bool busy = false;    // after the step
  };
  const std::vector<Step> steps = {
      {kEnqueue, "a", false, "", false},  // idle: not taken
      {kTake, "", false, "", false},
      {kHold, "", false, "", true},       // a drop with nothing after it
      {kEnqueue, "b", true, "", true},
      {kEnqueue, "c", true, "", true},
      {kTake, "", false, "bc", true},     // written; busy until a take finds nothing
      {kEnqueue, "d", true, "", true},    // typed while the last chunk was written
      {kTake, "", false, "d", true},
      {kTake, "", false, "", false},
      {kEnqueue, "e", false, "", false},
      {kHold, "after", false, "", true},  // the keys after the paste in its chunk
      {kEnqueue, "f", true, "", true},
      {kTake, "", false, "afterf", true},
      {kTake, "", false, "", false},
  };
  TrellUploadQueue q;
  int i = 0;
  for (const Step& st : steps) {
    switch (st.op) {
      case kEnqueue:
        EXPECT_EQ(q.enqueue(st.keys), st.taken) << "step " << i;
        break;
      case kHold:
        q.hold(st.keys);
        break;
      case kTake:
        EXPECT_EQ(q.take(), st.got) << "step " << i;
        break;
    }
    EXPECT_EQ(q.busy(), st.busy) << "step " << i;
    ++i;
  }
}

}  // namespace
}  // namespace upload_state_test
}  // namespace vantel::app::session
