#include "cli/internal/term_session/term_session.h"

#include <gtest/gtest.h>

namespace vantel::term_session {
namespace {

TEST(ExitSequence, Is102Bytes) { EXPECT_EQ(kExitSequence.size(), 102u); }

}  // namespace
}  // namespace vantel::term_session
