/*
 * Feeds hand-written and marshalled payloads through the ext frame readers, then checks the
 * writers against them. Payloads are framed with plain WriteFrame, which knows nothing of the ext
 * rules, so invalid replies and call frames can reach the reader under test. The limits are tried
 * at the last accepted value and one past it, and the errors are compared by text, by sentinel or
 * both.
 */
#include "core/protocol/ext_frame.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/io.h"
#include "core/protocol/frame.h"

namespace vantel::protocol {
namespace ext_frame_test {
namespace {

// The sentinel's text plus the separator that "%w: ..." puts after it; the expected errors below
// add only the detail.
const std::string kP = "protocol: invalid ext frame: ";

// Wraps any bytes in a base frame, valid JSON or not.
std::string Frame(std::string_view payload) {
  base::StringWriter w;
  EXPECT_TRUE(WriteFrame(w, payload).ok());
  return w.data();
}

// A call frame's JSON, written without the validation the writer applies.
std::string CallJSON(std::string kind, std::string data, std::int64_t code) {
  auto text = base::json::Marshal(ExtCallFrame{.kind = std::move(kind), .data = base::json::Bytes(std::move(data)),
                                               .code = code});
  EXPECT_TRUE(text.ok());
  return text.ok() ? *text : "";
}

TEST(ExtFrame, ReadExtReplyCases) {
  struct Case {
    std::string name;
    std::string payload;
    std::string want_err;  // empty: ok
    bool ok = false;
  };
  // One byte over kMaxExtReplyText; the 1024-byte string below sits exactly on the limit.
  const std::string long_reason(1025, 'r');
  const std::string max_reason(1024, 'r');
  const std::vector<Case> cases = {
      {"ok alone", R"({"ok":true})", "", true},
      {"ok with a reason", R"({"ok":true,"reason":"x"})", kP + "an ok reply carries no reason"},
      {"ok with an error", R"({"ok":true,"error":"x"})", kP + "an ok reply carries no reason"},
      {"refusal with a reason", R"({"ok":false,"reason":"busy","error":"try later"})", ""},
      {"refusal with error only", R"({"ok":false,"error":"x"})", kP + "a refusal names its reason"},
      {"refusal without anything", R"({})", kP + "a refusal names its reason"},
      {"reason of 1024", R"({"reason":")" + max_reason + R"("})", ""},
      {"reason of 1025", R"({"reason":")" + long_reason + R"("})", kP + "reply text over 1024 bytes"},
      {"error of 1025", R"({"reason":"r","error":")" + long_reason + R"("})", kP + "reply text over 1024 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::StringReader r(Frame(c.payload));
    auto got = ReadExtReply(r);
    if (c.want_err.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().Text();
      // A valid refusal also reads successfully, so the ok field has to be checked apart from the
      // result.
      EXPECT_EQ(got->ok, c.ok);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Text(), c.want_err);
      EXPECT_TRUE(base::Is(got.error(), kErrInvalidExtFrame));
    }
  }
}

TEST(ExtFrame, ReadExtReplyFrameLimitsAndDecoding) {
  // The payload is 12353 bytes, one over the cap. The length in the header is enough to refuse it,
  // so the error is kErrFrameTooLarge and not the ext sentinel.
  base::StringReader big(Frame(std::string(kMaxExtReplyFrame + 1, ' ')));
  auto over = ReadExtReply(big);
  ASSERT_FALSE(over.ok());
  EXPECT_TRUE(base::Is(over.error(), kErrFrameTooLarge));

  // A string where a bool belongs fails in the decoder, before Validate runs. Only the prefix is
  // compared, because the rest of the text is the decoder's own.
  base::StringReader bad(Frame(R"({"ok":"yes"})"));
  auto broken = ReadExtReply(bad);
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(base::Is(broken.error(), kErrInvalidExtFrame));
  EXPECT_EQ(broken.error().Text().rfind(kP, 0), 0u) << broken.error().Text();

  // A stream that ends before any header byte gives plain kEOF, which lets a reader tell a
  // finished stream from a broken frame.
  base::StringReader none("");
  EXPECT_TRUE(base::Is(ReadExtReply(none).error(), base::kEOF));

  // The decoder may already replace bad bytes; the rule holds on its own.
  EXPECT_EQ((ExtReply{.reason = "bad \xff"}.Validate().Text()), kP + "reply text is not UTF-8");
  // 0xc3 starts a two-byte UTF-8 sequence whose second byte is missing. The reason is valid here,
  // so this shows that the error field is checked too.
  EXPECT_EQ((ExtReply{.reason = "r", .error = "\xc3"}.Validate().Text()), kP + "reply text is not UTF-8");
}

TEST(ExtFrame, ReadExtCallCases) {
  struct Case {
    std::string name;
    std::string payload;
    std::string want_err;
  };
  // One text covers a code out of range and an exit that carries data.
  const std::string exit_err = kP + "exit carries a code 0-255 and no data";
  // The table holds both sides of each bound: 65536 and 65537 data bytes, exit codes 255 and 256.
  // A missing kind decodes to an empty string and is refused as unknown.
  const std::vector<Case> cases = {
      {"stdout of 65536", CallJSON("stdout", std::string(65536, 'a'), 0), ""},
      {"stdout of 65537", CallJSON("stdout", std::string(65537, 'a'), 0),
       kP + "stdout carries at most 65536 bytes and no code"},
      {"stderr of 65537", CallJSON("stderr", std::string(65537, 'a'), 0),
       kP + "stderr carries at most 65536 bytes and no code"},
      {"stdout with code 1", CallJSON("stdout", "x", 1), kP + "stdout carries at most 65536 bytes and no code"},
      {"empty stderr", R"({"kind":"stderr"})", ""},
      {"exit 255", R"({"kind":"exit","code":255})", ""},
      {"exit 256", R"({"kind":"exit","code":256})", exit_err},
      {"exit -1", R"({"kind":"exit","code":-1})", exit_err},
      {"exit with data", CallJSON("exit", "x", 0), exit_err},
      {"progress", R"({"kind":"progress"})", kP + "unknown call frame kind \"progress\""},
      {"no kind", R"({})", kP + "unknown call frame kind \"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::StringReader r(Frame(c.payload));
    auto got = ReadExtCall(r);
    if (c.want_err.empty()) {
      EXPECT_TRUE(got.ok()) << got.error().Text();
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Text(), c.want_err);
    }
  }
}

TEST(ExtFrame, CallFramesRoundTrip) {
  base::StringWriter w;
  ASSERT_TRUE(WriteExtCall(w, ExtCallFrame{.kind = "exit"}).ok());
  // Code 0 is omitted from the JSON, so a successful exit is the kind alone; the reader gets 0
  // back from the field's default.
  EXPECT_EQ(w.data(), Frame(R"({"kind":"exit"})"));
  // The explicit length 4 keeps the NUL inside the string, which would otherwise end at "hi". With
  // the 0xff byte it shows that data may be arbitrary binary, unlike reply texts.
  ASSERT_TRUE(WriteExtCall(w, ExtCallFrame{.kind = "stdout", .data = base::json::Bytes(std::string("hi\0\xff", 4))}).ok());
  // Each frame must go out in a single Write, since that is what keeps frames whole on a shared
  // writer.
  EXPECT_EQ(w.writes(), 2);

  base::StringReader r(w.data());
  auto exit = ReadExtCall(r);
  ASSERT_TRUE(exit.ok()) << exit.error().Text();
  EXPECT_EQ(exit->kind, "exit");
  EXPECT_EQ(exit->code, 0);
  auto out = ReadExtCall(r);
  ASSERT_TRUE(out.ok()) << out.error().Text();
  EXPECT_EQ(out->data, std::string("hi\0\xff", 4));

  // Both refused values go to the same writer, so the final emptiness check covers the two of
  // them.
  base::StringWriter none;
  EXPECT_EQ(WriteExtCall(none, ExtCallFrame{.kind = "exit", .code = 256}).Text(),
            kP + "exit carries a code 0-255 and no data");
  EXPECT_EQ(WriteExtReply(none, ExtReply{.ok = false}).Text(), kP + "a refusal names its reason");
  EXPECT_TRUE(none.data().empty());
}

TEST(ExtFrame, CallFrameOverCapFailsBeforeDecoding) {
  // These are 131329 spaces, which would also fail as JSON. Getting kErrFrameTooLarge shows that
  // the cap was applied first.
  base::StringReader r(Frame(std::string(kMaxExtCallFrame + 1, ' ')));
  auto got = ReadExtCall(r);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(base::Is(got.error(), kErrFrameTooLarge));
}

}  // namespace
}  // namespace ext_frame_test
}  // namespace vantel::protocol
