/*
 * Builds small trees of wrapped errors and checks how they are searched: by identity, by payload
 * type and by a payload's own Is. Two process-wide sentinels serve as the leaves to look for. The
 * last part passes such errors through Result and its early-return macro.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/result.h"

namespace vantel::base {
namespace error_test {
namespace {

const Error& kSentinel = Sentinel("pkg: sentinel");
const Error& kOther = Sentinel("pkg: other");

// Has no Is of its own, so it can be found by type but adds nothing to identity matching.
struct Typed {
  int code;
};

// Error::Make detects this Is and stores it in the node, so an error with this payload matches
// kSentinel without wrapping it.
struct MatchesSentinel {
  bool Is(const Error& target) const { return target.SameAs(kSentinel); }
};

TEST(Error, EmptyIsSuccess) {
  Error e;
  EXPECT_TRUE(e.ok());
  EXPECT_FALSE(e);
  EXPECT_EQ(e.Text(), "");
  EXPECT_TRUE(Is(e, Error()));
  EXPECT_FALSE(Is(e, kSentinel));
}

TEST(Error, IsByIdentityNotText) {
  Error same_text = Error::New("pkg: sentinel");
  EXPECT_TRUE(Is(kSentinel, kSentinel));
  EXPECT_FALSE(Is(same_text, kSentinel));
}

TEST(Error, IsAndAsThroughDoubleWraps) {
  Error typed = Error::Make(Typed{7}, "typed failure", {kSentinel});
  Error inner = Error::Wrap("inner: " + typed.Text(), {typed});
  // Two branches: inner, typed, kSentinel on one side and kOther on the other. Reaching kOther
  // requires the search to go on after the first branch.
  Error outer = Error::Wrap("outer: " + inner.Text(), {inner, kOther});
  EXPECT_TRUE(Is(outer, kSentinel));
  EXPECT_TRUE(Is(outer, kOther));
  EXPECT_TRUE(Is(outer, inner));
  ASSERT_NE(As<Typed>(outer), nullptr);
  EXPECT_EQ(As<Typed>(outer)->code, 7);
  EXPECT_EQ(As<MatchesSentinel>(outer), nullptr);
  EXPECT_EQ(outer.Text(), "outer: inner: typed failure");
}

TEST(Error, NodeWithFindsTheWrapperCarryingThePayload) {
  Error typed = Error::Make(Typed{7}, "typed failure", {kSentinel});
  // kOther comes first, so the search must pass a branch without the payload and then descend
  // through "inner".
  Error outer = Error::Wrap("outer: " + typed.Text(), {kOther, Error::Wrap("inner", {typed})});
  Error node = NodeWith<Typed>(outer);
  ASSERT_TRUE(node.SameAs(typed));
  EXPECT_TRUE(node.Unwrap().SameAs(kSentinel));
  // Success here means that no node carries the payload.
  EXPECT_TRUE(NodeWith<MatchesSentinel>(outer).ok());
  EXPECT_TRUE(NodeWith<Typed>(Error()).ok());
}

TEST(Error, PayloadDefinesItsOwnIs) {
  Error e = Error::Make(MatchesSentinel{}, "custom");
  EXPECT_TRUE(Is(e, kSentinel));
  EXPECT_FALSE(Is(e, kOther));
  EXPECT_TRUE(Is(Error::Wrap("w", {e}), kSentinel));
}

TEST(Error, WrapperWithoutTextTakesCauseText) {
  Error e = Error::Make(Typed{1}, "", {kOther});
  EXPECT_EQ(e.Text(), "pkg: other");
  EXPECT_TRUE(e.Unwrap().SameAs(kOther));
}

TEST(Error, JoinKeepsEachFailure) {
  EXPECT_TRUE(Join({}).ok());
  EXPECT_TRUE(Join({Error(), Error()}).ok());
  EXPECT_TRUE(Join({Error(), kOther}).SameAs(kOther));
  // The success in the middle is dropped and leaves no blank line in the text.
  Error both = Join({kSentinel, Error(), kOther});
  EXPECT_EQ(both.Text(), "pkg: sentinel\npkg: other");
  EXPECT_TRUE(Is(both, kSentinel));
  EXPECT_TRUE(Is(both, kOther));
}

Result<int> Half(int v) {
  if (v % 2) return Error::Wrap("odd", {kSentinel});
  return v / 2;
}

Result<int> Quarter(int v) {
  VANTEL_ASSIGN_OR_RETURN(int h, Half(v));
  VANTEL_ASSIGN_OR_RETURN(int q, Half(h));
  return q;
}

TEST(Result, ValueOrErrorAndMacros) {
  EXPECT_EQ(*Quarter(8), 2);
  // 6 halves to 3, and the second Half refuses 3, so the macro returns that error from Quarter.
  auto r = Quarter(6);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), kSentinel));
}

}  // namespace
}  // namespace error_test
}  // namespace vantel::base
