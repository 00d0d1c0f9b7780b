/*
 * Checks both printed forms against exact text, using records built by Rec and an in-memory
 * writer. Single lines are tested first, then indentation and JSON around them. FailingWriter
 * stands in for a full output to show that a write error reaches the caller and what was already
 * printed by then.
 */
#include "cli/verbs/activity/activity_tree.h"

#include <gtest/gtest.h>

namespace vantel::verbs::activity {
namespace activity_tree_test {
namespace {

// 32 digits, of which the tree lines show the first twelve, 0123456789ab.
constexpr const char* kSid = "0123456789abcdef0123456789abcdef";

// Time, box, user and sid are fixed, so expected lines differ only by the arguments. No gateway
// fingerprint is set; cases that need one add it afterwards.
protocol::ActivityRecord Rec(std::string path, std::string state, std::string kind, std::string name,
                             std::string msg) {
  protocol::ActivityRecord r;
  r.path = std::move(path);
  r.state = std::move(state);
  r.kind = std::move(kind);
  r.msg = std::move(msg);
  r.since = 1700000000;
  r.session = {.box = "lab", .user = "ana", .sid = kSid, .name = std::move(name)};
  return r;
}

// A writer that takes n writes, then fails every one.
class FailingWriter : public base::Writer {
 public:
  explicit FailingWriter(int n) : left_(n) {}
  base::Error Write(std::string_view data) override {
    // Tested before data is kept, so a refused write leaves no trace in got. With n = 1 the first
    // call sees 1 and passes, the second sees 0 and fails.
    if (left_-- <= 0) return base::Error::New("write stdout: no space left on device");
    got += data;
    return {};
  }
  std::string got;

 private:
  int left_;
};

TEST(ActivityTree, Lines) {
  client_config::Config cfg;
  // This record's box is still lab, but the expected line says office: a configured gateway name
  // goes before the box.
  cfg.SetGatewayName("SHA256:named", "office");
  struct Case {
    std::string name;
    protocol::ActivityRecord rec;
    std::string want;
  };
  protocol::ActivityRecord named_gateway = Rec("x", "working", "", "x", "");
  named_gateway.session.gateway_fp = "SHA256:named";
  protocol::ActivityRecord unknown_gateway = Rec("x", "idle", "", "x", "");
  unknown_gateway.session.gateway_fp = "0123456789abcdef";
  // With neither a configured name nor a box, the first eight digits of the fingerprint are shown,
  // 01234567.
  unknown_gateway.session.box = "";
  protocol::ActivityRecord short_sid = Rec("", "done", "", "w", "");
  short_sid.session.sid = "abc";
  const Case cases[] = {
      {"blocked with a kind, unnamed, a message", Rec("a/b", "blocked", "question", "", "pick one"),
       "blocked:question    ana@lab/0123456789ab  pick one"},
      {"no message", Rec("", "working", "", "build", ""), "working  build  ana@lab/0123456789ab"},
      {"the configured gateway name", named_gateway, "working  x  ana@office/0123456789ab"},
      {"an unknown gateway without a box", unknown_gateway, "idle  x  ana@01234567/0123456789ab"},
      {"a short sid whole", short_sid, "done  w  ana@lab/abc"},
      {"control characters show as ?", Rec("a", "done", "", "we\x1b[2Jb", "line\nnext\u202e"),
       "done  we?[2Jb  ana@lab/0123456789ab  line?next?"},
  };
  // In the last case the escape character, the line break and U+202E each become one ?, although
  // the last is three bytes in UTF-8.
  for (const Case& c : cases) EXPECT_EQ(ActivityLine(c.rec, cfg), c.want) << c.name;
}

TEST(ActivityTree, IndentedTwoSpacesPerHop) {
  client_config::Config cfg;
  base::StringWriter out;
  ASSERT_FALSE(WriteActivityTree(out,
                                 {Rec("", "working", "", "build", ""), Rec("a", "working", "", "a", ""),
                                  Rec("a/b", "blocked", "question", "", "m"), Rec("a/b/c", "done", "", "c", "")},
                                 cfg));
  EXPECT_EQ(out.data(),
            "working  build  ana@lab/0123456789ab\n"
            "  working  a  ana@lab/0123456789ab\n"
            "    blocked:question    ana@lab/0123456789ab  m\n"
            "      done  c  ana@lab/0123456789ab\n");
  // No records means no output at all, not even a line break.
  base::StringWriter empty;
  ASSERT_FALSE(WriteActivityTree(empty, {}, cfg));
  EXPECT_EQ(empty.data(), "");
}

TEST(ActivityTree, AFailedWriteEndsTheTree) {
  client_config::Config cfg;
  // One write allowed, two records given: the root's line stays printed and the second record's
  // write brings the error back.
  FailingWriter out(1);
  base::Error err = WriteActivityTree(out, {Rec("", "working", "", "w", ""), Rec("a", "done", "", "a", "")}, cfg);
  EXPECT_EQ(err.Text(), "write stdout: no space left on device");
  EXPECT_EQ(out.got, "working  w  ana@lab/0123456789ab\n");
}

TEST(ActivityTree, JSON) {
  base::StringWriter empty;
  ASSERT_FALSE(WriteActivityJSON(empty, {}));
  EXPECT_EQ(empty.data(), "{\"activity\":[]}\n");
  protocol::ActivityRecord r = Rec("a", "blocked", "question", "", "<m>");
  r.progress = 40;
  base::StringWriter one;
  ASSERT_FALSE(WriteActivityJSON(one, {r}));
  EXPECT_EQ(one.data(),
            std::string(R"({"activity":[{"path":"a","state":"blocked","kind":"question","msg":"\u003cm\u003e",)") +
                R"("progress":40,"since":1700000000,"session":{"box":"lab","user":"ana","sid":")" + kSid +
                "\"}}]}\n");
  // No write is allowed, so the JSON form's single write must fail.
  FailingWriter full(0);
  EXPECT_TRUE(WriteActivityJSON(full, {r}));
}

}  // namespace
}  // namespace activity_tree_test
}  // namespace vantel::verbs::activity
