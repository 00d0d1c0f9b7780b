/*
 * Pins the checks that Body and ParsePermissionRequest make on permission bodies, mostly down to
 * the exact error text. ValidRequest supplies a request that passes, and the request tests start
 * from a copy of it, so a refusal can be traced to what was changed. The size test measures the
 * encoded text, and the parse test feeds encoded bodies back in, some with a tail or a broken
 * rule. Replies have their own table.
 */
#include "core/protocol/harness_permission.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace vantel::protocol {
namespace harness_permission_test {
namespace {

const std::string kPermID = "01JGZ0000000000000000000AB";
const std::string kPermTurn = "01JGZ0000000000000000000CD";

// Returned by value, so an edit made for one case can't reach the next. The second option matters:
// the missing-kind and duplicate cases index options[1].
PermissionRequest ValidRequest() {
  return {.type = "permission_request",
          .id = kPermID,
          .harness = "2026-01-02-site/w",
          .turn = kPermTurn,
          .tool = "shell",
          .title = "Run make",
          .options = {{"allow", "Allow", "allow_once"}, {"deny", "Deny", "reject_once"}},
          .deadline_at = "2026-01-02T03:04:05Z"};
}

TEST(PermissionRequestBody, Table) {
  const std::string P = "protocol: invalid permission body: ";
  struct Case {
    std::string what;
    std::function<void(PermissionRequest&)> edit;
    std::string want;  // "" passes
  };
  // The two title lengths sit on either side of the limit. The deadline with an offset names the
  // same instant as the valid one (05:04:05 at +02:00 is 03:04:05Z), so it is refused for its form
  // alone. The row with both an empty title and a control byte in tool expects the title error,
  // which fixes the order of those two checks.
  const Case cases[] = {
      {"valid", [](PermissionRequest&) {}, ""},
      {"type", [](PermissionRequest& r) { r.type = "permission_reply"; }, P + "type \"permission_reply\""},
      {"id", [](PermissionRequest& r) { r.id = "x"; }, P + "id \"x\""},
      {"turn", [](PermissionRequest& r) { r.turn = ""; }, P + "turn \"\" is not a message id"},
      {"title 512", [](PermissionRequest& r) { r.title = std::string(512, 't'); }, ""},
      {"title 513", [](PermissionRequest& r) { r.title = std::string(513, 't'); },
       P + "title of 513 bytes outside 1..512"},
      {"empty title before clean rule", [](PermissionRequest& r) { r.title = ""; r.tool = "\x01"; },
       P + "title of 0 bytes outside 1..512"},
      {"tool control", [](PermissionRequest& r) { r.tool = "a\tb"; }, P + "title or tool holds a control byte"},
      {"deadline offset", [](PermissionRequest& r) { r.deadline_at = "2026-01-02T05:04:05+02:00"; },
       P + "deadline_at \"2026-01-02T05:04:05+02:00\""},
      {"harness", [](PermissionRequest& r) { r.harness = "w"; },
       P + "protocol: harness reference needs exactly one /: \"w\""},
      {"no options", [](PermissionRequest& r) { r.options.clear(); }, P + "no options"},
      {"option missing kind", [](PermissionRequest& r) { r.options[1].kind = ""; },
       P + "options[1] needs id, name and kind"},
      {"option control", [](PermissionRequest& r) { r.options[0].name = "A\x7f"; },
       P + "options[0] holds a control byte"},
      {"duplicate option", [](PermissionRequest& r) { r.options[1].id = "allow"; },
       P + "option id \"allow\" listed twice"},
  };
  for (const Case& c : cases) {
    PermissionRequest req = ValidRequest();
    c.edit(req);
    auto body = Body(req);
    if (c.want.empty()) {
      // The streamed error() is evaluated only when the expectation fails, so it isn't called on a
      // good result.
      EXPECT_TRUE(body.ok()) << c.what << ": " << body.error().Text();
      continue;
    }
    ASSERT_FALSE(body.ok()) << c.what;
    EXPECT_EQ(body.error().Text(), c.want) << c.what;
    // Equal text alone wouldn't show that the sentinel is still in the chain, which is what
    // base::Is matches.
    EXPECT_TRUE(base::Is(body.error(), kErrInvalidPermissionBody)) << c.what;
  }
}

TEST(PermissionRequestBody, SizeLimitIsOnTheEncoding) {
  // An option name can grow right up to the body limit, whereas a title would already fail at 513
  // bytes.
  PermissionRequest req = ValidRequest();
  auto base_body = Body(req);
  ASSERT_TRUE(base_body.ok());
  // A name grown so that the encoding is exactly the limit passes; a byte more fails.
  req.options[0].name += std::string(16384 - base_body->size(), 'n');
  auto at_limit = Body(req);
  ASSERT_TRUE(at_limit.ok()) << at_limit.error().Text();
  EXPECT_EQ(at_limit->size(), 16384u);
  req.options[0].name += "n";
  auto over = Body(req);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().Text(), "protocol: invalid permission body: encoded body of 16385 bytes over 16384");
  // "<" is written as \u003c: six bytes of the encoding for one of the text.
  req.options[0].name.resize(req.options[0].name.size() - 6);
  // Dropping six n's takes the encoding from 16385 to 16379 bytes, and the escaped < adds six,
  // back to 16385. Counted unescaped, the body would be 16380 bytes and pass, so this case
  // separates the two ways of measuring.
  req.options[0].name += "<";
  auto escaped = Body(req);
  ASSERT_FALSE(escaped.ok());
  EXPECT_EQ(escaped.error().Text(), "protocol: invalid permission body: encoded body of 16385 bytes over 16384");
}

TEST(ParsePermissionRequest, RoundTripAndTrailingData) {
  auto body = Body(ValidRequest());
  ASSERT_TRUE(body.ok());
  auto back = ParsePermissionRequest(*body + " \n\t");
  ASSERT_TRUE(back.ok()) << back.error().Text();
  EXPECT_EQ(back->options.size(), 2u);
  EXPECT_EQ(back->title, "Run make");

  // A second value, a stray letter and a cut-off object all give the same text: what follows the
  // body is reported as trailing data, not by its own syntax error.
  for (const std::string& tail : {std::string("{}"), std::string("x"), std::string(" {\"a\":")}) {
    auto r = ParsePermissionRequest(*body + tail);
    ASSERT_FALSE(r.ok()) << tail;
    EXPECT_EQ(r.error().Text(), "protocol: invalid permission body: trailing data after the body") << tail;
  }

  auto broken = ParsePermissionRequest(R"({"type":)");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().Text(), "protocol: invalid permission body: unexpected end of JSON input");

  auto mistyped = ParsePermissionRequest(R"({"type":1})");
  ASSERT_FALSE(mistyped.ok());
  EXPECT_TRUE(base::Is(mistyped.error(), kErrInvalidPermissionBody));

  // Decoded bodies face every rule: the same option id twice in one request.
  PermissionRequest dup = ValidRequest();
  dup.options[1].id = "allow";
  // Marshal applies none of the permission rules; Body would refuse this request and leave no text
  // to parse.
  auto dup_body = base::json::Marshal(dup);
  ASSERT_TRUE(dup_body.ok());
  auto r = ParsePermissionRequest(*dup_body);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "protocol: invalid permission body: option id \"allow\" listed twice");
}

TEST(PermissionReplyBody, Table) {
  const std::string P = "protocol: invalid permission body: ";
  struct Case {
    PermissionReply reply;
    std::string want;  // an error text, or the body when it passes
  };
  // Setting both option and refused fails just like setting neither. In the passing rows the unset
  // one is absent from the JSON, since both fields are omitempty.
  const Case cases[] = {
      {{.type = "permission_reply", .id = kPermID, .refused = true},
       R"({"type":"permission_reply","id":")" + kPermID + R"(","refused":true})"},
      {{.type = "permission_reply", .id = kPermID, .option = "allow"},
       R"({"type":"permission_reply","id":")" + kPermID + R"(","option":"allow"})"},
      {{.type = "permission_reply", .id = kPermID, .option = "allow", .refused = true},
       P + "a reply holds exactly one of option and refused"},
      {{.type = "permission_reply", .id = kPermID}, P + "a reply holds exactly one of option and refused"},
      {{.type = "reply", .id = kPermID, .refused = true}, P + "type \"reply\""},
      {{.type = "permission_reply", .id = "abc", .refused = true}, P + "id \"abc\""},
      {{.type = "permission_reply", .id = kPermID, .option = "a\nb"}, P + "option holds a control byte"},
  };
  for (const Case& c : cases) {
    auto body = Body(c.reply);
    EXPECT_EQ(body.ok() ? *body : body.error().Text(), c.want);
  }
}

}  // namespace
}  // namespace harness_permission_test
}  // namespace vantel::protocol
