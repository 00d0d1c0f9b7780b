#include "cli/internal/routes/route/ext_call.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/io.h"
#include "core/protocol/ext_frame.h"
#include "core/protocol/frame.h"
#include "cli/internal/routes/route/logged_in_standin_test.h"

namespace vantel::route {
namespace ext_call_test {
namespace {

// A writer that always fails, as a closed terminal does.
class FailingWriter : public base::Writer {
 public:
  base::Error Write(std::string_view) override { return base::MakeError("broken pipe"); }
};

class ExtCall : public testutil::LoggedInStandin {
 protected:
  // A logged-in stand-in whose ext streams follow `ext` (a JSON object).
  void StartExt(const std::string& ext) { Start(R"("ext":)" + ext); }

  // Opens a stream on the local route and runs "notes list a" on it.
  base::Result<int> Call(base::Writer& out, base::Writer& err) {
    auto opened = openPreferredStreamV("", State());
    EXPECT_TRUE(opened.ok()) << opened.error().Text();
    // EXPECT_TRUE records a failure but carries on, and ASSERT_TRUE cannot be used in a function
    // that returns a value, so this return keeps the code below from dereferencing a stream that
    // is not there.
    if (!opened.ok()) return opened.error();
    base::Result<int> got = extCall(*opened->stream, "notes", "list", {"a"}, out, err);
    (void)opened->stream->Close();
    return got;
  }
};

TEST_F(ExtCall, OutputReachesBothWritersAndTheExitCodeIsTheResult) {
  // The stdout text is split into "hel" and "lo\n", with a stderr frame and a stdout frame without
  // data between them, so "hello\n" proves that the pieces are joined in order and not mixed with
  // stderr.
  StartExt(R"({"frames":[{"kind":"stdout","data":"hel"},{"kind":"stderr","data":"warn\n"},)"
        R"({"kind":"stdout"},{"kind":"stdout","data":"lo\n"},{"kind":"exit","code":3}]})");
  base::StringWriter out, err;
  auto got = Call(out, err);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  // A non-zero exit code is still a successful call: the 3 comes back as the value, not as an
  // error.
  EXPECT_EQ(*got, 3);
  EXPECT_EQ(out.data(), "hello\n");
  EXPECT_EQ(err.data(), "warn\n");
  EXPECT_EQ(out.writes(), 2);  // in frame order, nothing for the empty frame

  auto log = standin_->FrameLog();
  ASSERT_TRUE(log.ok());
  // Without this flag a log that has no init entry would pass, since the loop would then check
  // nothing.
  bool saw_init = false;
  for (const auto& l : *log) {
    if (l.kind == "init") {
      saw_init = true;
      EXPECT_EQ(l.payload(), R"({"kind":"ext","ext":"notes","op":"call","action":"list","args":["a"]})");
      EXPECT_TRUE(l.error.empty()) << l.error;
    }
  }
  EXPECT_TRUE(saw_init);
}

TEST_F(ExtCall, FailuresNameWhereTheCallStopped) {
  const std::string closed = "the connection closed before the action ended: ";
  struct Case {
    std::string name;
    std::string ext;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"exit code 256", R"({"frames":[{"kind":"exit","code":256}]})",
       closed + "protocol: invalid ext frame: exit carries a code 0-255 and no data"},
      {"data on exit", R"({"frames":[{"kind":"exit","data":"x"}]})",
       closed + "protocol: invalid ext frame: exit carries a code 0-255 and no data"},
      {"progress frame", R"({"frames":[{"kind":"progress"}]})",
       closed + "protocol: invalid ext frame: unknown call frame kind \"progress\""},
      {"65537 data bytes", R"({"frames":[{"kind":"stdout","data_len":65537}]})",
       closed + "protocol: invalid ext frame: stdout carries at most 65536 bytes and no code"},
      {"no exit frame", R"({"frames":[{"kind":"stdout","data":"x"}]})", closed + "EOF"},
      {"refusal without a reason", R"({"reply":{"ok":false,"error":"boom"}})",
       "no answer to the ext request: protocol: invalid ext frame: a refusal names its reason"},
      {"ok with a reason", R"({"reply":{"ok":true,"reason":"x"}})",
       "no answer to the ext request: protocol: invalid ext frame: an ok reply carries no reason"},
      {"reply over its cap", R"({"reply_raw":")" + std::string(12353, ' ') + R"("})",
       "no answer to the ext request: protocol: frame exceeds MaxFrame: 12353 bytes (max 12352)"},
      {"refusal", R"({"reply":{"ok":false,"reason":"no such action","error":"list\u001b[2J"}})",
       "the extension refused the request: no such action: list?[2J"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartExt(c.ext);
    base::StringWriter out, err;
    auto got = Call(out, err);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Text(), c.want);
    // The check is picked by the case's name, so renaming "refusal" or "reply over its cap" would
    // send it to the kErrInvalidExtFrame branch. "no exit frame" is left out there because its
    // stream ends with EOF, not with a malformed frame.
    if (c.name == "refusal") {
      const ExtRefused* r = base::As<ExtRefused>(got.error());
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->reason, "no such action");
    } else if (c.name == "reply over its cap") {
      EXPECT_TRUE(base::Is(got.error(), protocol::kErrFrameTooLarge));
    } else if (c.name != "no exit frame") {
      EXPECT_TRUE(base::Is(got.error(), protocol::kErrInvalidExtFrame));
    }
  }
}

TEST_F(ExtCall, SilencePastTheReplyWaitIsNoAnswer) {
  StartExt(R"({"silent":true})");
  ScopedExtCallSteps wait(ExtCallSteps{.replyWait = std::chrono::milliseconds(200)});
  base::StringWriter out, err;
  auto got = Call(out, err);
  ASSERT_FALSE(got.ok());
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of the text open; the cause is checked by identity below.
  EXPECT_EQ(got.error().Text().rfind("no answer to the ext request: ", 0), 0u) << got.error().Text();
  EXPECT_TRUE(base::Is(got.error(), base::kTimeout)) << got.error().Text();
}

TEST_F(ExtCall, AFailedLocalWriteEndsTheCall) {
  // The exit frame after the stderr data would end the call normally, so the error can only come
  // from the failed write.
  StartExt(R"({"frames":[{"kind":"stderr","data":"x"},{"kind":"exit"}]})");
  base::StringWriter out;
  FailingWriter err;
  auto got = Call(out, err);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "cannot write the action's output: broken pipe");
}

}  // namespace
}  // namespace ext_call_test
}  // namespace vantel::route
